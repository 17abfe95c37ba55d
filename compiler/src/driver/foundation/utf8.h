// UTF-8 validity for text that leaves the toolchain in a protocol that requires it.
#pragma once

#include <string>
#include <string_view>

namespace kvor {

// `text` with every ill-formed UTF-8 sequence (stray continuation bytes, overlong forms,
// surrogates, values above U+10FFFF, sequences cut short) replaced by U+FFFD, one per
// maximal ill-formed subpart. Well-formed text is returned unchanged.
std::string toValidUtf8(std::string_view text);

}  // namespace kvor
