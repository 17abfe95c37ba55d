// kvor::ImportLoader: loads a root source file and every module it imports, directly
// or indirectly, into one Program. One loader per compilation, used by one thread.
// Input: the root path (plus an optional source provider and search directories).
// Output: the caller's Program, filled with every file's declarations in post-order
// (imported files before their importers), each stamped with its module and file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/path_normalize.h"

namespace kvor {

class ImportLoader {
 public:
  // Asked for a file's text before the file system; std::nullopt means "not mine". A
  // returned text is used as it is, even when empty (the language server serves open
  // documents this way).
  using SourceProvider = std::function<std::optional<std::string>(const std::string& path)>;

  // Whether the source provider holds a text for `path`: an import resolves to such a
  // path as to a file that exists, also while no file is there (a document not saved yet).
  // Asked for every candidate path of an import, found or not.
  using ProvidedFile = std::function<bool(const std::string& path)>;

  std::string rootFile;                       // the root path, as the caller gave it
  SourceProvider sourceProvider;              // may be empty
  ProvidedFile providedFile;                  // may be empty
  std::vector<std::string> searchDirs;        // further directories for module imports
  std::set<std::string> loadedFiles;          // keys of files whose loading is complete
  std::vector<std::string> loadOrder;         // paths as passed, in completion order
  std::map<std::string, std::string> fileToModule;  // key -> module name

  // Loads `path` (normally rootFile) and everything it imports into `program`. Throws
  // kvor::CompileError from the lexer, the parser and the loader; the program then holds
  // what was appended before the error and should be discarded.
  void load(const std::string& path, Program& program);

  // Loads one file; `chain` holds the keys of the files being loaded on this import path.
  void loadRec(const std::string& path, Program& program, std::vector<std::string> chain);

  // The path (or "<std:name>" key of a standard module) that `import` names, relative to
  // the importing file. Throws when nothing is found.
  std::string resolveImport(const ImportDecl& import, const std::string& importerPath) const;

 private:
  // A file there, or a text the source provider holds for the path.
  bool candidateExists(const std::string& path) const;
};

}  // namespace kvor
