// The assembler and linker lines of one gcc, kept on disk beside the runtime objects:
// a single program's build runs `as` and the linker itself (no gcc driver, no collect2)
// and asks gcc for its lines again only when that gcc, or what steers its search for
// tools and libraries, has changed.
#pragma once

#include <optional>
#include <string>

#include "driver/gcc_tool_lines.h"

namespace kvor {

// What the lines of `gcc` linking through `linker` depend on: the gcc program found
// (path, size, modification time, inode), the linker choice and the environment gcc
// reads to find its tools and libraries (PATH, COMPILER_PATH, LIBRARY_PATH,
// GCC_EXEC_PREFIX). "" when gcc is not found. A key is one line of text.
std::string gccToolLinesKey(const std::string& gcc, const std::string& linker);

// The file text that keeps `lines` under `key`; "" when a word cannot be kept (one
// holding a tab or a line break).
std::string storedToolLinesText(const std::string& key, const GccToolLines& lines);

// The lines kept in `text` when it was written for `key`; nullopt for another key or a
// damaged text.
std::optional<GccToolLines> toolLinesFromStoredText(const std::string& text, const std::string& key);

// True when every absolute path among the words exists: a tool or start file that was
// removed since the lines were read makes gcc be asked again.
bool toolLinesNameExistingFiles(const GccToolLines& lines);

// The lines of `gcc` linking through `linker` (as in GccLink): those kept in `dir` for
// this key when they still apply, else a fresh probe, kept in `dir` for the next run
// (written under a temporary name and renamed). A probe that gives no line is kept as
// well, so a gcc without usable lines is asked once, not at every build. Never writes
// `x64Runtime`.
GccToolLines storedGccToolLines(const std::string& gcc, const std::string& linker, const std::string& dir);

// The file in `dir` that keeps the lines for `key`.
std::string toolLinesStorePath(const std::string& dir, const std::string& key);

}  // namespace kvor
