// The member chains read from the text before a dot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/member_lookup.h"

namespace {

using kvor::ChainLink;

// "name" for a link, "name()" and "name[]" for its calls and indexings, links joined by '.'.
std::string written(const std::vector<ChainLink>& links) {
    std::string out;
    for (const ChainLink& link : links) {
        if (!out.empty()) out += ".";
        out += link.name;
        for (const ChainLink::Suffix suffix : link.suffixes) out += suffix == ChainLink::Suffix::Call ? "()" : "[]";
    }
    return out;
}

TEST(MemberLookupTest, ChainsEndingBeforeADot) {
    struct Case {
        const char* line;  // the chain ends where the line does
        const char* chain;
    };
    const Case cases[] = {
        {"    st", "st"},
        {"x = xs[0]", "xs[]"},
        {"this.items", "this.items"},
        {"println(a.b().c", "a.b().c"},
        {"grid[i][j]", "grid[][]"},
        {"make<int>(1, f(2))", "make()"},
        {"lib.core", "lib.core"},
        {"(a + b)", ""},       // no name: nothing to follow
        {"1", ""},             // a number, as in 1.5
        {"\"text\"", ""},
        {"f(x))", ""},         // brackets that do not balance
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string line = c.line;
        EXPECT_EQ(written(kvor::chainEndingAt(line, line.size())), c.chain) << c.line;
    }
}

}  // namespace
