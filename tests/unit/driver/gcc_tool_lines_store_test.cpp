// gcc's assembler and linker lines kept between runs, and the single program's link
// that runs those tools without gcc's driver: when the kept lines are used, when gcc is
// asked again, and when the link goes back to gcc.
#include "driver/gcc_tool_lines_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/direct_link.h"
#include "driver/toolchain.h"
#include "test_support.h"

namespace {

using kvor::test::ScopedEnv;
using kvor::test::ScratchDir;
using Args = std::vector<std::string>;

void writeScript(const std::string& path, const std::string& body) {
    kvor::test::writeText(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Logs its name and arguments (tab-separated, one run a line) to $TOOL_LOG, then
// creates the file named after -o.
// One write per run: gcc's two probes run side by side, and two appends each would
// interleave their runs' lines.
std::string logRun(const std::string& name) {
    return "line=$(printf '%s\\t' " + name + " \"$@\"); printf '%s\\n' \"$line\" >> \"$TOOL_LOG\"\n";
}
const char* const kMakeOutput = "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && echo built > \"$a\"; prev=$a; done\n";
std::string loggingTool(const std::string& name) { return logRun(name) + kMakeOutput; }

// A toolchain in `dir`: a gcc whose -### reports name the `as` and `ld` beside it (and a
// start file), each of which logs its runs.
struct FakeToolchain {
    ScratchDir dir;
    std::string gcc = dir / "gcc";
    ScopedEnv log{"TOOL_LOG", dir / "tools.log"};
    ScopedEnv libdir{"KVOR_LIBDIR", std::nullopt};

    FakeToolchain() {
        kvor::test::writeText(dir / "crt1.o", "");
        writeScript(dir / "as", loggingTool("as"));
        writeScript(dir / "ld", loggingTool("ld"));
        // A -### run only reports; any other run logs and makes its output, as gcc would.
        writeScript(gcc, logRun("gcc") + "case \"$*\" in\n"
                         "  '-### -c'*) echo \" " + dir / "as" + " --64 -o kvor-probe-output.o kvor-probe-input.s\" >&2 ;;\n"
                         "  *-###*) echo \"COMPILER_PATH=" + dir.path() + "/\" >&2\n"
                         "     echo \" " + dir / "collect2" + " -pie -o kvor-probe-output " + dir / "crt1.o" +
                         " kvor-probe-input.o -lc\" >&2 ;;\n"
                         "esac\n"
                         "case \"$*\" in *-###*) exit 0 ;; esac\n" + kMakeOutput);
    }

    // The runs logged so far, each as its tool's name then its arguments; the log is emptied.
    std::vector<Args> takeRuns() {
        std::vector<Args> runs;
        if (kvor::test::exists(dir / "tools.log")) {
            for (const auto& run : kvor::test::fakeGccRuns(dir / "tools.log")) runs.push_back(run);
            std::filesystem::remove(dir / "tools.log");
        }
        return runs;
    }
    static int probesIn(const std::vector<Args>& runs) {
        int probes = 0;
        for (const Args& run : runs) {
            probes += std::find(run.begin(), run.end(), "-###") != run.end() ? 1 : 0;
        }
        return probes;
    }
};

TEST(GccToolLinesStore, KeepsTheLinesOfOneKeyWhole) {
    kvor::GccToolLines lines;
    lines.assemble = {"/usr/bin/as", "--64", "-o", "kvor-probe-output.o", "kvor-probe-input.s"};
    lines.link = {"/usr/bin/ld.gold", "a b", "", "-o", "kvor-probe-output"};
    const std::string text = kvor::storedToolLinesText("key 1", lines);
    ASSERT_FALSE(text.empty());
    const auto back = kvor::toolLinesFromStoredText(text, "key 1");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->assemble, lines.assemble);
    EXPECT_EQ(back->link, lines.link);

    // A gcc without usable lines is kept as such.
    const auto none = kvor::toolLinesFromStoredText(kvor::storedToolLinesText("k", {}), "k");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->assemble.empty() && none->link.empty());

    // Nothing is read back for another key or from a damaged file, and a word that
    // cannot be kept keeps nothing.
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"another key", text},
        {"cut short", text.substr(0, text.size() - 1)},
        {"cut before the link line", text.substr(0, text.find("\nlink") + 1)},
        {"a line too many", text + "link\tx\n"},
        {"another format", "kvorc gcc tool lines 0" + text.substr(text.find('\n'))},
        {"empty", ""},
    };
    for (const auto& c : refused) {
        const std::string key = std::string(c.what) == "another key" ? "key 2" : "key 1";
        EXPECT_FALSE(kvor::toolLinesFromStoredText(c.text, key).has_value()) << c.what;
    }
    kvor::GccToolLines tab = lines;
    tab.link.push_back("a\tb");
    EXPECT_EQ(kvor::storedToolLinesText("key 1", tab), "");
}

