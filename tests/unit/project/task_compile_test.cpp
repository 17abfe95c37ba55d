// A task's compilation handing over the analysis of its last source: only a source that
// needed no object is handed over, with everything the task reports already recorded.
#include "project/task_compile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver/compile_pipeline.h"

namespace kvor {
namespace {

class TaskCompileTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kvor_task_compile_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(TaskCompileTest, HandsOverTheLastSourceOnlyWhenItNeededNoObject) {
    const std::string library = write("lib.kvor", "module lib.code;\nextern \"m\" double fma(double x, double y, double z);\n"
                                                  "public int twice(int x) { return x * 2; }\n");
    const std::string other = write("other.kvor", "module other.code;\npublic int thrice(int x) { return x * 3; }\n");
    const std::string entry = write("app.kvor", "void Main() { println(1); }\n");
    const struct {
        std::vector<std::string> sources;
        bool handedOver;
        std::string root;  // the handed-over analysis' source
    } cases[] = {
        {{library}, true, library},
        {{library, other}, true, other},
        {{entry, library}, true, library},
        {{library, entry}, false, ""},
    };
    for (const auto& c : cases) {
        BuildTask task;
        task.name = "t";
        task.sources = c.sources;
        std::string error;
        std::unique_ptr<TaskLeftover> leftover;
        // The x64 back end, so that an entry source needs gcc only to assemble.
        Options options;
        options.backend = "x64";
        ASSERT_EQ(compileTask(task, options, (dir / "build").string(), error, nullptr, &leftover), 0) << error;
        EXPECT_EQ(task.libraries, std::vector<std::string>{"m"});
        ASSERT_EQ(leftover != nullptr, c.handedOver) << c.sources.size();
        if (!leftover) continue;
        EXPECT_EQ(leftover->options->input, c.root);
        ASSERT_NE(leftover->session, nullptr);
        EXPECT_EQ(&leftover->session->options, leftover->options.get());
        EXPECT_FALSE(leftover->session->program.decls.empty());
    }
}

}  // namespace
}  // namespace kvor
