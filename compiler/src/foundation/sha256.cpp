// SHA-256 through OpenSSL's EVP interface (see sha256.h).
#include "foundation/sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace kvor {

std::string sha256Hex(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) return "";
    if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
    // EVP_DigestUpdate takes a size_t, so inputs of any size hash in one call.
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 32) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace kvor
