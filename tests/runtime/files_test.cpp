// Files, directories, lines, arguments, environment, clocks, dates, JSON text
// helpers, random numbers and math of the runtime.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "runtime_api.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> strings(const kvor_list *l) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < l->len; i++) out.emplace_back(reinterpret_cast<const char *>(l->items[i]));
  return out;
}

class FilesTest : public testing::Test {
protected:
  std::string path(const std::string &name) const { return scratch_ / name; }
  void writeRaw(const std::string &name, const std::string &bytes) const { scratch_.write(name, bytes); }
  kvor::test::TempDir scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(FilesTest, WholeFileWriteAppendReadExistsRemove) {
  std::string p = path("a.txt");
  EXPECT_STREQ(kvor_read_file(p.c_str()), ""); // missing
  EXPECT_EQ(kvor_file_exists(p.c_str()), 0);
  EXPECT_EQ(kvor_write_file(p.c_str(), "hello\r\n"), 1);
  EXPECT_EQ(kvor_append_file(p.c_str(), "world"), 1);
  EXPECT_STREQ(kvor_read_file(p.c_str()), "hello\r\nworld"); // binary: CR kept
  EXPECT_EQ(kvor_file_exists(p.c_str()), 1);
  EXPECT_EQ(kvor_file_exists(dir_.c_str()), 0); // a directory is not a file
  EXPECT_EQ(kvor_remove_file(p.c_str()), 1);
  EXPECT_EQ(kvor_remove_file(p.c_str()), 0);
  EXPECT_EQ(kvor_write_file(path("no/such/dir.txt").c_str(), "x"), 0);
  writeRaw("nul.bin", std::string("ab\0cd", 5));
  EXPECT_STREQ(kvor_read_file(path("nul.bin").c_str()), "ab");
  // Files whose size is unknown in advance are read to their end.
  std::string status = kvor_read_file("/proc/self/status");
  EXPECT_NE(status.find("Pid:"), std::string::npos);
}

// A file holding a NUL reads as the text before it for every string function, short or
// long: its block keeps all the bytes, but its header gives no length.
TEST_F(FilesTest, TextHoldingANulEndsThereForStringFunctions) {
  std::string longBytes(100000, 'z');
  longBytes[70000] = '\0';
  const std::pair<std::string, size_t> cases[] = {{std::string("ab\0cd", 5), 2}, {longBytes, 70000}};
  for (const auto &[bytes, before] : cases) {
    SCOPED_TRACE(before);
    writeRaw("nul.bin", bytes);
    char *text = kvor_read_file(path("nul.bin").c_str());
    EXPECT_EQ(kvor_str_len(text), before);
    EXPECT_EQ(kvor_str_char_index(text, static_cast<int64_t>(before) + 1), 0);
    EXPECT_EQ(kvor_str_len(kvor_str_concat(text, "!")), before + 1);
    EXPECT_EQ(kvor_str_len(kvor_str_sub(text, 1, -1)), before - 1);
  }
}

TEST_F(FilesTest, WhatIsNoRegularFileReadsAsMissing) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0); // no writer: opening it to read would wait
  for (const std::string &p : {dir_, path("pipe"), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(p);
    EXPECT_STREQ(kvor_read_file(p.c_str()), "");
    EXPECT_TRUE(strings(kvor_read_lines(p.c_str())).empty());
  }
}

TEST_F(FilesTest, DirectoriesAreCreatedAndListed) {
  std::string d = path("sub");
  EXPECT_EQ(kvor_mkdir(d.c_str()), 1);
  EXPECT_EQ(kvor_mkdir(d.c_str()), 0); // exists
  EXPECT_EQ(kvor_mkdir(path("x/y").c_str()), 0); // missing parent
  EXPECT_TRUE(strings(kvor_list_dir(d.c_str())).empty());
  kvor_write_file((d + "/f1").c_str(), "1");
  kvor_mkdir((d + "/inner").c_str());
  auto names = strings(kvor_list_dir(d.c_str()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f1", "inner"}));
  EXPECT_TRUE(strings(kvor_list_dir(path("missing").c_str())).empty());
}

TEST_F(FilesTest, ReadLinesSplitsOnLineEnds) {
  writeRaw("l.txt", "a\r\nb\nc");
  EXPECT_EQ(strings(kvor_read_lines(path("l.txt").c_str())), (std::vector<std::string>{"a", "b", "c"}));
  writeRaw("long.txt", std::string(5000, 'x') + "\n");
  auto parts = strings(kvor_read_lines(path("long.txt").c_str()));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 4095u);
  EXPECT_EQ(parts[1].size(), 905u);
  EXPECT_TRUE(strings(kvor_read_lines(path("missing").c_str())).empty());
}

// read_lines reads the whole file at once; its lines must be the pieces that reading
// line by line with fgets into a 4,096-byte buffer gives, line ends dropped.
std::vector<std::string> linesByFgets(const std::string &file) {
  std::vector<std::string> out;
  FILE *f = fopen(file.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) {
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
      buf[--n] = '\0';
      if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    }
    out.emplace_back(buf, n);
  }
  fclose(f);
  return out;
}

