// The single-file build: output names, back-end choice, the link step against the
// fake gcc, running the built program and cleaning up.
#include "driver/single_file_build.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

#include "driver/compile_pipeline.h"
#include "driver/toolchain.h"
#include "frontend/compile_error.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

using kvor::Options;
using kvor::test::ScopedEnv;
using kvor::test::ScratchDir;
using Args = std::vector<std::string>;

// Without an output name the executable is the input's stem in the current directory. Temporary
// assembly then lies beside the input, while kept assembly becomes "<stem>.s" in the current
// directory. With an output name the assembly moves to that file's directory but keeps the input's
// stem, so "out/app" built from prog.kvor gives "out/prog.s".
TEST(SingleFileBuildTest, NamesTheOutputs) {
    struct Case {
        std::string input, output;
        bool keepAsm, noLink;
        std::string executable, assembly;
    };
    const Case cases[] = {
        {"prog.kvor", "", false, false, "prog", "prog.kvor.tmp.s"},
        {"src/prog.kvor", "", false, false, "prog", "src/prog.kvor.tmp.s"},
        {"src/prog.kvor", "", true, false, "prog", "prog.s"},
        {"src/prog.kvor", "", false, true, "prog", "prog.s"},
        {"src/prog.kvor", "out/app", false, false, "out/app", "out/prog.tmp.s"},
        {"src/prog.kvor", "out/app", true, false, "out/app", "out/prog.s"},
        {"prog.kvor", "app", false, false, "app", "./prog.tmp.s"},
        {"a.b.kvor", "", false, false, "a.b", "a.b.kvor.tmp.s"},
    };
    for (const Case& c : cases) {
        Options o;
        o.input = c.input;
        o.output = c.output;
        o.keepAsm = c.keepAsm;
        o.noLink = c.noLink;
        kvor::BuildPaths p = kvor::computeBuildPaths(o);
        EXPECT_EQ(p.executable, c.executable) << c.input << " " << c.output;
        EXPECT_EQ(p.assembly, c.assembly) << c.input << " " << c.output;
        // For "src/prog.kvor" the slash is at 3 and the size is 13, so 13 - 3 - 6 = 4 characters,
        // "prog", are taken. The 6 covers ".kvor" and the slash position counting from zero.
        // Without a slash npos acts as -1 in unsigned arithmetic: the start becomes 0 and the
        // length 9 + 1 - 6 = 4.
        EXPECT_EQ(p.stamp, "build/cache/" + c.input.substr(c.input.rfind('/') + 1, c.input.size() - c.input.rfind('/') - 6) + ".json");
    }
}

TEST(SingleFileBuildTest, ChoosesTheBackEnd) {
    struct Case {
        std::string backend, target;
        bool debug;
        int opt;
        bool ok;
        std::string backendAfter;
        int optAfter;
    };
    // A target turns an empty or "x64" back end into "llvm", but "ir" and "auto" are refused.
    // Without a target, "auto" becomes "llvm" and raises level 0 to 2, while an explicit level 1
    // is kept. With debug it falls back to the empty name and leaves the level alone.
    const Case cases[] = {
        {"", "", false, 0, true, "", 0},
        {"", "wasm32-unknown-unknown", false, 0, true, "llvm", 0},
        {"x64", "aarch64-linux-gnu", false, 1, true, "llvm", 1},
        {"llvm", "wasm32", false, 3, true, "llvm", 3},
        {"ir", "wasm32", false, 0, false, "ir", 0},
        {"auto", "wasm32", false, 0, false, "auto", 0},
        {"auto", "", false, 0, true, "llvm", 2},
        {"auto", "", false, 1, true, "llvm", 1},
        {"auto", "", true, 0, true, "", 0},
        {"bogus", "", false, 0, true, "bogus", 0},  // builds with x64
    };
    for (const Case& c : cases) {
        Options o;
        o.backend = c.backend;
        o.target = c.target;
        o.debug = c.debug;
        o.optLevel = c.opt;
        testing::internal::CaptureStderr();
        // The target is settled first, so "auto" together with a target is still seen as "auto"
        // and refused. Resolving "auto" earlier would turn it into "llvm" and let it through.
        bool ok = kvor::resolveTargetBackend(o);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.backend << " " << c.target;
        EXPECT_EQ(err, c.ok ? "" : "kvorc: --target exige --backend llvm (o backend x64 emite assembly nativo do host)\n");
        // After a refusal the second step is skipped, and the options must still hold what the
        // user gave.
        if (ok) kvor::resolveAutoBackend(o);
        EXPECT_EQ(o.backend, c.backendAfter) << c.backend << " " << c.target;
        EXPECT_EQ(o.optLevel, c.optAfter) << c.backend << " " << c.target;
    }
}

