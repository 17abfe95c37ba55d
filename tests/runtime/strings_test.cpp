// String functions: byte-wise comparison and search, number parsing and
// formatting, substrings, case, trimming, padding, replacement, split and join,
// the "%s" formatter and assembler escaping.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rt_test_support.h"

namespace {

// Checks the runtime's string functions against fixed tables of cases, against snprintf for number
// texts, and against the heap's own view of the blocks that hold the strings. Results mostly pass
// through take, which copies the text into a std::string before it frees the runtime string, so a
// pointer handed to it must not be used again. Lists from kvor_split are read through items, which
// copies too, and the later tests look at block headers and at lengths the runtime remembers
// between calls.
std::string take(char* s) {
  std::string r = s;
  kvor_str_free(s);
  return r;
}

TEST(StringsCompare, EqualityOrderAndLength) {
  const char* same = "abc";
  // A separate array with the same bytes, so that equality has to come from the content and not
  // from the address.
  char other[] = "abc";
  EXPECT_EQ(kvor_str_eq(same, same), 1);
  EXPECT_EQ(kvor_str_eq(same, other), 1);
  EXPECT_EQ(kvor_str_eq(nullptr, ""), 1);
  EXPECT_EQ(kvor_str_eq("a", "b"), 0);
  EXPECT_EQ(kvor_str_cmp("a", "b"), -1);
  EXPECT_EQ(kvor_str_cmp("b", "a"), 1);
  EXPECT_EQ(kvor_str_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(kvor_str_cmp(nullptr, "x"), -1);
  EXPECT_EQ(kvor_str_cmp("\xff", "a"), 1);  // bytes compare unsigned
  EXPECT_EQ(kvor_str_len("héllo"), 6u);     // bytes, not code points
  EXPECT_EQ(kvor_str_len(nullptr), 0u);
}

TEST(StringsCompare, ByteAccess) {
  EXPECT_EQ(kvor_str_char_index("abc", 0), 'a');
  // Index 3 is the terminator of a three-byte text; it and the negative index below both read as
  // 0.
  EXPECT_EQ(kvor_str_char_index("abc", 3), 0);
  EXPECT_EQ(kvor_str_char_index("abc", -1), 0);
  EXPECT_EQ(kvor_str_char_index(nullptr, 0), 0);
  // The byte comes back unsigned: as a signed char 0xe9 would be -23.
  EXPECT_EQ(kvor_str_char_index("\xe9", 0), 0xe9);
  EXPECT_EQ(kvor_str_ord_at("xyz", 2), 'z');
  EXPECT_EQ(kvor_str_ord("A"), 65);
  EXPECT_EQ(kvor_str_ord(""), 0);
  EXPECT_EQ(kvor_str_ord(nullptr), 0);
  EXPECT_EQ(take(kvor_str_char_at("abc", 1)), "b");
  EXPECT_EQ(take(kvor_str_char_at("abc", 3)), "");
  EXPECT_EQ(take(kvor_str_char_at(nullptr, 0)), "");
}

TEST(StringsSearch, IndexContainsStartsEnds) {
  struct Case {
    const char* s;
    const char* p;
    int64_t index, last, contains, starts, ends;
  };
  // Matches may overlap: in "aaaa" the last "aa" starts at 2. An empty pattern is found at 0 by
  // the forward search but gives -1 from the backward one. A null on either side matches nothing,
  // not even as a prefix.
  const Case cases[] = {
      {"aaaa", "aa", 0, 2, 1, 1, 1},
      {"hello", "", 0, -1, 1, 1, 1},
      {"hello", "lo", 3, 3, 1, 0, 1},
      {"hello", "xyz", -1, -1, 0, 0, 0},
      {"lo", "hello", -1, -1, 0, 0, 0},
      {nullptr, "a", -1, -1, 0, 0, 0},
      {"a", nullptr, -1, -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string name = std::string(c.s ? c.s : "(null)") + " / " + (c.p ? c.p : "(null)");
    EXPECT_EQ(kvor_str_index_of(c.s, c.p), c.index) << name;
    EXPECT_EQ(kvor_str_last_index_of(c.s, c.p), c.last) << name;
    EXPECT_EQ(kvor_str_contains(c.s, c.p), c.contains) << name;
    EXPECT_EQ(kvor_str_starts(c.s, c.p), c.starts) << name;
    EXPECT_EQ(kvor_str_ends(c.s, c.p), c.ends) << name;
  }
}

TEST(StringsNumbers, ParseInt) {
  struct Case {
    const char* s;
    int64_t v;
  };
  // Leading spaces and tabs are skipped but a newline is not, so "\n5" gives 0. Digits are read up
  // to the first other character. One past the largest value comes out as INT64_MIN instead of
  // being held at INT64_MAX.
  const Case cases[] = {
      {"  -42abc", -42},  {"\t+7", 7}, {"+", 0}, {"-", 0}, {"abc", 0}, {"", 0}, {nullptr, 0},
      {"9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX}, {"\n5", 0}, {"0012", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(kvor_parse_int(c.s), c.v) << (c.s ? c.s : "(null)");
}

TEST(StringsNumbers, ParseFloatAndNumericTest) {
  // Parsing takes the longest numeric prefix and ignores the x, whereas kvor_is_numeric below
  // refuses a text with such a tail.
  EXPECT_DOUBLE_EQ(kvor_parse_f64(" 1.5e2x"), 150.0);
  EXPECT_DOUBLE_EQ(kvor_parse_f64("0x10"), 16.0);
  EXPECT_TRUE(std::isinf(kvor_parse_f64("inf")));
  EXPECT_DOUBLE_EQ(kvor_parse_f64(nullptr), 0.0);
  struct Case {
    const char* s;
    int64_t numeric;
  };
  // The whole text must be a number, apart from blanks around it; blanks alone do not count.
  const Case cases[] = {{" 1.5 ", 1}, {"\t-2\t", 1}, {"1.5x", 0}, {"", 0}, {"  ", 0}, {nullptr, 0}, {"nan", 1}};
  for (const auto& c : cases) EXPECT_EQ(kvor_is_numeric(c.s), c.numeric) << (c.s ? c.s : "(null)");
}

TEST(StringsNew, IntegersPrintAsTheCLibraryPrintsThem) {
  std::vector<uint64_t> values = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, INT64_MAX, (uint64_t)INT64_MAX + 1, UINT64_MAX};
  // Each power of ten brings its neighbours, where the digit count changes: 1000 adds 999, 1000,
  // 1001 and 5003. The bound is checked before the next multiplication, so p cannot overflow; the
  // last power used is 10^18.
  for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10)
    for (uint64_t d : {p - 1, p, p + 1, p * 5 + 3}) values.push_back(d);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  // A fixed seed with arithmetic that wraps modulo 2^64 gives the same values on each run, so a
  // failure can be repeated.
  for (int i = 0; i < 200; i++) values.push_back(x = x * 6364136223846793005ull + 1442695040888963407ull);
  for (uint64_t v : values) {
    char want[32];
    snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(v));
    ASSERT_EQ(take(kvor_str_from_uint(v)), want);
    // The same 64 bits are printed again as signed: UINT64_MAX is 18446744073709551615 above and
    // -1 here.
    snprintf(want, sizeof want, "%lld", static_cast<long long>(v));
    ASSERT_EQ(take(kvor_str_from_int(static_cast<int64_t>(v))), want);
  }
}

// Floating-point numbers print as "%g" prints them, byte for byte: the edges of the
// fixed form (1e-4, what rounds to 1e6), ties between two six-digit texts (even last
// digit), carries into a new leading digit, trailing zeros, signs, and many values
// of every magnitude and of few decimal places.
TEST(StringsNew, FloatsPrintAsTheCLibraryPrintsThem) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.2, 0.3, 1e-4, 0.0001, 9.99999e-5, 0.000099999951,
                                0.00009999995, 999999.0, 999999.4, 999999.5, 1e6, 100000.5, 100001.5, 123456.5,
                                12345.25, 12345.75, 9.999995, 9.9999951, 99999.95, 0.1234565, 2.5e-5, 5e-324,
                                2.2250738585072014e-308, 1.7976931348623157e308, INFINITY, -INFINITY, NAN, 1.0 / 3,
                                2.0 / 3, 1e5, 99999.5, 0.00012207031250};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] { return x = x * 6364136223846793005ull + 1442695040888963407ull; };
  for (int i = 0; i < 20000; i++) {
    uint64_t bits = next();
    double d;
    // Copying the raw bits reaches all exponents and both signs, which arithmetic on ordinary
    // numbers would hardly do.
    memcpy(&d, &bits, sizeof d);
    values.push_back(d);                                                   // any bits
    // The shift leaves 53 bits, which a double holds exactly, and ldexp brings them into 0 to just
    // below 1. The power of ten then scales by 10^-6 to 10^6, around the limits of the fixed form.
    values.push_back(std::ldexp(static_cast<double>(next() >> 11), -53) * std::pow(10.0, static_cast<int>(next() % 13) - 6));
    // Division by a power of two from 1 to 2048 is exact, so real ties occur: 246913 / 2 is
    // 123456.5, which "%g" prints as 123456.
    values.push_back(static_cast<double>(static_cast<int64_t>(next() % 4000000) - 2000000) / (1 << (next() % 12)));
    values.push_back(static_cast<double>(next() % 10000000) / std::pow(10.0, static_cast<int>(next() % 9)));
  }
  for (double v : values) {
    char want[64];
    snprintf(want, sizeof want, "%g", v);
    // The assertion stops at the first mismatch, and hexfloat names the exact value that a decimal
    // print could blur.
    ASSERT_EQ(take(kvor_str_from_float(v)), want) << std::hexfloat << v;
    ASSERT_EQ(take(kvor_str_format_float("<%s>", v)), std::string("<") + want + ">") << std::hexfloat << v;
  }
}

