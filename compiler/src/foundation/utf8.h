// UTF-8 validity for text that leaves the toolchain in a protocol that requires it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvor {

// `text` with every ill-formed UTF-8 sequence (stray continuation bytes, overlong forms,
// surrogates, values above U+10FFFF, sequences cut short) replaced by U+FFFD, one per
// maximal ill-formed subpart. Well-formed text is returned unchanged.
std::string toValidUtf8(std::string_view text);

// How many bytes at the end of `text` begin a well-formed sequence that the end cuts
// short (0 to 3): a reader of a byte stream keeps them for the next chunk.
std::size_t incompleteUtf8Tail(std::string_view text);

}  // namespace kvor
