// SHA-512 (FIPS 180-4 examples) and Ed25519 verification (RFC 8032 section 7.1).
#include "pkg/ed25519.h"
#include "pkg/sha512.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string unhex(const std::string& hex) {
    std::string out;
    // Testing i + 1 against the size keeps the empty string from wrapping around, which matters
    // because the first vector has an empty message. A lone last digit is dropped, and a pair that
    // does not start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Only the message length is passed on, so `pub` must hold 32 bytes and `sig` 64; a shorter string
// would be read past its end.
bool verify(const std::string& pub, const std::string& sig, const std::string& msg) {
    return kvor::ed25519Verify(reinterpret_cast<const unsigned char*>(pub.data()),
                               reinterpret_cast<const unsigned char*>(sig.data()), msg.data(), msg.size());
}

TEST(Sha512Test, MatchesTheStandardDigests) {
    struct Case {
        std::string input, digest;
    };
    const Case cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        // 111 bytes fill one block with padding; 112 and 128 need a second one.
        {std::string(111, 'a'), "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2"},
        {std::string(112, 'a'), "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca"},
        {std::string(128, 'a'), "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351909519a846d465c59582f321"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvor::sha512Hex(c.input), c.digest) << c.input.size() << " bytes";
        unsigned char raw[64];
        // The assertion stops the test on failure, since `raw` would then be compared without
        // having been filled.
        ASSERT_TRUE(kvor::sha512(c.input.data(), c.input.size(), raw));
        // The explicit length of 64 matters because a digest may contain zero bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 64), unhex(c.digest));
    }
}

struct Vector {
    std::string pub, msg, sig;
};

// The messages are 0, 1 and 2 bytes long. Each signature is R in its first 32 bytes followed by
// the scalar S in the last 32.
const Vector kRfcVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, RfcVectorsVerifyAndEveryFlippedByteFails) {
    for (const Vector& v : kRfcVectors) {
        const std::string pub = unhex(v.pub), msg = unhex(v.msg), sig = unhex(v.sig);
        EXPECT_TRUE(verify(pub, sig, msg)) << v.pub;
        // A step of 7 samples ten bytes, 0 to 28 in R and 35 to 63 in S, so both halves and both
        // ends are covered.
        for (size_t i = 0; i < 64; i += 7) {
            std::string bad = sig;
            bad[i] ^= 0x01;
            EXPECT_FALSE(verify(pub, bad, msg)) << "signature byte " << i;
        }
        // Samples bytes 0, 5 and so on up to 30; byte 31, which also carries the sign bit of x, is
        // left to the next test.
        for (size_t i = 0; i < 32; i += 5) {
            std::string bad = pub;
            bad[i] ^= 0x01;
            EXPECT_FALSE(verify(bad, sig, msg)) << "key byte " << i;
        }
        EXPECT_FALSE(verify(pub, sig, msg + "x"));
        // The empty message has no byte to flip; for it, the appended "x" above is the changed
        // message.
        if (!msg.empty()) {
            std::string bad = msg;
            bad[0] ^= 0x80;
            EXPECT_FALSE(verify(pub, sig, bad));
        }
    }
}

TEST(Ed25519Test, NonCanonicalScalarsAndPointsAreRefused) {
    const Vector& v = kRfcVectors[0];
    const std::string pub = unhex(v.pub), sig = unhex(v.sig);
    // The order of the base point, written little-endian as Ed25519 encodes its numbers. A valid S
    // is strictly below it; otherwise S and S + L would both satisfy the same equation, giving one
    // message two signatures.
    const std::string L = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // S = L and S above L, with R and the key untouched.
    EXPECT_FALSE(verify(pub, sig.substr(0, 32) + L, ""));
    std::string above = L;
    // The lowest byte comes first, so raising it from 0xed to 0xee gives L + 1.
    above[0] = static_cast<char>(0xee);
    EXPECT_FALSE(verify(pub, sig.substr(0, 32) + above, ""));

    // The field prime 2^255 - 19, also little-endian. A y coordinate must be below it: p would
    // reduce to 0 and p + 1 to 1, giving a second spelling of those points.
    const std::string p = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const std::string pPlusOne = unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_FALSE(verify(p, sig, ""));
    EXPECT_FALSE(verify(pPlusOne, sig, ""));  // y = 1 + p: the provider alone would reduce it
    // The same limit holds for R, here replaced by p + 1 while S stays as signed.
    EXPECT_FALSE(verify(pub, pPlusOne + sig.substr(32), ""));

    // The neutral point with the sign bit set (x would be 0): under it, R = [S]B
    // "verifies" any message unless the key is refused. Here S = 1 and R = B.
    const std::string base = unhex("5866666666666666666666666666666666666666666666666666666666666666");
    const std::string one = unhex("0100000000000000000000000000000000000000000000000000000000000000");
    std::string neutralSigned = one;
    neutralSigned[31] = static_cast<char>(0x80);
    // With a neutral key the term that multiplies the key by the message hash vanishes, so the
    // message would have no influence on the equation.
    EXPECT_FALSE(verify(neutralSigned, base + one, "anything"));
    // This is y = p - 1, that is -1, with the sign bit set, which turns the last byte from 0x7f
    // into 0xff. Its x is 0 as well, so a sign of 1 is not a valid encoding.
    std::string minusOneSigned = unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    EXPECT_FALSE(verify(minusOneSigned, sig, ""));
}

}  // namespace