TEST(StringsNew, FromValues) {
  EXPECT_EQ(take(kvor_str_from_int(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(take(kvor_str_from_uint(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(take(kvor_str_from_float(0.1)), "0.1");
  EXPECT_EQ(take(kvor_str_from_float(1e100)), "1e+100");
  EXPECT_EQ(take(kvor_str_from_bool(5)), "true");
  EXPECT_EQ(take(kvor_str_from_bool(0)), "false");
  // Only the low byte counts: 0x141 becomes 0x41, the letter A.
  EXPECT_EQ(take(kvor_str_from_char(0x141)), "A");
  EXPECT_EQ(take(kvor_str_from_char(0)), "");
  EXPECT_EQ(take(kvor_str_chr('z')), "z");
  char* s = kvor_str_from_int(-12);
  EXPECT_EQ(kvor_shared_is_managed(s), 1);
  // The size in the block header has to cover the text and its NUL, at least 4 bytes for "-12".
  EXPECT_GE(KVOR_BLOCK_HDR(s) & KVOR_HDR_SIZE_MASK, strlen(s) + 1);
  kvor_str_free(s);
}

TEST(StringsNew, IntegersAppendAsTheirText) {
  const char* heads[] = {nullptr, "", "x=", "a longer head that spans more than one size class of the heap: 0123456789"};
  const int64_t values[] = {0, 7, -7, 10, -99, 100, 123456789, INT64_MAX, INT64_MIN};
  for (const char* head : heads) {
    for (int64_t v : values) {
      // The expected text takes the long way, formatting the number first and joining it
      // afterwards, so the one-step append is checked against functions tested elsewhere. The
      // inner std::string lives until the end of the statement, which keeps its c_str valid during
      // the call.
      std::string want = take(kvor_str_concat(head, take(kvor_str_from_int(v)).c_str()));
      EXPECT_EQ(take(kvor_str_concat_int(head, v)), want) << v;
      // Negative values are reinterpreted here: -7 appends as 18446744073709551609.
      want = take(kvor_str_concat(head, take(kvor_str_from_uint(static_cast<uint64_t>(v))).c_str()));
      EXPECT_EQ(take(kvor_str_concat_uint(head, static_cast<uint64_t>(v))), want) << v;
    }
  }
}

// The length of every string the runtime makes is its byte count before the NUL,
// whichever function made it and whatever reads it back.
TEST(StringsNew, LengthsOfMadeStringsMatchTheirBytes) {
  kvor_list* parts = kvor_split("a,bb,,ccc", ",");
  char* made[] = {
      kvor_str_from_char(0),       kvor_str_from_char('q'),          kvor_str_from_bool(1),
      kvor_str_from_float(-2.5),   kvor_str_concat_int("n", -40),    kvor_str_concat(nullptr, nullptr),
      kvor_str_sub("hello", 1, 3), kvor_str_replace("aXbX", "X", "yy"), kvor_str_pad_left("7", 4, "0"),
      kvor_str_trim("  t  "),      kvor_join(parts, "--"),            kvor_str_concat("héllo", " wörld"),
      kvor_str_format("<%s>", "v"), kvor_str_up("abc"),               kvor_str_char_at("xyz", 2),
  };
  for (char* m : made) {
    EXPECT_EQ(kvor_str_len(m), strlen(m)) << m;
    // The same string serves as both operands, so its length is read twice and the result must be
    // exactly twice as long.
    char* twice = kvor_str_concat(m, m);
    EXPECT_EQ(kvor_str_len(twice), 2 * strlen(m)) << m;
    EXPECT_EQ(std::string(twice), std::string(m) + m);
    kvor_str_free(twice);
    kvor_str_free(m);
  }
  // The list was already joined once and that result freed; its items "a", "bb", "" and "ccc" must
  // still be intact.
  EXPECT_EQ(take(kvor_join(parts, "")), "abbccc");
}

TEST(StringsNew, ConcatAndSubstring) {
  EXPECT_EQ(take(kvor_str_concat("ab", "cd")), "abcd");
  EXPECT_EQ(take(kvor_str_concat(nullptr, "cd")), "cd");
  EXPECT_EQ(take(kvor_str_concat(nullptr, nullptr)), "");
  struct Case {
    const char* s;
    int64_t start, count;
    const char* r;
  };
  // A negative start moves to 0 without shortening the count, so -3 with 2 gives "he". A negative
  // count means up to the end. With INT64_MAX as the count, start + count does not fit in 64 bits,
  // so the end must not be found by plain addition.
  const Case cases[] = {
      {"hello", -3, 2, "he"}, {"hello", 10, 2, ""}, {"hello", 1, -1, "ello"}, {"hello", 1, 100, "ello"},
      {"hello", 0, 0, ""},    {nullptr, 0, 3, ""},  {"hello", 4, 1, "o"},     {"hello", 2, INT64_MAX, "llo"},
  };
  for (const auto& c : cases) EXPECT_EQ(take(kvor_str_sub(c.s, c.start, c.count)), c.r) << c.start << "," << c.count;
}

TEST(StringsNew, CaseTrimAndPadding) {
  EXPECT_EQ(take(kvor_str_up("abz-ÁÉ")), "ABZ-ÁÉ");  // only a to z change
  EXPECT_EQ(take(kvor_str_down("ABZ-x")), "abz-x");
  EXPECT_EQ(take(kvor_str_up(nullptr)), "");
  EXPECT_EQ(take(kvor_str_trim(" \t\r\nx y\n ")), "x y");
  EXPECT_EQ(take(kvor_str_trim("    ")), "");
  // Vertical tab and form feed are not trimmed, although C's isspace accepts them.
  EXPECT_EQ(take(kvor_str_trim("\vx\f")), "\vx\f");
  EXPECT_EQ(take(kvor_str_trim(nullptr)), "");
  EXPECT_EQ(take(kvor_str_pad_left("7", 3, "0")), "007");
  // An empty or null pad falls back to a space.
  EXPECT_EQ(take(kvor_str_pad_left("7", 3, "")), "  7");
  EXPECT_EQ(take(kvor_str_pad_left("7", 3, nullptr)), "  7");
  // Only the first byte of the pad is used, so "xy" adds two x.
  EXPECT_EQ(take(kvor_str_pad_right("7", 3, "xy")), "7xx");
  EXPECT_EQ(take(kvor_str_pad_left("1234", 2, "0")), "1234");
  EXPECT_EQ(take(kvor_str_pad_right("ab", -5, "0")), "ab");
}

TEST(StringsNew, Replace) {
  struct Case {
    const char* s;
    const char* p;
    const char* r;
    const char* out;
  };
  // The search goes left to right and resumes behind each match: in "aaa" the first "aa" becomes
  // "b" and the remaining a stays, giving "ba". An empty or null pattern changes nothing, and a
  // null replacement deletes the matches.
  const Case cases[] = {
      {"aaa", "aa", "b", "ba"},     {"abc", "", "x", "abc"},      {"a.b.c", ".", "--", "a--b--c"},
      {"abab", "ab", "", ""},       {nullptr, "a", "b", ""},      {"abc", nullptr, "x", "abc"},
      {"xax", "a", nullptr, "xx"},  {"hello", "hello", "bye", "bye"},
  };
  for (const auto& c : cases) EXPECT_EQ(take(kvor_str_replace(c.s, c.p, c.r)), c.out);
}

TEST(StringsFormat, OnlyPercentSIsReplaced) {
  // Unlike in printf, "%d" and "%%" pass through unchanged, and the same argument fills each "%s".
  EXPECT_EQ(take(kvor_str_format("%s-%d-%%", "x")), "x-%d-%%");
  EXPECT_EQ(take(kvor_str_format("%s%s", "ab")), "abab");
  EXPECT_EQ(take(kvor_str_format("[%s]", nullptr)), "[]");
  EXPECT_EQ(take(kvor_str_format(nullptr, "x")), "");
  EXPECT_EQ(take(kvor_str_format("100%", "x")), "100%");
  EXPECT_EQ(take(kvor_str_format_int("n=%s", -12)), "n=-12");
  EXPECT_EQ(take(kvor_str_format_float("f=%s", 2.5)), "f=2.5");
  // Two copies and the bar make 2001 bytes, so the result has to be sized from the argument.
  std::string longArg(1000, 'a');
  EXPECT_EQ(take(kvor_str_format("%s|%s", longArg.c_str())), longArg + "|" + longArg);
}

std::vector<std::string> items(kvor_list* l) {
  std::vector<std::string> r;
  // The list holds pointers as int64_t values. Each must point to a text, since a std::string
  // cannot be built from a null pointer.
  for (int64_t i = 0; i < kvor_list_len(l); i++) r.emplace_back(reinterpret_cast<const char*>(kvor_list_data(l)[i]));
  return r;
}

TEST(StringsSplit, PiecesIncludingEmptyOnes) {
  using V = std::vector<std::string>;
  struct Case {
    const char* s;
    const char* sep;
    V out;
  };
  // A text with n separators gives n + 1 pieces, so "a,b," ends in an empty one and "" gives a
  // single empty piece. With an empty or null separator the text falls into single characters, and
  // an empty text then gives no piece.
  const Case cases[] = {
      {"a,,b", ",", {"a", "", "b"}}, {"a,b,", ",", {"a", "b", ""}}, {"", ",", {""}},
      {"abc", "", {"a", "b", "c"}},  {"", "", {}},                  {"a--b", "--", {"a", "b"}},
      {"abc", nullptr, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    kvor_list* l = kvor_split(c.s, c.sep);
    EXPECT_EQ(items(l), c.out) << c.s;
    // Looked at before kvor_list_free, while the pieces are certainly still held by the list.
    for (int64_t i = 0; i < l->len; i++) EXPECT_EQ(kvor_shared_is_managed(reinterpret_cast<void*>(l->items[i])), 1);
    kvor_list_free(l);
  }
  kvor_list* none = kvor_split(nullptr, ",");
  EXPECT_EQ(kvor_list_len(none), 0);
  kvor_list_free(none);
}

TEST(StringsSplit, NineItemsGrowTheListPastEight) {
  kvor_list* l = kvor_split("1,2,3,4,5,6,7,8,9", ",");
  EXPECT_EQ(l->len, 9);
  // Nine items do not fit into eight slots; the expected capacity is twice that.
  EXPECT_EQ(l->cap, 16);
  kvor_list_free(l);
}

TEST(StringsJoin, SeparatorsBetweenNeighboursOnly) {
  kvor_list* l = kvor_list_new();
  EXPECT_EQ(take(kvor_join(l, ",")), "");
  EXPECT_EQ(take(kvor_join(nullptr, ",")), "");
  const char* words[] = {"a", "", "c"};
  // These are literals, not strings made by the runtime, so the join has to accept ordinary C
  // strings as items.
  for (const char* w : words) kvor_list_add_i(l, reinterpret_cast<int64_t>(w));
  EXPECT_EQ(take(kvor_join(l, ", ")), "a, , c");
  EXPECT_EQ(take(kvor_join(l, nullptr)), "ac");
  kvor_list_add_i(l, 0);  // a null item reads as ""
  // Four items take three separators, and the empty and null ones still count: a, nothing, c,
  // nothing.
  EXPECT_EQ(take(kvor_join(l, "-")), "a--c-");
  kvor_list_free(l);
}

TEST(StringsGas, EscapesForAnAssemblerLiteral) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Raw control characters and quotes gain a backslash, while pairs that are already escapes stay
  // as they are instead of being doubled. A backslash before another character is dropped, so \q
  // becomes q, and one at the very end is doubled so that it cannot escape the closing quote.
  const Case cases[] = {
      {"a\tb\nc\rd\"e", "a\\tb\\nc\\rd\\\"e"},
      {"\\q", "q"},
      {"end\\", "end\\\\"},
      {"\\n\\t\\r", "\\n\\t\\r"},
      {"\\\n", "\\n"},
      {"\\\\", "\\\\"},
      {"\\\"", "\\\""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    char* r = kvor_gas_str(c.in);
    EXPECT_EQ(kvor_shared_is_managed(r), 0);  // a plain heap block
    EXPECT_STREQ(r, c.out) << (c.in ? c.in : "(null)");
    // kvor_str_free releases this unmanaged block just as it does managed strings.
    kvor_str_free(r);
  }
}

}  // namespace

namespace {

// Every string a runtime function makes is a text block: no collection reads its
// bytes for references, however long it is. A text made as a block of words was
// traced word by word at every collection that found it young.
TEST(StringsBlocks, NewStringsAreTextBlocks) {
  // The "%s" lets one text serve as the template of the format cases and as plain input for the
  // others.
  const char* big = "ab%sab";
  struct Case {
    const char* name;
    const char* made;
  };
  // Null and failure results are included: formatting a null template and receiving on -1 must
  // also give heap text blocks, not a static empty string.
  const Case cases[] = {
      {"format", kvor_str_format(big, "x")},
      {"format_int", kvor_str_format_int(big, 42)},
      {"format_float", kvor_str_format_float(big, 1.5)},
      {"replace", kvor_str_replace(big, "b", "cd")},
      {"up", kvor_str_up(big)},
      {"down", kvor_str_down(big)},
      {"trim", kvor_str_trim(big)},
      {"pad_left", kvor_str_pad_left(big, 12, "*")},
      {"concat", kvor_str_concat(big, big)},
      {"concat_int", kvor_str_concat_int(big, 7)},
      {"sub", kvor_str_sub(big, 1, 3)},
      {"from_int", kvor_str_from_int(123)},
      {"from_float", kvor_str_from_float(2.5)},
      {"format_null", kvor_str_format(nullptr, "x")},
      {"read_text", sys_str_n(big, strlen(big))},
      {"recv_closed", kvor_recv(-1, 16)},
  };
  for (const Case& c : cases) {
    // Checked first and fatally, because the header read below makes sense only for an address
    // inside the heap.
    ASSERT_TRUE(gc_heap_contains(c.made)) << c.name;
    EXPECT_NE(KVOR_BLOCK_HDR(c.made) & GC_HDR_TEXT, 0u) << c.name;
  }
}

}  // namespace

namespace {

// A string knows its length when its header gives it: a text block in use, short or
// long (a long one is found in the large table). Any other address (C strings, an
// address inside a text, a text holding a NUL) is counted up to its NUL, so every
// string function reads the bytes before the first NUL either way.
TEST(StringsLength, KnownFromTheHeaderOfTextBlocksOnly) {
  const std::string longText(100000, 'x');
  char* small = kvor_str_concat("abc", "de");
  char* large = sys_str_n(longText.data(), longText.size());
  // The explicit length stores all five bytes, so the block is longer than the two that count as
  // the string.
  char* smallNul = sys_str_n("ab\0cd", 5);
  std::string longNul = longText;
  longNul[70000] = '\0';
  char* largeNul = sys_str_n(longNul.data(), longNul.size());
  std::string cText = "plain C text";
  struct Case {
    const char* name;
    const char* s;
    bool known;
    size_t length;
  };
  const Case cases[] = {
      {"small text", small, true, 5},
      {"large text", large, true, 100000},
      {"inside a small text", small + 1, false, 4},
      {"inside a large text", large + 16, false, 100000 - 16},
      {"small text holding a NUL", smallNul, false, 2},
      {"large text holding a NUL", largeNul, false, 70000},
      {"C string", cText.c_str(), false, cText.size()},
  };
  for (int round = 0; round < 2; round++) {  // the second round reads remembered lengths
    for (const Case& c : cases) {
      size_t n = 0;
      EXPECT_EQ(gc_text_length(c.s, &n) == 1, c.known) << c.name;
      // The length is compared only where one is promised; for the other addresses n has no
      // expected value.
      if (c.known) {
        EXPECT_EQ(n, c.length) << c.name;
      }
      EXPECT_EQ(kvor_str_len(c.s), c.length) << c.name;
      EXPECT_EQ(kvor_str_char_index(c.s, static_cast<int64_t>(c.length)), 0) << c.name;
      // The copy must stop at the counted length: "ab\0cd" joined with "!" has 3 bytes, not 6.
      char* joined = kvor_str_concat(c.s, "!");
      EXPECT_EQ(kvor_str_len(joined), c.length + 1) << c.name;
      kvor_str_free(joined);
    }
  }
  // Only the four starts of blocks are freed; the inner addresses belong to small and large, and
  // the C string to cText.
  for (char* s : {small, large, smallNul, largeNul}) kvor_str_free(s);
}

// A remembered length of a large text dies with the text: a text made at the same
// address afterwards (the C library hands the same block out again) has its own.
TEST(StringsLength, ForgottenWhenALargeTextIsFreed) {
  // The lengths lie close together to make reuse of an address likely; a stale 200000 would then
  // show up against 199990.
  for (size_t len : {200000u, 199990u, 200005u, 150000u}) {
    const std::string bytes(len, 'y');
    char* s = sys_str_n(bytes.data(), bytes.size());
    EXPECT_EQ(kvor_str_len(s), len);
    // Asked again so that the remembered answer is checked as well as the first one.
    EXPECT_EQ(kvor_str_len(s), len);
    kvor_str_free(s);
  }
}

}  // namespace
