// SHA-256 digests as lower-case hexadecimal text (incremental stamps, package checksums).
#pragma once

#include <string>
#include <string_view>

namespace kvor {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits, or "" when the hash
// provider fails.
std::string sha256Hex(std::string_view bytes);

}  // namespace kvor
