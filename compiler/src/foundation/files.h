// Whole-file read and write, the file-exists test, modification time and the two
// path splitters that the driver, the toolchain steps and the package manager share.
// Paths are passed to the OS unchanged; file contents are bytes, never translated.
#pragma once

#include <cstdint>
#include <string>

namespace kvor {

// The whole file as bytes; "" when it cannot be opened or read, or is no regular file (a
// directory, a device, a pipe: reading never blocks), and for an empty file. Any size;
// sources that a build compiles are read with the bound of readRegularFile instead.
std::string readSourceFile(const std::string& path);

// Creates or truncates `path` and writes `text`. True only when every byte was
// written and the file was closed without error (a full disk is a failure).
bool writeFile(const std::string& path, const std::string& text);

// True when the file exists, is not a directory and can be read.
bool fileExists(const std::string& path);

// Modification time in seconds since 1970, or -1.
int64_t fileMTime(const std::string& path);

// Everything before the last '/' or '\'; "." when there is none; "" when the only
// separator is the first character.
std::string dirName(const std::string& path);

// The name after the last '/' or '\' without its last extension ("a.b.kvor" -> "a.b",
// ".profile" -> "").
std::string fileStem(const std::string& path);

}  // namespace kvor
