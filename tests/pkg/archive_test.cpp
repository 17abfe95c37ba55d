// Package archives: what the writer stores and what the reader accepts, skips or refuses.
#include "pkg/package_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

using kvor::test::readText;
using kvor::test::TempDir;
namespace fs = std::filesystem;

// One raw ustar header; `size` is written as given so tests can shape the field.
std::string header(const std::string& name, char type, const std::string& size, const std::string& prefix = "") {
    // The block starts as zeros and the checksum field is never filled in. Tests below expect such
    // headers to be extracted, so they need a reader that does not insist on a valid checksum.
    std::string h(512, '\0');
    // Name and size are cut to their fields of 100 and 12 bytes. The prefix is copied whole, so a
    // caller must keep it within its 155 bytes.
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(h.data() + 124, size.data(), std::min<size_t>(size.size(), 12));
    h[156] = type;
    std::memcpy(h.data() + 257, "ustar", 5);
    std::memcpy(h.data() + 345, prefix.data(), prefix.size());
    return h;
}

// The outer remainder keeps whole blocks unpadded: 5 bytes get 507 zeros, while 1024 bytes or none
// get nothing.
std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

// Eleven digits and the terminator fill the 12 bytes exactly: 3 becomes 00000000003.
std::string octal(size_t n) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%011zo", n);
    return buf;
}

std::string fileEntry(const std::string& name, const std::string& data) {
    return header(name, '0', octal(data.size())) + padded(data);
}

