// Bounded reading of regular files (see regular_file.h).
#include "foundation/regular_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "foundation/check.h"
#include "foundation/messages.h"

namespace kvor {

// Works on a result that starts as Unreadable, so a bare return at a failed step already reports
// that; text is filled in only once the whole file was read.
RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
    RegularFileRead result;
    std::error_code ec;
    // Tested before the file is opened: opening a pipe without a writer would block. A
    // path that names nothing (or that cannot be looked at) is unreadable, not irregular.
    if (path.empty()) return result;
    const std::filesystem::file_status kind = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(kind)) return result;
    if (!std::filesystem::is_regular_file(kind)) {
        result.status = RegularFileRead::NotRegular;
        return result;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return result;
    // A file of exactly maxBytes passes. Testing here also bounds the reserve below.
    if (size > maxBytes) {
        result.status = RegularFileRead::TooLarge;
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // The size asked for earlier is out of date if the file is still growing, so the limit is
        // checked again after each chunk. The text can pass maxBytes by at most one buffer, 65536
        // bytes.
        if (text.size() > maxBytes) {
            result.status = RegularFileRead::TooLarge;
            return result;
        }
    }
    // The loop ends on an empty read both at the end of the file and on a read error; bad()
    // singles out the error, so that a partial text is not returned as Ok.
    if (in.bad()) return result;
    result.status = RegularFileRead::Ok;
    result.text = std::move(text);
    return result;
}

std::optional<std::string> sourceRefusal(const RegularFileRead& read, const std::string& path) {
    switch (read.status) {
        case RegularFileRead::NotRegular:
            return formatMessage("cli_source_not_regular", {path});
        case RegularFileRead::TooLarge:
            return formatMessage("cli_source_too_large", {path, std::to_string(kMaxServedFileBytes)});
        case RegularFileRead::Ok:
        case RegularFileRead::Unreadable:
            return std::nullopt;
    }
    KVOR_UNREACHABLE("unknown RegularFileRead status");
}

}  // namespace kvor
