// file:// uris of the editor and the POSIX paths of the compiler.
#pragma once

#include <string>

namespace kvor {

// Drops "file://" and a "localhost" authority, then percent-decodes ("%" + two hex
// digits; a "%" without them stays as it is; "+" is not decoded). Case, dots and
// repeated separators are kept. Text that is not a file uri is decoded the same way.
std::string uriToPath(const std::string& uri);

// "file://" + the lexically normal absolute form of `path` (relative paths are taken
// from the current directory), percent-encoded except for unreserved bytes and '/'.
std::string fileUriForPath(const std::string& path);

}  // namespace kvor
