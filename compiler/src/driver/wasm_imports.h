// What a linked WebAssembly module asks of its host: the functions it imports, and
// those of them that the host kvorc ships (scripts/wasm_host.cjs) does not provide.
#pragma once

#include <string>
#include <vector>

namespace kvor {

struct WasmImports {
    bool ok = false;
    std::string error;                   // when not ok: why the module could not be read
    std::vector<std::string> functions;  // "module.field" for other modules than "env"
};

// Reads the import section of the module file at `path`. Never throws.
WasmImports readWasmFunctionImports(const std::string& path);

// The imported functions that the shipped host does not provide, in import order.
std::vector<std::string> importsMissingFromHost(const WasmImports& imports);

// "" when the host can run the module at `path`; else the message that refuses it
// (the functions missing, or why the module could not be read).
std::string wasmHostRefusal(const std::string& path);

}  // namespace kvor
