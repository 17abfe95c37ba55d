/*
 * Pins down what the small TOML reader accepts, including input that the full language would
 * refuse or read differently. Text goes through parseTomlText into a document, and the describe
 * overloads flatten that document into one line, so each case is a pair of strings. Other tests
 * cover number errors, reading from a file and the two low-level scanning helpers. Several
 * expected values record lenient results, so a stricter parser would have to change them
 * knowingly.
 */
#include "foundation/toml.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {

using kvor::TomlDocument;
using kvor::TomlKind;
using kvor::TomlValue;

TomlDocument parse(const std::string& text) {
    TomlDocument doc;
    std::string error;
    // A failed parse marks the test as failed but does not stop it, and the document is returned
    // either way.
    EXPECT_TRUE(kvor::parseTomlText(text, "m.toml", doc, error)) << error;
    return doc;
}

// The prefix shows the kind, so the integer 1 and the string "1" cannot be confused. Floats print
// with six decimals, as 2.50 does in "f:2.500000".
std::string describe(const TomlValue& v) {
    switch (v.kind) {
        case TomlKind::String: return "s:" + v.stringValue;
        case TomlKind::Integer: return "i:" + std::to_string(v.intValue);
        case TomlKind::Float: return "f:" + std::to_string(v.floatValue);
        case TomlKind::Boolean: return v.boolValue ? "b:true" : "b:false";
        case TomlKind::Array: {
            std::string out = "a:";
            for (const std::string& item : v.items) out += "[" + item + "]";
            return out;
        }
        default: return "none";
    }
}

// The whole document as one line: root keys, then each table's keys.
std::string describe(const TomlDocument& doc) {
    std::string out;
    // Keys come out in the order of the container, which is sorted, so expected texts can differ
    // from the order in the input.
    for (const auto& [key, value] : doc.root) out += key + "=" + describe(value) + ";";
    for (const auto& [name, table] : doc.tables) {
        out += "[" + name + "]";
        for (const auto& [key, value] : table.values) out += key + "=" + describe(value) + ";";
    }
    return out;
}

