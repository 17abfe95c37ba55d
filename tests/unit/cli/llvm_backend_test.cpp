// kvorc with the LLVM back end: the IR file's name, target objects and WebAssembly
// modules, --backend auto, and the options and constructs this back end does not build
// yet, which end with one clear line instead of broken IR.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/entry.h"
#include "foundation/messages.h"
#include "support/temp_dir.h"
#include "unit/cli/run_kvorc.h"
#include "unit/driver/test_support.h"

namespace {

using Outcome = kvor::test::KvorcOutcome;

using kvor::test::runKvorcCaptured;

// The two runs share one directory and one source file, so each looks for the files it must write
// and also for those it must not.
TEST(LlvmBackendTest, IrFileIsTheDotLlOutputElseTheStemBesideTheExecutable) {
    kvor::test::ScratchDir dir;
    // Sources and outputs are given as relative paths and the messages are compared whole, so the
    // scratch directory has to be the working directory before the first run.
    kvor::test::ScopedCwd cwd(dir.path());
    dir.write("prog.kvor", "void Main() { println(1); }\n");
    // The second run writes into this directory; making it here keeps the test from depending on
    // kvorc to create it.
    std::filesystem::create_directories(dir / "out");

    Outcome named = runKvorcCaptured({"prog.kvor", "--backend", "ir", "-o", "x.ll"});
    EXPECT_EQ(named.exitCode, 0);
    EXPECT_EQ(named.out, "kvorc: LLVM IR generated at 'x.ll'\n");
    EXPECT_EQ(named.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir / "x.ll"));
    // A leftover prog.ll would mean the source's stem was used although -o already named a .ll
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir / "prog.ll"));

    // Without the .ll ending, the -o path is read as the place of an executable: 'out/prog' gives
    // 'out/prog.ll', and the run still succeeds with a note on standard error.
    Outcome other = runKvorcCaptured({"prog.kvor", "--backend", "ir", "-o", "out/prog"});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_EQ(other.err, "kvorc: --backend ir emits LLVM IR only (written to 'out/prog.ll'); ignoring -o 'out/prog' "
                         "(no executable is linked; use --backend llvm to build an executable)\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "out/prog.ll"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/prog"));
}

TEST(LlvmBackendTest, DebugBuildsAndTasksAreWrittenAsIr) {
    kvor::test::ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    dir.write("prog.kvor", "void Main() { println(1); }\n");
    dir.write("tasks.kvor", "int f() { return 1; }\nvoid Main() { var t = spawn { return f(); }; println(await t); }\n");
    // The first word of each case is the source file, which also labels a failure. Neither case
    // passes -o, so the IR takes the source's stem in the working directory.
    const std::vector<std::string> cases[] = {
        {"prog.kvor", "--backend", "ir", "--debug"},
        {"tasks.kvor", "--backend", "ir"},
    };
    for (const auto& words : cases) {
        Outcome o = runKvorcCaptured(words);
        EXPECT_EQ(o.exitCode, 0) << words[0] << o.err;
        EXPECT_EQ(o.err, "") << words[0];
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "tasks.ll"));
    EXPECT_TRUE(std::filesystem::exists(dir / "prog.ll"));
}

TEST(LlvmBackendTest, TargetsWriteCrossObjectsAndWasmModules) {
    kvor::test::ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    dir.write("prog.kvor", "int g(int x) { return x * 2; }\nvoid Main() { println(g(21)); }\n");

    // --run has no effect for this target: the whole output is the object file's message, with no
    // 42 from the program and no executable left.
    Outcome cross = runKvorcCaptured({"prog.kvor", "--target", "aarch64-linux-gnu", "-O2", "--run"});
    EXPECT_EQ(cross.exitCode, 0);
    EXPECT_EQ(cross.out, "kvorc: object file './prog.cross.o' gerado para o alvo 'aarch64-linux-gnu' (-O2; o kvorc "
                         "não faz o link para esse alvo)\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "prog.cross.o"));
    EXPECT_FALSE(std::filesystem::exists(dir / "prog"));

    Outcome wasm = runKvorcCaptured({"prog.kvor", "--target", "wasm32-unknown-unknown"});
    EXPECT_EQ(wasm.exitCode, 0) << wasm.err;
    EXPECT_EQ(wasm.out, "kvorc: WASM module generated at './prog.wasm' (-O0)\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "prog.wasm"));
    // This must be checked before the block below, whose run leaves that same file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "prog.tmp.o"));
    {
        kvor::test::ScopedEnv keep("KVOR_KEEP_OBJ", std::string());
        // The command is the same as the one above, so the object that now remains is due to
        // KVOR_KEEP_OBJ alone.
        EXPECT_EQ(runKvorcCaptured({"prog.kvor", "--target", "wasm32-unknown-unknown"}).exitCode, 0);
        EXPECT_TRUE(std::filesystem::exists(dir / "prog.tmp.o"));
    }

    // A triple that LLVM has no target for ends with exit code 1 and LLVM's own reason on a single
    // line.
    Outcome bad = runKvorcCaptured({"prog.kvor", "--target", "garbage"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "kvorc: backend LLVM (--target garbage): No available targets are compatible with triple "
                       "\"garbage\" ('garbage')\n");
}

TEST(LlvmBackendTest, AutoBuildsThroughLlvmAtO2) {
    kvor::test::ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    dir.write("prog.kvor", "void Main() { println(1); }\n");
    // No -O is passed, yet the message must say -O2, while the WebAssembly run above reports -O0
    // without one. --no-link stops at the object file, so the test needs no linker.
    Outcome o = runKvorcCaptured({"prog.kvor", "--backend", "auto", "--no-link"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "kvorc: object file generated via LLVM API at './prog.tmp.o' (-O2)\n");
}

}  // namespace
