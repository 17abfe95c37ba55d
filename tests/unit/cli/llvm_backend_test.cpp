// kvorc with the LLVM back end: the IR file's name, and the options and constructs this
// back end does not build yet, which end with one clear line instead of broken IR.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/entry.h"
#include "driver/foundation/messages.h"
#include "unit/cli/run_kvorc.h"
#include "unit/driver/test_support.h"

namespace {

using Outcome = kvor::test::KvorcOutcome;

Outcome run(const std::vector<std::string>& words) { return kvor::test::runKvorcCaptured(words); }

TEST(LlvmBackendTest, IrFileIsTheDotLlOutputElseTheStemBesideTheExecutable) {
    kvor::test::ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    dir.write("prog.kvor", "void Main() { println(1); }\n");
    std::filesystem::create_directories(dir / "out");

    Outcome named = run({"prog.kvor", "--backend", "ir", "-o", "x.ll"});
    EXPECT_EQ(named.exitCode, 0);
    EXPECT_EQ(named.out, "kvorc: LLVM IR generated at 'x.ll'\n");
    EXPECT_EQ(named.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir / "x.ll"));
    EXPECT_FALSE(std::filesystem::exists(dir / "prog.ll"));

    Outcome other = run({"prog.kvor", "--backend", "ir", "-o", "out/prog"});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_EQ(other.err, "kvorc: --backend ir emits LLVM IR only (written to 'out/prog.ll'); ignoring -o 'out/prog' "
                         "(no executable is linked; use --backend llvm to build an executable)\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "out/prog.ll"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/prog"));
}

TEST(LlvmBackendTest, LaterPartsEndWithOneLineAndNoOutput) {
    kvor::test::ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    dir.write("prog.kvor", "void Main() { println(1); }\n");
    dir.write("tasks.kvor", "int f() { return 1; }\nvoid Main() { var t = spawn { return f(); }; println(await t); }\n");
    const struct {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"prog.kvor", "--backend", "llvm", "-O2"}, "-O1..-O3 on the LLVM back end (--backend llvm|ir)"},
        {{"prog.kvor", "--backend", "llvm", "--debug"}, "--debug on the LLVM back end (--backend llvm|ir)"},
        {{"tasks.kvor", "--backend", "llvm"}, "tasks on the LLVM back end (--backend llvm|ir)"},
        {{"tasks.kvor", "--backend", "ir"}, "tasks on the LLVM back end (--backend llvm|ir)"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.words);
        EXPECT_EQ(o.exitCode, 1) << c.words[0];
        EXPECT_EQ(o.err, "kvorc: " + c.err + " is not available in this build\n") << c.words[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "tasks.ll"));
    EXPECT_FALSE(std::filesystem::exists(dir / "prog.tmp.o"));
}

}  // namespace
