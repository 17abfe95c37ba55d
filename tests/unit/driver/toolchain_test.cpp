// Tool discovery and the argument vectors of gcc and wasm-ld.
#include "driver/toolchain.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using kvor::test::ScopedEnv;
using kvor::test::ScratchDir;
using Args = std::vector<std::string>;

// A path naming an existing file comes back unchanged. Everything else falls back to the bare name
// "gcc", which leaves the search to PATH.
TEST(ToolchainTest, FindsGccFromTheOptionOrOnPath) {
    ScratchDir dir;
    kvor::test::writeText(dir / "my-gcc", "");
    EXPECT_EQ(kvor::findGcc(dir / "my-gcc"), dir / "my-gcc");
    EXPECT_EQ(kvor::findGcc(dir / "missing-gcc"), "gcc");
    EXPECT_EQ(kvor::findGcc(dir.path()), "gcc");  // a directory is no gcc
    EXPECT_EQ(kvor::findGcc(""), "gcc");
}

// Covers both idle cases: no file at the path, then a file that no process is running, whose
// content must survive.
TEST(ToolchainTest, KillingARunningExecutableIsANoOpThatCreatesNothing) {
    ScratchDir dir;
    kvor::killRunningExecutable(dir / "prog");
    EXPECT_FALSE(kvor::test::exists(dir / "prog"));
    kvor::test::writeText(dir / "prog", "keep");
    kvor::killRunningExecutable(dir / "prog");
    EXPECT_EQ(kvor::test::readText(dir / "prog"), "keep");
}

// PATH is narrowed to a scratch directory, so the machine's own PATH has no say. Fixed locations
// can still win, so the PATH result is checked only when the answer lies outside /usr/ and /opt/.
TEST(ToolchainTest, FindsWasmLdOnPathWhenNoFixedLocationHasIt) {
    ScratchDir dir;
    kvor::test::writeText(dir / "wasm-ld", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "wasm-ld", std::filesystem::perms::owner_all);
    std::string found;
    {
        // The inner scope puts PATH back before the second half points it at an empty directory.
        ScopedEnv path("PATH", dir.path());
        found = kvor::findWasmLd();
    }
    bool fixed = found.rfind("/usr/", 0) == 0 || found.rfind("/opt/", 0) == 0;
    if (!fixed) {
        EXPECT_EQ(found, dir / "wasm-ld");
    }
    ScratchDir empty;
    ScopedEnv path("PATH", empty.path());
    found = kvor::findWasmLd();
    // With nothing on PATH either, the result is a bare versioned command name, not an empty
    // string.
    if (found.rfind("/usr/", 0) != 0 && found.rfind("/opt/", 0) != 0) {
        EXPECT_EQ(found, "wasm-ld-22");
    }
}

TEST(ToolchainTest, LibraryNamesAreValidatedAgainstASafeAlphabet) {
    // Letters, digits and the signs "-", "+", "." and "_" pass. The refused list covers the empty
    // name, blanks, quotes, shell characters, path separators and a non-ASCII letter.
    for (const char* ok : {"m", "z", "vulkan-1", "stdc++", "ssl.3", "SDL2_image", "a-b.c+d_e"})
        EXPECT_TRUE(kvor::isValidLibraryName(ok)) << ok;
    for (const char* bad : {"", "a b", "x;rm -rf /", "$(id)", "a/b", "../x", "a\"b", "a'b", "\n", "-o/tmp/x y", "é"})
        EXPECT_FALSE(kvor::isValidLibraryName(bad)) << bad;
}

