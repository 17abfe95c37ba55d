// Canonical comparison keys for source paths: two spellings of one file give
// the same key, so the module loader and the language server can tell files apart.
#pragma once

#include <string>

namespace kvor {

// Returns the lexically normal form of `path` with '/' separators ('\' is read as
// a separator too); case is kept. "." components are dropped, "name/.." pairs
// cancel, ".." right after the root is dropped, a trailing separator after a
// name stays, and a non-empty path that cancels out entirely becomes ".". Text
// that is not valid UTF-8 only has its separators rewritten. The result is a
// key for comparisons; it is never used to open a file.
std::string normalizePath(const std::string& path);

}  // namespace kvor
