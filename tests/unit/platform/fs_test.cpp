/*
 * Checks the file system helpers against real files and against text-only cases. The path tests
 * need no disk and run as plain tests, while those that touch files use a fixture that owns a
 * scratch directory and builds their paths under it. Expected values come from POSIX calls or the
 * standard library where possible, so the helpers are compared with an independent source. Failure
 * results are checked too: false for tests and operations, -1 for a modification time.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

class FsTest : public ::testing::Test {
protected:
    std::string touch(const std::string& name, const std::string& content = "x") {
        return scratch.write(name, content);
    }
    kvor::test::TempDir scratch;
    // Initialised from scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::string dir = scratch.path();
};

TEST(PathText, JoinAndAbsolute) {
    const struct {
        const char* a;
        const char* b;
        const char* joined;
    } cases[] = {
        {"dir", "file", "dir/file"}, {"dir/", "file", "dir/file"}, {"dir", "/file", "dir/file"},
        {"dir/", "/file", "dir/file"}, {"", "file", "file"},        {"dir", "", "dir"},
        {"/", "x", "/x"},             {"a/b", "c/d.kvor", "a/b/c/d.kvor"},
    };
    for (const auto& c : cases) EXPECT_EQ(kvor::joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(kvor::pathSep, '/');
    EXPECT_EQ(kvor::exeSuffix(), "");
    EXPECT_TRUE(kvor::isAbsolutePath("/usr/bin"));
    EXPECT_FALSE(kvor::isAbsolutePath("usr/bin"));
    EXPECT_FALSE(kvor::isAbsolutePath(""));
    // A drive letter does not make a path absolute here.
    EXPECT_FALSE(kvor::isAbsolutePath("C:\\x"));
}

TEST_F(FsTest, StatBasedTests) {
    std::string file = touch("f");
    std::string sub = dir + "/d";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    // The directory has mode 0700 and so can be read by its owner, but isReadableFile must still
    // say false because it is not a file.
    const struct {
        std::string path;
        bool exists, directory, readable;
    } cases[] = {
        {file, true, false, true},
        {sub, true, true, false},
        {dir + "/missing", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvor::pathExists(c.path), c.exists) << c.path;
        EXPECT_EQ(kvor::isDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(kvor::isReadableFile(c.path), c.readable) << c.path;
    }
}

TEST_F(FsTest, ModificationTime) {
    std::string file = touch("f");
    // utimensat takes the access time first and the modification time second. They differ, so
    // returning the access time would give 1000 and fail.
    struct timespec times[2] = {{1000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(kvor::modificationTime(file), 1600000000);
    EXPECT_EQ(kvor::modificationTime(dir + "/missing"), -1);
}

TEST(Executable, OwnPathFromProc) {
    std::string exe = kvor::executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(kvor::isAbsolutePath(exe));
    // Ties the test to the name of its binary: renaming the platform_tests target breaks this
    // line.
    EXPECT_EQ(std::filesystem::path(exe).filename(), "platform_tests");
    EXPECT_EQ(kvor::executableDir(), std::filesystem::path(exe).parent_path().string());
    EXPECT_TRUE(kvor::isDirectory(kvor::executableDir()));
    EXPECT_EQ(kvor::currentDirectory(), std::filesystem::current_path().string());
}

TEST_F(FsTest, CreateRemoveRename) {
    std::string nested = dir + "/a/b/c";
    EXPECT_TRUE(kvor::createDirectories(nested));
    EXPECT_TRUE(kvor::isDirectory(nested));
    EXPECT_TRUE(kvor::createDirectories(nested));  // already there
    // A trailing slash must not turn into a failure on an empty last component.
    EXPECT_TRUE(kvor::createDirectories(dir + "/x/y/"));
    std::string file = touch("plain");
    EXPECT_FALSE(kvor::createDirectories(file + "/sub"));  // a file is in the way

    // Both files exist beforehand, so the rename has to replace the target; the content read back
    // shows which one survived.
    std::string from = touch("from", "new");
    std::string to = touch("to", "old");
    EXPECT_TRUE(kvor::renameFile(from, to));
    EXPECT_FALSE(kvor::pathExists(from));
    std::ifstream in(to);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "new");
    EXPECT_FALSE(kvor::renameFile(dir + "/missing", to));

    EXPECT_TRUE(kvor::removeFile(to));
    EXPECT_FALSE(kvor::pathExists(to));
    EXPECT_TRUE(kvor::removeFile(to));  // already gone
}

}  // namespace
