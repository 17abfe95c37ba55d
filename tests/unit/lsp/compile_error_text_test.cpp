// Compile-error texts split into file, 0-based line, byte column and message.
#include <gtest/gtest.h>

#include <string>

#include "lsp/compile_error_text.h"

namespace {

// A compile-error text is split by one call, and all four parts of the result are checked for each
// row. With a position, the text before it is the file; without one, the file is empty, the line
// is 0 and a leading "kvorc: " is dropped from the message.
TEST(CompileErrorTextTest, SplitsTheThreeForms) {
    struct Case {
        std::string text, file;
        // Positions in the text count from 1, so 12:5 becomes 11 and 4, and a missing column is
        // -1. An oversized line number is held at the int32_t maximum before the subtraction,
        // giving 2147483646.
        int32_t line, column;
        std::string message;
    };
    const Case cases[] = {
        {"/src/prog.kvor:12:5: esperado ';'", "/src/prog.kvor", 11, 4, "esperado ';'"},
        {"/src/prog.kvor:7: semantic error: tipo incompatível", "/src/prog.kvor", 6, -1,
         "semantic error: tipo incompatível"},
        {"kvorc: module 'geo' not found", "", 0, -1, "module 'geo' not found"},
        {"no position at all", "", 0, -1, "no position at all"},
        {"/a:b/c.kvor:3:1: x", "/a:b/c.kvor", 2, 0, "x"},  // the first ':' + digits + ':' ends the file
        {"f.kvor:0:0: zero", "f.kvor", 0, 0, "zero"},      // never negative
        {"f.kvor:99999999999:2: big", "f.kvor", 2147483646, 1, "big"},
        {"f.kvor:4:", "f.kvor", 3, -1, ""},
    };
    for (const Case& c : cases) {
        const kvor::ErrorLocation location = kvor::splitCompileErrorText(c.text);
        EXPECT_EQ(location.file, c.file) << c.text;
        EXPECT_EQ(location.line, c.line) << c.text;
        EXPECT_EQ(location.column, c.column) << c.text;
        EXPECT_EQ(location.message, c.message) << c.text;
    }
}

}  // namespace
