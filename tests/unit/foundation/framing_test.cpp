// The frame reader: header forms, the ends of the read loop and the bounds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/framing.h"

namespace {

using kvor::Frame;

struct Outcome {
    Frame::Status status;
    std::string body;
    std::string reason;
};

// Gives every input its own stream, so nothing left unread by one case reaches the next. Without
// limits the defaults apply.
Outcome readOne(const std::string& bytes, const kvor::FrameLimits& limits = {}) {
    std::istringstream in(bytes);
    Frame frame = kvor::readFrame(in, limits);
    return {frame.status, frame.body, frame.reason};
}

TEST(FramingTest, ReadsHeaderFormsAndEnds) {
    struct Case {
        std::string bytes;
        Frame::Status status;
        std::string body;
        std::string reasonPart;
    };
    // Message carries a body, possibly empty; End stops the read loop, and its reason tells a
    // broken frame from a clean end of input. The length is read as leading digits, so "2abc" is 2
    // and "x" is 0. Numbers too large for an integer keep their sign: one is reported as too
    // large, the other as negative.
    const Case cases[] = {
        {"Content-Length: 2\r\n\r\n{}", Frame::Message, "{}", ""},
        {"content-LENGTH:2\r\n\r\n{}", Frame::Message, "{}", ""},
        {"Content-Length:    2\r\n\r\n{}", Frame::Message, "{}", ""},
        {"Content-Type: application/vscode-jsonrpc\r\nContent-Length: 2\r\n\r\n{}", Frame::Message, "{}", ""},
        {"Content-Length: 2\r\nContent-Type: x\r\n\r\n{}", Frame::Message, "{}", ""},
        {"Content-Length: 2abc\r\n\r\n{}", Frame::Message, "{}", ""},
        {"Content-Length: 0\r\n\r\n", Frame::Message, "", ""},
        {"Content-Length: x\r\n\r\n", Frame::Message, "", ""},  // no digits reads as 0
        {"", Frame::End, "", ""},                               // clean end of input
        {"Content-Type: x\r\n\r\n{}", Frame::End, "", "sem Content-Length"},
        {"Content-Length: 2", Frame::End, "", "sem Content-Length"},  // no complete line
        {"Content-Length: -1\r\n\r\n", Frame::End, "", "negativo"},
        {"Content-Length: 5\r\n\r\n{}", Frame::End, "", "incompleto"},
        {"Content-Length: 99999999999999999999999\r\n\r\n", Frame::End, "", "maior que"},
        {"Content-Length: -99999999999999999999999\r\n\r\n", Frame::End, "", "negativo"},
    };
    for (const Case& c : cases) {
        const Outcome o = readOne(c.bytes);
        EXPECT_EQ(o.status, c.status) << c.bytes;
        EXPECT_EQ(o.body, c.body) << c.bytes;
        // An empty reasonPart is found at position 0 of every string, so the reason is checked by
        // the rows that give a text.
        EXPECT_NE(o.reason.find(c.reasonPart), std::string::npos) << c.bytes << " -> " << o.reason;
    }
}

TEST(FramingTest, BoundsHeaderAndBody) {
    kvor::FrameLimits limits;
    // Both limits are inclusive: a body of 10 passes and 11 is refused, with a header of 22 bytes
    // well inside 64. The 65 bytes without a line end show that the header bound also stops input
    // that never completes a line.
    limits.maxHeaderBytes = 64;
    limits.maxBodyBytes = 10;
    EXPECT_EQ(readOne("Content-Length: 10\r\n\r\n0123456789", limits).status, Frame::Message);
    EXPECT_NE(readOne("Content-Length: 11\r\n\r\n01234567890", limits).reason.find("maior que 10"), std::string::npos);
    EXPECT_NE(readOne(std::string(65, 'x'), limits).reason.find("cabeçalho maior que 64"), std::string::npos);
}

TEST(FramingTest, ReadsNothingBeyondTheFrame) {
    // The second header follows the first body directly, so reading even one byte too many would
    // spoil the second frame.
    std::istringstream in("Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2");
    EXPECT_EQ(kvor::readFrame(in).body, "1");
    EXPECT_EQ(kvor::readFrame(in).body, "2");
    EXPECT_EQ(kvor::readFrame(in).status, Frame::End);
    EXPECT_EQ(kvor::frameBody("{}"), "Content-Length: 2\r\n\r\n{}");
}

}  // namespace
