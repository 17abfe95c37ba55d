// Bounded reading of a file that a protocol client names (the language server's
// documents and imports, the debug adapter's program and sources): only a regular file
// is read, and never more than a given number of bytes, so that a device, a pipe or a
// growing file can neither block the server nor exhaust its memory.
#pragma once

#include <cstddef>
#include <string>

namespace kvor {

// The most bytes a protocol server takes from one file or one document text (16 MiB),
// far beyond any source written by hand.
inline constexpr std::size_t kMaxServedFileBytes = 16 * 1024 * 1024;

struct RegularFileRead {
    enum Status { Ok, NotRegular, TooLarge, Unreadable };
    Status status = Unreadable;
    std::string text;  // the whole file when Ok, else empty
};

// Reads `path` (symbolic links followed) when it names a regular file of at most
// `maxBytes` bytes; a file that grows beyond them while it is read is TooLarge too.
RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes = kMaxServedFileBytes);

}  // namespace kvor
