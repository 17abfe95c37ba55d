// Display texts: the word under the cursor, type names, signatures, the completion table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frontend/ast.h"
#include "lsp/completion_table.h"
#include "lsp/symbol_text.h"

namespace {

using kvor::Type;
namespace TypeKind = kvor::TypeKind;

// Types and declarations are built by hand, without running the parser, and their display texts
// are compared with exact strings. The two small builders here supply the types for the table of
// type names, while the signature test fills in one function declaration and changes it step by
// step. The word lookup and the completion table are checked on plain text and fixed rows.
Type sized(int32_t kind, int32_t bits) { return Type(kind, bits); }

// A null elem or second leaves that part of the type unset. The name then shows "?" for it, as in
// option<?>, or leaves the brackets out, as in task.
Type withElem(int32_t kind, const Type* elem, const Type* second = nullptr) {
    Type t(kind);
    if (elem) t.elem = makeSharedType(*elem);
    if (second) t.second = makeSharedType(*second);
    return t;
}

TEST(SymbolTextTest, TypeDisplayNames) {
    const Type i64 = sized(TypeKind::Int, 64);
    const Type str(TypeKind::String);
    Type point = Type::makeClass("main.Point");
    Type box = Type::makeClass("geo.Box");
    // For a class, args holds the type arguments, shown in angle brackets after the name without
    // its module: geo.Box becomes Box<int<64>, string>.
    box.args = {i64, str};
    Type array = withElem(TypeKind::Array, &i64);
    array.count = 4;
    Type fn(TypeKind::Function);
    // For a function type, args holds the parameters. No return type is set here, so the text
    // starts with void.
    fn.args = {i64, str};
    struct Case {
        Type type;
        std::string text;
    };
    // The texts the program writes, the same as the analyser's messages.
    const Case cases[] = {
        {Type(TypeKind::Void), "void"},
        {sized(TypeKind::Int, 32), "int"},
        {i64, "int<64>"},
        {sized(TypeKind::Int, 0), "int"},  // an untyped literal
        {sized(TypeKind::Float, 0), "double"},
        {sized(TypeKind::UInt, 8), "u8"},
        {sized(TypeKind::Float, 64), "double"},
        {sized(TypeKind::Float, 32), "float"},
        {Type(TypeKind::Bool), "bool"},
        {point, "Point"},
        {box, "Box<int<64>, string>"},
        {array, "int<64>[4]"},
        {withElem(TypeKind::List, &str), "list<string>"},
        {withElem(TypeKind::Option, nullptr), "option<?>"},
        {withElem(TypeKind::Result, &i64), "result<int<64>, ?>"},
        {withElem(TypeKind::Task, nullptr), "task"},
        {withElem(TypeKind::Channel, &i64), "channel<int<64>>"},
        {Type(TypeKind::Barrier), "barrier"},
        {fn, "func<void, int<64>, string>"},
        {withElem(TypeKind::Map, &str, &i64), "map<string, int<64>>"},
        {Type(TypeKind::Ptr), "ptr"},
        {Type(), "?"},
    };
    // Widths decide several names: an int of 32 or 0 bits is plain int while 64 bits are spelled
    // out, and a float of 0 or 64 bits is double.
    for (const Case& c : cases) EXPECT_EQ(kvor::typeDisplayName(c.type), c.text) << c.text;
}

TEST(SymbolTextTest, IdentifierAtFindsTheWordAroundOrBeforeTheColumn) {
    struct Case {
        std::string line;
        std::size_t column;
        std::string word;
        // The range is half-open in byte offsets: total_sum starts at 4 and has 9 characters, so
        // end is 13. Column 13 still finds it, but column 14 touches no word and yields an empty
        // one with 0, 0. A column beyond the line counts as its end.
        std::size_t start, end;
    };
    const Case cases[] = {
        {"x = total_sum + 1", 6, "total_sum", 4, 13},
        {"x = total_sum + 1", 13, "total_sum", 4, 13},  // directly after the word
        {"x = total_sum + 1", 14, "", 0, 0},
        {"call(a)", 4, "call", 0, 4},
        {"end", 3, "end", 0, 3},                          // at the end of the line
        {"", 0, "", 0, 0},
        {"ab", 99, "ab", 0, 2},
    };
    for (const Case& c : cases) {
        const kvor::WordAt at = kvor::identifierAt(c.line, c.column);
        EXPECT_EQ(at.word, c.word) << c.line << " @" << c.column;
        EXPECT_EQ(at.start, c.start) << c.line << " @" << c.column;
        EXPECT_EQ(at.end, c.end) << c.line << " @" << c.column;
    }
}

TEST(SymbolTextTest, SignatureTextShowsOwnerModesDefaultsAndReturn) {
    kvor::FunctionDecl fn;
    fn.name = "move";
    fn.isMethod = true;
    fn.className = "main.Point";
    auto param = [](const char* name, bool ref, bool out, bool in, bool withDefault) {
        auto p = std::make_unique<kvor::Param>();
        p->name = name;
        p->type = Type(TypeKind::Int, 32);
        p->isRef = ref;
        p->isOut = out;
        p->isIn = in;
        // The signature shows a default only as "...", so the value of this literal does not
        // matter.
        if (withDefault) p->defaultValue = kvor::newIntLitExpr();
        return p;
    };
    fn.params.push_back(param("a", true, false, false, false));
    fn.params.push_back(param("b", false, true, false, false));
    fn.params.push_back(param("c", false, false, true, false));
    fn.params.push_back(param("d", false, false, false, true));
    EXPECT_EQ(kvor::signatureText(fn), "Point.move(ref int a, out int b, in int c, int d = ...)");
    // The same declaration is reused from here on, so the order of the changes matters: each
    // expected text includes those made before it.
    fn.hasReturnType = true;
    fn.returnType = Type(TypeKind::Bool);
    // className stays set, yet the owner disappears from the text, so isMethod alone decides
    // whether "Point." is shown.
    fn.isMethod = false;
    EXPECT_EQ(kvor::signatureText(fn), "move(ref int a, out int b, in int c, int d = ...): bool");
    // A generic function shows its type parameters.
    fn.typeParams.resize(2);
    fn.typeParams[0].name = "T";
    fn.typeParams[1].name = "U";
    EXPECT_EQ(kvor::signatureText(fn), "move<T, U>(ref int a, out int b, in int c, int d = ...): bool");
}

TEST(SymbolTextTest, CompletionTableRows) {
    // An assertion that stops the test is needed, because the fixed indices below would read past
    // the end of a shorter table.
    ASSERT_EQ(std::size(kvor::kSizedTypeNames), 34u);
    EXPECT_EQ(kvor::kSizedTypeNames[0], "int<1>");
    EXPECT_EQ(kvor::kSizedTypeNames[11], "uint<1>");
    EXPECT_EQ(kvor::kSizedTypeNames[22], "float<16>");
    // Index 33 is the last of the 34 rows. Together with 0, 11 and 22 it pins the order, so a row
    // inserted or moved ahead of one of these shows up here.
    EXPECT_EQ(kvor::kSizedTypeNames[33], "char<32>");
    ASSERT_EQ(std::size(kvor::kBuiltinFunctions), 4u);
    EXPECT_EQ(kvor::kBuiltinFunctions[1].label, "println");
    EXPECT_EQ(kvor::kBuiltinFunctions[3].detail, "clock_ns()");
}

}  // namespace