TEST(ToolchainTest, ExtraLinkFlagsFromKvorLibdirAndVulkanSdk) {
    ScratchDir sdk;
    kvor::test::writeText(sdk / "Lib/vulkan-1.lib", "");
    ScratchDir emptySdk;
    struct Case {
        std::optional<std::string> libdir;
        std::optional<std::string> vulkanSdk;
        Args libraries;
        Args expected;
    };
    // KVOR_LIBDIR is split at ";" into one -L per piece. A lone "/" keeps its separator, since
    // trimming it would leave no path, while "a b\" loses its backslash. The SDK path is joined as
    // given: with a trailing "/" the flag holds "//Lib". KVOR_LIBDIR's flags come before the
    // SDK's.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}, {}},
        // Empty pieces skipped, trailing separators removed, order kept, blanks kept.
        {"/libs/;;D:/x//", std::nullopt, {}, {"-L/libs", "-LD:/x"}},
        {"/;a b\\", std::nullopt, {}, {"-L/", "-La b"}},
        {"", std::nullopt, {}, {}},
        // The SDK is consulted once, only for vulkan-1, only when the library is there.
        {std::nullopt, sdk.path(), {"vulkan-1", "m", "vulkan-1"}, {"-L" + sdk.path() + "/Lib"}},
        {std::nullopt, sdk.path(), {"m"}, {}},
        {std::nullopt, emptySdk.path(), {"vulkan-1"}, {}},
        {"/l", sdk.path() + "/", {"vulkan-1"}, {"-L/l", "-L" + sdk.path() + "//Lib"}},
    };
    // The two variables are set per iteration and undone at its end, so no case sees the values of
    // the one before.
    for (const Case& c : cases) {
        ScopedEnv libdir("KVOR_LIBDIR", c.libdir);
        ScopedEnv vulkan("VULKAN_SDK", c.vulkanSdk);
        EXPECT_EQ(kvor::extraLinkFlags(c.libraries), c.expected) << c.libdir.value_or("<unset>");
    }
}

TEST(ToolchainTest, CommandLinesOfEveryTool) {
    ScopedEnv libdir("KVOR_LIBDIR", "/opt/lib");
    ScopedEnv vulkan("VULKAN_SDK", std::nullopt);
    // The output name holds a blank on purpose: it must stay one element of the vector, with no
    // quoting added.
    kvor::GccLink link{"gcc", "my prog", {"p.kvor.tmp.s"}, "/rt/main.msabi.o", kvor::RuntimeFlavour::MicrosoftX64,
                       {"ssl", "crypto"}, ""};
    // Order matters here: program and runtime come before the libraries, because a linker reading
    // static archives left to right takes from them only what earlier inputs still need. The -L
    // flag likewise precedes the user's -l names.
    EXPECT_EQ(kvor::gccLinkCommand(link),
              (Args{"gcc", "-O2", "-o", "my prog", "p.kvor.tmp.s", "/rt/main.msabi.o", "-lz", "-lpthread", "-lm",
                    "-ldl", "-L/opt/lib", "-lssl", "-lcrypto"}));
    // A runtime linked as its source is compiled in the program's convention.
    link.runtime = "/rt/main.c";
    // Elements 0 to 4 are gcc, -O2, -o, the output and the single input, so index 5 is the first
    // argument that depends on the runtime. A .c runtime with the Microsoft flavour puts the
    // define there and moves the source to 6; the native flavour has no define, so the source
    // itself is at 5.
    EXPECT_EQ(kvor::gccLinkCommand(link)[5], "-DKVOR_MSABI");
    EXPECT_EQ(kvor::gccLinkCommand(link)[6], "/rt/main.c");
    link.flavour = kvor::RuntimeFlavour::Native;
    EXPECT_EQ(kvor::gccLinkCommand(link)[5], "/rt/main.c");
    // No runtime: no runtime argument at all.
    link.runtime = "";
    link.inputs = {"a.o", "b.o"};
    link.libraries = {};
    // The flag from KVOR_LIBDIR stays even when the program names no libraries of its own.
    EXPECT_EQ(kvor::gccLinkCommand(link),
              (Args{"gcc", "-O2", "-o", "my prog", "a.o", "b.o", "-lz", "-lpthread", "-lm", "-ldl", "-L/opt/lib"}));

    EXPECT_EQ(kvor::wasmLinkCommand("wasm-ld", "out/p.tmp.o", "out/p.wasm"),
              (Args{"wasm-ld", "out/p.tmp.o", "-o", "out/p.wasm", "--no-entry", "--allow-undefined",
                    "--export-if-defined=main"}));
    struct AsmCase { int level; const char* flag; };
    // Levels 0 to 2 map to the flag of the same number; level 3 is capped at -O2.
    for (AsmCase c : {AsmCase{0, "-O0"}, AsmCase{1, "-O1"}, AsmCase{2, "-O2"}, AsmCase{3, "-O2"}})
        EXPECT_EQ(kvor::assembleCommand("/usr/bin/gcc", c.level, "t.s", "t.o"),
                  (Args{"/usr/bin/gcc", c.flag, "-c", "t.s", "-o", "t.o"}));
}

