/*
 * Compares the hexadecimal digest of whole strings with known values, choosing lengths that
 * exercise padding and input that contains a zero byte.
 */
#include "foundation/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    std::string input;
    const char* digest;
};

// FIPS 180-4 / NIST example vectors.
TEST(Sha256, PublishedVectors) {
    // The 56-byte input does not fit one 64-byte block once the marker byte and 8-byte length are
    // added (65 bytes), so padding spills into a second. A million bytes fill exactly 15625
    // blocks, leaving padding a block of its own.
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        // Shortened so that a failure does not print a million characters.
        SCOPED_TRACE(v.input.substr(0, 20));
        EXPECT_EQ(kvor::sha256Hex(v.input), v.digest);
    }
}

TEST(Sha256, HashesEveryByteIncludingZeroBytes) {
    // The length keeps the bytes after the zero in the string.
    EXPECT_EQ(kvor::sha256Hex(std::string("a\0b", 3)),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

}  // namespace
