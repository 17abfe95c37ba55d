// Pieces of the server that the protocol tests cannot reach: diagnostic ranges for every
// kind of error column, and the guard that keeps a failing handler from ending the server.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "frontend/compile_error.h"
#include "driver/handler_guard.h"
#include "lsp/lsp_server.h"

namespace {

TEST(ServerPartsTest, DiagnosticRangesInUtf16Units) {
    struct Case {
        int32_t column;
        std::string line;
        int64_t start, end;
    };
    const Case cases[] = {
        {4, "    total = 2;", 4, 9},                    // an identifier: the whole identifier
        {7, "\xC3\xA9 \xF0\x9F\x98\x80name(", 4, 8},     // é and an emoji before it: 4 units
        {5, "x = y + z", 5, 6},                        // an operator: one unit
        {-1, "whole \xC3\xA9 line", 0, 12},             // no column: the whole line
        {3, "", 0, 1},                                   // unreadable line, with a column
        {-1, "", 0, 0},                                  // unreadable line, without one
    };
    for (const Case& c : cases) {
        kvor::ErrorLocation error;
        error.line = 7;
        error.column = c.column;
        error.message = "m";
        const kvor::JsonValue d = kvor::makeDiagnostic(error, c.line);
        EXPECT_EQ(d.get("range").get("start").get("character").asInt(), c.start) << c.line;
        EXPECT_EQ(d.get("range").get("end").get("character").asInt(), c.end) << c.line;
        EXPECT_EQ(d.get("range").get("end").get("line").asInt(), 7);
    }
    kvor::ErrorLocation error;
    error.message = "m";
    EXPECT_EQ(kvor::makeDiagnostic(error, "ab").dump(),
              R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":2}},"severity":1,)"
              R"("source":"kvor","message":"m"})");
}

TEST(ServerPartsTest, HandlerGuardReportsWhateverEscapes) {
    EXPECT_EQ(kvor::runHandlerGuarded([] {}), std::nullopt);
    EXPECT_EQ(kvor::runHandlerGuarded([] { throw std::out_of_range("map::at"); }), "map::at");
    EXPECT_EQ(kvor::runHandlerGuarded([] { throw kvor::CompileError{1, 2, "f:1:2: stray"}; }), "f:1:2: stray");
    EXPECT_EQ(kvor::runHandlerGuarded([] { throw 42; }), "exceção desconhecida");
}

}  // namespace
