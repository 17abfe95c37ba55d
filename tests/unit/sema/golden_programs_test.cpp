// Runs the programs of the analyser's golden error files through the analyser directly,
// so each file's expected message and line are checked even where the driver does not
// yet reach semantic analysis.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sema2_cases.h"

namespace kvor {
namespace {

namespace fs = std::filesystem;

TEST(GoldenPrograms, ExpectedErrorsMatchTheAnalyser) {
  const fs::path dir = fs::path(__FILE__).parent_path() / ".." / ".." / "golden" / "sema2";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".kvor") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    // The first expected stderr line: "<file>:<line>: <prefix>: <message>". Warnings
    // have lines of their own (`//~`), so this is the error.
    size_t at = source.find("//! ");
    ASSERT_NE(at, std::string::npos) << entry.path();
    std::string expected = source.substr(at + 4, source.find('\n', at) - at - 4);
    const std::string file = entry.path().filename().string();
    const std::string head = file + ":";
    ASSERT_EQ(expected.compare(0, head.size(), head), 0) << expected;
    size_t colon = expected.find(':', head.size());
    const std::string line = expected.substr(head.size(), colon - head.size());
    size_t prefixEnd = expected.find(": ", colon + 2);
    const std::string message = expected.substr(prefixEnd + 2);
    SCOPED_TRACE(file);
    sematest::Analysis a = sematest::run(source);
    EXPECT_EQ(sematest::errorText(a), message);
    EXPECT_NE(a.error.find(":" + line + ": "), std::string::npos) << a.error;
    // The expected warnings, as the analyser writes them for "main.kvor" in English.
    std::string warnings;
    for (size_t w = source.find("\n//~ "); w != std::string::npos; w = source.find("\n//~ ", w + 1)) {
      const std::string text = source.substr(w + 5, source.find('\n', w + 1) - w - 5);
      const size_t lineEnd = text.find(':', head.size());
      const size_t prefixEnd = text.find(": ", lineEnd + 2);
      warnings += "main.kvor:" + text.substr(head.size(), lineEnd - head.size()) + ": warning: " +
                  text.substr(prefixEnd + 2) + "\n";
    }
    EXPECT_EQ(a.warnings, warnings);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kvor
