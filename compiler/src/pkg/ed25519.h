// Ed25519 signature verification (RFC 8032, pure variant) of registry archives. Only
// verification: no secret key is ever handled here.
#pragma once

#include <cstddef>

namespace kvor {

// True when `signature` (R, then S) is valid for `message` under `publicKey`. Refuses,
// before any curve arithmetic, encodings of A or R whose y is not below p, the
// encodings of y = 1 and y = p - 1 with the sign bit set (x would be 0), and S >= L.
bool ed25519Verify(const unsigned char publicKey[32], const unsigned char signature[64],
                   const void* message, std::size_t length);

}  // namespace kvor
