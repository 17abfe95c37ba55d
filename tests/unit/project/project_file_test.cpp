// Project files: reading and checking, conditions, the task selection, build order,
// task-name safety, the up-to-date test and the link plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "project/project_build.h"
#include "project/project_file.h"
#include "project/project_up_to_date.h"
#include "project/task_selection.h"

namespace kvor {
namespace {

// One row of the EvalWhen table: the condition, the options it is evaluated under and the result.
struct WhenCase {
    std::string condition;
    Options options;
    bool expected;
};

// Starts from default Options and lets the caller change what matters. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything.
Options with(void (*set)(Options&)) {
    Options o;
    set(o);
    return o;
}

TEST(EvalWhen, CasesTable) {
    const Options plain;
    const Options debug = with([](Options& o) { o.debug = true; });
    // This one target makes both feature(wasm) and target == "wasm32" true: the target value needs
    // to be contained in the full name, not equal to it.
    const Options wasm = with([](Options& o) { o.target = "wasm32-unknown-unknown"; });
    const Options x64 = with([](Options& o) { o.backend = "x64"; });
    const Options o2 = with([](Options& o) { o.optLevel = 2; });
    // An empty condition holds. Each leading "!" flips the result, so two cancel out. Unknown
    // features and unknown keys give false instead of an error, and blanks are significant: one
    // before the "!" or inside the parentheses makes the condition false. For "a==b==c" the key is
    // "a", which is not a known one.
    const std::vector<WhenCase> cases = {
        {"", plain, true},
        {"!feature(debug)", plain, true},
        {"!feature(debug)", debug, false},
        {"!!feature(debug)", debug, true},
        {"feature(debug)", debug, true},
        {"feature( debug)", debug, false},  // no blanks around the feature name
        {"feature(wasm)", wasm, true},
        {"feature(incremental)", plain, false},
        {"feature(other)", debug, false},
        {"target == \"wasm32\"", wasm, true},
        {"target == \"wasm32\"", plain, false},
        {"target==", plain, true},  // an empty value is always contained
        {"os==linux", plain, true},
        {"os==linux ", plain, false},  // trailing blanks of the value are kept
        {"os==windows", plain, false},
        {"optimization==none", plain, true},
        {"optimization==release", o2, true},
        {"backend==x64", plain, false},
        {"backend==x64", x64, true},
        {"colour==blue", plain, false},
        {"a==b==c", plain, false},  // split at the first "=="
        {" !feature(debug)", plain, false},
    };
    for (const WhenCase& c : cases) EXPECT_EQ(evalWhen(c.condition, c.options), c.expected) << "'" << c.condition << "'";
}

// The part of a condition reported as unknown: "" for one that names only known words.
TEST(UnknownWhen, CasesTable) {
    const Options plain;
    // Shares the condition os==freebsd with a row using the default options, to show that the
    // answer depends on the target system named there.
    const Options bsd = with([](Options& o) { o.targetOs = "freebsd"; });
    // The reported text is the condition with its leading "!" signs removed, so "!!feature(other)"
    // gives "feature(other)", while a leading blank is kept and makes even a known feature
    // unknown. Being unknown is separate from being false: os == "windows" is a known word
    // although evalWhen gives false for it under default options.
    const std::vector<std::tuple<std::string, const Options*, std::string>> cases = {
        {"", &plain, ""},
        {"feature(debug)", &plain, ""},
        {"!feature(wasm)", &plain, ""},
        {"target == \"anything\"", &plain, ""},
        {"os == \"windows\"", &plain, ""},
        {"optimization==release", &plain, ""},
        {"backend==llvm", &plain, ""},
        {"feature(debugg)", &plain, "feature(debugg)"},
        {"!!feature(other)", &plain, "feature(other)"},
        {"os == \"linx\"", &plain, "os == \"linx\""},
        {"os==freebsd", &plain, "os==freebsd"},
        {"os==freebsd", &bsd, ""},  // the os the command line names
        {"optimization==fast", &plain, "optimization==fast"},
        {"colour==blue", &plain, "colour==blue"},
        {"debug", &plain, "debug"},
        {" feature(debug)", &plain, " feature(debug)"},
    };
    for (const auto& [condition, options, unknown] : cases)
        EXPECT_EQ(unknownWhen(condition, *options), unknown) << "'" << condition << "'";
}

// Fills in just the name and the dependencies, which is what the ordering cases need.
BuildTask task(const std::string& name, std::vector<std::string> deps = {}) {
    BuildTask t;
    t.name = name;
    t.deps = std::move(deps);
    return t;
}

TEST(OrderTasks, CasesTable) {
    struct Case {
        std::vector<BuildTask> tasks;
        std::string selection;
        bool ok;
        std::vector<std::string> order;
        std::string error;
    };
    // Dependencies come before the tasks that need them, and tasks without a constraint between
    // them keep their order in the file. A selection narrows the result to that task and its
    // dependencies: selecting "a" from c, a, b, x gives b, a. The x and y cycle does no harm when
    // "z" is selected, because neither is reached from it. An empty selection takes in the whole
    // list, so there a cycle is an error.
    const std::vector<Case> cases = {
        {{task("a", {"b"}), task("b")}, "", true, {"b", "a"}, ""},
        {{task("a"), task("b"), task("c"), task("d", {"a"})}, "", true, {"a", "b", "c", "d"}, ""},
        {{task("c"), task("a", {"b"}), task("b"), task("x")}, "a", true, {"b", "a"}, ""},
        {{task("a", {"b"}), task("b", {"a"})}, "", false, {}, "cyclic dependencies between tasks: a -> b -> a"},
        {{task("a", {"a"})}, "", false, {}, "cyclic dependencies between tasks: a -> a"},
        // A task waiting for the cycle is not part of it; the cycle starts at its first task in the file.
        {{task("d", {"c"}), task("b", {"c"}), task("c", {"b"}), task("e")}, "", false, {},
         "cyclic dependencies between tasks: b -> c -> b"},
        {{task("x", {"y"}), task("y", {"x"}), task("z")}, "z", true, {"z"}, ""},
        {{task("a", {"zz"})}, "", false, {}, "task 'a' depends on 'zz' (not found)"},
        {{task("a")}, "q", false, {}, "task 'q' not found"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> order;
        std::string error;
        EXPECT_EQ(orderTasks(c.tasks, c.selection, order, error), c.ok);
        // The order is compared on success alone; what a failed call leaves in it is not part of
        // the contract tested here. The error is compared in both cases and must stay empty on
        // success.
        if (c.ok) {
            EXPECT_EQ(order, c.order);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(TaskName, UnsafeNamesAreRefused) {
    // Refusal goes by whole path components: ".." alone between slashes is rejected wherever it
    // stands, while "a..b" and "..." merely contain dots and are accepted.
    for (const char* name : {"", "/abs", "..", "../../x", "a/../b", "a/.."}) EXPECT_FALSE(isSafeTaskName(name)) << name;
    for (const char* name : {"app", "lib/core", "a..b", "...", "c:x"}) EXPECT_TRUE(isSafeTaskName(name)) << name;
}

// A relative source is taken from the project directory. An output is placed there just when it is
// a bare name or starts with "./"; one with a directory part, such as "out/app", is returned
// unchanged.
TEST(ProjectPaths, SourcesAndOutputResolveDifferently) {
    EXPECT_EQ(resolveProjectSource("p", "sub/a.kvor"), "p/sub/a.kvor");
    EXPECT_EQ(resolveProjectSource("p", "./a.kvor"), "p/a.kvor");
    EXPECT_EQ(resolveProjectSource("p", "/x/a.kvor"), "/x/a.kvor");
    EXPECT_EQ(resolveProjectOutput("p", "app"), "p/app");
    EXPECT_EQ(resolveProjectOutput("p", "./out/app"), "p/out/app");
    EXPECT_EQ(resolveProjectOutput("p", "out/app"), "out/app");
}

class ProjectFileTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kvor_project_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    // Takes away the project file together with the sources, build directory and stamps a test has
    // made, so nothing is left over for the next one.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Each call overwrites the same p.kvproj, so a Project read earlier no longer matches the file
    // on disk. The temporary stream closes at the end of its statement, which puts the text on
    // disk before the path is returned.
    std::string write(const std::string& text) {
        std::string path = (dir / "p.kvproj").string();
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(ProjectFileTest, ReadingCasesTable) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
        std::vector<std::string> names;
        std::string entry;
    };
    // Without tasks, or with an empty tasks object, the top-level sources form one task called
    // main. The entry is the task named by entry_task, else the one whose name matches the output,
    // else the last in the file. So output "app" picks app although z comes last, and x with y
    // picks y.
    const std::vector<Case> cases = {
        {R"({"sources": ["m.kvor"], "opts": "-O2"})", "", {"main"}, "main"},
        {R"({"tasks": {}, "sources": ["m.kvor"]})", "", {"main"}, "main"},
        {R"({"output": "app", "tasks": {"lib": {"sources": ["l.kvor"]}, "app": {"sources": ["a.kvor"]}, "z": {"sources": ["z.kvor"]}}})",
         "", {"lib", "app", "z"}, "app"},
        {R"({"tasks": {"x": {"sources": ["x.kvor"]}, "y": {"sources": ["y.kvor"]}}})", "", {"x", "y"}, "y"},
        // the default output "a" names task a as the entry
        {R"({"tasks": {"a": {"sources": ["a.kvor"]}, "b": {"sources": ["b.kvor"]}}})", "", {"a", "b"}, "a"},
        {R"({"entry_task": "a", "tasks": {"a": {"sources": ["a.kvor"]}, "b": {"sources": ["b.kvor"]}}})", "", {"a", "b"}, "a"},
        {"[1]", "project must be a JSON object", {}, ""},
        {"{", "project invalid JSON: ", {}, ""},
        {R"({"tasks": {"a": 3}})", "task 'a' must be an object", {}, ""},
        {R"({"tasks": {"a": {"sources": []}}})", "task 'a': 'sources' must be a non-empty array", {}, ""},
        {R"({"output": "x"})", "task 'main': 'sources' must be a non-empty array", {}, ""},
        {R"({"tasks": {"ok": {"sources": ["a.kvor"]}, "../up": {"sources": ["b.kvor"]}}})",
         "task name '../up' must be a relative path inside build/ (not empty, no '..')", {}, ""},
    };
    for (const Case& c : cases) {
        Project project;
        std::string error;
        const bool ok = readProject(write(c.text), project, error);
        EXPECT_EQ(ok, c.error.empty()) << c.text;
        if (!ok) {
            // Compares just the beginning, because for broken JSON the parser's own message
            // follows the expected prefix.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
            continue;
        }
        std::vector<std::string> names;
        std::string entry;
        for (const BuildTask& t : project.tasks) {
            names.push_back(t.name);
            // The name stays empty if no task is marked, which the comparison below then reports.
            if (t.isEntry) entry = t.name;
        }
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(entry, c.entry) << c.text;
    }
    Project project;
    std::string error;
    EXPECT_FALSE(readProject((dir / "missing.kvproj").string(), project, error));
    EXPECT_EQ(error, "could not read project '" + (dir / "missing.kvproj").string() + "'");
    ASSERT_TRUE(readProject(write(R"({"sources": ["./m.kvor", "", 3]})"), project, error));
    // The empty string and the number in the list are dropped without an error, and "./m.kvor" is
    // resolved against the project's directory.
    EXPECT_EQ(project.tasks[0].sources, std::vector<std::string>{dir.string() + "/m.kvor"});
    EXPECT_EQ(project.output, dir.string() + "/a");
}

// The selection decides once, per task, whether its condition holds: the order keeps a
// task whose condition is false (the scheduler skips it), the stamp covers only the opts
// of ordered tasks that build, and a condition naming nothing known is reported.
TEST_F(ProjectFileTest, SelectionEvaluatesEachConditionOnce) {
    Project project;
    std::string error;
    // lib depends on the debug option, app has no condition, and web names a misspelt feature, so
    // its condition is false in each row and is also reported as unknown.
    ASSERT_TRUE(readProject(write(R"js({"tasks": {
        "lib": {"sources": ["l.kvor"], "opts": "-O1", "when": "feature(debug)"},
        "app": {"sources": ["a.kvor"], "opts": "-O2", "deps": ["lib"]},
        "web": {"sources": ["w.kvor"], "opts": "-O3", "when": "feature(wsam)"}}})js"),
                            project, error));
    struct Case {
        bool debug;
        std::string task;
        std::vector<std::string> order;
        // Indexed by the position of the task in the file (lib, app, web), not by build order, and
        // filled for tasks outside the selection as well.
        std::vector<bool> holds;
        std::vector<std::string> builtOpts;
    };
    // web comes before app in the full order because it is ready from the start, while app waits
    // for lib. In the first row lib and web are false, which leaves "-O2" from app as the one set
    // of opts. In the last row the selected task itself is false, so the order still holds it but
    // no opts remain.
    const std::vector<Case> cases = {
        {false, "", {"lib", "web", "app"}, {false, true, false}, {"-O2"}},
        {true, "", {"lib", "web", "app"}, {true, true, false}, {"-O1", "-O2"}},
        {true, "app", {"lib", "app"}, {true, true, false}, {"-O1", "-O2"}},
        {false, "web", {"web"}, {false, true, false}, {}},
    };
    for (const Case& c : cases) {
        Options options;
        options.debug = c.debug;
        options.task = c.task;
        TaskSelection selection;
        ASSERT_TRUE(selectTasks(project, options, selection, error)) << error;
        EXPECT_EQ(selection.order, c.order) << c.task;
        EXPECT_EQ(selection.conditionHolds, c.holds) << c.task;
        EXPECT_EQ(selection.builtOpts, c.builtOpts) << c.task;
        // The bad condition is reported even when app is selected and web is not part of the
        // order.
        ASSERT_EQ(selection.unknownConditions.size(), 1u);
        EXPECT_EQ(selection.unknownConditions[0].task, "web");
        EXPECT_EQ(selection.unknownConditions[0].condition, "feature(wsam)");
    }
    Options missing;
    missing.task = "nope";
    // A fresh selection, so the unknown condition counted below must come from this failing call
    // and not from the loop above.
    TaskSelection selection;
    EXPECT_FALSE(selectTasks(project, missing, selection, error));
    EXPECT_EQ(error, "task 'nope' not found");
    EXPECT_EQ(selection.unknownConditions.size(), 1u);  // still reported
}

// The up-to-date test needs the sources of every task whose condition holds, selected or
// not, and ignores those of a task whose condition is false.
TEST_F(ProjectFileTest, UpToDateLooksAtSourcesOfTasksThatBuild) {
    // Creates the source of app but not gone.kvor, so the outcome depends on whether the task
    // "other" is looked at.
    std::ofstream(dir / "a.kvor") << "";
    Project project;
    std::string error;
    ASSERT_TRUE(readProject(write(R"js({"tasks": {
        "app": {"sources": ["a.kvor"]},
        "other": {"sources": ["gone.kvor"], "when": "feature(debug)"}}})js"),
                            project, error));
    // Without debug the condition of "other" is false and its missing source is ignored. With
    // debug it holds, and the check fails on gone.kvor although the selected task is app alone.
    for (const bool debug : {false, true}) {
        Options options;
        options.debug = debug;
        options.task = "app";
        TaskSelection selection;
        ASSERT_TRUE(selectTasks(project, options, selection, error));
        const UpToDateCheck check = checkProjectUpToDate(project, selection, options);
        EXPECT_EQ(check.ok, !debug);
        EXPECT_FALSE(check.upToDate);  // no output yet
        // In the case without an error, being out of date is a plain result and must not set an
        // error text.
        EXPECT_EQ(check.error, debug ? "project: source not found '" + (dir / "gone.kvor").string() + "'" : "");
    }
}

// A build's stamp describes the texts it compiled: a source that changes after the build's
// start mark, even with its time set back into the mark's second, leaves no stamp, so the
// next build runs; one that did not change gets its stamp, and a touch after that keeps the
// project up to date.
TEST_F(ProjectFileTest, StampIsWrittenOnlyForTextsUnchangedSinceTheBuildStarted) {
    const std::string source = (dir / "a.kvor").string();
    std::ofstream(source) << "void Main() {}\n";
    // Stands in for the built output. Without it the project would count as out of date whatever
    // the stamp says.
    std::ofstream(dir / "a") << "";
    Project project;
    std::string error;
    ASSERT_TRUE(readProject(write(R"js({"output": "a", "sources": ["a.kvor"]})js"), project, error));
    // Moves the project file well before the start mark, so that the source is the one input whose
    // time matters in the rounds below.
    std::filesystem::last_write_time(project.path, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::seconds(10));
    Options options;
    TaskSelection selection;
    ASSERT_TRUE(selectTasks(project, options, selection, error));
    // Reads the source's current text on each call, so where it is called decides which version of
    // the text it describes.
    const auto digest = [&] { return projectStampDigest(project, options, selection.builtOpts, {source}); };
    // The edited round comes first and must leave no stamp. The second round leaves the file
    // alone, starting from the text the first one wrote, and its stamp is what the check after the
    // loop relies on.
    for (const bool editedDuringBuild : {true, false}) {
        // Puts the source ten seconds before the mark, so in the unedited round its time shows no
        // change during the build.
        std::filesystem::last_write_time(source, std::filesystem::file_time_type::clock::now() -
                                                     std::chrono::seconds(10));
        // The mark has to be taken before the digest: an edit falling between the two would
        // otherwise go unnoticed.
        const BuildStart start = markBuildStart(project);
        EXPECT_FALSE(checkProjectUpToDate(project, selection, options).upToDate);  // the old stamp is gone
        // Stands for the text the compiler read, taken before the edit below.
        const std::string compiled = digest();
        if (editedDuringBuild) {
            std::ofstream(source) << "void Main() { println(1); }\n";
            const auto mark = std::filesystem::last_write_time(dir / "build" / "project.started");
            // Gives the edited source exactly the time of the mark, so a test for a later time
            // would miss the change and the stamp must be refused all the same.
            std::filesystem::last_write_time(source, mark);
        }
        EXPECT_EQ(writeProjectStamp(project, compiled, {source}, start), !editedDuringBuild);
        EXPECT_EQ(checkProjectUpToDate(project, selection, options).upToDate, !editedDuringBuild);
    }
    // The stamp from the unedited round is in place. The source now has a newer time but the same
    // text, and the project must still count as up to date.
    std::filesystem::last_write_time(source, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(checkProjectUpToDate(project, selection, options).upToDate);
}

// Makes a task as it looks after compiling, with one object per kind, named by the task name and
// an index: "w2" with two kinds gets w20.o and w21.o.
BuildTask built(const std::string& name, std::vector<ObjectKind> kinds) {
    BuildTask t;
    t.name = name;
    for (std::size_t i = 0; i < kinds.size(); ++i) t.objects.push_back(name + std::to_string(i) + ".o");
    // Moves the kinds out, so it has to come after the loop that counts them.
    t.objectKinds = std::move(kinds);
    return t;
}

TEST(LinkPlan, WasmMixedAndCrossObjects) {
    const BuildTask x = built("x", {ObjectKind::X64});
    const BuildTask w1 = built("w1", {ObjectKind::Wasm});
    const BuildTask w2 = built("w2", {ObjectKind::Wasm, ObjectKind::Wasm});
    const BuildTask h = built("h", {ObjectKind::LlvmHost});
    const BuildTask c = built("c", {ObjectKind::Cross});

    // A native plan keeps the output name as given, without adding an extension.
    LinkPlan gcc = planProjectLink({&x}, "out/app");
    EXPECT_EQ(gcc.tool, LinkPlan::Tool::Gcc);
    EXPECT_EQ(gcc.output, "out/app");
    EXPECT_EQ(planProjectLink({&h}, "out/app").flavour, RuntimeFlavour::Native);

    // When the objects are all wasm, wasm-ld is chosen and the extension is replaced: out/app.exe
    // becomes out/app.wasm. The objects keep the order of the tasks and, within a task, their own
    // order.
    LinkPlan wasm = planProjectLink({&w1, &w2}, "out/app.exe");
    EXPECT_EQ(wasm.tool, LinkPlan::Tool::WasmLd);
    EXPECT_EQ(wasm.output, "out/app.wasm");
    EXPECT_EQ(wasm.objects, (std::vector<std::string>{"w10.o", "w20.o", "w21.o"}));

    // The refused lists are x64 with wasm in both orders, a cross object alone, and x64 with an
    // LLVM host object. The error names the task at which the mix shows, which is the last in each
    // list: w1 for x, w1 and x for w1, x.
    for (auto tasks : {std::vector<const BuildTask*>{&x, &w1}, {&w1, &x}, {&c}, {&x, &h}}) {
        LinkPlan refused = planProjectLink(tasks, "app");
        EXPECT_EQ(refused.tool, LinkPlan::Tool::Refused);
        EXPECT_NE(refused.error.find("task '" + tasks.back()->name + "'"), std::string::npos) << refused.error;
    }
}

TEST(LinkPlan, TwoTasksEachWithMainAreRefusedNamingBothSources) {
    BuildTask a = built("a", {ObjectKind::X64});
    a.objectSources = {"./a.kvor"};
    // A task without objects or object sources between the two. Linking it with a alone must
    // succeed, so it does not count as a second Main.
    BuildTask lib = built("lib", {});
    BuildTask b = built("b", {ObjectKind::X64});
    // The conflict is found through objectSources: w1 and w2 in the test above leave it empty and
    // link together without being refused.
    b.objectSources = {"./b/main.kvor"};
    EXPECT_EQ(planProjectLink({&a, &lib}, "app").tool, LinkPlan::Tool::Gcc);
    LinkPlan refused = planProjectLink({&a, &lib, &b}, "app");
    EXPECT_EQ(refused.tool, LinkPlan::Tool::Refused);
    // Names the tasks in list order with their sources as written, and skips lib, which lies
    // between them.
    EXPECT_EQ(refused.error, "tasks 'a' and 'b' both define Main ('./a.kvor', './b/main.kvor')");
}

}  // namespace
}  // namespace kvor
