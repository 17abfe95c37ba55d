// Runs kvorc's entry in-process with captured standard output and error, for tests of
// the command line.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/entry.h"
#include "foundation/messages.h"

namespace kvor::test {

struct KvorcOutcome {
    int exitCode;
    std::string out, err;
};

// kvorc with `words` as its arguments; the message language is reset to English after.
inline KvorcOutcome runKvorcCaptured(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"kvorc"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = runKvorc(static_cast<int>(argv.size()), argv.data());
    KvorcOutcome outcome{rc, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    messages().setLanguage("en");
    return outcome;
}

}  // namespace kvor::test
