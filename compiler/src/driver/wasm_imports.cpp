// The import section of a WebAssembly module (see wasm_imports.h).
#include "driver/wasm_imports.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "foundation/files.h"
#include "foundation/messages.h"

namespace kvor {

namespace {

// A cursor over the module's bytes; every read past the end marks it broken.
struct Reader {
    // A view into memory owned by the caller: readWasmFunctionImports keeps `data` alive while the
    // module reader, the section readers and the names taken from them point into it.
    std::string_view bytes;
    size_t pos = 0;
    // Nothing resets this flag, so a caller may make several reads in a row and test it once
    // afterwards.
    bool broken = false;

    uint8_t byte() {
        if (pos >= bytes.size()) {
            broken = true;
            return 0;
        }
        return static_cast<uint8_t>(bytes[pos++]);
    }
    // An unsigned LEB128 number of at most 64 bits.
    uint64_t leb() {
        uint64_t value = 0;
        // Each byte gives seven bits, lowest group first: 0x80 0x02 is 0 + (2 << 7) = 256. Shifts
        // run from 0 to 63, so a tenth byte that still has its high bit set ends the loop and
        // marks the reader broken.
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0 || broken) return value;
        }
        broken = true;
        return 0;
    }
    std::string_view take(uint64_t n) {
        // `n` comes from the file and may be near 2^64, so it is compared with the bytes left;
        // `pos + n` could wrap. `pos` never passes the size, so the subtraction cannot.
        if (broken || n > bytes.size() - pos) {
            broken = true;
            return {};
        }
        std::string_view s = bytes.substr(pos, n);
        pos += n;
        return s;
    }
    std::string_view name() { return take(leb()); }
    void limits() {
        const uint8_t flags = byte();
        leb();
        // Bit 0 of the flags says that a maximum follows the minimum.
        if (flags & 1) leb();
    }
};

constexpr uint8_t kImportSection = 2;
enum ImportKind : uint8_t { Function = 0, Table = 1, Memory = 2, Global = 3, Tag = 4 };

const std::vector<std::string_view>& hostFunctions() {
    // Built on the first call, one stringized name for each entry of the .def file. The views
    // point at string literals, so they stay valid for the whole run.
    static const std::vector<std::string_view> names = {
#define KVOR_WASM_HOST_FUNCTION(name) #name,
#include "driver/wasm_host_functions.def"
#undef KVOR_WASM_HOST_FUNCTION
    };
    return names;
}

}  // namespace

WasmImports readWasmFunctionImports(const std::string& path) {
    WasmImports result;
    std::string data;
    try {
        data = readSourceFile(path);
    } catch (const std::exception&) {
        result.error = "cannot read '" + path + "'";
        return result;
    }
    Reader in{data};
    // The explicit length is needed because the magic starts with a NUL byte, where a plain C
    // string would end. The second four bytes are the version; only their presence is checked.
    if (in.take(4) != std::string_view("\0asm", 4) || in.take(4).size() != 4) {
        result.error = "'" + path + "' is not a WebAssembly module";
        return result;
    }
    while (!in.broken && in.pos < in.bytes.size()) {
        const uint8_t id = in.byte();
        // Taking the whole section moves `in` to the next one, so other sections are skipped
        // unread and the import entries cannot read past their own section.
        Reader section{in.take(in.leb())};
        if (id != kImportSection) continue;
        // Testing `broken` stops a huge count over a short section at the first failed read.
        for (uint64_t count = section.leb(); count > 0 && !section.broken; --count) {
            const std::string_view module = section.name();
            const std::string_view field = section.name();
            switch (section.byte()) {
                case Function:
                    // The type index is unused but must be read to reach the next import. The
                    // payloads of the other kinds are stepped over for the same reason.
                    section.leb();
                    result.functions.push_back(module == "env" ? std::string(field)
                                                               : std::string(module) + "." + std::string(field));
                    break;
                case Table: section.byte(); section.limits(); break;
                case Memory: section.limits(); break;
                case Global: section.byte(); section.byte(); break;
                case Tag: section.byte(); section.leb(); break;
                // The payload length of an unknown kind is unknown, so the next entry cannot be
                // found.
                default: section.broken = true; break;
            }
        }
        in.broken = in.broken || section.broken;
    }
    if (in.broken) {
        result.error = "'" + path + "' is not a well-formed WebAssembly module";
        return result;
    }
    result.ok = true;
    return result;
}

std::vector<std::string> importsMissingFromHost(const WasmImports& imports) {
    std::vector<std::string> missing;
    const auto& provided = hostFunctions();
    for (const std::string& name : imports.functions) {
        // The second search keeps a function imported twice from being listed twice.
        if (std::find(provided.begin(), provided.end(), name) == provided.end() &&
            std::find(missing.begin(), missing.end(), name) == missing.end()) {
            missing.push_back(name);
        }
    }
    return missing;
}

std::string wasmHostRefusal(const std::string& path) {
    const WasmImports imports = readWasmFunctionImports(path);
    // This test must come first: importsMissingFromHost does not look at `ok`, and a failed read
    // with no functions would seem to need nothing.
    if (!imports.ok) return imports.error;
    const std::vector<std::string> missing = importsMissingFromHost(imports);
    if (missing.empty()) return "";
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    return formatMessage("cli_wasm_host_missing", {names});
}

}  // namespace kvor
