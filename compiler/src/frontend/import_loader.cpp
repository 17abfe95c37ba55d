// The module loader: reads, lexes and parses each file once, resolves its imports to
// files (search order: importer's directory, root directory, search directories, each
// also as a package directory), detects cycles and assembles the Program.
#include "frontend/import_loader.h"

#include <algorithm>
#include <utility>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/package_manifest.h"
#include "foundation/regular_file.h"
#include "frontend/compile_error.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

namespace kvor {

namespace {

[[noreturn]] void loaderError(const std::string& key, const std::vector<std::string>& args) {
  throw CompileError{0, 0, "kvorc: " + messages().format(key, args)};
}

// An import that names nothing to load, reported where the import names it: the line
// and column of the module's name (or the file's literal). The file that holds the import
// is named apart (as for its syntax errors) when it is not the root, so the report names
// the importing source, not the root. That name is the construct the error names.
[[noreturn]] void unresolvedImport(const ImportDecl& import, const std::string& importerPath,
                                   const std::string& rootFile, const std::string& key,
                                   const std::vector<std::string>& args) {
  CompileError error{import.line, import.column, "kvorc: " + messages().format(key, args)};
  if (normalizePath(rootFile) != normalizePath(importerPath)) error.file = importerPath;
  error.constructLine = import.line;
  error.construct = import.isFile ? import.path : import.moduleName;
  error.constructColumn = import.column;
  error.constructEndColumn = import.endColumn;
  throw error;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A package's entry names a file inside the package directory: relative, and not
// climbing out of it.
bool entryStaysInside(const std::string& entry) {
  if (entry.empty() || entry.front() == '/' || entry.front() == '\\') return false;
  const std::string normal = normalizePath(entry);
  return normal != ".." && !startsWith(normal, "../");
}

// The file that a package directory `dir` offers for module `moduleName`, or "".
std::string packageEntry(const std::string& dir, const std::string& moduleName) {
  if (!fileExists(joinPath(dir, "kvor.pkg.toml")) && !fileExists(joinPath(dir, "package.kvpkg"))) {
    return "";
  }
  const PackageManifest manifest = loadPackageManifest(dir);
  if (!manifest.ok || manifest.name != moduleName) return "";
  if (entryStaysInside(manifest.entry)) {
    const std::string entry = joinPath(dir, manifest.entry);
    if (fileExists(entry)) return entry;
  }
  const std::string lib = joinPath(dir, "lib.kvor");
  if (fileExists(lib)) return lib;
  return "";
}

// Marks a declaration, and the members declared inside a class, with the module and the
// file they come from: diagnostics, visibility and debug records read them per member.
void stampOrigin(Decl& decl, const std::string& module, const std::string& path) {
  decl.module = module;
  decl.file = path;
  if (decl.kind != DeclKind::Class) return;
  auto& cls = static_cast<ClassDecl&>(decl);
  for (auto& field : cls.fields) stampOrigin(*field, module, path);
  for (auto& property : cls.properties) stampOrigin(*property, module, path);
  for (auto& method : cls.methods) stampOrigin(*method, module, path);
  for (auto& nested : cls.nestedEnums) stampOrigin(*nested, module, path);
}

}  // namespace

void ImportLoader::load(const std::string& path, Program& program) { loadRec(path, program, {}); }

void ImportLoader::loadRec(const std::string& path, Program& program, std::vector<std::string> chain) {
  const std::string key = normalizePath(path);
  if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
    loaderError("loader_cyclic_import", {path});
  }
  if (loadedFiles.count(key)) return;
  chain.push_back(key);

