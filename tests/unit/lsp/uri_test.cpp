// file:// uris and POSIX paths.
#include <gtest/gtest.h>

#include <string>

#include "lsp/uri.h"
#include "platform/fs.h"

namespace {

// Conversions between file uris and paths are checked in each direction and then as a round trip.
// Decoding is lenient and leaves what it cannot decode as it stands, while encoding first makes
// the path absolute and resolves "." and "..".
TEST(UriTest, UriToPathDecodesAndKeepsEverythingElse) {
    struct Case {
        // An empty host and localhost both give the bare path, and hex digits are accepted in
        // either case. A uri of another scheme comes back whole.
        std::string uri, path;
    };
    const Case cases[] = {
        {"file:///home/ana/My%20Docs/prog.kvor", "/home/ana/My Docs/prog.kvor"},
        {"file://localhost/srv/a.kvor", "/srv/a.kvor"},
        {"file:///C%3A/x.kvor", "/C:/x.kvor"},            // no drive-letter step on Linux
        {"file:///a/%e2%82%ac.kvor", "/a/\xE2\x82\xAC.kvor"},
        {"file:///a/100%.kvor", "/a/100%.kvor"},          // "%" without two hex digits stays
        {"file:///a/%4", "/a/%4"},
        {"file:///a/%zz", "/a/%zz"},
        {"file:///a/b+c.kvor", "/a/b+c.kvor"},            // "+" is not a blank
        {"file:///Case/./Dots//x.kvor", "/Case/./Dots//x.kvor"},
        {"untitled:Untitled-1", "untitled:Untitled-1"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::uriToPath(c.uri), c.path) << c.uri;
}

TEST(UriTest, FileUriForPathIsAbsoluteNormalAndEncoded) {
    EXPECT_EQ(kvor::fileUriForPath("/Home/My Docs/./a/../Prog.kvor"), "file:///Home/My%20Docs/Prog.kvor");
    // "%" must be encoded or decoding would misread it, and a bare "#" or "?" would end the path
    // part of the uri.
    EXPECT_EQ(kvor::fileUriForPath("/a/\xE2\x82\xAC%#?.kvor"), "file:///a/%E2%82%AC%25%23%3F.kvor");
    EXPECT_EQ(kvor::fileUriForPath("rel/x.kvor"), "file://" + kvor::currentDirectory() + "/rel/x.kvor");
    // The two directions agree.
    const std::string path = "/tmp/ümlaut dir/f.kvor";
    EXPECT_EQ(kvor::uriToPath(kvor::fileUriForPath(path)), path);
}

}  // namespace
