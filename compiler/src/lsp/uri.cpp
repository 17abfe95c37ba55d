// Conversions between file uris and paths (see uri.h).
#include "lsp/uri.h"

#include "frontend/path_normalize.h"
#include "platform/fs.h"

namespace kvor {

namespace {

// Translates between the editor's file uris and the compiler's paths, percent-decoding one way and
// percent-encoding the other. uriToPath works on the uri's text alone, while fileUriForPath first
// makes the path absolute and normal, so a round trip can change the spelling: "/a/../b" comes
// back as "/b".
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string uriToPath(const std::string& uri) {
    std::string text = uri;
    if (startsWith(text, "file://")) {
        text.erase(0, 7);
        // Removes the nine letters of the host but keeps the slash, which begins the path.
        if (startsWith(text, "localhost/")) text.erase(0, 9);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // Each escape is decoded once: "%2541" gives "%41", which is not decoded again.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string fileUriForPath(const std::string& path) {
    std::string absolute = isAbsolutePath(path) ? path : joinPath(currentDirectory(), path);
    absolute = normalizePath(absolute);
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (char c : absolute) {
        // The shift below needs an unsigned value: a negative char would index before the start of
        // `hex`. Byte 0xC3 becomes %C3.
        const auto u = static_cast<unsigned char>(c);
        if (isUnreserved(u) || c == '/') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        }
    }
    return out;
}

}  // namespace kvor
