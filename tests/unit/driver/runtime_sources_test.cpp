// Finding the runtime sources and keeping their compiled objects current.
#include "driver/runtime_sources.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fs.h"
#include "test_support.h"

namespace {

using kvor::RuntimeFlavour;
using kvor::test::ScopedEnv;
using kvor::test::ScratchDir;
using Args = std::vector<std::string>;

TEST(RuntimeSourcesTest, SearchBasesInOrder) {
    ScopedEnv exeDir("KVOR_EXE_DIR", "bare");
    ScopedEnv home("KVOR_HOME", "/opt/kvor");
    Args bases = kvor::runtimeSearchBases();
    // Asserted before any indexing: bases[3] and end() - 5 would reach outside a shorter vector.
    ASSERT_GE(bases.size(), 7u);
    // A bare name's parent and grandparent are both ".".
    EXPECT_EQ(Args(bases.begin(), bases.begin() + 3), (Args{"bare", ".", "."}));
    std::string own = kvor::executableDir();
    // Rules out an empty answer, which could otherwise equal an equally empty entry in the list
    // and pass unnoticed.
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(bases[3], own);
    // Last comes the source tree kvorc was configured from, which holds the runtime.
    EXPECT_EQ(Args(bases.end() - 5, bases.end() - 1), (Args{"/opt/kvor", "/opt/kvor/compiler", ".", ".."}));
    EXPECT_EQ(kvor::locateRuntimeSource({bases.back()}), bases.back() + "/compiler/src/runtime/main.c");

    ScopedEnv noExeDir("KVOR_EXE_DIR", std::nullopt);
    ScopedEnv noHome("KVOR_HOME", std::nullopt);
    // With both variables given as nullopt the entries derived from them drop out, so the
    // executable's own directory moves from index 3 to the front.
    EXPECT_EQ(kvor::runtimeSearchBases().front(), own);
    EXPECT_EQ(kvor::runtimeSearchBases().size(), 6u);
}

TEST(RuntimeSourcesTest, NothingFoundNamesEveryPlaceAndTheVariable) {
    ScratchDir dir;
    const Args bases = {dir / "a", dir / "b"};
    // An empty string is how the search reports that nothing was found.
    EXPECT_EQ(kvor::locateRuntimeSource(bases), "");
    const std::string message = kvor::runtimeNotFoundMessage(bases);
    EXPECT_NE(message.find(bases[0] + ", " + bases[1]), std::string::npos) << message;
    EXPECT_NE(message.find("KVOR_HOME"), std::string::npos) << message;
    // The message has to fit one line of diagnostics, however many places it lists.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST(RuntimeSourcesTest, FirstCandidateOfTheFirstBaseWins) {
    ScratchDir dir;
    // The directory does not exist yet; the first lookup has to succeed through its parent.
    // Entries from this variable come before all others, so a runtime installed on the machine
    // cannot win instead.
    ScopedEnv exeDir("KVOR_EXE_DIR", dir / "bin");
    ScopedEnv home("KVOR_HOME", std::nullopt);
    // In the parent of KVOR_EXE_DIR: the source-tree layout.
    kvor::test::writeText(dir / "compiler/src/runtime/main.c", "");
    EXPECT_EQ(kvor::locateRuntimeSource(), dir / "compiler/src/runtime/main.c");
    // KVOR_EXE_DIR itself comes first; within a base runtime.c (3rd) beats runtime/main.c (6th).
    kvor::test::writeText(dir / "bin/runtime/main.c", "");
    // The files are created from the lowest priority to the highest and none is removed, so each
    // new one has to displace the previous winner.
    EXPECT_EQ(kvor::locateRuntimeSource(), dir / "bin/runtime/main.c");
    kvor::test::writeText(dir / "bin/runtime.c", "");
    EXPECT_EQ(kvor::locateRuntimeSource(), dir / "bin/runtime.c");
    // A directory named like a candidate is no source.
    std::filesystem::create_directories(dir / "bin/src/runtime/main.c");
    EXPECT_EQ(kvor::locateRuntimeSource(), dir / "bin/runtime.c");
}

TEST(RuntimeSourcesTest, ObjectNamesAndCompileCommandPerFlavour) {
    EXPECT_EQ(kvor::runtimeObjectPath("/r/src/runtime/main.c", RuntimeFlavour::Native), "/r/src/runtime/main.o");
    EXPECT_EQ(kvor::runtimeObjectPath("/r/src/runtime/main.c", RuntimeFlavour::MicrosoftX64),
              "/r/src/runtime/main.msabi.o");
    // The dot in the directory name "r.d" must not be taken for the start of an extension. A name
    // without an extension simply gets ".o" added.
    EXPECT_EQ(kvor::runtimeObjectPath("/r.d/runtime", RuntimeFlavour::Native), "/r.d/runtime.o");
    // Both commands have the same shape; the Microsoft flavour adds its define between "-O2" and
    // "-c". Tests below rely on these positions.
    EXPECT_EQ(kvor::runtimeCompileCommand("gcc", "m.c", "m.o", RuntimeFlavour::Native),
              (Args{"gcc", "-O2", "-c", "m.c", "-o", "m.o"}));
    EXPECT_EQ(kvor::runtimeCompileCommand("gcc", "m.c", "m.msabi.o", RuntimeFlavour::MicrosoftX64),
              (Args{"gcc", "-O2", "-DKVOR_MSABI", "-c", "m.c", "-o", "m.msabi.o"}));
}

class PrecompileTest : public testing::Test {
protected:
    // Writing a file gives it the current time, so ageing has to come after the writing. Each
    // source ends up 100 s old, and a test makes an object current by setting it to 50 s.
    void SetUp() override {
        for (const char* f : {"main.c", "runtime_api.h", "runtime.h", "gc/gc.c", "core/core.c"})
            kvor::test::writeText(dir / std::string("rt/") + f, "/* */\n");
        root = dir / "rt/main.c";
        for (const char* f : {"main.c", "runtime_api.h", "runtime.h", "gc/gc.c", "core/core.c"})
            kvor::test::ageFile(dir / std::string("rt/") + f, 100);
    }
    // One entry for each run of the fake compiler, holding its arguments without the program name:
    // index 0 is "-O2".
    std::vector<Args> runs() { return kvor::test::fakeGccRuns(dir / "gcc.log"); }