TEST(TomlSubset, Documents) {
    // Blanks after "=" include line breaks, so an empty value takes the next line: "a =" followed
    // by "b = 2" gives a the text "b = 2". Arrays are flat and end at the first "]", so
    // [[1,2],[3]] yields the items "[1" and "2". Numbers stop at the first character that does not
    // fit, making 1_000 read as 1, and an integer one above the maximum wraps to the minimum. A
    // repeated key keeps its last value, and a table opened twice is merged.
    const std::pair<std::string, std::string> cases[] = {
        {"# only a comment\n", ""},
        {"name = \"pkg-a\"\nversion = 1\n", "name=s:pkg-a;version=i:1;"},
        {"name = pkg-a # note\n", "name=s:pkg-a;"},
        {"a = \"x\" # c\na = 2\n", "a=i:2;"},
        {"[dependencies]\ncore = \"^1.2\"\n", "[dependencies]core=s:^1.2;"},
        {"[dependencies] x = 1\n", "[dependencies]x=i:1;"},
        {"a =\nb = 2\n", "a=s:b = 2;"},
        {"a = [ \"x\", # c\n\"y\" ]\n", "a=a:[x][y];"},
        {"a = [1, 2 # c\n]\n", "a=a:[1][2 # c];"},
        {"a = [1, true, \"x\"]", "a=a:[1][true][x];"},
        {"a = [[1,2],[3]]", "a=a:[[1][2];"},
        {"a = [\"open\"", "a=a:[open];"},
        {"a = \"unterminated\nb = 1", "a=s:unterminated\nb = 1;"},
        {"a = \"x\\\"y\\\\z\\n\"", "a=s:x\"y\\z\\n;"},
        {"a = -7", "a=i:-7;"},
        {"a = -", "a=i:0;"},
        {"a = 9223372036854775808", "a=i:-9223372036854775808;"},
        {"a = 1_000\nb = 0x1F\nc = 1979-05-27", "a=i:1;b=i:0;c=i:1979;"},
        {"a = 2.50\nb = 1e5\nc = 1.5.6", "a=f:2.500000;b=f:100000.000000;c=f:1.500000;"},
        {"a = truex\nb = false", "a=b:true;b=b:false;"},
        {"a = +5\nb = 'text'\nc = inf\nd = {a = 1, b = 2}", "a=s:+5;b=s:'text';c=s:inf;d=s:{a = 1;"},
        {"\"two words\" = 1", "two words=i:1;"},
        {"[d]\n\"basis\" = \"^1.0.0\"\n'e@f' = \"*\"\n\"a\\\"b\"= 2\n\"x=y\" = 3", "[d]a\"b=i:2;basis=s:^1.0.0;e@f=s:*;x=y=i:3;"},
        {"\"open = 1\nb = 2", "b=i:2;"},
        {"x\ny = 1", "y=i:1;"},
        {"a = ", "a=none;"},
        {"\xEF\xBB\xBFname = \"a\"", "\xEF\xBB\xBFname=s:a;"},
        {"[a.b]\nk = 1\n[[x]]\n", "[[x][a.b]k=i:1;"},
        {"[ sec ]\na = 1\n[other]\nb = 2\n[sec]\nc = 3", "[other]b=i:2;[sec]a=i:1;c=i:3;"},
        {"[t]\nname = \"x\"", "[t]name=s:x;"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(describe(parse(text)), expected) << text;
}

TEST(TomlSubset, CrlfLinesLeaveNoCarriageReturnInValues) {
    // A carriage return left behind would become part of bare values such as pkg-a, or of the last
    // array item.
    EXPECT_EQ(describe(parse("name = pkg-a\r\nentry = main.kvor \r\n[dependencies]\r\ncore = *\r\n"
                             "list = [a, b\r\n]\r\nq = \"x\"\r\n")),
              "entry=s:main.kvor;name=s:pkg-a;[dependencies]core=s:*;list=a:[a][b];q=s:x;");
}

TEST(TomlSubset, UnconvertibleFloatsFailTheParseInsteadOfThrowing) {
    // Covers overflow (1e999), underflow (1e-999) and texts without a digit (-e and -.), for which
    // a plain conversion would throw.
    for (const char* text : {"x = 1e999", "a = 1\nx = -e", "x = -.", "x = 1e-999"}) {
        TomlDocument doc;
        std::string error;
        // Starts as true, so the check for false passes only if the call really returned false.
        bool ok = true;
        EXPECT_NO_THROW(ok = kvor::parseTomlText(text, "m.toml", doc, error)) << text;
        EXPECT_FALSE(ok) << text;
        EXPECT_NE(error.find("número inválido"), std::string::npos) << error;
        EXPECT_NE(error.find("m.toml"), std::string::npos) << error;
    }
    TomlDocument doc;
    std::string error;
    kvor::parseTomlText("a = 1\n\nbad = 1e999", "m.toml", doc, error);
    EXPECT_EQ(error, "kvor: número inválido '1e999' em 'm.toml' (linha 3)");
}

TEST(TomlSubset, FileReading) {
    kvor::test::TempDir dir;
    TomlDocument doc;
    // A key set beforehand reveals whether a failed read has altered the document.
    doc.root["keep"] = TomlValue(std::string("me"));
    std::string error;

    // An empty file is reported as unreadable, unlike a file holding just a comment, which parses
    // to an empty document.
    std::string empty = dir.write("empty.toml", "");
    EXPECT_FALSE(kvor::parseToml(empty, doc, error));
    EXPECT_EQ(error, "kvor: não foi possível ler '" + empty + "'");
    EXPECT_EQ(doc.root.count("keep"), 1u);  // untouched on failure

    EXPECT_FALSE(kvor::parseToml(dir / "missing.toml", doc, error));
    EXPECT_FALSE(kvor::parseToml(dir.path(), doc, error));

    std::string good = dir.write("good.toml", "name = \"n\"\n");
    ASSERT_TRUE(kvor::parseToml(good, doc, error));
    EXPECT_EQ(doc.path, good);
    // The earlier "keep" entry is gone: a successful read replaces the content instead of adding
    // to it.
    EXPECT_EQ(describe(doc), "name=s:n;");
}

TEST(TomlSubset, HelperFunctions) {
    std::size_t pos = 0;
    // One call passes the space, the comment, the line break, the tab and the last space, stopping
    // at x, at offset 7.
    kvor::skipTomlBlanks(" # c\n\t x", pos);
    EXPECT_EQ(pos, 7u);
    pos = 0;
    // Without an opening quote nothing is consumed, so the caller can try another form from the
    // same position.
    EXPECT_EQ(kvor::readTomlString("abc", pos), "");
    EXPECT_EQ(pos, 0u);
    std::string_view text = "\"a\\\"b\" rest";
    EXPECT_EQ(kvor::readTomlString(text, pos), "a\"b");
    // The escaped quote does not end the string: the opening quote, a, backslash, quote, b and
    // closing quote are six characters, and the rest stays unread.
    EXPECT_EQ(pos, 6u);
}

}  // namespace
