// Image functions of the runtime: pixel operations, PPM files and PNG output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "runtime_api.h"

namespace {

// Channel samples travel as plain int64_t items, three per pixel, so a test can pass values
// outside 0..255 and check how they are clamped.
kvor_list *listOf(const std::vector<int64_t> &v) {
  kvor_list *l = kvor_list_new();
  for (int64_t x : v) kvor_list_add_i(l, x);
  return l;
}

// Copies the items out so that results compare with ==. The list is dereferenced unchecked, so the
// rejection cases below also require an empty list, not a null pointer.
std::vector<int64_t> values(const kvor_list *l) { return std::vector<int64_t>(l->items, l->items + l->len); }

std::string tempPath(const char *suffix) {
  // mkstemp overwrites the X characters in place, so the template must be a writable array.
  char tmpl[] = "/tmp/kvor_img_XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  // Only the unique name is wanted. The suffixed path is never created here, which mkfifo and the
  // PNG rejection test rely on; a test that creates it unlinks it.
  unlink(tmpl);
  return std::string(tmpl) + suffix;
}

TEST(Images, GrayscaleWeightsAndClamps) {
  // Pure red gives 76, about 0.299 * 255. The thirteenth value is not a whole pixel and is
  // dropped.
  EXPECT_EQ(values(kvor_img_grayscale(listOf({255, 255, 255, 255, 0, 0, 1000, 1000, 1000, -5, -5, -5, 9}))),
            (std::vector<int64_t>{255, 255, 255, 76, 76, 76, 255, 255, 255, 0, 0, 0}));
  EXPECT_TRUE(values(kvor_img_grayscale(listOf({1, 2}))).empty());
}

TEST(Images, FlipResizeAndBlur) {
  kvor_list *row = listOf({1, 2, 3, 4, 5, 6, 7, 8, 9}); // 3 x 1
  // Pixels swap places, but the three channels inside each keep their order.
  EXPECT_EQ(values(kvor_img_flip_h(row, 3, 1)), (std::vector<int64_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  kvor_list *two = listOf({0, 0, 0, 255, 255, 255}); // 2 x 1
  // The middle output pixel lies halfway between 0 and 255: 127.5 rounds to 128.
  EXPECT_EQ(values(kvor_img_resize(two, 2, 1, 3, 1)), (std::vector<int64_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
  // Shrinking to one pixel takes the first one, not the average.
  EXPECT_EQ(values(kvor_img_resize(two, 2, 1, 1, 1)), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_TRUE(values(kvor_img_resize(two, 2, 1, 0, 1)).empty());
  EXPECT_TRUE(values(kvor_img_flip_h(two, 0, 1)).empty());
  EXPECT_TRUE(values(kvor_img_blur(two, 100001, 1, 1)).empty());
  kvor_list *px = listOf({0, 0, 0, 90, 90, 90, 300, 300, 300}); // 3 x 1
  // A negative radius blurs nothing, yet samples are still clamped: 300 becomes 255.
  EXPECT_EQ(values(kvor_img_blur(px, 3, 1, -1)), (std::vector<int64_t>{0, 0, 0, 90, 90, 90, 255, 255, 255}));
  // Radius 1 over a 3x3 window with edge rows repeated: (0+0+90)*3/9 = 30.
  EXPECT_EQ(values(kvor_img_blur(px, 3, 1, 1))[0], 30);
  // The radius is capped at 64. Uncapped, the results would differ, since a wider window repeats
  // the right edge more often in the first pixel's average.
  EXPECT_EQ(values(kvor_img_blur(px, 3, 1, 100)), values(kvor_img_blur(px, 3, 1, 64)));
}

TEST(Images, PpmRoundTrip) {
  std::string p = tempPath(".ppm");
  kvor_list *img = listOf({255, 0, 0, 0, 255, 0, 0, 0, 255, 300, -4, 128}); // 2 x 2
  ASSERT_EQ(kvor_img_ppm_save(p.c_str(), img, 2, 2), 1);
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "P3\n2 2\n255\n255 0 0\n0 255 0\n0 0 255\n255 0 128\n");
  // The loaded list starts with width and height, then the samples, here as clamped by the save.
  EXPECT_EQ(values(kvor_img_ppm_load(p.c_str())),
            (std::vector<int64_t>{2, 2, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 128}));
  EXPECT_EQ(kvor_img_ppm_save(p.c_str(), img, 0, 2), 0);
  EXPECT_EQ(kvor_img_ppm_save(nullptr, img, 2, 2), 0);
  unlink(p.c_str());
}

TEST(Images, PpmReaderScalesSkipsCommentsAndStopsEarly) {
  // With maximum 15, sample 7 scales to 7 * 255 / 15 = 119. Missing or malformed samples end the
  // list early and keep those already read, while a bad header gives an empty list.
  struct Case {
    const char *text;
    std::vector<int64_t> want;
  } cases[] = {
      {"P3\n1 # w\n# comment line\n1\n15\n15 7 0\n", {1, 1, 255, 119, 0}},
      {"  P3 2 1 255 1 2 3 4", {2, 1, 1, 2, 3, 4}},
      {"P3 1 1 255 1 x 3", {1, 1, 1}},
      {"P6 1 1 255 1 2 3", {}},
      {"P3 0 1 255", {}},
      {"P3 1 1 70000 1 2 3", {}},
  };
  std::string p = tempPath(".ppm");
  for (const auto &c : cases) {
    // The temporary stream truncates the previous case's text and closes at the end of this
    // statement, so the loader sees the complete file.
    std::ofstream(p) << c.text;
    EXPECT_EQ(values(kvor_img_ppm_load(p.c_str())), c.want) << c.text;
  }
  EXPECT_TRUE(values(kvor_img_ppm_load("/nonexistent.ppm")).empty());
  unlink(p.c_str());
}

// Only a regular file is read: a directory or a pipe loads as a missing file does, and a
// pipe without a writer is not waited for.
TEST(Images, PpmReaderTakesOnlyRegularFiles) {
  std::string pipe = tempPath(".ppm");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_TRUE(values(kvor_img_ppm_load(pipe.c_str())).empty());
  unlink(pipe.c_str());
  EXPECT_TRUE(values(kvor_img_ppm_load("/tmp")).empty());
}

// The PNG is checked by an independent reader: Python's struct and zlib modules
// verify every chunk CRC, decompress the stream and print the pixel rows.
TEST(Images, PngIsReadableByAnotherDecoder) {
  std::string p = tempPath(".png");
  kvor_list *img = listOf({255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 999, 7, 8, 9, 1, 2, 3}); // 3 x 2
  ASSERT_EQ(kvor_img_png_save(p.c_str(), img, 3, 2), 1);
  // The shell passes the script in single quotes, so the Python code may contain only double
  // quotes. The path follows as sys.argv[1].
  std::string script = std::string("python3 -c '\n"
                                   "import struct, sys, zlib\n"
                                   "d = open(sys.argv[1], \"rb\").read()\n"
                                   "assert d[:8] == bytes([0x89,0x50,0x4E,0x47,0x0D,0x0A,0x1A,0x0A])\n"
                                   "pos, idat, types = 8, b\"\", []\n"
                                   "while pos < len(d):\n"
                                   "    (n,) = struct.unpack(\">I\", d[pos:pos+4]); t = d[pos+4:pos+8]; body = d[pos+8:pos+8+n]\n"
                                   "    (crc,) = struct.unpack(\">I\", d[pos+8+n:pos+12+n])\n"
                                   "    assert crc == zlib.crc32(t + body), t\n"
                                   "    types.append(t.decode())\n"
                                   "    if t == b\"IHDR\": print(struct.unpack(\">IIBBBBB\", body))\n"
                                   "    if t == b\"IDAT\": idat += body\n"
                                   "    pos += 12 + n\n"
                                   "print(types)\n"
                                   "print(list(zlib.decompress(idat)))\n"
                                   "' ") + p;
  FILE *f = popen(script.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  // A failed Python assertion or a missing python3 shows up here as a nonzero status, because
  // popen itself succeeds once the shell starts.
  EXPECT_EQ(pclose(f), 0) << out;
  // The header reads 3 x 2, 8 bits per channel, colour type 2 (RGB). Each row begins with filter
  // byte 0, giving 2 * (1 + 3 * 3) = 20 bytes, and 999 is stored as 255.
  EXPECT_EQ(out, "(3, 2, 8, 2, 0, 0, 0)\n['IHDR', 'IDAT', 'IEND']\n"
                 "[0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 10, 20, 255, 7, 8, 9, 1, 2, 3]\n");
  unlink(p.c_str());
}

TEST(Images, PngRejectsInvalidDimensionsWithoutCreatingAFile) {
  std::string p = tempPath(".png");
  kvor_list *img = listOf({1, 2, 3});
  EXPECT_EQ(kvor_img_png_save(p.c_str(), img, 0, 1), 0);
  EXPECT_EQ(kvor_img_png_save(p.c_str(), img, 100001, 1), 0);
  EXPECT_EQ(kvor_img_png_save(nullptr, img, 1, 1), 0);
  // Holds only if the dimensions are checked before the file is opened.
  EXPECT_NE(access(p.c_str(), F_OK), 0);
  EXPECT_EQ(kvor_img_png_save("/nonexistent-dir/x.png", img, 1, 1), 0);
}

} // namespace
