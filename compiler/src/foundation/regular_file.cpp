// Bounded reading of regular files (see regular_file.h).
#include "foundation/regular_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace kvor {

RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
    RegularFileRead result;
    std::error_code ec;
    // Tested before the file is opened: opening a pipe without a writer would block.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec) || ec) {
        result.status = RegularFileRead::NotRegular;
        return result;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return result;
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
        if (text.size() > maxBytes) {
            result.status = RegularFileRead::TooLarge;
            return result;
        }
    }
    if (in.bad()) return result;
    result.status = RegularFileRead::Ok;
    result.text = std::move(text);
    return result;
}

}  // namespace kvor