TEST_F(FilesTest, ReadLinesCutsAsReadingLineByLine) {
  const std::string chunk(4095, 'x');
  const std::vector<std::string> contents = {
      "",          "\n",          "a",          "a\n",         "a\n\n",        "\r\n",
      "a\r",       "a\r\r\n",      "\rb\r\nc",    "a\nb\r\n\nc", chunk,         chunk + "\n",
      chunk + "\r\n", "y" + chunk + "\n", chunk + chunk + "z", std::string("a\0b\nc", 5), std::string("\0\n", 2),
      std::string(4094, 'w') + "\r\n" + "tail"};
  for (size_t i = 0; i < contents.size(); i++) {
    const std::string name = "case" + std::to_string(i) + ".txt";
    writeRaw(name, contents[i]);
    EXPECT_EQ(strings(kvor_read_lines(path(name).c_str())), linesByFgets(path(name))) << "case " << i;
  }
}

TEST_F(FilesTest, StatReportsSizeKindAndTime) {
  writeRaw("s.txt", "12345");
  struct stat st;
  ASSERT_EQ(stat(path("s.txt").c_str(), &st), 0);
  std::string want = "{\"size\":5,\"isFile\":1,\"isDir\":0,\"mtime\":" + std::to_string((long long)st.st_mtime) + "}";
  EXPECT_EQ(std::string(kvor_stat(path("s.txt").c_str())), want);
  std::string d = kvor_stat(dir_.c_str());
  EXPECT_NE(d.find("\"isFile\":0,\"isDir\":1"), std::string::npos);
  EXPECT_STREQ(kvor_stat(path("missing").c_str()), "{\"size\":0,\"isFile\":0,\"isDir\":0}");
}

TEST(Environment, ArgumentsAndVariables) {
  char a0[] = "prog", a1[] = "one two";
  char *argv[] = {a0, a1, nullptr};
  kvor_init_args(2, argv);
  EXPECT_EQ(strings(kvor_args()), (std::vector<std::string>{"prog", "one two"}));
  kvor_init_args(0, nullptr);
  EXPECT_TRUE(strings(kvor_args()).empty());

  EXPECT_EQ(kvor_set_env("KVOR_TEST_VAR", "v=1"), 1);
  EXPECT_STREQ(kvor_env_var("KVOR_TEST_VAR"), "v=1");
  EXPECT_STREQ(getenv("KVOR_TEST_VAR"), "v=1");
  EXPECT_EQ(kvor_set_env("KVOR_TEST_VAR", nullptr), 1); // removes it
  EXPECT_EQ(kvor_env_var("KVOR_TEST_VAR"), nullptr);
  EXPECT_EQ(kvor_set_env("BAD=NAME", "x"), 0);
  EXPECT_EQ(kvor_sleep_ms(1), 0);
}

TEST(Clocks, EpochsAndMonotonicity) {
  int64_t s = kvor_now();
  int64_t ms = kvor_now_ms();
  // Milliseconds count from 1601: 11,644,473,600,000 ahead of the 1970 epoch.
  int64_t diff = ms - s * 1000;
  EXPECT_GE(diff, 11644473600000LL - 2000);
  EXPECT_LE(diff, 11644473600000LL + 2000);
  int64_t a = kvor_clock_ns(), b = kvor_clock_ns();
  EXPECT_LE(a, b);
  int64_t u1 = kvor_now_us();
  kvor_sleep_ms(2);
  EXPECT_GT(kvor_now_us(), u1);
}

TEST(Dates, FormatAndParseInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_STREQ(kvor_format_date(0, nullptr), "1970-01-01 00:00:00");
  EXPECT_STREQ(kvor_format_date(86400 + 3661, "%d/%m %H:%M:%S"), "02/01 01:01:01");
  EXPECT_EQ(kvor_parse_date("2024-03-01", "x"), 1709251200);
  EXPECT_EQ(kvor_parse_date("2024-02-30", "x"), 1709251200); // normalised to 1 March
  EXPECT_EQ(kvor_parse_date("2024-02", "x"), 0);
  EXPECT_EQ(kvor_parse_date(nullptr, "x"), 0);
  EXPECT_EQ(kvor_parse_date("2024-03-01", nullptr), 0);
  unsetenv("TZ");
  tzset();
}

