// Content-Length framing of the protocol servers: one header block of CR LF terminated
// lines ended by an empty line, then exactly the announced number of body bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace kvor {

// Bounds on what a peer may make the reader hold.
struct FrameLimits {
    std::size_t maxHeaderBytes = 64 * 1024;
    int64_t maxBodyBytes = 64 * 1024 * 1024;
};

// Outcome of reading one frame.
struct Frame {
    enum Status { Message, End };
    Status status = End;
    std::string body;    // Message: the body bytes
    std::string reason;  // End: why reading stopped ("" at a clean end of input)
};

// Reads one frame from `in`. The header is read byte by byte and the body with one read,
// so nothing beyond the frame is consumed. The header name is matched in any case and
// other header lines are ignored; the length is read like atoll (blanks, sign, digits;
// no digits is 0). Reading ends at end of input before a header, at a header without a
// length, at a negative length, at a header or length over `limits`, and at a cut body.
Frame readFrame(std::istream& in, const FrameLimits& limits = {});

// "Content-Length: " + the byte length of `body` + CR LF CR LF + `body`.
std::string frameBody(const std::string& body);

// Writes one framed body with one write and flushes; false when the stream failed.
bool writeFrame(std::ostream& out, const std::string& body);

}  // namespace kvor
