/*
 * Checks the built-in message table as data: its set of keys, a few fixed texts, and the form each
 * translation must keep. The row file is included a second time with a macro that merely counts
 * rows, giving a total to hold the finished table against. The remaining tests walk the English
 * keys and look each one up in the other languages, relying on at(), which throws if a key is
 * absent.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/messages.h"

namespace {

// Every "{digits}" of the text, in order.
std::vector<std::string> placeholders(const std::string& text) {
    std::vector<std::string> out;
    // The search resumes one character after each brace, so "{{0}" still yields "{0}". At least
    // one digit is required, so "{}" is not counted.
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        std::size_t close = open + 1;
        while (close < text.size() && text[close] >= '0' && text[close] <= '9') ++close;
        if (close > open + 1 && close < text.size() && text[close] == '}')
            out.push_back(text.substr(open, close - open + 1));
    }
    return out;
}

// Lower-case ASCII words joined by single underscores.
bool isKeyShape(const std::string& key) {
    // The empty check comes first because front() and back() need at least one character.
    if (key.empty() || key.front() == '_' || key.back() == '_' || key.find("__") != std::string::npos) return false;
    for (char c : key)
        if (!(c == '_' || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

TEST(BuiltinMessages, TableShape) {
    int rows = 0;
// Each row expands to ++rows and its texts are dropped, so the count comes from the row file
// itself and not from the table built out of it.
#define KVOR_MESSAGE(key, en, ptbr, es) ++rows;
#include "foundation/message_texts.def"
#undef KVOR_MESSAGE

    // Every row of the table is one key, present in all three languages.
    const kvor::MessageTable& t = kvor::builtinMessages();
    ASSERT_EQ(t.size(), 3u);
    std::set<std::string> enKeys;
    for (const auto& [key, text] : t.at("en")) enKeys.insert(key);
    // A set holds a key once, so a key repeated in the row file would leave the set smaller than
    // the row count.
    EXPECT_EQ(enKeys.size(), static_cast<std::size_t>(rows));
    for (const char* lang : {"ptbr", "es"}) {
        std::set<std::string> keys;
        for (const auto& [key, text] : t.at(lang)) keys.insert(key);
        EXPECT_EQ(keys, enKeys) << lang;
    }
    for (const std::string& key : enKeys) EXPECT_TRUE(isKeyShape(key)) << key;
}

TEST(BuiltinMessages, AnchorRows) {
    // Literal texts per language would expose swapped language columns, which the shape checks
    // cannot notice.
    const kvor::MessageTable& t = kvor::builtinMessages();
    EXPECT_EQ(t.at("en").at("syntax_error_prefix"), "syntax error");
    EXPECT_EQ(t.at("ptbr").at("syntax_error_prefix"), "erro de sintaxe");
    EXPECT_EQ(t.at("es").at("syntax_error_prefix"), "error de sintaxis");
    EXPECT_EQ(t.at("ptbr").at("parser_expected"), "esperava {0}");
    EXPECT_EQ(t.at("en").at("parser_unclosed_brace"), "'}' expected");
    EXPECT_EQ(t.at("es").at("loader_module_not_found"), "módulo '{0}' no encontrado (buscado en{1})");
    EXPECT_EQ(t.at("ptbr").at("loader_imported_file_no_module"), "arquivo importado '{0}' não declara `module Nome;`");
    EXPECT_EQ(t.at("en").at("cli_ir_o_ignored"),
              "--backend ir emits LLVM IR only (written to '{1}'); ignoring -o '{0}' (no executable is linked; use "
              "--backend llvm to build an executable)");
    EXPECT_EQ(t.at("es").at("cli_project_no_objects_generated"), "proyecto: ningún objeto generado (¿falta Main?)");
    EXPECT_EQ(t.at("ptbr").at("cli_project_built"), "projeto '{0}' -> '{1}' ({2} objetos, {3} tasks, jobs={4})");
}

TEST(BuiltinMessages, TranslationsKeepPlaceholdersAndForm) {
    const kvor::MessageTable& t = kvor::builtinMessages();
    int identical = 0;
    for (const auto& [key, en] : t.at("en")) {
        for (const char* lang : {"en", "ptbr", "es"}) {
            const std::string& text = t.at(lang).at(key);
            SCOPED_TRACE(std::string(lang) + " " + key);
            // The lists are compared in order, so a translation must keep the English sequence of
            // placeholders as well as the same set.
            EXPECT_EQ(placeholders(text), placeholders(en));
            EXPECT_EQ(text.find_first_of("\t\n\r\"\\"), std::string::npos);
            // This must stop the test on an empty text, since front() and back() below would be
            // undefined on it.
            ASSERT_FALSE(text.empty());
            EXPECT_NE(text.front(), ' ');
            EXPECT_NE(text.back(), ' ');
            std::set<std::string> seen;
            // insert() reports false for a placeholder already seen, so a text may use each index
            // once at most.
            for (const std::string& p : placeholders(text)) EXPECT_TRUE(seen.insert(p).second) << p;
        }
        // Reading bytes as unsigned char matters: where char is signed, a non-ASCII byte would be
        // negative and pass the limit.
        for (unsigned char c : en) EXPECT_LT(c, 0x80) << key;
        if (t.at("ptbr").at(key) == t.at("es").at(key)) ++identical;
    }
    // Spanish is no copy of Portuguese: only a few short texts read the same in both.
    EXPECT_LE(identical * 10, static_cast<int>(t.at("en").size())) << identical;
    EXPECT_EQ(placeholders(t.at("es").at("cli_ir_o_ignored")), (std::vector<std::string>{"{1}", "{0}"}));
}

}  // namespace
