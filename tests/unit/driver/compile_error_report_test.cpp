// The console report of a compile error.
#include "driver/compile_error_report.h"

#include <gtest/gtest.h>

namespace {

TEST(CompileErrorReportTest, FormatsLocationSourceLineAndCaret) {
    const std::string source = "fn Main() {\r\n  let x = 1\r\n  foo(\n\tbar\n";
    struct Case { int line; int column; std::string message; std::string expected; };
    const Case cases[] = {
        // Caret under column 5 of line 3: four blanks; the CR is not echoed.
        {3, 5, "boom", "p.kvor:3:5: boom\n  foo(\n    ^\n"},
        {2, 3, "x", "p.kvor:2:3: x\n  let x = 1\n  ^\n"},
        // A column past the line's end puts the caret right after the last character.
        {3, 40, "late", "p.kvor:3:40: late\n  foo(\n      ^\n"},
        // Column 0 or 1: caret at the start.
        {1, 0, "m", "p.kvor:1:0: m\nfn Main() {\n^\n"},
        {4, 1, "tab", "p.kvor:4:1: tab\n\tbar\n^\n"},
        // No line, or a line beyond the last: location and message only.
        {0, 0, "kvorc: could not read file 'x'", "p.kvor:0:0: kvorc: could not read file 'x'\n"},
        {9, 2, "gone", "p.kvor:9:2: gone\n"},
        {5, 1, "after final newline", "p.kvor:5:1: after final newline\n"},
        // A message that already starts with the input path is printed as it is.
        {0, 0, "p.kvor: semantic error: no entry point", "p.kvor: semantic error: no entry point\n"},
        {2, 7, "p.kvor:2:7: erro: bad", "p.kvor:2:7: erro: bad\n  let x = 1\n      ^\n"},
    };
    for (const Case& c : cases) {
        kvor::CompileError error{c.line, c.column, c.message};
        EXPECT_EQ(kvor::formatCompileError(error, source, "p.kvor"), c.expected) << c.message;
    }
}

TEST(CompileErrorReportTest, LastLineWithoutNewline) {
    kvor::CompileError error{2, 3, "end"};
    EXPECT_EQ(kvor::formatCompileError(error, "a\nbcd", "f.kvor"), "f.kvor:2:3: end\nbcd\n  ^\n");
}

}  // namespace