  // Standard modules are built in: registered, never read.
  if (startsWith(path, "<std:") && path.size() > 6 && path.back() == '>') {
    const std::string name = path.substr(5, path.size() - 6);
    const bool known = std::any_of(program.modules.begin(), program.modules.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    if (!known) program.modules.emplace_back(name, "<std>");
    fileToModule[key] = name;
    loadedFiles.insert(key);
    loadOrder.push_back(path);
    return;
  }

  std::optional<std::string> provided;
  if (sourceProvider) provided = sourceProvider(path);
  std::string text;
  if (provided) {
    text = std::move(*provided);
  } else {
    RegularFileRead read = readRegularFile(path);
    if (std::optional<std::string> refused = sourceRefusal(read, path)) throw CompileError{0, 0, "kvorc: " + *refused};
    if (read.text.empty()) loaderError("cli_cannot_read_file", {path});
    text = std::move(read.text);
  }

  std::unique_ptr<Program> parsed;
  try {
    Lexer lexer(std::move(text), path);
    Parser parser(lexer.tokenize(), path);
    parsed = parser.parseProgram();
  } catch (CompileError& failure) {
    if (normalizePath(rootFile) != key) failure.file = path;  // reported against the imported file
    throw;
  }

  const std::string moduleName = parsed->moduleName;
  if (moduleName == "main") {
    if (normalizePath(rootFile) != key) loaderError("loader_imported_file_no_module", {path});
  } else {
    for (const auto& entry : program.modules) {
      if (entry.first == moduleName) {
        loaderError("loader_module_duplicate_files", {moduleName, entry.second, path});
      }
    }
    program.modules.emplace_back(moduleName, path);
  }
  fileToModule[key] = moduleName;

  for (const ModuleDeps& deps : parsed->moduleDeps) {
    const bool seen = std::any_of(program.moduleDeps.begin(), program.moduleDeps.end(),
                                  [&](const ModuleDeps& d) { return d.module == deps.module; });
    if (!seen) program.moduleDeps.push_back(deps);
  }

  for (DeclPtr& decl : parsed->decls) stampOrigin(*decl, moduleName, path);

  for (DeclPtr& decl : parsed->decls) {
    if (decl->kind != DeclKind::Import) continue;
    const auto& import = static_cast<const ImportDecl&>(*decl);
    const std::string target = resolveImport(import, path);
    loadRec(target, program, chain);
    if (!import.alias.empty()) {
      auto it = fileToModule.find(normalizePath(target));
      if (it != fileToModule.end()) program.aliases.emplace_back(import.alias, it->second);
    }
  }

  for (DeclPtr& decl : parsed->decls) {
    if (decl->kind != DeclKind::Import) program.decls.push_back(std::move(decl));
  }
  loadedFiles.insert(key);
  loadOrder.push_back(path);
}

bool ImportLoader::candidateExists(const std::string& path) const {
  // Both are asked: the provider learns of every path an import may name.
  const bool provided = providedFile && providedFile(path);
  return fileExists(path) || provided;
}

std::string ImportLoader::resolveImport(const ImportDecl& import, const std::string& importerPath) const {
  const std::string importerDir = dirName(importerPath);
  if (import.isFile) {
    std::string relative = import.path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string candidate =
        !relative.empty() && relative.front() == '/' ? relative : joinPath(importerDir, relative);
    if (candidateExists(candidate)) return candidate;
    unresolvedImport(import, importerPath, rootFile, "loader_import_file_not_found", {import.path, importerDir});
  }

  const std::string& moduleName = import.moduleName;
  if (moduleName == "std" || startsWith(moduleName, "std.")) return "<std:" + moduleName + ">";

  std::string nested = moduleName;
  std::replace(nested.begin(), nested.end(), '.', '/');
  const std::string fileNames[2] = {moduleName + ".kvor", nested + ".kvor"};

  std::vector<std::string> dirs{importerDir};
  const std::string rootDir = dirName(rootFile);
  if (normalizePath(rootDir) != normalizePath(importerDir)) dirs.push_back(rootDir);
  for (const std::string& dir : searchDirs) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }

  for (const std::string& dir : dirs) {
    for (const std::string& name : fileNames) {
      const std::string candidate = joinPath(dir, name);
      if (candidateExists(candidate)) return candidate;
    }
    std::string entry = packageEntry(dir, moduleName);
    if (!entry.empty()) return entry;
  }

  std::string searched;
  for (const std::string& dir : dirs) searched += " '" + dir + "'";
  unresolvedImport(import, importerPath, rootFile, "loader_module_not_found", {moduleName, searched});
}

}  // namespace kvor