struct JsonGetCase {
  const char *text;
  const char *key;
  const char *want;
};

TEST(JsonText, GetReadsAWholeTopLevelMember) {
  const JsonGetCase cases[] = {
      // The key is a whole member name, never a piece of another name or value.
      {"{\"name\":\"x\",\"a\":5}", "a", "5"},
      {"{\"xa\":1,\"b\":\"a\"}", "a", ""},
      {"{\"o\":{\"a\":1},\"a\":2}", "a", "2"},
      {"{\"o\":{\"a\":1}}", "a", ""},
      // A key may be passed bare or as a JSON string literal.
      {"{\"a\": \"x y\",\"b\":2}", "\"b\"", "2"},
      {"{\"a\": \"x y\",\"b\":2}", "a", "x y"},
      // Names and string values are read with their escapes.
      {"{\"k\\\"\":7}", "k\"", "7"},
      {"{\"k\\u0041\":\"q\\\"\\n\\u00e9\\ud83d\\ude00\"}", "kA", "q\"\n\xc3\xa9\xf0\x9f\x98\x80"},
      {"{\"s\":\"a,b}\",\"t\":1}", "t", "1"},
      // Numbers and literals give their text, objects and arrays their whole text.
      {"{\"n\":-1.5e3,\"t\":true,\"z\":null}", "n", "-1.5e3"},
      {"{\"n\":-1.5e3,\"t\":true,\"z\":null}", "z", "null"},
      {"{\"o\":{\"p\":[1,{\"q\":\"}\"}]},\"r\":3}", "\"o\"", "{\"p\":[1,{\"q\":\"}\"}]}"},
      {" { \"a\" : [ ] } \n", "a", "[ ]"},
      // The first of two members of one name is read.
      {"{\"a\":1,\"a\":2}", "a", "1"},
      // Missing member, and text that is not one JSON object, give "".
      {"{\"a\":1}", "missing", ""},
      {"{\"a\":,}", "\"a\"", ""},
      {"{\"a\":1} x", "a", ""},
      {"[{\"a\":1}]", "a", ""},
      {"{\"a\":\"unterminated}", "a", ""},
      {"{\"a\":01}", "a", ""},
      {"{\"a\":1}", "", "{\"a\":1}"},
      {nullptr, "a", ""},
  };
  for (const auto &c : cases) EXPECT_STREQ(kvor_json_get(c.text, c.key), c.want) << c.text << " / " << c.key;
  EXPECT_STREQ(kvor_json_get("{\"a\":1}", nullptr), "{\"a\":1}");
  // Nesting far deeper than a C stack could follow by recursion.
  std::string deep = "{\"d\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"z\":1}";
  EXPECT_STREQ(kvor_json_get(deep.c_str(), "z"), "1");
  deep[deep.size() - 8] = '}';
  EXPECT_STREQ(kvor_json_get(deep.c_str(), "z"), "");
}

struct JsonSetCase {
  const char *object;
  const char *key;
  const char *value;
  const char *want;
};

TEST(JsonText, SetWritesEscapedMembers) {
  const JsonSetCase cases[] = {
      {"{}", "k", "1", "{\"k\":1}"},
      {"{\"a\":1}", "k", "\"v\"", "{\"a\":1,\"k\":\"v\"}"},
      {"{\"a\":1}\n", "k", nullptr, "{\"a\":1,\"k\":\"\"}"},
      {nullptr, "k", "2", "{\"k\":2}"},
      {"", "k", "2", "{\"k\":2}"},
      // Only the object's own closing brace is replaced, and an empty object with
      // blanks gets no stray comma.
      {"{\"o\":{\"p\":1}}", "k", "2", "{\"o\":{\"p\":1},\"k\":2}"},
      {"{ }", "k", "2", "{\"k\":2}"},
      // Names are escaped; a value that is not one JSON value is written as a string.
      {"{}", "k\"", "1", "{\"k\\\"\":1}"},
      {"{}", "a\\b\n", "1", "{\"a\\\\b\\n\":1}"},
      {"{}", "k", "hello", "{\"k\":\"hello\"}"},
      {"{}", "k", "a\tb\"c", "{\"k\":\"a\\tb\\\"c\"}"},
      {"{}", "k", "1}", "{\"k\":\"1}\"}"},
      {"{}", "\"q\"", " [1, {\"x\":null}] ", "{\"q\":[1, {\"x\":null}]}"},
      // An existing member of the name gets the new value; a nested one does not count.
      {"{\"a\":1,\"b\":2}", "a", "3", "{\"a\":3,\"b\":2}"},
      {"{\"o\":{\"a\":1}}", "a", "2", "{\"o\":{\"a\":1},\"a\":2}"},
      {"{\"name\":\"x\",\"a\":5}", "a", "true", "{\"name\":\"x\",\"a\":true}"},
      // Text that is not one JSON object comes back unchanged.
      {"[1]", "k", "1", "[1]"},
      {"not json", "k", "1", "not json"},
      {"{\"a\":1", "k", "1", "{\"a\":1"},
  };
  for (const auto &c : cases) EXPECT_STREQ(kvor_json_set(c.object, c.key, c.value), c.want) << c.object << " / " << c.key;
  // What json_set writes, json_get reads back.
  const char *tricky = "x\"y\\z\n";
  char *object = kvor_json_set("{}", tricky, tricky);
  EXPECT_STREQ(kvor_json_get(object, tricky), tricky);
  EXPECT_STREQ(kvor_json_parse("[1]"), "[1]");
  EXPECT_STREQ(kvor_json_stringify(nullptr), "");
}