std::string gzip(const std::string& bytes) {
    // compressBound is sized for the zlib wrapper; the extra bytes leave room for the larger gzip
    // one, so the single deflate call can finish the stream.
    uLongf size = compressBound(bytes.size()) + 64;
    std::string out(size, '\0');
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Two zero blocks of 512 bytes mark the end of a tar archive.
const std::string kEnd(1024, '\0');

// The paths probe the 100-byte name field: exact100 fills it, while longPath has 60 + 1 + 50 + 1 +
// 6 = 118 bytes and must be split at a slash between prefix and name. The contents probe padding:
// 1024 bytes end on a block boundary, and the empty file has no data block at all.
TEST(ArchiveTest, WrittenArchivesReadBackWithLongPathsSplit) {
    TempDir dir;
    const std::string exact100 = std::string(96, 'n') + ".txt";
    const std::string longPath = std::string(60, 'd') + "/" + std::string(50, 'e') + "/f.kvor";
    std::vector<kvor::ArchiveFile> files = {
        {dir.write("src/a.txt", "alpha"), "a.txt"},
        {dir.write("src/b", std::string(1024, 'b')), "sub/dir/b"},
        {dir.write("src/c", "c"), exact100},
        {dir.write("src/d", "deep"), longPath},
        {dir.write("src/e", ""), "empty"},
    };
    const std::string archive = dir / "pkg.tar.gz";
    ASSERT_TRUE(kvor::buildPackageArchive(files, archive));
    ASSERT_TRUE(kvor::extractPackageArchive(archive, dir / "out"));
    EXPECT_EQ(readText(dir / "out/a.txt"), "alpha");
    EXPECT_EQ(readText(dir / "out/sub/dir/b"), std::string(1024, 'b'));
    EXPECT_EQ(readText(dir / ("out/" + exact100)), "c");
    EXPECT_EQ(readText(dir / ("out/" + longPath)), "deep");
    EXPECT_TRUE(fs::is_regular_file(dir / "out/empty"));
    // Header fields as written: mode, checksum and magic.
    gzFile gz = gzopen(archive.c_str(), "rb");
    char h[512];
    ASSERT_EQ(gzread(gz, h, 512), 512);
    gzclose(gz);
    EXPECT_EQ(std::string(h + 100, 8), std::string("0000644\0", 8));
    // The literal is split because "\000" would be read as one octal escape; joined this way it is
    // a NUL followed by two digits.
    EXPECT_EQ(std::string(h + 257, 8), std::string("ustar\0" "00", 8));
    EXPECT_EQ(h[155], ' ');
    unsigned sum = 0;
    // The stored sum cannot include itself, so its eight bytes count as spaces.
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    EXPECT_EQ(std::strtoul(h + 148, nullptr, 8), sum);
}

TEST(ArchiveTest, PathsThatDoNotFitAndUnreadableFilesWriteNothing) {
    TempDir dir;
    const std::string file = dir.write("x", "x");
    const std::string archive = dir / "out.tar.gz";
    // A path of 101 bytes without a slash has no place to split. The next case refuses a 100-byte
    // last component under a directory, though a whole path of 100 bytes is accepted in the test
    // above.
    EXPECT_FALSE(kvor::buildPackageArchive({{file, std::string(101, 'a')}}, archive));
    EXPECT_FALSE(kvor::buildPackageArchive({{file, "d/" + std::string(100, 'a')}}, archive));
    EXPECT_FALSE(kvor::buildPackageArchive({{file, "a"}, {dir / "missing", "b"}}, archive));
    EXPECT_FALSE(fs::exists(archive));
    // The one entry left is the source file x, so a failed build leaves no temporary file behind
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ArchiveTest, ReaderSkipsLinksAndExtendedHeadersAndReadsSizeFieldVariants) {
    TempDir dir;
    // The pax record's data must be stepped over and its path ignored. The size 4 in twelve digits
    // has no terminator. The leading blank makes the size read as 0, so the next header follows
    // without data; a reader that took it as 5 would swallow that header.
    std::string tar = header("link", '2', octal(0)) + header("hard", '1', octal(0)) +
                      header("pax", 'x', octal(20)) + padded("20 path=../escape\n") +
                      header("blank-terminated", '0', "00000000003 ") + padded("abc") +
                      header("twelve-digits", '0', "000000000004") + padded("abcd") +
                      header("leading-blank", '0', " 0000000005") +
                      header("f.kvor", '0', octal(3), "pre/fixed") + padded("xyz") +
                      header("made", '5', octal(0)) + kEnd;
    const std::string archive = dir.write("a.tar.gz", gzip(tar));
    ASSERT_TRUE(kvor::extractPackageArchive(archive, dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "out/link"));
    EXPECT_FALSE(fs::exists(dir / "out/hard"));
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_EQ(readText(dir / "out/blank-terminated"), "abc");
    EXPECT_EQ(readText(dir / "out/twelve-digits"), "abcd");
    EXPECT_EQ(readText(dir / "out/leading-blank"), "");
    EXPECT_EQ(readText(dir / "out/pre/fixed/f.kvor"), "xyz");
    EXPECT_TRUE(fs::is_directory(dir / "out/made"));

    const std::string empty = dir.write("e.tar.gz", gzip(kEnd));
    EXPECT_TRUE(kvor::extractPackageArchive(empty, dir / "empty"));
    // is_empty throws for a missing path, so this also checks that an archive without entries
    // still creates its target.
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

TEST(ArchiveTest, HostileArchivesFailWithoutWritingOutside) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string ok = fileEntry("ok.txt", "fine");
    const std::string tar = ok + kEnd;
    const std::string gz = gzip(tar);
    // The first case puts a good entry before the bad one, and the whole call must still fail. A
    // link has no data to extract, yet its size must fit in the stream. Cutting 12 bytes removes
    // the 8-byte gzip trailer and the end of the compressed data.
    const Case cases[] = {
        {"parent", gzip(ok + fileEntry("../x", "x") + kEnd)},
        {"nested parent", gzip(fileEntry("a/../../x", "x") + kEnd)},
        {"absolute", gzip(fileEntry("/tmp/x", "x") + kEnd)},
        {"colon", gzip(fileEntry("a:b", "x") + kEnd)},
        {"backslash parent", gzip(fileEntry("..\\x", "x") + kEnd)},
        {"dir parent", gzip(header("..", '5', octal(0)) + kEnd)},
        {"size past the end", gzip(header("big", '0', octal(4096)) + padded("short"))},
        {"link size past the end", gzip(header("l", '2', octal(100000)) + kEnd)},
        {"cut gzip", gz.substr(0, gz.size() - 12)},
        {"not gzip", tar},
        {"garbage", "not an archive at all"},
    };
    for (const Case& c : cases) {
        // Targets sit directly under dir, so "../x" and "a/../../x" would both land on dir/x, the
        // path checked below.
        const std::string target = dir / (std::string("t-") + c.what);
        const std::string archive = dir.write("hostile.tar.gz", c.bytes);
        EXPECT_FALSE(kvor::extractPackageArchive(archive, target)) << c.what;
        EXPECT_FALSE(fs::exists(dir / "x")) << c.what;
    }
}

TEST(ArchiveTest, InflatedStreamIsLimited) {
    TempDir dir;
    // 4 MiB of zeros inflate from a few KiB: past a 1 MiB limit the reader stops.
    const std::string bomb = gzip(header("z", '0', octal(4 << 20)) + std::string(4 << 20, '\0') + kEnd);
    const std::string archive = dir.write("bomb.tar.gz", bomb);
    EXPECT_LT(bomb.size(), 64u * 1024);
    EXPECT_FALSE(kvor::extractPackageArchive(archive, dir / "out", 1 << 20));
    EXPECT_FALSE(fs::exists(dir / "out/z"));
    // The same archive passes under 8 MiB, which shows that the limit alone caused the failure
    // above.
    EXPECT_TRUE(kvor::extractPackageArchive(archive, dir / "out2", 8 << 20));
}

TEST(ArchiveTest, ReaderNeverFollowsALinkInTheTarget) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "out");
    fs::create_directory_symlink(dir / "outside", dir / "out/sub");
    // The link dangles: opening it for writing would create victim in outside, just as following
    // sub would create f there. One emptiness check covers both.
    fs::create_symlink(dir / "outside/victim", dir / "out/leaf");
    const std::string a = dir.write("a.tar.gz", gzip(fileEntry("sub/f", "x") + kEnd));
    const std::string b = dir.write("b.tar.gz", gzip(fileEntry("leaf", "x") + kEnd));
    EXPECT_FALSE(kvor::extractPackageArchive(a, dir / "out"));
    EXPECT_FALSE(kvor::extractPackageArchive(b, dir / "out"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

}  // namespace