TEST(SingleFileBuildTest, LibraryNamesFromExternDeclarationsAreChecked) {
    EXPECT_NO_THROW(kvor::validateLinkLibraries({"m", "SDL2", "stdc++"}));
    try {
        // The bad name stands second, so a check that stopped after the first name would miss it.
        kvor::validateLinkLibraries({"m", "z; rm -rf ~"});
        FAIL() << "no error";
    } catch (const kvor::CompileError& e) {
        EXPECT_EQ(e.line, 0);
        EXPECT_EQ(e.message,
                  "kvorc: invalid library name 'z; rm -rf ~' in an extern declaration (allowed: letters, digits and _ . + -)");
    }
}

TEST(SingleFileBuildTest, ExitCodesNeverWrapToSuccess) {
    // A POSIX exit status keeps the low eight bits, so 256 and 512 would both reach the shell as
    // 0, a success. Values outside 0 to 255 become 1 instead, and those inside pass unchanged.
    struct Case { int status, exitCode; };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{137, 137}, Case{255, 255}, Case{256, 1}, Case{512, 1}, Case{-1, 1}})
        EXPECT_EQ(kvor::toExitCode(c.status), c.exitCode) << c.status;
}

// Runs the end of the x64 path against the fake gcc in a scratch directory that
// also holds the runtime sources (found through KVOR_EXE_DIR).
class LinkStepTest : public testing::Test {
protected:
    // The fake compiler goes into the scratch directory and is named by path, so the tests here do
    // not depend on an installed gcc.
    void SetUp() override {
        kvor::test::writeText(dir / "src/runtime/main.c", "int kvor_runtime_marker;\n");
        options.input = "prog.kvor";
        options.gccPath = kvor::test::installFakeGcc(dir.path());
        kvor::test::writeText(dir / "prog.kvor", source);
    }
    // Runs the last stage of a build once, with a fixed assembly text, and keeps what it printed
    // in `out` and `err`. The paths are computed anew on each call, so a test can change `options`
    // between two calls.
    int finish(const Args& libraries = {}) {
        paths = kvor::computeBuildPaths(options);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = kvor::finishAssemblyBuild(options, paths, "# asm\n", source, libraries, {});
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::vector<Args> runs() { return kvor::test::fakeGccRuns(dir / "gcc.log"); }

    // Declared first because the members below are built from it. Being destroyed in reverse
    // order, they are also gone before the directory is.
    ScratchDir dir;
    kvor::test::ScopedCwd cwd{dir.path()};
    ScopedEnv exeDir{"KVOR_EXE_DIR", dir.path()};
    // A list separated by semicolons. The second entry ends in a slash, which must not show up in
    // the "-L" argument.
    ScopedEnv libdir{"KVOR_LIBDIR", "/opt/a;/opt/b/"};
    ScopedEnv log{"FAKE_GCC_LOG", dir / "gcc.log"};
    const std::string source = "fn Main() {}\n";
    Options options;
    kvor::BuildPaths paths;
    std::string out, err;
};

TEST_F(LinkStepTest, LinksWithRuntimeObjectSystemLibrariesAndExternLibraries) {
    EXPECT_EQ(finish({"ssl", "m"}), 0);
    EXPECT_EQ(out, "kvorc: assembly generated at 'prog.kvor.tmp.s'\nkvorc: executable generated at 'prog'\n");
    EXPECT_EQ(err, "");
    auto r = runs();
    ASSERT_EQ(r.size(), 2u);  // runtime precompile, then the link
    EXPECT_EQ(r[0][1], "-DKVOR_MSABI");
    // The order matters to a linker that resolves from left to right: the assembly and the runtime
    // object come before the libraries they use, and each "-L" before the extern libraries
    // searched there. "-lm" appears twice because the program's own list is appended without
    // dropping duplicates.
    EXPECT_EQ(r[1], (Args{"-O2", "-o", "prog", "prog.kvor.tmp.s", dir.path() + "/src/runtime/main.msabi.o", "-lz",
                          "-lpthread", "-lm", "-ldl", "-L/opt/a", "-L/opt/b", "-lssl", "-lm"}));
    EXPECT_FALSE(kvor::test::exists("prog.kvor.tmp.s"));  // the temporary assembly is gone
    // The executable is left in place; cleaning up covers the temporary assembly alone.
    EXPECT_TRUE(kvor::test::exists("prog"));

    // The runtime object is current now: the next link does not recompile it.
    EXPECT_EQ(finish(), 0);
    // Two runs from the first build plus a single link.
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(LinkStepTest, FailedLinkReportsTheStatusAndRemovesOnlyTheTemporaryAssembly) {
    // The compiler's status becomes the build's exit code, 255 included. Only the case with
    // keepAsm leaves its assembly behind.
    struct Case { const char* status; bool keepAsm; int exitCode; bool assemblyLeft; };
    for (Case c : {Case{"1", false, 1, false}, Case{"3", true, 3, true}, Case{"255", false, 255, false}}) {
        ScopedEnv status("FAKE_GCC_EXIT", c.status);
        options.keepAsm = c.keepAsm;
        EXPECT_EQ(finish(), c.exitCode);
        const std::string line = std::string("kvorc: failed to assemble/link (gcc returned ") + c.status + ")\n";
        // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
        // substr would throw.
        ASSERT_GE(err.size(), line.size());
        // The same failing compiler is used for the runtime, so its warning comes first and only
        // the end of the text is compared.
        EXPECT_EQ(err.substr(err.size() - line.size()), line);  // after the runtime warning
        EXPECT_EQ(kvor::test::exists(paths.assembly), c.assemblyLeft) << c.status;
        EXPECT_EQ(out.find("executable generated"), std::string::npos);
    }
}

TEST_F(LinkStepTest, NoLinkKeepsTheAssemblyAndRunsNothing) {
    // Takes precedence over the two options below: nothing is run and no stamp is written.
    options.noLink = true;
    options.run = true;
    options.incremental = true;
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(out, "kvorc: assembly generated at 'prog.s'\n");
    EXPECT_EQ(kvor::test::readText("prog.s"), "# asm\n");
    // The log is missing altogether, so not even the runtime was precompiled.
    EXPECT_FALSE(kvor::test::exists("gcc.log"));
    EXPECT_FALSE(kvor::test::exists(paths.stamp));  // no stamp without a link
}

TEST_F(LinkStepTest, UnwritableAssemblyIsAnError) {
    // The parent directories do not exist and are not created for the user, so opening the
    // assembly file fails.
    options.output = dir / "no/such/dir/app";
    EXPECT_EQ(finish(), 1);
    // The slash binds tighter than the plus, so the path is joined first and the closing quote and
    // newline come along as the end of its name.
    EXPECT_EQ(err, "kvorc: could not write '" + dir / "no/such/dir/prog.tmp.s'\n");
    EXPECT_FALSE(kvor::test::exists("gcc.log"));
}

TEST_F(LinkStepTest, FullDiskIsAnError) {
    // A child whose file-size limit makes every larger write fail, as a full disk does.
    options.keepAsm = true;
    paths = kvor::computeBuildPaths(options);
    // The limit and the ignored signal hold for a whole process, so they are set in a child and
    // cannot affect later tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 1024 bytes against an assembly of 1 << 16 = 65536: the file can be opened, but the write
        // breaks off partway.
        struct rlimit limit {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // By default this signal ends the process. Ignored, the write fails with an error instead,
        // which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        int rc = kvor::finishAssemblyBuild(options, paths, std::string(1 << 16, 'x'), source, {}, {});
        // _exit does not flush stdio buffers, so the child's messages are written out here.
        std::fflush(nullptr);
        // _exit skips the destructors, so the child does not tear down the fixture, whose scratch
        // directory the parent still uses. Success means exit code 1, no truncated assembly left
        // even though keepAsm is set, and no compiler run.
        _exit(rc == 1 && !kvor::test::exists(paths.assembly) && !kvor::test::exists("gcc.log") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because WEXITSTATUS has a meaning only for a normal exit; a child
    // killed by a signal fails as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a short write was taken for success";
}

TEST_F(LinkStepTest, IncrementalBuildWritesAStampAfterTheLink) {
    options.incremental = true;
    EXPECT_EQ(finish(), 0);
    // The counterpart of the noLink case: here the link has succeeded, so the build may be
    // recorded.
    EXPECT_TRUE(kvor::test::exists("build/cache/prog.json"));
}

// A real link with the system gcc: a tiny assembly `main` and a tiny runtime, run
// with --run; the program's exit status becomes the exit code.
TEST(SingleFileBuildRealGccTest, LinksAndRunsTheProgram) {
    if (kvor::findOnPath("gcc").empty()) GTEST_SKIP() << "gcc not installed";
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    ScopedEnv exeDir("KVOR_EXE_DIR", dir.path());
    // Keeps library directories set on the machine out of this real link.
    ScopedEnv libdir("KVOR_LIBDIR", std::nullopt);
    kvor::test::writeText("src/runtime/main.c", "int kvor_runtime_marker;\n");
    Options options;
    options.input = "seven.kvor";
    options.run = true;
    // main puts 7 in %eax, the return register on x86-64, so the process exits with 7. The empty
    // .note.GNU-stack section tells the linker that no executable stack is needed.
    const std::string assembly =
        "\t.text\n\t.globl main\nmain:\n\tmovl $7, %eax\n\tret\n\t.section .note.GNU-stack,\"\",@progbits\n";
    testing::internal::CaptureStdout();
    int rc = kvor::finishAssemblyBuild(options, kvor::computeBuildPaths(options), assembly, "x", {"m"}, {});
    std::string out = testing::internal::GetCapturedStdout();
    // The exit code is the program's own, although 7 would look like a failed build to a caller
    // that expects 0.
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(out,
              "kvorc: assembly generated at 'seven.kvor.tmp.s'\n"
              "kvorc: executable generated at 'seven'\n"
              "kvorc: executing 'seven'...\n");
    EXPECT_TRUE(kvor::test::exists("src/runtime/main.msabi.o"));
    EXPECT_FALSE(kvor::test::exists("seven.kvor.tmp.s"));
    // A bare name must start the program in the current directory, without a search of PATH; the
    // next line does the same with a full path.
    EXPECT_EQ(kvor::runBuiltProgram("seven"), 7);
    EXPECT_EQ(kvor::runBuiltProgram(dir / "seven"), 7);
}

}  // namespace

// A caller that exits right after the build takes the session instead of its tear-down:
// it receives the analysed program on success and after a source error alike, and a
// build without a keeper still cleans up after itself.
TEST(SingleFileBuildTest, HandsTheSessionToTheKeeperOnEveryWayOut) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    kvor::test::writeText("good.kvor", "int twice(int a) { return a * 2; }\nvoid Main() { println(twice(4)); }\n");
    kvor::test::writeText("bad.kvor", "void Main() { println(missing(1)); }\n");
    struct Case { const char* input; int exitCode; };
    for (Case c : {Case{"good.kvor", 0}, Case{"bad.kvor", 1}}) {
        Options options;
        options.input = c.input;
        // Stops after the assembly is written, so neither a compiler nor the runtime sources are
        // needed.
        options.noLink = true;
        std::unique_ptr<kvor::CompileSession> kept;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The session arrives by value and is moved out, so it outlives the build and can be
        // inspected afterwards.
        const int rc = kvor::runSingleFileBuild(options, [&kept](std::unique_ptr<kvor::CompileSession> session) {
            kept = std::move(session);
        });
        // Ends the capture before the checks, because failure reports go to stdout and would be
        // swallowed.
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.exitCode) << c.input;
        // ASSERT and not EXPECT, since the next lines dereference the pointer.
        ASSERT_NE(kept, nullptr) << c.input;
        // bad.kvor parses and fails only on the unknown function, so its declarations and its
        // semantic state must be there as well.
        EXPECT_FALSE(kept->program.decls.empty()) << c.input;
        EXPECT_NE(kept->semantic, nullptr) << c.input;

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The same input without a keeper has to give the same exit code, so handing over the
        // session does not change the result.
        EXPECT_EQ(kvor::runSingleFileBuild(options), c.exitCode) << c.input;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
}
