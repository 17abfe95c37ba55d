// Ed25519 verification through OpenSSL's EVP_PKEY_ED25519 (see ed25519.h). The
// provider accepts a few non-canonical encodings that RFC 8032 rejects, so those are
// refused here on the bytes first.
#include "pkg/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace kvor {

namespace {

// Compares two 32-byte little-endian numbers from the most significant byte down.
int compareLittleEndian(const unsigned char* a, const unsigned char* b) {
    for (int i = 31; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// p = 2^255 - 19, little-endian.
constexpr unsigned char kFieldPrime[32] = {
    0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr unsigned char kGroupOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// A point encoding that decodes the way RFC 8032 section 5.1.3 allows.
bool canonicalPoint(const unsigned char* encoded) {
    unsigned char y[32];
    for (int i = 0; i < 32; ++i) y[i] = encoded[i];
    const bool signBit = (y[31] & 0x80) != 0;
    y[31] &= 0x7f;
    if (compareLittleEndian(y, kFieldPrime) >= 0) return false;
    if (!signBit) return true;
    // y = 1 and y = p - 1 give x = 0, whose sign bit must be 0.
    unsigned char one[32] = {1};
    unsigned char minusOne[32];
    for (int i = 0; i < 32; ++i) minusOne[i] = kFieldPrime[i];
    minusOne[0] -= 1;
    return compareLittleEndian(y, one) != 0 && compareLittleEndian(y, minusOne) != 0;
}

}  // namespace

bool ed25519Verify(const unsigned char publicKey[32], const unsigned char signature[64],
                   const void* message, std::size_t length) {
    if (!canonicalPoint(publicKey) || !canonicalPoint(signature)) return false;
    if (compareLittleEndian(signature + 32, kGroupOrder) >= 0) return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32), &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    static const unsigned char empty = 0;
    const unsigned char* bytes = length == 0 ? &empty : static_cast<const unsigned char*>(message);
    return EVP_DigestVerify(ctx.get(), signature, 64, bytes, length) == 1;
}

}  // namespace kvor
