// Lexical path normalisation for comparison keys.
#include "frontend/path_normalize.h"

#include <string_view>
#include <vector>

namespace kvor {

namespace {

// Builds a comparison key from the text of a path alone, without asking the file system, so links
// are not resolved. Text that fails the UTF-8 check leaves early with only its backslashes turned.
// Other text is split at separators into a stack of views into the input, where ".." pops a name,
// and the stack is then joined with '/'.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and so is
    // rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string normalizePath(const std::string& path) {
  if (path.empty()) return path;
  if (!isValidUtf8(path)) {
    std::string out = path;
    for (char& c : out)
      if (c == '\\') c = '/';
    return out;
  }

  const bool absolute = isSeparator(path.front());
  const bool trailingSeparator = isSeparator(path.back());

  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t cut = 0;
    while (cut < rest.size() && !isSeparator(rest[cut])) ++cut;
    std::string_view part = rest.substr(0, cut);
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." must not be popped by the next one: "a/../../b" pushes and pops "a", keeps the
      // second "..", and gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }

  std::string out;
  if (absolute) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  if (parts.empty()) return absolute ? out : std::string(".");
  // "a/" and "a" therefore give different keys, while "../" and ".." give the same one.
  if (trailingSeparator && parts.back() != "..") out.push_back('/');
  return out;
}

}  // namespace kvor
