// Module loader: multi-file programs in temporary directories (load order, cycles,
// standard modules, search order, packages, errors, source provider) and path keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "frontend/compile_error.h"
#include "frontend/import_loader.h"
#include "frontend/path_normalize.h"
#include "support/temp_dir.h"
#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

namespace fs = std::filesystem;

class LoaderTest : public ::testing::Test {
 protected:
  // Writes `text` to `relative` under the temporary root and returns its full path.
  std::string write(const std::string& relative, const std::string& text) { return dir_.write(relative, text); }
  std::string at(const std::string& relative) const { return dir_ / relative; }

  // Loads `rootPath` with a fresh loader; returns the error message or "" (the error's
  // line and column in `errorAt`).
  std::string load(const std::string& rootPath, Program& program, ImportLoader* loaderOut = nullptr) {
    ImportLoader local;
    ImportLoader& loader = loaderOut ? *loaderOut : local;
    loader.rootFile = rootPath;
    errorAt = {0, 0};
    try {
      loader.load(rootPath, program);
    } catch (const CompileError& e) {
      errorAt = {e.line, e.column};
      // A loader error carries no position, but for an import that names nothing to
      // load: that is reported at the name it is written with.
      if (e.message.rfind("kvorc: ", 0) == 0 && e.message.find("not found") == std::string::npos) {
        EXPECT_EQ(errorAt, (std::pair<int32_t, int32_t>{0, 0})) << e.message;
      }
      return e.message;
    }
    return "";
  }
  std::pair<int32_t, int32_t> errorAt;

  static std::vector<std::string> declNames(const Program& program) {
    std::vector<std::string> names;
    for (const auto& decl : program.decls) {
      if (auto* fn = dynamic_cast<const FunctionDecl*>(decl.get())) names.push_back(fn->name);
    }
    return names;
  }

  test::TempDir dir_;
};

TEST_F(LoaderTest, DiamondLoadsEachFileOnceInPostOrder) {
  write("main.kvor", "import b;\nimport c as C;\nvoid Main() { }\n");
  write("b.kvor", "module b;\nimport d;\nvoid fb() { }\n");
  write("c.kvor", "module c depends on d;\nimport d as D;\nvoid fc() { }\n");
  write("d.kvor", "module d { void fd() { } }\n");
  Program program;
  ImportLoader loader;
  ASSERT_EQ(load(at("main.kvor"), program, &loader), "");
  EXPECT_EQ(declNames(program), (std::vector<std::string>{"fd", "fb", "fc", "Main"}));
  // A module is registered when its file is parsed, before its own imports load.
  ASSERT_EQ(program.modules.size(), 3u);
  EXPECT_EQ(program.modules[0].first, "b");
  EXPECT_EQ(program.modules[1].first, "d");
  EXPECT_EQ(program.modules[1].second, at("d.kvor"));
  EXPECT_EQ(program.modules[2].first, "c");
  // Aliases are recorded at every aliased import, also of an already loaded file.
  ASSERT_EQ(program.aliases.size(), 2u);
  EXPECT_EQ(program.aliases[0], (std::pair<std::string, std::string>{"D", "d"}));
  EXPECT_EQ(program.aliases[1], (std::pair<std::string, std::string>{"C", "c"}));
  ASSERT_EQ(program.moduleDeps.size(), 1u);
  EXPECT_EQ(program.moduleDeps[0].module, "c");
  EXPECT_EQ(loader.loadOrder, (std::vector<std::string>{at("d.kvor"), at("b.kvor"), at("c.kvor"), at("main.kvor")}));
  EXPECT_EQ(loader.fileToModule.at(normalizePath(at("main.kvor"))), "main");
  // Every declaration carries its module and file.
  EXPECT_EQ(program.decls[0]->module, "d");
  EXPECT_EQ(program.decls[0]->file, at("d.kvor"));
  EXPECT_EQ(program.decls[3]->module, "main");
  EXPECT_EQ(program.decls[3]->file, at("main.kvor"));
  // No import declaration reaches the program.
  for (const auto& decl : program.decls) EXPECT_NE(decl->kind, DeclKind::Import);
}

TEST_F(LoaderTest, CycleNamesThePathTheImportResolvedTo) {
  write("main.kvor", "import a;\n");
  write("a.kvor", "module a;\nimport b;\n");
  write("b.kvor", "module b;\nimport a;\n");
  Program program;
  EXPECT_EQ(load(at("main.kvor"), program), "kvorc: cyclic import involving '" + at("a.kvor") + "'");
}