    // Has to stay the first member: members are initialised in the order of declaration, and `gcc`
    // and `log` below use this directory.
    ScratchDir dir;
    std::string root;
    // Every file whose time decides staleness has an explicit one: the sources 100 s
    // ago, the gcc named by path 1000 s ago, the object as each test sets it.
    const std::string gcc = kvor::test::installFakeGcc(dir.path());
    ScopedEnv log{"FAKE_GCC_LOG", dir / "gcc.log"};
};

TEST_F(PrecompileTest, CompilesOnceUnderATemporaryNameAndRecompilesWhenASourceIsNewer) {
    const std::string object = dir / "rt/main.msabi.o";
    EXPECT_EQ(kvor::precompileRuntime(gcc, root, RuntimeFlavour::MicrosoftX64), object);
    ASSERT_EQ(runs().size(), 1u);
    const Args first = runs()[0];
    // The six words are "-O2", the define, "-c", the source, "-o" and the output, so first[5] is
    // the name the compiler was told to write.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(Args(first.begin(), first.begin() + 4), (Args{"-O2", "-DKVOR_MSABI", "-c", root}));
    EXPECT_NE(first[5], object);  // written elsewhere, then renamed into place
    // The temporary name is the object's full path with something added, which keeps it in the
    // same directory. A rename there stays within one file system and replaces the object in one
    // step.
    EXPECT_EQ(first[5].rfind(object, 0), 0u);
    EXPECT_FALSE(kvor::test::exists(first[5]));
    EXPECT_TRUE(kvor::test::exists(object));

    // Up to date: nothing runs. A dependency of the same second is not newer.
    kvor::test::ageFile(object, 50);
    kvor::test::ageFile(dir / "rt/gc/gc.c", 50);
    EXPECT_EQ(kvor::precompileRuntime(gcc, root, RuntimeFlavour::MicrosoftX64), object);
    EXPECT_EQ(runs().size(), 1u);

    // Each kind of newer file forces one recompilation.
    for (const char* touched : {"gc/gc.c", "runtime_api.h", "main.c", "net/extra_module.h"}) {
        // SetUp does not create net/extra_module.h, so its turn shows that a newly added file
        // below the runtime directory counts too.
        kvor::test::writeText(dir / std::string("rt/") + touched, "/* changed */\n");
        // The previous pass has just produced a fresh object, so it is set back to 50 s. The
        // touched file at 10 s is then newer and all the others, at 100 s, are older.
        kvor::test::ageFile(object, 50);
        kvor::test::ageFile(dir / std::string("rt/") + touched, 10);
        size_t before = runs().size();
        EXPECT_EQ(kvor::precompileRuntime(gcc, root, RuntimeFlavour::MicrosoftX64), object) << touched;
        EXPECT_EQ(runs().size(), before + 1) << touched;
        // Made old again, so that the next pass has a single newer file and tests that one alone.
        kvor::test::ageFile(dir / std::string("rt/") + touched, 100);
    }

    // The native flavour is a separate object without the Microsoft define.
    EXPECT_EQ(kvor::precompileRuntime(gcc, root, RuntimeFlavour::Native), dir / "rt/main.o");
    // "-c" follows "-O2" directly, in the place where the other flavour has its define.
    EXPECT_EQ(runs().back()[1], "-c");
}

TEST_F(PrecompileTest, ConcurrentBuildsCompileTheRuntimeOnce) {
    // Makes the compile last long enough for the four builds to overlap. It is set before a thread
    // starts, since changing the environment while others read it is a data race.
    ScopedEnv slow("FAKE_GCC_SLEEP", "0.3");
    // Sized in advance, so the references that the threads write through stay valid; each thread
    // has an element of its own.
    std::vector<std::string> objects(4);
    std::vector<std::thread> builds;
    for (std::string& object : objects)
        builds.emplace_back([&] { object = kvor::precompileRuntime(gcc, root, RuntimeFlavour::MicrosoftX64); });
    for (std::thread& build : builds) build.join();
    for (const std::string& object : objects) EXPECT_EQ(object, dir / "rt/main.msabi.o");
    // One run for four callers: the others must wait for the first and then find its object
    // current, instead of compiling again.
    EXPECT_EQ(runs().size(), 1u);
}

TEST(RuntimeStalenessTest, SingleFileRuntimeIgnoresUnrelatedSourcesBesideIt) {
    ScratchDir dir;
    kvor::test::writeText(dir / "runtime.c", "");
    kvor::test::writeText(dir / "runtime.o", "");
    kvor::test::writeText(dir / "project/other.c", "");
    kvor::test::ageFile(dir / "runtime.c", 100);
    kvor::test::ageFile(dir / "runtime.o", 50);
    // project/other.c has just been written and is newer than the 50 s old object, yet it does not
    // count. With a lone runtime.c the surrounding directory may be a user's project, and scanning
    // it would cause needless rebuilds.
    EXPECT_FALSE(kvor::runtimeObjectIsStale("gcc", dir / "runtime.c", dir / "runtime.o"));
    kvor::test::writeText(dir / "gc/gc.c", "");  // a module source of the fixed list still counts
    EXPECT_TRUE(kvor::runtimeObjectIsStale("gcc", dir / "runtime.c", dir / "runtime.o"));
}

TEST_F(PrecompileTest, NewerGccByPathForcesARebuild) {
    ScratchDir tools;
    kvor::test::installFakeGcc(tools.path());
    const std::string object = kvor::precompileRuntime(tools / "gcc", root, RuntimeFlavour::Native);
    ASSERT_FALSE(object.empty());
    kvor::test::ageFile(object, 50);
    // The order is now compiler 10 s, object 50 s, sources 100 s, so the compiler is the only
    // reason for a rebuild.
    kvor::test::ageFile(tools / "gcc", 10);
    EXPECT_EQ(kvor::precompileRuntime(tools / "gcc", root, RuntimeFlavour::Native), object);
    EXPECT_EQ(runs().size(), 2u);
    // A bare name is found on PATH and never counts as newer.
    EXPECT_FALSE(kvor::runtimeObjectIsStale("gcc", root, object));
}

TEST_F(PrecompileTest, FailedCompileWarnsAndLeavesNoObject) {
    // Applies to each run of the fake compiler in this test, so the precompile cannot succeed.
    ScopedEnv status("FAKE_GCC_EXIT", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvor::precompileRuntime(gcc, root, RuntimeFlavour::MicrosoftX64), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvorc: warning: failed to precompile " +
                                                          (dir / "rt/main.msabi.o") +
                                                          "; linking directly with runtime.c\n");
    // The temporary name starts with the object's name, so looking for ".o" anywhere in the path
    // finds a leftover of either kind.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "rt"))
        EXPECT_EQ(entry.path().string().find(".o"), std::string::npos) << entry.path();
    // An empty source path, which is what the search returns when it finds nothing, gives an empty
    // object path in turn.
    EXPECT_EQ(kvor::precompileRuntime(gcc, "", RuntimeFlavour::Native), "");
}

}  // namespace
