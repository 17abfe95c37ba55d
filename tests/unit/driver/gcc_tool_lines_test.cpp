// The assembler and linker lines read from gcc's -### report: splitting its quoting,
// what the project build then runs in place of gcc, and when it keeps gcc.
#include "driver/gcc_tool_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kvor {
namespace {

using Words = std::vector<std::string>;

const char* const kAssembleReport =
    "Using built-in specs.\n"
    "COLLECT_GCC_OPTIONS='-c' '-o' 'kvor-probe-output.o'\n"
    " as --64 -o kvor-probe-output.o kvor-probe-input.s\n";

std::string linkReport(const std::string& extraWords) {
    return "COMPILER_PATH=/nonexistent/gcc/dir/\n"
           " /usr/lib/gcc/x86_64-linux-gnu/12/collect2 --build-id \"--hash-style=gnu\" -pie " +
           extraWords +
           " -o kvor-probe-output /crt/Scrt1.o -L/gcc/lib kvor-probe-input.o -lgcc -lc /crt/crtn.o\n";
}

TEST(GccToolLines, SplitsTheDriversQuoting) {
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {" as --64 -o a.o a.s", {"as", "--64", "-o", "a.o", "a.s"}},
        {" ld \"--hash-style=gnu\"  \"-fuse-ld=gold\"", {"ld", "--hash-style=gnu", "-fuse-ld=gold"}},
        {" ld \"/dir with blank/x.o\" \"q\\\"uote\" \"back\\\\slash\" \"\"", {"ld", "/dir with blank/x.o", "q\"uote", "back\\slash", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitDriverLine(c.line), c.words) << c.line;
}

TEST(GccToolLines, RunsTheLinkerCollect2WouldStartWithTheRealFiles) {
    const GccToolLines lines = toolLinesFromReports(kAssembleReport, linkReport("\"-fuse-ld=gold\""), "/usr/bin/ld.gold");
    EXPECT_EQ(directAssembleCommand(lines, "build/app/app.tmp.s", "build/app/app.o"),
              (Words{"as", "--64", "-o", "build/app/app.o", "build/app/app.tmp.s"}));

    GccLink link;
    link.gcc = "gcc";
    // An output named like a placeholder is still only the output.
    link.executable = "kvor-probe-input.o";
    link.inputs = {"build/app/app.o", "build/tool/tool.o"};
    link.runtime = "/rt/main.msabi.o";
    link.libraries = {"curl"};
    ::unsetenv("KVOR_LIBDIR");
    EXPECT_EQ(directLinkCommand(lines, link),
              (Words{"/usr/bin/ld.gold", "--build-id", "--hash-style=gnu", "-pie", "-o", "kvor-probe-input.o",
                     "/crt/Scrt1.o", "-L/gcc/lib", "build/app/app.o", "build/tool/tool.o", "/rt/main.msabi.o", "-lz",
                     "-lpthread", "-lm", "-ldl", "-lcurl", "-lgcc", "-lc", "/crt/crtn.o"}));
}

TEST(GccToolLines, KeepsGccWhereItWouldDoMoreThanStartTheTool) {
    GccLink link;
    link.executable = "app";
    link.inputs = {"app.o"};
    link.runtime = "/rt/main.msabi.o";
    ::unsetenv("KVOR_LIBDIR");
    // Reports that give no direct line: a linker plugin or LTO, no linker program found,
    // no command line at all, or two of them.
    const struct {
        std::string assembleReport;
        std::string linkReport;
        std::string linker;
    } cases[] = {
        {kAssembleReport, linkReport("-plugin /lto.so"), "/usr/bin/ld"},
        {kAssembleReport, linkReport("-flto"), "/usr/bin/ld"},
        {kAssembleReport, linkReport(""), ""},
        {"gcc: error: unrecognized option\n", "", "/usr/bin/ld"},
        {std::string(kAssembleReport) + " as --32 kvor-probe-input.s\n", linkReport("") + linkReport(""), "/usr/bin/ld"},
    };
    for (const auto& c : cases) {
        const GccToolLines lines = toolLinesFromReports(c.assembleReport, c.linkReport, c.linker);
        EXPECT_TRUE(directLinkCommand(lines, link).empty()) << c.linkReport;
        if (c.assembleReport != kAssembleReport) {
            EXPECT_TRUE(directAssembleCommand(lines, "a.s", "a.o").empty()) << c.assembleReport;
        }
    }

    // A runtime given as its C source is compiled by gcc; library directories of the
    // caller go before gcc's own, which only gcc can do.
    const GccToolLines lines = toolLinesFromReports(kAssembleReport, linkReport(""), "/usr/bin/ld");
    ASSERT_FALSE(directLinkCommand(lines, link).empty());
    GccLink source = link;
    source.runtime = "/rt/main.c";
    EXPECT_TRUE(directLinkCommand(lines, source).empty());
    ::setenv("KVOR_LIBDIR", "/opt/libs", 1);
    EXPECT_TRUE(directLinkCommand(lines, link).empty());
    ::unsetenv("KVOR_LIBDIR");
}

// The probe against this machine's gcc: the lines name tools that exist and keep the
// placeholders where the files go.
TEST(GccToolLines, ProbesTheInstalledGcc) {
    if (findOnPath("gcc").empty()) GTEST_SKIP() << "no gcc on PATH";
    const GccToolProbe probe("gcc", "");
    const GccToolLines& lines = probe.lines();
    const Words assemble = directAssembleCommand(lines, "in.s", "out.o");
    ASSERT_FALSE(assemble.empty());
    EXPECT_NE(std::find(assemble.begin(), assemble.end(), "in.s"), assemble.end());
    EXPECT_EQ(assemble[0].front(), '/') << "the assembler is looked up on PATH once, by the probe";
    ASSERT_FALSE(lines.link.empty());
    EXPECT_EQ(lines.link[0].front(), '/');
    for (const std::string& word : lines.link) EXPECT_EQ(word.rfind("-fuse-ld=", 0), std::string::npos) << word;

    // Work handed to the probe runs while gcc does, and the lines come out the same.
    bool ran = false;
    const GccToolLines again = probeGccToolLines("gcc", "", [&ran] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(again.assemble, lines.assemble);
    EXPECT_EQ(again.link, lines.link);
}

// The runtime object the probe hands to the link: only one that exists and is newer
// than the runtime's sources; anything staler leaves the runtime to the link.
TEST(GccToolLines, HandsOverOnlyAnUpToDateRuntimeObject) {
    char dirTemplate[] = "/tmp/kvor_runtime_probe_XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string runtime = dir + "/src/runtime";
    std::filesystem::create_directories(runtime + "/gc");
    auto write = [](const std::string& path, long age) {
        std::ofstream(path) << "/* */\n";
        const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age);
        std::filesystem::last_write_time(path, when);
    };
    const char* savedExeDir = std::getenv("KVOR_EXE_DIR");
    const std::string saved = savedExeDir != nullptr ? savedExeDir : "";
    ::setenv("KVOR_EXE_DIR", dir.c_str(), 1);

    write(runtime + "/main.c", 100);
    write(runtime + "/gc/gc.c", 100);
    EXPECT_EQ(upToDateX64Runtime("gcc"), "") << "no object yet";
    write(runtime + "/main.msabi.o", 50);
    EXPECT_EQ(upToDateX64Runtime("gcc"), runtime + "/main.msabi.o");
    write(runtime + "/gc/gc.c", 10);
    EXPECT_EQ(upToDateX64Runtime("gcc"), "") << "a module source is newer";

    if (savedExeDir != nullptr) {
        ::setenv("KVOR_EXE_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("KVOR_EXE_DIR");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvor
