// The handshake's metadata lines into tables (see debug_metadata.h). Fields are read
// with the widths of the agent's own buffers; a line with fewer fields, an index
// outside its table or an absurd count is ignored. The type as the program writes it
// ends a "loc", "gbl" and "fld" line; an agent that does not send it leaves it empty.
#include <cstdio>

#include "dap/debug_metadata.h"

namespace kvor {

namespace {

// `rest` is set only on a match and points into `line`, so it is valid only while that string
// lives unchanged. The words passed in end with a blank, which keeps a longer word with the same
// beginning from matching.
bool startsWith(const std::string& line, const char* word, const char*& rest) {
    const std::size_t n = std::char_traits<char>::length(word);
    if (line.compare(0, n, word) != 0) return false;
    rest = line.c_str() + n;
    return true;
}

// Checked before a count sizes a vector: a negative one cast to size_t would ask for an enormous
// table.
bool countOk(long long count) { return count >= 0 && count <= kMaxMetaCount; }

}  // namespace

// Takes one line at a time; the caller goes on while it returns More. Order matters: a "loc" or
// "trp" line needs its function's "fn" line before it, and a "fld" line its "cls" line, or it is
// dropped. Lines with an unknown first word are skipped.
HandshakeReader::Step HandshakeReader::feed(const std::string& line) {
    const char* rest = nullptr;
    if (startsWith(line, "meta ", rest)) {
        gotMeta_ = true;
    } else if (line == "metaend") {
        // The end is accepted only after a "meta " line and at least one stored function;
        // otherwise the reader fails with a message.
        if (gotMeta_ && !meta_.functions.empty()) return Step::Done;
        error_ = "handshake: meta inválido";
        return Step::Failed;
    } else if (startsWith(line, "fn ", rest)) {
        functionLine(rest);
    } else if (startsWith(line, "loc ", rest)) {
        localLine(rest);
    } else if (startsWith(line, "trp ", rest)) {
        trapLine(rest);
    } else if (startsWith(line, "gbl ", rest)) {
        globalLine(rest);
    } else if (startsWith(line, "cls ", rest)) {
        classLine(rest);
    } else if (startsWith(line, "fld ", rest)) {
        fieldLine(rest);
    }
    return Step::More;
}

void HandshakeReader::functionLine(const char* rest) {
    long long index = 0, locals = 0, traps = 0;
    char name[256], file[512];
    // Each width is one less than its buffer, which leaves room for the terminating null.
    if (std::sscanf(rest, "%lld %255s %511s %lld %lld", &index, name, file, &locals, &traps) != 5) return;
    if (!countOk(locals) || !countOk(traps)) return;
    FunctionMeta fn;
    fn.name = unescapeRuntimeText(name);
    fn.file = unescapeRuntimeText(file);
    // The announced counts create empty slots that later lines fill: 2 locals and 3 traps give two
    // unnamed locals and three zero lines. An empty name or a zero line marks a free slot.
    fn.locals.resize(static_cast<std::size_t>(locals));
    fn.trapLines.resize(static_cast<std::size_t>(traps), 0);
    // The function's place in the table is its order of arrival, and that place is what "loc" and
    // "trp" lines are matched against.
    meta_.functions.push_back(std::move(fn));
}

// Fills the first local of the function that has no name yet. When all are named the first one is
// overwritten, so the table keeps its announced size.
void HandshakeReader::localLine(const char* rest) {
    // The agent writes the offset unsigned: a negative one (the slots of an LLVM debug
    // frame lie above its base) arrives as its 64-bit two's complement.
    long long fn = 0, flags = 0;
    unsigned long long word = 0;
    char name[256], type[512], text[512] = "";
    // Five fields are required and the sixth is optional: without it `text` stays empty. An offset
    // of -16 arrives as 18446744073709551600, and the cast below restores it.
    if (std::sscanf(rest, "%lld %255s %511s %llu %lld %511s", &fn, name, type, &word, &flags, text) < 5) return;
    const auto offset = static_cast<int64_t>(word);
    if (fn < 0 || fn >= static_cast<long long>(meta_.functions.size())) return;
    std::vector<LocalMeta>& locals = meta_.functions[static_cast<std::size_t>(fn)].locals;
    if (locals.empty()) return;
    LocalMeta* slot = &locals.front();
    for (LocalMeta& local : locals) {
        if (local.name.empty()) {
            slot = &local;
            break;
        }
    }
    *slot = LocalMeta{unescapeRuntimeText(name), offset, flags,
                      parseWrittenTipoInfo(unescapeRuntimeText(type), unescapeRuntimeText(text))};
}

// Works like localLine, with 0 as the mark of a free slot. If fewer lines arrive than were
// announced, the remaining zeros stay in the table.
void HandshakeReader::trapLine(const char* rest) {
    long long fn = 0, line = 0;
    if (std::sscanf(rest, "%lld %lld", &fn, &line) != 2) return;
    if (fn < 0 || fn >= static_cast<long long>(meta_.functions.size())) return;
    std::vector<int64_t>& lines = meta_.functions[static_cast<std::size_t>(fn)].trapLines;
    if (lines.empty()) return;
    int64_t* slot = &lines.front();
    for (int64_t& l : lines) {
        if (l == 0) {
            slot = &l;
            break;
        }
    }
    *slot = line;
}

void HandshakeReader::globalLine(const char* rest) {
    // -1 (no thread-local slot) travels as the unsigned 18446744073709551615.
    unsigned long long tls = 0;
    char name[256], type[512], text[512] = "";
    if (std::sscanf(rest, "%255s %511s %llu %511s", name, type, &tls, text) < 3) return;
    GlobalMeta global;
    global.name = unescapeRuntimeText(name);
    global.tlsSlot = static_cast<int64_t>(tls);
    global.type = parseWrittenTipoInfo(unescapeRuntimeText(type), unescapeRuntimeText(text));
    // Derived from the parsed type, so it has to follow the assignment of `global.type`.
    global.isArray = !global.type.dimensions.empty();
    meta_.globals.push_back(std::move(global));
}

void HandshakeReader::classLine(const char* rest) {
    long long index = 0, fields = 0;
    char name[256];
    if (std::sscanf(rest, "%lld %255s %lld", &index, name, &fields) != 3) return;
    if (index < 0 || index > kMaxClassIndex || !countOk(fields)) return;
    meta_.classes.resize(static_cast<std::size_t>(index) + 1);
    ClassMeta& cls = meta_.classes[static_cast<std::size_t>(index)];
    cls.name = unescapeRuntimeText(name);
    // Replaces the fields with unnamed ones for the "fld" lines to fill; a second line for the
    // same class discards the fields read so far.
    cls.fields.assign(static_cast<std::size_t>(fields), FieldMeta{});
    classSeen_ = true;
}

// Takes the first unnamed field of the class. Unlike a local, a field beyond the announced count
// is dropped and overwrites nothing.
void HandshakeReader::fieldLine(const char* rest) {
    long long index = 0, offset = 0;
    char name[256], type[512], text[512] = "";
    if (std::sscanf(rest, "%lld %255s %511s %lld %511s", &index, name, type, &offset, text) < 4) return;
    if (!classSeen_ || index < 0 || index >= static_cast<long long>(meta_.classes.size())) return;
    for (FieldMeta& field : meta_.classes[static_cast<std::size_t>(index)].fields) {
        if (field.name.empty()) {
            field = FieldMeta{unescapeRuntimeText(name), offset,
                              parseWrittenTipoInfo(unescapeRuntimeText(type), unescapeRuntimeText(text))};
            return;
        }
    }
}

}  // namespace kvor
