// Child processes: argument vectors reach the program verbatim, statuses are decoded.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

// An exit code is passed through as it is, and death by a signal becomes 128 plus the signal
// number, so SIGKILL (9) gives 137.
TEST(ProcessTest, DecodesRawWaitStatuses) {
    struct Case { int raw; int decoded; };
    const Case cases[] = {
        {W_EXITCODE(0, 0), 0},
        {W_EXITCODE(1, 0), 1},      // raw 256: never passed on as 256 (that would exit 0)
        {W_EXITCODE(255, 0), 255},
        {W_EXITCODE(0, SIGKILL), 128 + SIGKILL},
        {W_EXITCODE(0, SIGSEGV), 128 + SIGSEGV},
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::decodeWaitStatus(c.raw), c.decoded) << "raw " << c.raw;
}

TEST(ProcessTest, ReturnsTheChildsDecodedStatus) {
    struct Case { const char* script; int status; };
    // In the last two scripts the shell sends the signal to itself through $$, so the parent sees
    // a child killed by a signal and not an ordinary exit code.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        // Each script runs twice, once through each entry point, and both must report the same
        // status.
        kvor::ProcessResult r = kvor::runProcess({"sh", "-c", c.script});
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(kvor::runCommand({"sh", "-c", c.script}), c.status) << c.script;
    }
}

TEST(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
    kvor::test::TempDir scratch;
    const std::string out = scratch / "args.txt";
    // Words a shell would split, expand or execute must arrive unchanged.
    std::vector<std::string> words = {"a b", "$(touch /tmp/kvor_never)", "; echo x", "'q'\"", "", "*"};
    // With sh -c, the first argument after the script becomes $0 and the rest become "$@". The
    // output path therefore travels as $0 and stays out of the printed words. The brackets make an
    // empty word visible as [] and would show a split word as two lines.
    std::vector<std::string> argv = {"sh", "-c", "for w in \"$@\"; do printf '[%s]\\n' \"$w\"; done > \"$0\"", out};
    argv.insert(argv.end(), words.begin(), words.end());
    ASSERT_EQ(kvor::runCommand(argv), 0);
    std::string expected;
    for (const std::string& w : words) expected += "[" + w + "]\n";
    EXPECT_EQ(kvor::test::readText(out), expected);
    // The file would exist if something on the way had executed the command substitution in the
    // second word.
    EXPECT_FALSE(std::filesystem::exists("/tmp/kvor_never"));
}

TEST(ProcessTest, MissingProgramIsAFailureNotACrash) {
    kvor::ProcessResult r = kvor::runProcess({"kvor-no-such-tool-xyz", "--version"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.status, kvor::kStatusNotStarted);
    EXPECT_FALSE(r.error.empty());
    // An empty argument vector has no program to start, and is reported as status 1.
    EXPECT_EQ(kvor::runCommand({}), 1);
    EXPECT_NE(kvor::runCommand({"/nonexistent/dir/tool"}), 0);
}

TEST(ProcessTest, RendersCommandLinesForMessages) {
    struct Case { std::vector<std::string> argv; const char* text; };
    // Words are quoted just where needed. A single quote inside a word closes the quoting, adds an
    // escaped quote and opens it again, so it's becomes 'it'\''s'. An empty word must show as ''
    // or it would vanish from the message.
    const Case cases[] = {
        {{"gcc", "-O2", "-o", "prog", "prog.kvor.tmp.s"}, "gcc -O2 -o prog prog.kvor.tmp.s"},
        {{"gcc", "-o", "my prog"}, "gcc -o 'my prog'"},
        {{"tool", ""}, "tool ''"},
        {{"tool", "it's"}, "tool 'it'\\''s'"},
        {{"tool", "$(rm -rf x);"}, "tool '$(rm -rf x);'"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::renderCommandLine(c.argv), c.text);
}

TEST(ProcessTest, FindsProgramsOnPath) {
    std::string sh = kvor::findOnPath("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(access(sh.c_str(), X_OK), 0);
    EXPECT_EQ(kvor::findOnPath("kvor-no-such-tool-xyz"), "");
    EXPECT_EQ(kvor::findOnPath("/bin/sh"), "");  // a path is no name to search
    EXPECT_EQ(kvor::findOnPath(""), "");
}

TEST(ProcessTest, RunCaptureCollectsStandardOutputWithItsOwnEnvironment) {
    kvor::test::ScopedEnv mine("KVOR_CAPTURE_TEST", "parent");
    // The old text must be replaced, not appended to.
    std::string out = "stale";
    // Arguments are data, the extra environment reaches the child only, stdin is empty.
    EXPECT_EQ(kvor::runCapture({"sh", "-c", "printf '%s|%s|' \"$1\" \"$KVOR_CAPTURE_TEST\"; cat; printf ' \\t\\n\\n'",
                                "sh", "$(touch pwned) \"q\""},
                               {"KVOR_CAPTURE_TEST=child"}, out),
              0);
    // The blanks, tab and newlines printed last are trimmed from the end, and cat adds nothing
    // between because its input is empty.
    EXPECT_EQ(out, "$(touch pwned) \"q\"|child|");
    EXPECT_STREQ(std::getenv("KVOR_CAPTURE_TEST"), "parent");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // A failing child still delivers what it wrote before it exited.
    EXPECT_EQ(kvor::runCapture({"sh", "-c", "echo partial; exit 3"}, {}, out), 3);
    EXPECT_EQ(out, "partial");
    // A child that writes into a closed pipe dies of SIGPIPE even when we ignore it.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    // An ignored signal stays ignored across exec, so the child has to get the default action
    // back; otherwise the kill would do nothing and the status would not be 128 + SIGPIPE.
    EXPECT_EQ(kvor::runCapture({"sh", "-c", "yes | head -c 1 >/dev/null; kill -PIPE $$"}, {}, out), 128 + SIGPIPE);
    std::signal(SIGPIPE, old);
    // A program that cannot be started gives -1, which no decoded exit code or signal can equal,
    // and leaves the output empty.
    EXPECT_EQ(kvor::runCapture({"/nonexistent/tool"}, {}, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(kvor::runCapture({}, {}, out), -1);
}

}  // namespace
