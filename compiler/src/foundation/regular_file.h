// Bounded reading of a file that a user or a protocol client names (sources and imports
// of every build, the language server's documents, the debug adapter's program and
// sources): only a regular file is read, and never more than a given number of bytes, so
// that a device, a pipe or a growing file can neither block the tool nor exhaust its
// memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kvor {

// The most bytes the toolchain takes from one source file or one document text (16 MiB),
// far beyond any source written by hand.
inline constexpr std::size_t kMaxServedFileBytes = 16 * 1024 * 1024;

struct RegularFileRead {
    // Unreadable: missing, or the system refused to look at it or to read it.
    enum Status { Ok, NotRegular, TooLarge, Unreadable };
    Status status = Unreadable;
    std::string text;  // the whole file when Ok, else empty
};

// Reads `path` (symbolic links followed) when it names a regular file of at most
// `maxBytes` bytes; a file that grows beyond them while it is read is TooLarge too.
RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes = kMaxServedFileBytes);

// Why the source `path` was refused, in the user's language and naming the file: it is
// no regular file, or it is larger than kMaxServedFileBytes. std::nullopt when `read` is
// Ok or failed otherwise; the caller's own "cannot read" message covers that.
std::optional<std::string> sourceRefusal(const RegularFileRead& read, const std::string& path);

}  // namespace kvor