TEST(Random, RangesAndEdges) {
  EXPECT_EQ(kvor_random_int(5, 5), 5);
  EXPECT_EQ(kvor_random_int(9, 3), 9);
  bool seen[7] = {};
  for (int i = 0; i < 2000; i++) {
    int64_t v = kvor_random_int(1, 6);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 6);
    seen[v] = true;
  }
  for (int v = 1; v <= 6; v++) EXPECT_TRUE(seen[v]) << v;
  for (int i = 0; i < 1000; i++) {
    double r = kvor_random();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
  int64_t wide = kvor_random_int(INT64_MIN, INT64_MAX); // whole range: no overflow
  (void)wide;
}

TEST(Math, WrappersFollowTheCLibrary) {
  EXPECT_DOUBLE_EQ(kvor_pi(), 3.141592653589793);
  EXPECT_DOUBLE_EQ(kvor_e(), 2.718281828459045);
  EXPECT_DOUBLE_EQ(kvor_atan2(1, -1), std::atan2(1.0, -1.0));
  EXPECT_DOUBLE_EQ(kvor_pow(2, 10), 1024);
  EXPECT_DOUBLE_EQ(kvor_log2(8), 3);
  EXPECT_DOUBLE_EQ(kvor_exp2(3), 8);
  EXPECT_TRUE(std::isnan(kvor_sqrt(-1)));
  EXPECT_DOUBLE_EQ(kvor_fmod(-7, 3), -1);
  EXPECT_DOUBLE_EQ(kvor_round(2.5), 3);
  EXPECT_DOUBLE_EQ(kvor_round(-2.5), -3);
  EXPECT_TRUE(std::signbit(kvor_trunc(-0.5)));
  EXPECT_TRUE(std::signbit(kvor_ceil(-0.5)));
  EXPECT_DOUBLE_EQ(kvor_floor(-0.5), -1);
  EXPECT_TRUE(std::signbit(kvor_abs_f64(-0.0)));
  EXPECT_EQ(kvor_abs_i64(-5), 5);
  EXPECT_EQ(kvor_abs_i64(INT64_MIN), INT64_MIN);
  EXPECT_EQ(kvor_min_i64(-1, 1), -1);
  EXPECT_EQ(kvor_max_i64(-1, 1), 1);
  EXPECT_DOUBLE_EQ(kvor_sin(0) + kvor_cos(0) + kvor_tan(0), 1);
  EXPECT_DOUBLE_EQ(kvor_asin(1) + kvor_acos(1) + kvor_atan(0), kvor_pi() / 2);
  EXPECT_DOUBLE_EQ(kvor_log(kvor_exp(2)), 2);
}

} // namespace

namespace {

TEST(LineInputDeathTest, ReadLineDropsLineEndsAndGivesEmptyAtEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char tmpl[] = "/tmp/kvor_stdin_XXXXXX";
        int fd = mkstemp(tmpl);
        const char text[] = "ab\r\ncd\n\nlast";
        if (write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) exit(5);
        close(fd);
        if (!freopen(tmpl, "r", stdin)) exit(6);
        unlink(tmpl);
        std::string got;
        for (int i = 0; i < 5; i++) got += std::string("[") + kvor_read_line() + "]";
        fprintf(stderr, "%s\n", got.c_str());
        exit(0);
      },
      testing::ExitedWithCode(0), "^\\[ab\\]\\[cd\\]\\[\\]\\[last\\]\\[\\]\n$");
}

} // namespace
