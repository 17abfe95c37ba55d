/*
 * Covers the message catalogue from language codes to finished text: how a code maps to a
 * language, where an override file is searched for, how leniently it is read, and how arguments
 * replace placeholders. Lookups go from the override file to the built-in table and finally to the
 * key itself. Choosing a language reads the files again, so several tests write a file first and
 * then call setLanguage to make it take effect.
 */
#include "foundation/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using kvor::Messages;
using kvor::test::ScopedCwd;
using kvor::test::TempDir;

// Every test runs in an empty current directory, with message-file search
// relative to a chosen "executable directory", so no file of the machine leaks in.
class MessagesTest : public ::testing::Test {
protected:
    // Declared before the guard below, so it is destroyed after it: the old current directory is
    // restored before this one is deleted.
    TempDir cwdDir;
    ScopedCwd cwd{cwdDir.path()};
};

TEST(NormalizeLanguage, SubstringRules) {
    // The code is lower-cased and searched for "pt" before "es", so "es-pt" gives ptbr.
    // "portuguese" contains no "pt" but does contain "es", and codes with neither, the empty one
    // included, fall back to en.
    const std::pair<const char*, const char*> cases[] = {
        {"PT-BR", "ptbr"}, {"pt", "ptbr"},     {"pt_PT", "ptbr"},   {"ptbr", "ptbr"}, {"es-pt", "ptbr"},
        {"Es", "es"},      {"es-MX", "es"},    {"Español", "es"},   {"portuguese", "es"},
        {"de", "en"},      {"fr", "en"},       {"", "en"},          {"en", "en"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(kvor::normalizeLanguage(code), expected) << code;
}

TEST_F(MessagesTest, BuiltinLookupAndFallbacks) {
    Messages m("");
    EXPECT_EQ(m.language(), "en");
    EXPECT_EQ(m.text("warning_prefix"), "warning");
    EXPECT_EQ(m.text("syntax_error_prefix"), "syntax error");
    m.setLanguage("pt-BR");
    EXPECT_EQ(m.language(), "ptbr");
    EXPECT_EQ(m.text("warning_prefix"), "aviso");
    EXPECT_EQ(m.text("syntax_error_prefix"), "erro de sintaxe");
    EXPECT_EQ(m.text("cli_task_ok"), "task '{0}' OK ({1} objs)");
    // An unknown key comes back as its own text.
    EXPECT_EQ(m.text("no_such_key"), "no_such_key");
    m.setLanguage("ES");
    EXPECT_EQ(m.language(), "es");
    EXPECT_EQ(m.text("warning_prefix"), "aviso");
    EXPECT_EQ(m.text("syntax_error_prefix"), "error de sintaxis");
}

TEST_F(MessagesTest, FormatPlaceholders) {
    Messages m("");
    // A placeholder without an argument stays in the output.
    EXPECT_EQ(m.format("cli_task_ok", {"a"}), "task 'a' OK ({1} objs)");
    // Arguments are applied in index order over the whole text. The first inserts "{1}", giving
    // "task '{1}' OK ({1} objs)", and the second then replaces both occurrences with x.
    EXPECT_EQ(m.format("cli_task_ok", {"{1}", "x"}), "task 'x' OK (x objs)");
    EXPECT_EQ(m.format("cli_task_ok", {"a", "3", "extra"}), "task 'a' OK (3 objs)");
    // An inserted "{0}" stays, because the pass for index 0 is not run again over its own output
    // or after index 1.
    EXPECT_EQ(m.format("cli_task_ok", {"{0}", "{0}"}), "task '{0}' OK ({0} objs)");
    EXPECT_EQ(m.format("cli_project_built", {"p", "out", "3", "2", "8"}), "project 'p' -> 'out' (3 objects, 2 tasks, jobs=8)");
    EXPECT_EQ(m.format("no_such_key {0}", {"x"}), "no_such_key x");

    cwdDir.write("messages/en.json", R"({"multi": "{1}/{10}/{1}/{}/{0}"})");
    // The language is already en, but setting it again is what loads the file written after
    // construction.
    m.setLanguage("en");
    std::vector<std::string> args;
    // Eleven arguments, a to k, make index 10 refer to k. The closing brace is part of the match,
    // so "{1}" does not eat into "{10}".
    for (char c = 'a'; c <= 'k'; ++c) args.emplace_back(1, c);
    EXPECT_EQ(m.format("multi", args), "b/k/b/{}/a");
}

TEST_F(MessagesTest, MessageFileOverridesPerLanguage) {
    cwdDir.write("messages/en.json", "{\n  \"warning_prefix\": \"WARN\",\n  \"cli_no_sources\": \"\"\n}\n");
    Messages m("");
    EXPECT_EQ(m.text("warning_prefix"), "WARN");
    EXPECT_EQ(m.text("cli_no_sources"), "");  // an empty override is still an override
    m.setLanguage("es");
    EXPECT_EQ(m.text("warning_prefix"), "aviso");  // the English overrides are gone
    cwdDir.write("messages/es.json", R"({"warning_prefix": "AVISO"})");
    // Repeating the call is needed because the Spanish file did not exist when the language was
    // first chosen.
    m.setLanguage("es");
    EXPECT_EQ(m.text("warning_prefix"), "AVISO");
    m.setLanguage("en");
    EXPECT_EQ(m.text("warning_prefix"), "WARN");
}

TEST_F(MessagesTest, FilesAreFoundBesideTheExecutable) {
    TempDir install;
    const std::string bin = install.mkdir("bin");
    install.write("messages/es.json", R"({"warning_prefix": "from-parent"})");          // try 2
    install.write("compiler/src/messages/ptbr.json", R"({"warning_prefix": "from-tree"})");  // try 11
    Messages m(bin);
    m.setLanguage("es");
    EXPECT_EQ(m.text("warning_prefix"), "from-parent");
    m.setLanguage("pt");
    EXPECT_EQ(m.text("warning_prefix"), "from-tree");
    // A directory where a file is looked for is not a file: the search goes on.
    cwdDir.mkdir("messages/es.json");
    m.setLanguage("es");
    EXPECT_EQ(m.text("warning_prefix"), "from-parent");
}

TEST_F(MessagesTest, LenientAndMalformedFiles) {
    const struct {
        const char* content;
        bool result;
        const char* a;  // text("a") afterwards ("a" when not loaded)
        const char* b;
    } cases[] = {
        {R"({"a":"1","b":"2"})", true, "1", "2"},
        {R"({"a" "1",, "b":"2" ,"a" "3")", true, "3", "2"},
        {"\xEF\xBB\xBF{\"a\":\"1\"}", false, "a", "b"},
        {"", false, "a", "b"},
        {" \n\t ", false, "a", "b"},
        {R"(["a","1"])", false, "a", "b"},
        {R"({"a":"x\n\t\"\\\/\u0041"})", true, "x\n\t\"\\/u0041", "b"},
        {R"({"a": "unterminated)", true, "unterminated", "b"},
        {R"({"a")", true, "", "b"},
        {R"({"a", "b": "2"})", true, "", "2"},
        {R"({"a":"1"} {"b":"2"})", true, "1", "b"},
        // Values that are not strings end the reading; earlier pairs are kept.
        {R"({"b": "2", "a": 1, "c": "3"})", true, "a", "2"},
        {R"({"b": "2", true, "a": "1"})", true, "a", "2"},
        {R"({"b": "2", "a": {"n": "v"}})", true, "a", "2"},
        {R"({"b": "2", "a": null})", true, "a", "2"},
        {R"({ word })", true, "a", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        std::string path = dir.write("m.json", c.content);
        // A new catalogue for each case keeps pairs from an earlier file out of the lookups.
        Messages m("");
        EXPECT_EQ(m.loadFile(path), c.result);
        EXPECT_EQ(m.text("a"), c.a);
        EXPECT_EQ(m.text("b"), c.b);
    }
}

TEST(ReadQuotedString, PositionsAndEscapes) {
    // The end is the position after the closing quote, or the end of input if there is none. In
    // the first case two blanks, a quote, ab and a quote make 6. Without an opening quote the
    // result is empty and the position has moved over blanks alone. A lone final backslash is
    // kept.
    const struct {
        std::string content;
        std::size_t start;
        std::string result;
        std::size_t end;
    } cases[] = {
        {"  \"ab\" rest", 0, "ab", 6},
        {"x\"ab\"", 0, "", 0},
        {"   ", 0, "", 3},
        {"\"a\\q\\", 0, "aq\\", 5},
        {"\"a\\\"b\"", 0, "a\"b", 6},
        {"\"open", 0, "open", 5},
    };
    for (const auto& c : cases) {
        // The position is passed by reference: the start goes in and the place where reading
        // stopped comes out.
        std::size_t pos = c.start;
        EXPECT_EQ(kvor::readQuotedString(c.content, pos), c.result) << c.content;
        EXPECT_EQ(pos, c.end) << c.content;
    }
}

TEST(MessagesSingleton, OneCatalogPerProcess) {
    EXPECT_EQ(&kvor::messages(), &kvor::messages());
}

}  // namespace
