// The environment of the project build's linker: malloc settings added
// only when the user has set none, everything else passed on unchanged.
#include "driver/tool_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kvor {
namespace {

// Restores one environment variable when the test ends.
class SavedVariable {
public:
    // Holds on to the caller's pointer, so the name has to outlive the object; the tests pass
    // string literals. The value is copied instead, because a later setenv may overwrite or free
    // what getenv returned. An unset variable leaves value_ empty, which the destructor tells
    // apart from one set to "".
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedVariable() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

// The "=" is part of the prefix, so a longer variable name that merely starts with `name` is not
// counted. A count above 1 would reveal an entry appended beside the user's own.
long countWithName(const std::vector<std::string>& env, const std::string& name) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& word) { return word.rfind(name + "=", 0) == 0; });
}

TEST(ToolEnvironment, AddsMallocTunablesOnlyWhenTheUserSetNone) {
    SavedVariable tunables("GLIBC_TUNABLES");
    SavedVariable marker("KVOR_TOOL_ENV_TEST");
    setenv("KVOR_TOOL_ENV_TEST", "kept", 1);

    unsetenv("GLIBC_TUNABLES");
    std::vector<std::string> env = toolEnvironment();
    EXPECT_EQ(countWithName(env, "GLIBC_TUNABLES"), 1);
    EXPECT_NE(std::find(env.begin(), env.end(), std::string("GLIBC_TUNABLES=") + kToolMallocTunables), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "KVOR_TOOL_ENV_TEST=kept"), env.end());

    // The empty string counts as a setting too: the entry must come through as "GLIBC_TUNABLES="
    // with nothing added.
    for (const char* own : {"glibc.malloc.check=0", ""}) {
        setenv("GLIBC_TUNABLES", own, 1);
        env = toolEnvironment();
        EXPECT_EQ(countWithName(env, "GLIBC_TUNABLES"), 1) << own;
        EXPECT_NE(std::find(env.begin(), env.end(), std::string("GLIBC_TUNABLES=") + own), env.end()) << own;
        EXPECT_NE(std::find(env.begin(), env.end(), "KVOR_TOOL_ENV_TEST=kept"), env.end());
    }
}

}  // namespace
}  // namespace kvor
