// The frame reader and writer (see framing.h).
#include "foundation/framing.h"

#include <cctype>
#include <string_view>

namespace kvor {

namespace {

// Must stay in lower case: startsWithIgnoringCase lowers the line only, not the prefix.
constexpr std::string_view kLengthHeader = "content-length:";

bool headerComplete(const std::string& header) {
    // Looks at the last four bytes only, since readFrame calls it again after every byte.
    return header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0;
}

bool startsWithIgnoringCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    }
    return true;
}

// The value after the header name, read like atoll; `overLimit` is set instead of
// overflowing when the digits exceed `limit`.
int64_t parseLength(std::string_view text, int64_t limit, bool& overLimit) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    overLimit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Further digits are skipped once the limit is passed, so `value` stops growing. With the
        // default limit of 67108864 it never exceeds 671088649.
        if (overLimit) continue;
        value = value * 10 + (text[i] - '0');
        if (value > limit) overLimit = true;
    }
    // An oversized negative number becomes -1, so readFrame, which tests the sign first, reports
    // it as negative and not as too large.
    if (overLimit) return negative ? -1 : limit + 1;
    return negative ? -value : value;
}

Frame endWith(std::string reason) {
    Frame frame;
    frame.reason = std::move(reason);
    return frame;
}

}  // namespace

Frame readFrame(std::istream& in, const FrameLimits& limits) {
    std::string header;
    while (!headerComplete(header)) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (header.empty()) return endWith("");
            // A header cut by the end of input can still count: "Content-Length: 0" with one CR LF
            // and nothing after it gives a message with an empty body.
            break;  // examined all the same
        }
        header += static_cast<char>(c);
        // The count includes the closing empty line, and a header of exactly the maximum size is
        // accepted.
        if (header.size() > limits.maxHeaderBytes) {
            return endWith("cabeçalho maior que " + std::to_string(limits.maxHeaderBytes) + " bytes");
        }
    }

    // Only complete lines count: bytes after the last CR LF are never examined.
    bool found = false;
    int64_t length = 0;
    bool overLimit = false;
    for (std::size_t start = 0;;) {
        const std::size_t end = header.find("\r\n", start);
        if (end == std::string::npos) break;
        const std::string_view line(header.data() + start, end - start);
        if (startsWithIgnoringCase(line, kLengthHeader)) {
            length = parseLength(line.substr(kLengthHeader.size()), limits.maxBodyBytes, overLimit);
            found = true;
            // The first length line wins; a later one is not looked at.
            break;
        }
        start = end + 2;
    }
    if (!found) return endWith("cabeçalho sem Content-Length");
    if (length < 0) return endWith("Content-Length negativo");
    if (overLimit) return endWith("Content-Length maior que " + std::to_string(limits.maxBodyBytes) + " bytes");

    Frame frame;
    // The buffer is allocated only after the sign and limit checks, so the announced length cannot
    // ask for more than maxBodyBytes.
    frame.body.resize(static_cast<std::size_t>(length));
    if (length > 0) in.read(frame.body.data(), static_cast<std::streamsize>(length));
    // A short body is dropped: endWith builds a new frame that carries only the reason.
    if (length > 0 && in.gcount() != static_cast<std::streamsize>(length)) return endWith("corpo incompleto");
    frame.status = Frame::Message;
    return frame;
}

std::string frameBody(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool writeFrame(std::ostream& out, const std::string& body) {
    // Header and body are joined first so that both go out in a single write.
    const std::string frame = frameBody(body);
    out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace kvor