TEST_F(LoaderTest, StandardModulesNeverTouchTheDisk) {
  write("main.kvor", "import std.io;\nimport std;\nimport std.io as io;\nvoid Main() { }\n");
  Program program;
  ImportLoader loader;
  ASSERT_EQ(load(at("main.kvor"), program, &loader), "");
  ASSERT_EQ(program.modules.size(), 2u);
  EXPECT_EQ(program.modules[0], (std::pair<std::string, std::string>{"std.io", "<std>"}));
  EXPECT_EQ(program.modules[1], (std::pair<std::string, std::string>{"std", "<std>"}));
  ASSERT_EQ(program.aliases.size(), 1u);
  EXPECT_EQ(program.aliases[0].second, "std.io");
  EXPECT_EQ(loader.loadOrder.front(), "<std:std.io>");
}

TEST_F(LoaderTest, ModuleSearchOrderAndNotFound) {
  // In the importer's directory the dotted name wins over the nested one.
  write("app/main.kvor", "import a.b;\nimport x.y;\nimport deep;\n");
  write("app/a.b.kvor", "module a.b;\nvoid dotted() { }\n");
  write("app/a/b.kvor", "module a.b;\nvoid nested() { }\n");
  write("app/x/y.kvor", "module x.y;\nimport shared;\nvoid xy() { }\n");
  // Found through the root file's directory from app/x/y.kvor.
  write("app/shared.kvor", "module shared;\nvoid fromRoot() { }\n");
  write("deps/deep.kvor", "module deep;\nvoid fromSearchDir() { }\n");
  Program program;
  ImportLoader loader;
  loader.searchDirs = {at("deps")};
  ASSERT_EQ(load(at("app/main.kvor"), program, &loader), "");
  EXPECT_EQ(declNames(program), (std::vector<std::string>{"dotted", "fromRoot", "xy", "fromSearchDir"}));

  write("other/main.kvor", "import missing.mod;\n");
  Program failing;
  ImportLoader searching;
  searching.searchDirs = {at("deps"), at("deps"), at("other")};
  EXPECT_EQ(load(at("other/main.kvor"), failing, &searching),
            "kvorc: module 'missing.mod' not found (searched in '" + at("other") + "' '" + at("deps") + "')");
  EXPECT_EQ(errorAt, (std::pair<int32_t, int32_t>{1, 8}));
}

TEST_F(LoaderTest, PackageDirectories) {
  write("main.kvor", "import geo;\nimport util;\nimport evil;\n");
  write("deps/geo/kvor.pkg.toml", "name = \"geo\"\nentry = \"src/geo.kvor\"\n");
  write("deps/geo/src/geo.kvor", "module geo;\nvoid geoEntry() { }\n");
  // A package whose entry names a missing file falls back to lib.kvor.
  write("deps/util/package.kvpkg", "{\"name\": \"util\", \"entry\": \"nothere.kvor\"}");
  write("deps/util/lib.kvor", "module util;\nvoid utilLib() { }\n");
  Program program;
  ImportLoader loader;
  loader.searchDirs = {at("deps/geo"), at("deps/util"), at("deps/evil")};
  // An entry that climbs out of its package is never followed.
  write("deps/evil/kvor.pkg.toml", "name = \"evil\"\nentry = \"../../outside.kvor\"\n");
  write("deps/evil/lib.kvor", "module evil;\nvoid evilLib() { }\n");
  write("outside.kvor", "module evil;\nvoid outside() { }\n");
  const std::string error = load(at("main.kvor"), program, &loader);
  EXPECT_EQ(declNames(program), (std::vector<std::string>{"geoEntry", "utilLib"}));
  EXPECT_NE(error.find("kvorc: module 'evil' not found"), std::string::npos) << error;
  EXPECT_EQ(errorAt, (std::pair<int32_t, int32_t>{3, 8}));
}

