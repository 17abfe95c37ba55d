// The debug metadata of the program under the adapter, as the runtime's debugger
// agent sends it in its handshake ("ready", "meta", "fn"/"loc"/"trp", "gbl",
// "cls"/"fld", "metaend"), and the reader that turns those lines into tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dap/debug_types.h"

namespace kvor {

struct LocalMeta {
    std::string name;
    int64_t offset = 0;  // the variable lives at frame base - offset
    int64_t flags = 0;   // bit 0 slot holds a pointer to it, bit 1 parameter, bit 2 inline array
    TipoInfo type;
};

struct FunctionMeta {
    std::string name;
    std::string file;  // the source file as the compiler saw it
    std::vector<LocalMeta> locals;
    std::vector<int64_t> trapLines;  // source lines (from 1) of the statements with a trap
};

struct GlobalMeta {
    std::string name;
    int64_t tlsSlot = -1;  // thread-local slot, -1 for an ordinary global
    bool isArray = false;
    TipoInfo type;
};

struct FieldMeta {
    std::string name;
    int64_t offset = 0;
    TipoInfo type;
};

struct ClassMeta {
    std::string name;
    std::vector<FieldMeta> fields;
};

// An enum of the debugged program without payload variants (names and values).
struct EnumMeta {
    struct Member {
        std::string name;
        int64_t value = 0;
    };
    std::string name;
    std::vector<Member> members;
};

struct DebugMetadata {
    std::vector<FunctionMeta> functions;  // position = the agent's function index
    std::vector<GlobalMeta> globals;
    std::vector<ClassMeta> classes;       // position = the agent's class index
};

// Largest local, trap or field count a "fn"/"cls" line may announce, and the largest
// class index: a line beyond them is malformed and ignored, never sized from.
inline constexpr int64_t kMaxMetaCount = 1 << 16;
inline constexpr int64_t kMaxClassIndex = 1023;

// Reads the handshake one line at a time, after the first line "ready".
class HandshakeReader {
public:
    enum class Step { More, Done, Failed };

    // One line of the agent (without LF). Done at a good "metaend"; Failed with
    // error() at a "metaend" without "meta" or without functions.
    Step feed(const std::string& line);

    const std::string& error() const { return error_; }
    DebugMetadata& metadata() { return meta_; }

private:
    void functionLine(const char* rest);
    void localLine(const char* rest);
    void trapLine(const char* rest);
    void globalLine(const char* rest);
    void classLine(const char* rest);
    void fieldLine(const char* rest);

    DebugMetadata meta_;
    bool gotMeta_ = false;
    bool classSeen_ = false;
    std::string error_;
};

}  // namespace kvor