TEST(GccToolLinesStore, TheKeyFollowsGccAndItsSearchPaths) {
    FakeToolchain tools;
    const std::string key = kvor::gccToolLinesKey(tools.gcc, "gold");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(kvor::gccToolLinesKey(tools.gcc, "gold"), key);
    EXPECT_NE(kvor::gccToolLinesKey(tools.gcc, ""), key);
    {
        ScopedEnv path("COMPILER_PATH", "/opt/other-binutils");
        EXPECT_NE(kvor::gccToolLinesKey(tools.gcc, "gold"), key);
    }
    {
        ScopedEnv path("PATH", tools.dir.path());
        EXPECT_NE(kvor::gccToolLinesKey(tools.gcc, "gold"), key);
        EXPECT_EQ(kvor::gccToolLinesKey("gcc", "gold").rfind(tools.gcc + "\t", 0), 0u) << "gcc is found on PATH";
    }
    kvor::test::ageFile(tools.gcc, 60);  // a gcc replaced by another build
    EXPECT_NE(kvor::gccToolLinesKey(tools.gcc, "gold"), key);
    EXPECT_EQ(kvor::gccToolLinesKey(tools.dir / "missing-gcc", "gold"), "");
}

// gcc is asked once; later builds read its lines; a changed gcc or a removed tool asks
// again.
TEST(GccToolLinesStore, AsksGccOnlyWhenItsLinesAreNotKept) {
    FakeToolchain tools;
    ScratchDir store;
    const kvor::GccToolLines first = kvor::storedGccToolLines(tools.gcc, "", store.path());
    EXPECT_EQ(FakeToolchain::probesIn(tools.takeRuns()), 2);
    ASSERT_FALSE(first.link.empty());
    EXPECT_EQ(first.link.front(), tools.dir / "ld");
    EXPECT_EQ(first.assemble.front(), tools.dir / "as");

    const kvor::GccToolLines again = kvor::storedGccToolLines(tools.gcc, "", store.path());
    EXPECT_TRUE(tools.takeRuns().empty());
    EXPECT_EQ(again.link, first.link);
    EXPECT_EQ(again.assemble, first.assemble);

    kvor::test::ageFile(tools.gcc, 30);
    kvor::storedGccToolLines(tools.gcc, "", store.path());
    EXPECT_EQ(FakeToolchain::probesIn(tools.takeRuns()), 2) << "a changed gcc gets its own lines";
    kvor::storedGccToolLines(tools.gcc, "", store.path());
    EXPECT_TRUE(tools.takeRuns().empty());

    std::filesystem::rename(tools.dir / "crt1.o", tools.dir / "crt1.moved");
    kvor::storedGccToolLines(tools.gcc, "", store.path());
    EXPECT_EQ(FakeToolchain::probesIn(tools.takeRuns()), 2) << "a line naming a removed file is read again";

    // A gcc whose report gives no line is kept as one without lines.
    writeScript(tools.gcc, logRun("gcc"));
    EXPECT_TRUE(kvor::storedGccToolLines(tools.gcc, "", store.path()).link.empty());
    EXPECT_EQ(FakeToolchain::probesIn(tools.takeRuns()), 2);
    EXPECT_TRUE(kvor::storedGccToolLines(tools.gcc, "", store.path()).link.empty());
    EXPECT_TRUE(tools.takeRuns().empty());
}

