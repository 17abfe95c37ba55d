// SHA-512 through OpenSSL's EVP interface (see sha512.h).
#include "pkg/sha512.h"

#include <openssl/evp.h>

namespace kvor {

bool sha512(const void* data, std::size_t length, unsigned char out[64]) {
    unsigned int written = 0;
    // Success needs both the provider's return value of 1 and a full 64-byte digest, since
    // sha512Hex reads all 64 bytes.
    return EVP_Digest(data, length, out, &written, EVP_sha512(), nullptr) == 1 && written == 64;
}

std::string sha512Hex(std::string_view bytes) {
    unsigned char digest[64];
    if (!sha512(bytes.data(), bytes.size(), digest)) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(128);
    for (unsigned char b : digest) {
        // The high half of each byte comes first, so 0xA5 becomes "a5".
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

}  // namespace kvor
