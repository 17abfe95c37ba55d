// The compile pipeline's stages as its callers use them: the language server's path
// (an unsaved text served by the source provider, load + analyse), the entry-point
// check and assembly generation, and independent sessions in one process.
#include "driver/compile_pipeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/compile_error.h"
#include "test_support.h"

namespace {

using kvor::CompileError;
using kvor::CompileSession;
using kvor::Options;

// Only the input path is set; every other option keeps its default, and a test changes what it
// needs on the result.
Options optionsFor(const std::string& input) {
    Options options;
    options.input = input;
    return options;
}

// Serves `text` for `path` only; other paths go to the file system.
kvor::ImportLoader::SourceProvider serve(const std::string& path, const std::string& text) {
    // Both strings are captured by copy because the provider is stored in the session and outlives
    // the arguments, some of which are temporaries made from string literals. The path is compared
    // as plain text, so a different spelling of the same file is not served.
    return [path, text](const std::string& asked) -> std::optional<std::string> {
        if (asked == path) return text;
        return std::nullopt;
    };
}

TEST(CompilePipelineTest, AnalysesAnUnsavedTextThroughTheSourceProvider) {
    kvor::test::ScratchDir dir;
    const std::string root = dir / "editor.kvor";
    kvor::test::writeText(dir / "lib.kvor", "module lib;\nint twice(int x) { return x * 2; }\n");
    // The disk copy is deliberately unparsable: if the loader read it in place of the served text,
    // loadProgram would throw and the test would fail.
    kvor::test::writeText(root, "this text on disk does not parse {{{\n");

    Options options = optionsFor(root);
    CompileSession session(options);
    // The provider has to be in place before loadProgram, which is the stage that reads the
    // sources. It answers for the root alone, so lib.kvor comes from the disk.
    session.loader.sourceProvider = serve(root, "import lib as L;\nvoid Main() { println(L.twice(21)); }\n");
    kvor::loadProgram(session);
    kvor::analyzeProgram(session);
    ASSERT_NE(session.semantic, nullptr);
    // The root is not counted among the imported files: two files are loaded, one is listed.
    ASSERT_EQ(session.importedFiles.size(), 1u);
    EXPECT_NE(session.importedFiles[0].find("lib.kvor"), std::string::npos);
    EXPECT_NO_THROW(kvor::requireEntryPoint(session));
}

TEST(CompilePipelineTest, SourceErrorsLeaveTheStageThatFindsThem) {
    kvor::test::ScratchDir dir;
    const std::string root = dir / "bad.kvor";
    // messagePart is looked at only for errors found by the analysis; a case that fails in load
    // leaves it empty.
    struct Case {
        const char* text;
        bool failsInLoad;
        const char* messagePart;
    };
    const Case cases[] = {
        {"void Main() { int x = ; }\n", true, ""},
        {"void Main() { int x = \"text\"; }\n", false, "semantic error"},
    };
    for (const Case& c : cases) {
        Options options = optionsFor(root);
        CompileSession session(options);
        session.loader.sourceProvider = serve(root, c.text);
        if (c.failsInLoad) {
            EXPECT_THROW(kvor::loadProgram(session), CompileError) << c.text;
            // A failed load leaves no program to analyse, so the later stage is skipped.
            continue;
        }
        // Called outside the try block, so an error thrown by the wrong stage is not caught below
        // and fails the test.
        kvor::loadProgram(session);
        try {
            kvor::analyzeProgram(session);
            // Reached only if the analysis returned normally. ADD_FAILURE records the failure
            // without throwing, so the handler below does not swallow it.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const CompileError& error) {
            EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << error.message;
        }
    }
}

TEST(CompilePipelineTest, ALibraryModuleHasNoEntryPoint) {
    kvor::test::ScratchDir dir;
    const std::string root = dir / "lib.kvor";
    Options options = optionsFor(root);
    CompileSession session(options);
    session.loader.sourceProvider = serve(root, "int twice(int x) { return x * 2; }\n");
    kvor::loadProgram(session);
    // The analysis accepts a module without Main; only requireEntryPoint, called separately,
    // rejects it.
    kvor::analyzeProgram(session);
    try {
        kvor::requireEntryPoint(session);
        ADD_FAILURE() << "a module without Main passed the entry-point check";
    } catch (const CompileError& error) {
        // rfind with position 0 can match only at the start, so the message must begin with the
        // root's path.
        EXPECT_EQ(error.message.rfind(root + ": semantic error: no entry point 'Main'", 0), 0u) << error.message;
    }
}

// A pass that only checks a program (a project task's first look at a source) finds
// the same errors, entry point and libraries as a full analysis, without building HIR.
TEST(CompilePipelineTest, AnAnalysisWithoutHirChecksTheSameProgram) {
    kvor::test::ScratchDir dir;
    const std::string root = dir / "checked.kvor";
    struct Case {
        const char* text;
        const char* error;  // "" when the program is valid
    };
    const Case cases[] = {
        {"extern \"m\" double fma(double x, double y, double z);\n"
         "int twice(int x) { return x * 2; }\n"
         "void Main() { println(twice(2)); println(fma(1.0, 2.0, 3.0)); }\n",
         ""},
        {"int twice(int x) { return x * 2; }\nvoid Main() { int y = twice(\"no\"); }\n", "semantic error"},
    };
    for (const Case& c : cases) {
        // Slot 0 holds the error of the run with HIR, slot 1 that of the run without. A slot stays
        // empty when its run succeeds.
        std::string errors[2];
        for (const bool buildHir : {true, false}) {
            Options options = optionsFor(root);
            CompileSession session(options);
            // Set before analyzeProgram, the stage whose result depends on it.
            session.buildHir = buildHir;
            session.loader.sourceProvider = serve(root, c.text);
            kvor::loadProgram(session);
            try {
                kvor::analyzeProgram(session);
            } catch (const CompileError& error) {
                errors[buildHir ? 0 : 1] = error.message;
                // After an error there is no finished analysis to inspect; the two messages are
                // compared once both runs are over.
                continue;
            }
            EXPECT_TRUE(kvor::definesEntryPoint(session)) << c.text;
            // Only the valid case gets this far, and its extern "m" declaration is what puts the
            // library in the list.
            EXPECT_EQ(session.linkLibraries, std::vector<std::string>{"m"});
            // With HIR the function list must be filled (false == false), without it empty (true
            // == true).
            EXPECT_EQ(session.semantic->hir.functions.empty(), !buildHir) << c.text;
        }
        EXPECT_EQ(errors[0], errors[1]) << c.text;
        // Searching for "" succeeds at position 0 in any string, so for the valid case this line
        // proves nothing; the next one requires that its error really is empty.
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_EQ(errors[0].empty(), std::string(c.error).empty()) << c.text;
    }
}

// Two sessions in one process (a language server, a project build) do not see each
// other's state, and a debug build adds the debugger's tables.
TEST(CompilePipelineTest, SessionsAreIndependentAndGenerateAssembly) {
    kvor::test::ScratchDir dir;
    const std::string first = dir / "first.kvor";
    const std::string second = dir / "second.kvor";
    Options plain = optionsFor(first);
    Options debug = optionsFor(second);
    debug.debug = true;
    // Both sessions exist before either runs a stage, and assembly is generated only after both
    // are analysed, so state shared between them would have a chance to show.
    CompileSession a(plain);
    CompileSession b(debug);
    a.loader.sourceProvider = serve(first, "void Main() { println(\"first\"); }\n");
    b.loader.sourceProvider = serve(second, "void Main() { println(\"second\"); }\n");
    for (CompileSession* session : {&a, &b}) {
        kvor::loadProgram(*session);
        kvor::analyzeProgram(*session);
        kvor::requireEntryPoint(*session);
    }
    const std::string plainText = kvor::generateAssembly(a);
    const std::string debugText = kvor::generateAssembly(b);
    EXPECT_NE(plainText.find("first"), std::string::npos);
    // The first program's assembly must not contain the literal that only the second one prints.
    EXPECT_EQ(plainText.find("second"), std::string::npos);
    EXPECT_NE(debugText.find("second"), std::string::npos);
    EXPECT_GT(debugText.size(), plainText.size());
}

}  // namespace