TEST_F(LoaderTest, FileImports) {
  write("src/main.kvor", "import \"lib/x.kvor\";\nimport \"lib\\\\y.kvor\";\nimport \"" + at("abs.kvor") +
                             "\" as A;\nvoid Main() { }\n");
  write("src/lib/x.kvor", "module x;\nvoid fx() { }\n");
  write("src/lib/y.kvor", "module y;\nvoid fy() { }\n");
  write("abs.kvor", "module absmod;\nvoid fabs() { }\n");
  Program program;
  ASSERT_EQ(load(at("src/main.kvor"), program), "");
  EXPECT_EQ(declNames(program), (std::vector<std::string>{"fx", "fy", "fabs", "Main"}));
  EXPECT_EQ(program.aliases.at(0), (std::pair<std::string, std::string>{"A", "absmod"}));

  write("src/bad.kvor", "\n  import \"nope.kvor\";\n");
  Program failing;
  EXPECT_EQ(load(at("src/bad.kvor"), failing),
            "kvorc: import file not found: 'nope.kvor' (searched in '" + at("src") + "')");
  EXPECT_EQ(errorAt, (std::pair<int32_t, int32_t>{2, 10}));
}

TEST_F(LoaderTest, ModuleDeclarationErrors) {
  struct Case {
    const char* name;
    const char* mainText;
    const char* otherFile;
    const char* otherText;
    std::string expected;
  };
  const Case cases[] = {
      {"imported file without module", "import lib;\n", "lib.kvor", "void f() { }\n",
       "kvorc: imported file '" + at("lib.kvor") + "' does not declare `module Name;`"},
      {"imported file declaring main", "import lib;\n", "lib.kvor", "module main;\n",
       "kvorc: imported file '" + at("lib.kvor") + "' does not declare `module Name;`"},
      {"two files, one module", "module util;\nimport lib;\n", "lib.kvor", "module util;\n",
       "kvorc: module 'util' declared in two files ('" + at("main.kvor") + "' and " + "'" + at("lib.kvor") + "')"},
      {"empty imported file", "import lib;\n", "lib.kvor", "",
       "kvorc: could not read file '" + at("lib.kvor") + "'"},
      {"syntax error passes through", "import lib;\n", "lib.kvor", "module lib;\nint x = ;\n",
       at("lib.kvor") + ":2:9: syntax error: expressão esperada (found ';')"},
  };
  for (const Case& c : cases) {
    write("main.kvor", c.mainText);
    write(c.otherFile, c.otherText);
    Program program;
    EXPECT_EQ(load(at("main.kvor"), program), c.expected) << c.name;
  }
  // The root file may omit its module declaration; a missing root file cannot be read.
  Program missing;
  EXPECT_EQ(load(at("none.kvor"), missing), "kvorc: could not read file '" + at("none.kvor") + "'");
}

TEST_F(LoaderTest, SourceProviderComesFirst) {
  write("main.kvor", "import lib;\nvoid fromDisk() { }\n");
  write("lib.kvor", "");  // empty on disk: unreadable
  Program program;
  ImportLoader loader;
  const std::string libPath = at("lib.kvor");
  loader.sourceProvider = [&](const std::string& path) -> std::optional<std::string> {
    if (path == libPath) return std::string("module lib;\nvoid fromEditor() { }\n");
    return std::nullopt;
  };
  ASSERT_EQ(load(at("main.kvor"), program, &loader), "");
  EXPECT_EQ(declNames(program), (std::vector<std::string>{"fromEditor", "fromDisk"}));

  // An open document that is empty loads as an empty file.
  Program empty;
  ImportLoader editor;
  editor.sourceProvider = [](const std::string&) -> std::optional<std::string> { return std::string(); };
  EXPECT_EQ(load(at("main.kvor"), empty, &editor), "");
  EXPECT_TRUE(empty.decls.empty());
}

TEST(NormalizePath, LexicalKeys) {
  struct Case {
    const char* input;
    const char* key;
  };
  const Case cases[] = {
      {"C:/Proj/./Src/../Main.KVOR", "C:/Proj/Main.KVOR"},
      {"a//b/", "a/b/"},
      {"", ""},
      {"a\\b\\..\\c.kvor", "a/c.kvor"},
      {"/../x/./y", "/x/y"},
      {"../a/../../b", "../../b"},
      {"a/..", "."},
      {"./", "."},
      {"/", "/"},
      {"a/./", "a/"},
      {"x/../..", ".."},
      {"dir/Élan.kvor", "dir/Élan.kvor"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizePath(c.input), c.key) << c.input;
  // Text that is not UTF-8 only has its separators rewritten.
  EXPECT_EQ(normalizePath(std::string("a\\.\\\xff")), std::string("a/./\xff"));
}

}  // namespace
}  // namespace kvor
