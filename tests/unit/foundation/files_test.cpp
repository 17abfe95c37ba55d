/*
 * Pins down the path splitters and the small file helpers. The splitters work on text alone and
 * accept both "/" and "\" as separators, while the file helpers are tried against a fresh
 * temporary directory per test. Failures show up as plain return values: reading yields an empty
 * string, writing yields false and a modification time is -1.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/temp_dir.h"

namespace {

using kvor::test::TempDir;

TEST(PathSplitters, DirName) {
    // The last separator of either kind decides, so "x/y\z.kvor" gives "x/y". No separator gives
    // ".", but a file in the root gives "", so adding "/" and a name still yields a rooted path.
    const std::pair<const char*, const char*> cases[] = {
        {"a.kvor", "."},
        {"src/a.kvor", "src"},
        {"x/y/z.kvor", "x/y"},
        {"x\\y\\z.kvor", "x\\y"},
        {"x/y\\z.kvor", "x/y"},
        {"/a.kvor", ""},
        {"dir/", "dir"},
        {"", "."},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(kvor::dirName(path), expected) << path;
}

TEST(PathSplitters, FileStem) {
    // Just the last dot of the last component is cut: "a.b.kvor" keeps "a.b", a dot in a directory
    // name is ignored, and ".profile" has nothing before its dot.
    const std::pair<const char*, const char*> cases[] = {
        {"a.b.kvor", "a.b"},
        {"prog", "prog"},
        {".profile", ""},
        {"dir.d/prog", "prog"},
        {"dir/sub\\main.kvor", "main"},
        {"c:\\x\\y.tar.gz", "y.tar"},
        {"dir/", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(kvor::fileStem(path), expected) << path;
}

TEST(Files, WriteThenReadKeepsBytesExactly) {
    TempDir dir;
    // The length is explicit because the literal holds a zero byte, at which construction from a
    // plain C string would stop. The 19 bytes also include a CR LF pair and 0xff, which text
    // translation or decoding could change.
    const std::string bytes("line1\r\nline2\n\0\xff end", 19);
    ASSERT_TRUE(kvor::writeFile(dir / "f.bin", bytes));
    EXPECT_EQ(kvor::readSourceFile(dir / "f.bin"), bytes);
    // Truncates an existing file.
    ASSERT_TRUE(kvor::writeFile(dir / "f.bin", "x"));
    EXPECT_EQ(kvor::readSourceFile(dir / "f.bin"), "x");
}

// An empty result does not tell an empty file from a missing one or a directory; callers that care
// have to ask separately.
TEST(Files, ReadGivesEmptyForEmptyMissingAndDirectory) {
    TempDir dir;
    dir.write("empty", "");
    EXPECT_EQ(kvor::readSourceFile(dir / "empty"), "");
    EXPECT_EQ(kvor::readSourceFile(dir / "missing"), "");
    EXPECT_EQ(kvor::readSourceFile(dir.path()), "");
}

TEST(Files, WriteReportsFailures) {
    TempDir dir;
    EXPECT_FALSE(kvor::writeFile(dir / "no/such/dir/f", "x"));
    EXPECT_FALSE(kvor::writeFile(dir.path(), "x"));  // a directory
    // /dev/full accepts the open and fails every write: a full disk must not pass.
    struct stat st;
    // The device is not present on every platform, so the check runs only where it exists. Four
    // bytes fit in a stream buffer, so the error may not surface until the flush.
    if (::stat("/dev/full", &st) == 0) {
        EXPECT_FALSE(kvor::writeFile("/dev/full", "data"));
    }
}

TEST(Files, FileExistsCountsDirectoriesAsAbsent) {
    TempDir dir;
    dir.write("f", "x");
    dir.mkdir("d");
    EXPECT_TRUE(kvor::fileExists(dir / "f"));
    EXPECT_FALSE(kvor::fileExists(dir / "d"));
    EXPECT_FALSE(kvor::fileExists(dir / "missing"));
    EXPECT_FALSE(kvor::fileExists(""));
}

TEST(Files, ModificationTime) {
    TempDir dir;
    std::string f = dir.write("f", "x");
    // The fields are access time, then modification time. They differ so that returning the wrong
    // one would fail.
    struct utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(::utime(f.c_str(), &times), 0);
    EXPECT_EQ(kvor::fileMTime(f), 1234567890);
    EXPECT_EQ(kvor::fileMTime(dir / "missing"), -1);
}

}  // namespace
