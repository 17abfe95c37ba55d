// The texts that stand for a document being typed: mended at the line being edited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/text_repair.h"

namespace {

using kvor::mendedTexts;
using kvor::SourceText;

// An unfinished document goes in with the line being edited, and candidate texts come out in
// order, the least altered first. The first only blanks the edited line. The second drops
// everything after the last finished statement or opened block before that line and closes the
// brackets still open. It is absent when there is no such place to cut.
TEST(TextRepairTest, BlanksTheLineThenCutsAfterTheLastStatementAndClosesItsBrackets) {
    struct Case {
        const char* name;
        std::string text;
        int64_t line;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a new buffer typed up to a dot",
         "import store;\nvoid Main() {\n    var st = store.open();\n    st.",
         3,
         {"import store;\nvoid Main() {\n    var st = store.open();\n",
          "import store;\nvoid Main() {\n    var st = store.open();\n\n}\n"}},
        {"a broken line inside a file: blanking it is enough, the rest stays",
         "void Main() {\n    int a = 1;\n    a.\n}\nint f() { return 1; }",
         2,
         {"void Main() {\n    int a = 1;\n\n}\nint f() { return 1; }",
          "void Main() {\n    int a = 1;\n\n}\n"}},
        {"an unfinished statement over two lines is cut with its brackets closed",
         "class C {\n    void M() {\n        foo(1,\n            2",
         3,
         {"class C {\n    void M() {\n        foo(1,\n",
          "class C {\n    void M() {\n\n\n}}\n"}},
        {"brackets and line ends inside strings and comments do not count",
         "void Main() {\n    string s = \"{(\"; // ;{\n    /* } */ int b = 2\n    x.",
         3,
         {"void Main() {\n    string s = \"{(\"; // ;{\n    /* } */ int b = 2\n",
          "void Main() {\n    string s = \"{(\"; // ;{\n\n\n}\n"}},
        {"nothing ends a statement before the line: only the blanked text",
         "void Main(",
         0,
         {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mendedTexts(SourceText(c.text), c.line), c.expected) << c.name;
    }
}

}  // namespace
