// UTF-8 repair by the "maximal subpart" rule: each longest prefix of a well-formed
// sequence that cannot be completed becomes one U+FFFD.
#include "foundation/utf8.h"

#include <cstddef>

namespace kvor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at text[i], or 0 when the bytes there
// do not start one; `valid` receives how many leading bytes fit a well-formed sequence.
std::size_t sequenceLength(std::string_view text, std::size_t i, std::size_t& valid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    valid = 0;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // bounds of the second byte
    if (lead < 0x80) {
        valid = 1;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    valid = 1;
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        const unsigned char c = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        ++valid;
    }
    return length;
}

}  // namespace

std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t valid = 0;
        const std::size_t length = sequenceLength(text, i, valid);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += valid > 0 ? valid : 1;
        }
    }
    return out;
}

std::size_t incompleteUtf8Tail(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t i = size > 3 ? size - 3 : 0; i < size; ++i) {
        std::size_t valid = 0;
        // A sequence cut only by the end of the text: every byte so far fits.
        if (sequenceLength(text, i, valid) == 0 && valid > 0 && valid == size - i) return size - i;
    }
    return 0;
}

}  // namespace kvor
