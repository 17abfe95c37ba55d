// SHA-512 digests (the hash inside Ed25519 signatures), through OpenSSL libcrypto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvor {

// Writes the 64-byte SHA-512 digest of `data` to `out`. False when the hash provider fails.
bool sha512(const void* data, std::size_t length, unsigned char out[64]);

// The SHA-512 of `bytes` as 128 lower-case hexadecimal digits; "" when the provider fails.
std::string sha512Hex(std::string_view bytes);

}  // namespace kvor