// The single program's link: `as` and the linker with the real files, no gcc run; the
// temporary object is gone afterwards; a tool that cannot start sends the link to gcc.
TEST(GccToolLinesStore, LinksAProgramWithoutGccsDriverAndFallsBackToIt) {
    FakeToolchain tools;
    ScratchDir runtime;
    kvor::test::writeText(runtime / "main.msabi.o", "");
    kvor::GccLink link;
    link.gcc = tools.gcc;
    link.executable = tools.dir / "app";
    link.inputs = {tools.dir / "app.tmp.s"};
    link.runtime = runtime / "main.msabi.o";
    link.libraries = {"m"};
    kvor::storedGccToolLines(tools.gcc, "", runtime.path());
    tools.takeRuns();

    int status = -1;
    ASSERT_TRUE(kvor::linkWithoutDriver(link, status));
    EXPECT_EQ(status, 0);
    std::vector<Args> runs = tools.takeRuns();
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0].size(), 5u);
    EXPECT_EQ(runs[0][0], "as");
    const std::string object = runs[0][3];
    EXPECT_EQ(runs[0], (Args{"as", "--64", "-o", object, tools.dir / "app.tmp.s"}));
    EXPECT_EQ(runs[1], (Args{"ld", "-pie", "-o", tools.dir / "app", tools.dir / "crt1.o", object, link.runtime, "-lz",
                             "-lpthread", "-lm", "-ldl", "-lm", "-lc"}));
    EXPECT_FALSE(kvor::test::exists(object)) << "the assembled object is removed";
    EXPECT_TRUE(kvor::test::exists(tools.dir / "app"));

    // An object (the LLVM back end's) goes to the linker alone.
    link.inputs = {tools.dir / "app.tmp.o"};
    ASSERT_TRUE(kvor::linkWithoutDriver(link, status));
    runs = tools.takeRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "ld");

    // Links that only gcc does: a runtime compiled from its source, library directories.
    kvor::GccLink source = link;
    source.runtime = runtime / "main.c";
    EXPECT_FALSE(kvor::linkWithoutDriver(source, status));
    {
        ScopedEnv dirs("KVOR_LIBDIR", "/opt/libs");
        EXPECT_FALSE(kvor::linkWithoutDriver(link, status));
    }
    EXPECT_TRUE(tools.takeRuns().empty());

    // A kept line whose linker can no longer be started: the link goes to gcc.
    kvor::test::writeText(tools.dir / "ld", "not a program\n");
    std::filesystem::permissions(tools.dir / "ld", std::filesystem::perms::owner_read);
    EXPECT_FALSE(kvor::linkWithoutDriver(link, status));

    // A failing assembler is the build's failure, reported by its status.
    writeScript(tools.dir / "as", "exit 3\n");
    link.inputs = {tools.dir / "app.tmp.s"};
    ASSERT_TRUE(kvor::linkWithoutDriver(link, status));
    EXPECT_EQ(status, 3);
}

// Through the driver's entry: a gcc with kept lines is not run to link; with a linker
// that cannot start, gcc links as before.
TEST(GccToolLinesStore, SingleProgramLinkUsesTheToolsAndFallsBackToGcc) {
    FakeToolchain tools;
    ScratchDir root;
    kvor::test::writeText(root / "src/runtime/main.c", "int kvor_x;\n");
    kvor::test::writeText(root / "src/runtime/main.msabi.o", "");
    ScopedEnv exeDir("KVOR_EXE_DIR", root.path());
    EXPECT_EQ(kvor::linkExecutable(tools.gcc, tools.dir / "app", tools.dir / "app.tmp.s",
                                   kvor::RuntimeFlavour::MicrosoftX64, {}),
              0);
    std::vector<Args> runs = tools.takeRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back()[0], "ld");
    for (const Args& run : runs) {
        EXPECT_TRUE(run[0] != "gcc" || std::find(run.begin(), run.end(), tools.dir / "app") == run.end())
            << "gcc does not link";
    }

    writeScript(tools.dir / "ld", "exit 0\n");
    std::filesystem::permissions(tools.dir / "ld", std::filesystem::perms::owner_read);
    EXPECT_EQ(kvor::linkExecutable(tools.gcc, tools.dir / "app", tools.dir / "app.tmp.s",
                                   kvor::RuntimeFlavour::MicrosoftX64, {}),
              0);
    runs = tools.takeRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), (Args{"gcc", "-O2", "-o", tools.dir / "app", tools.dir / "app.tmp.s",
                                 root / "src/runtime/main.msabi.o", "-lz", "-lpthread", "-lm", "-ldl"}));
}

}  // namespace