// Walks one project link through its outcomes in order: no objects, a failing gcc, a working gcc,
// then a named linker. The steps share one log and one runtime object, so their order fixes both
// the number of recorded runs and what each run holds.
TEST(ToolchainTest, ProjectLinkRunsTheFakeGccAndReportsItsStatus) {
    ScratchDir dir;
    // The runtime under KVOR_EXE_DIR is found before any other copy.
    kvor::test::writeText(dir / "src/runtime/main.c", "int kvor_x;\n");
    const std::string root = dir / "src/runtime/main.c";
    const std::string object = dir / "src/runtime/main.msabi.o";
    ScopedEnv exeDir("KVOR_EXE_DIR", dir.path());
    ScopedEnv libdir("KVOR_LIBDIR", std::nullopt);
    ScopedEnv log("FAKE_GCC_LOG", dir / "gcc.log");
    // The script is dated 1000 seconds back, so a runtime object built during the test is newer
    // than gcc and does not count as stale.
    const std::string gcc = kvor::test::installFakeGcc(dir.path());
    // Starts non-empty so that the later checks prove linkObjects sets the text itself, including
    // clearing it on success.
    std::string error = "stale";
    EXPECT_EQ(kvor::linkObjects({}, dir / "app", gcc, kvor::RuntimeFlavour::MicrosoftX64, error, {}), 1);
    EXPECT_EQ(error, "no objects to link");
    EXPECT_FALSE(kvor::test::exists(dir / "gcc.log"));  // nothing ran

    {
        // gcc fails: the runtime cannot be precompiled (warning, the source is linked), then the link fails.
        ScopedEnv status("FAKE_GCC_EXIT", "4");
        testing::internal::CaptureStderr();
        // The exit status of the fake gcc is both the return value and the number in the error
        // text. The failed precompilation alone does not end the link: it warns and goes on with
        // the source.
        EXPECT_EQ(kvor::linkObjects({"a.o", "b.o"}, dir / "app", gcc, kvor::RuntimeFlavour::MicrosoftX64, error, {"m"}),
                  4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kvorc: warning: failed to precompile " + object + "; linking directly with runtime.c\n");
        EXPECT_EQ(error, "linker returned 4");
    }
    EXPECT_EQ(kvor::linkObjects({"a.o"}, dir / "app", gcc, kvor::RuntimeFlavour::MicrosoftX64, error, {}), 0);
    EXPECT_EQ(error, "");
    // Another linker changes nothing but the one option naming it.
    EXPECT_EQ(kvor::linkObjects({"a.o"}, dir / "app", gcc, kvor::RuntimeFlavour::MicrosoftX64, error, {}, "gold"), 0);
    auto runs = kvor::test::fakeGccRuns(dir / "gcc.log");
    // Five runs come from three links: the failed precompile and failed link (0, 1), the
    // successful precompile and its link (2, 3), and the gold link (4), which reuses the runtime
    // object and so needs no precompile.
    ASSERT_EQ(runs.size(), 5u);
    // The last -lm comes from the caller's {"m"}; the earlier one belongs to the fixed set. The
    // duplicate is passed on, not merged.
    EXPECT_EQ(runs[1], (Args{"-O2", "-o", dir / "app", "a.o", "b.o", "-DKVOR_MSABI", root, "-lz", "-lpthread", "-lm",
                             "-ldl", "-lm"}));
    EXPECT_EQ(runs[3], (Args{"-O2", "-o", dir / "app", "a.o", object, "-lz", "-lpthread", "-lm", "-ldl"}));
    EXPECT_EQ(runs[4], (Args{"-O2", "-fuse-ld=gold", "-o", dir / "app", "a.o", object, "-lz", "-lpthread", "-lm",
                             "-ldl"}));
}

// An empty result means gcc's own default linker. A --gcc that names an existing file turns the
// preference off even with ld.gold on PATH, whereas one naming no file falls back as in findGcc
// and keeps gold.
TEST(ToolchainTest, PreferredLinkerIsGoldOnlyWhenPresentAndGccIsTheOneOnPath) {
    ScratchDir withGold;
    kvor::test::writeText(withGold / "ld.gold", "#!/bin/sh\n");
    // A file found through PATH has to be executable to count as a program, and writeText does not
    // set that permission.
    std::filesystem::permissions(withGold / "ld.gold", std::filesystem::perms::owner_all);
    ScratchDir without;
    kvor::test::writeText(without / "my-gcc", "");
    struct Case {
        const char* what;
        std::string path;
        std::string gccOption;
        std::string linker;
    };
    const Case cases[] = {
        {"ld.gold on PATH", withGold.path(), "", "gold"},
        {"no ld.gold", without.path(), "", ""},
        {"a --gcc of its own", withGold.path(), without / "my-gcc", ""},
        {"a --gcc naming no file is gcc on PATH", withGold.path(), without / "missing-gcc", "gold"},
    };
    for (const Case& c : cases) {
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(kvor::preferredLinker(c.gccOption), c.linker) << c.what;
    }
}

// A single program links through the same linker as a project: gold for the gcc on
// PATH when ld.gold is there, gcc's own linker otherwise and for a gcc named by --gcc.
TEST(ToolchainTest, SingleProgramLinkAsksForThePreferredLinker) {
    ScratchDir dir;
    kvor::test::writeText(dir / "src/runtime/main.c", "int kvor_x;\n");
    const std::string object = dir / "src/runtime/main.msabi.o";
    ScopedEnv exeDir("KVOR_EXE_DIR", dir.path());
    ScopedEnv libdir("KVOR_LIBDIR", std::nullopt);
    ScopedEnv log("FAKE_GCC_LOG", dir / "gcc.log");
    ScratchDir withGold;
    // This directory serves as the whole PATH, so it needs its own gcc next to ld.gold; otherwise
    // the case without --gcc would have no compiler to run.
    kvor::test::installFakeGcc(withGold.path());
    kvor::test::writeText(withGold / "ld.gold", "#!/bin/sh\n");
    std::filesystem::permissions(withGold / "ld.gold", std::filesystem::perms::owner_all);
    ScratchDir without;
    const std::string ownGcc = kvor::test::installFakeGcc(without.path());
    struct Case {
        const char* what;
        std::string path;
        std::string gccOption;
        Args firstArgs;
    };
    // The first arguments are where the cases differ: -fuse-ld=gold sits between -O2 and -o, or is
    // absent.
    const Case cases[] = {
        {"gcc and ld.gold on PATH", withGold.path(), "", {"-O2", "-fuse-ld=gold", "-o"}},
        {"no ld.gold", without.path(), "", {"-O2", "-o"}},
        {"a --gcc of its own", withGold.path(), ownGcc, {"-O2", "-o"}},
    };
    for (const Case& c : cases) {
        ScopedEnv path("PATH", c.path);
        // Each case starts with no log, so the runs read below belong to this link alone.
        std::filesystem::remove(dir / "gcc.log");
        EXPECT_EQ(kvor::linkExecutable(c.gccOption, dir / "app", "prog.s", kvor::RuntimeFlavour::MicrosoftX64, {"m"}),
                  0)
            << c.what;
        auto runs = kvor::test::fakeGccRuns(dir / "gcc.log");
        ASSERT_FALSE(runs.empty()) << c.what;
        // The expected vector is the case's own beginning followed by a tail common to all three
        // cases.
        Args expected = c.firstArgs;
        for (const std::string& arg : {std::string(dir / "app"), std::string("prog.s"), object, std::string("-lz"),
                                       std::string("-lpthread"), std::string("-lm"), std::string("-ldl"),
                                       std::string("-lm")})
            expected.push_back(arg);
        // The link is the last run, whether or not the runtime object had to be built first, so
        // the check does not depend on the number of runs.
        EXPECT_EQ(runs.back(), expected) << c.what;
    }
}

}  // namespace
