// Incremental stamps: a hit only for exactly the same sources and output options.
#include "driver/incremental_stamp.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace {

using kvor::Options;
using kvor::test::ScratchDir;

// The directory and the last extension are dropped, nothing else: "a.b.kvor" keeps "a.b". Sources
// of the same name in different directories therefore share one stamp file, and the digest has to
// tell them apart.
TEST(IncrementalStampTest, StampLivesInBuildCacheUnderTheStem) {
    EXPECT_EQ(kvor::stampFilePath("src/prog.kvor"), "build/cache/prog.json");
    EXPECT_EQ(kvor::stampFilePath("a.b.kvor"), "build/cache/a.b.json");
}

TEST(IncrementalStampTest, MatchesOnlyTheBuildItRecords) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    kvor::test::writeText("util.kvor", "module util;\n");
    // Holds the same text as the root source below, so the "same stem, other directory" case
    // differs from the recorded build in its path alone.
    kvor::test::writeText("other/prog.kvor", "fn Main() {}\n");
    Options base;
    base.input = "prog.kvor";
    const std::string source = "fn Main() {}\n";
    const std::string stamp = kvor::stampFilePath(base.input);
    ASSERT_TRUE(kvor::writeStamp(stamp, base, source, {"util.kvor"}));
    EXPECT_TRUE(kvor::stampMatches(stamp, base, source));

    // One line: the digest, then the imported file's full path after a tab.
    std::string line = kvor::test::readText(stamp);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The digest fills offsets 0 to 63, so the tab stands at 64 and the path starts at 65. The
    // length size() - 66 leaves out those 65 characters and the final newline.
    EXPECT_EQ(line.substr(64, 1), "\t");
    EXPECT_EQ(line.substr(65, line.size() - 66), dir / "util.kvor");
    for (const auto& e : std::filesystem::directory_iterator("build/cache"))
        EXPECT_EQ(e.path().filename(), "prog.json");  // no temporary left behind

    // Each entry changes one input of the build on a fresh copy of the base, so a failure points
    // at the one input that the digest missed.
    struct Change { const char* what; std::function<void(Options&, std::string&)> apply; };
    const Change changes[] = {
        {"root text", [](Options&, std::string& s) { s += "// x\n"; }},
        {"same stem, other directory", [](Options& o, std::string&) { o.input = "other/prog.kvor"; }},
        {"backend", [](Options& o, std::string&) { o.backend = "llvm"; }},
        {"optimisation", [](Options& o, std::string&) { o.optLevel = 2; }},
        {"debug", [](Options& o, std::string&) { o.debug = true; }},
        {"syntax-tree generator switch", [](Options& o, std::string&) { o.forceAst = true; }},
        {"target", [](Options& o, std::string&) { o.target = "wasm32"; }},
        {"output", [](Options& o, std::string&) { o.output = "elsewhere"; }},
        {"gcc", [](Options& o, std::string&) { o.gccPath = "/usr/bin/gcc-13"; }},
        {"search dirs", [](Options& o, std::string&) { o.packageSearchDirs = {"deps"}; }},
    };
    for (const Change& c : changes) {
        Options options = base;
        std::string text = source;
        c.apply(options, text);
        EXPECT_FALSE(kvor::stampMatches(stamp, options, text)) << c.what;
    }
    // Options that do not change the output keep the hit.
    Options runOnly = base;
    runOnly.run = true;
    runOnly.keepAsm = true;
    EXPECT_TRUE(kvor::stampMatches(stamp, runOnly, source));

    // Changing or removing an imported module invalidates the stamp.
    kvor::test::writeText("util.kvor", "module util;\nfn f() {}\n");
    EXPECT_FALSE(kvor::stampMatches(stamp, base, source));
    // Putting the first text back brings the hit back although the file has been written again:
    // the contents decide, not the act of writing.
    kvor::test::writeText("util.kvor", "module util;\n");
    EXPECT_TRUE(kvor::stampMatches(stamp, base, source));
    std::filesystem::remove("util.kvor");
    EXPECT_FALSE(kvor::stampMatches(stamp, base, source));
}

TEST(IncrementalStampTest, MissingOrMalformedStampsNeverMatch) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    Options options;
    options.input = "p.kvor";
    const std::string stamp = kvor::stampFilePath("p.kvor");
    EXPECT_FALSE(kvor::stampMatches(stamp, options, "x"));
    // The fourth text has 16 digits instead of 64. The fifth has 64 but ends in capitals, and the
    // last has 64 lower-case digits but no newline. Length, letter case and the closing newline
    // are thus each checked on their own.
    for (const char* text : {"", "\n", "abc\n", "0123456789abcdef\n",
                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF\n",
                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
        kvor::test::writeText(stamp, text);
        EXPECT_FALSE(kvor::readStamp(stamp).has_value()) << text;
        // A stamp that cannot be read counts as a miss, so the worst a damaged cache file can
        // cause is a rebuild.
        EXPECT_FALSE(kvor::stampMatches(stamp, options, "x")) << text;
    }
    // A file name that cannot be recorded on one line gives no stamp.
    EXPECT_FALSE(kvor::writeStamp(stamp, options, "x", {"bad\tname.kvor"}));
}

}  // namespace
