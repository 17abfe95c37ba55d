// "variables": the locals and globals of a stop frame, the elements of fixed arrays
// and the fields of class objects, read through the agent and shown by debug type.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <sstream>

#include "dap/dap_server.h"

namespace kvor {

namespace {

// Turns a variables reference into the list of variables under it, reading the target's memory
// through the agent. References from kViewBase up index the views vector, which remembers the
// address and type of something expandable; those from 1000000 up to it name a frame's locals or
// the globals. Each value is described from one machine word according to its type, and an
// expandable one gets a new view, so children are mostly read when the client opens it. childSlot
// goes the other way, from a view and a child's displayed name to its address and type, so both
// directions must build names alike.
constexpr int64_t kViewBase = 1000000000;
// Caps the children shown for a list, map or fixed array, and with them the agent reads one
// request can cause. Fields of an object are not capped.
constexpr int64_t kMaxChildren = 256;

const char* scalarTypeName(int64_t kind) {
    static const char* const names[] = {"int", "uint", "float", "bool", "char"};
    // The table is indexed by distance from tipo::Int, so its order has to match the consecutive
    // kinds from Int to Char.
    return kind >= tipo::Int && kind <= tipo::Char ? names[kind - tipo::Int] : "?";
}

// The type a variable shows: as the program writes it when the metadata says so, else
// the adapter's own description.
std::string shownType(const TipoInfo& type, const std::string& fallback) {
    return type.text.empty() ? fallback : type.text;
}

// The type as a program writes it, rebuilt from the machine form for the element of a
// list or map, which the metadata does not write out.
std::string writtenType(const TipoInfo& type) {
    // The program's own spelling wins at every level of the recursion. Without it, a map from
    // string to a list of int becomes "map<string, list<int>>", and a collection whose element
    // type is missing shows its bare name.
    if (!type.text.empty()) return type.text;
    std::string out;
    if (type.kind == tipo::List) out = type.element ? "list<" + writtenType(*type.element) + ">" : "list";
    else if (type.kind == tipo::Map)
        out = type.key && type.element ? "map<" + writtenType(*type.key) + ", " + writtenType(*type.element) + ">" : "map";
    else if (type.kind == tipo::Option) out = type.element ? "option<" + writtenType(*type.element) + ">" : "option";
    else if (type.kind == tipo::Result)
        out = type.element && type.error ? "result<" + writtenType(*type.element) + ", " + writtenType(*type.error) + ">"
                                         : "result";
    else if (type.kind == tipo::Class || type.kind == tipo::Enum) out = type.name;
    else if (type.kind == tipo::String) out = "string";
    else out = scalarTypeName(type.kind);
    for (int64_t d : type.dimensions) out += "[" + std::to_string(d) + "]";
    return out;
}

// The element type of a fixed array and the bytes between elements: "int[3][2]" is an
// array of two "int[3]".
TipoInfo arrayElement(const TipoInfo& array, uint64_t& stride) {
    TipoInfo element = array;
    // The dimensions are stored outermost first, while the text writes the outermost last. So {2,
    // 3} with "int[3][2]" loses its first number and its last bracket, leaving {3} and "int[3]".
    // The caller must make sure there is a dimension to remove.
    element.dimensions.erase(element.dimensions.begin());
    const std::size_t last = element.text.rfind('[');
    element.text = last == std::string::npos ? std::string() : element.text.substr(0, last);
    // Each innermost element takes 8 bytes; with {3} left, the stride is 24.
    stride = 8;
    for (int64_t d : element.dimensions) stride *= static_cast<uint64_t>(d > 0 ? d : 0);
    return element;
}

std::string joinDimensions(const std::vector<int64_t>& dimensions) {
    std::string out;
    // Yields only the inside of the brackets: {2, 3} gives "2][3", which callers wrap into
    // "array[2][3]".
    for (std::size_t i = 0; i < dimensions.size(); ++i) out += (i ? "][" : "") + std::to_string(dimensions[i]);
    return out;
}

}  // namespace

bool DapServer::readMemory(uint64_t address, int64_t count, std::vector<std::string>& words) {
    char command[64];
    // The count is in 8-byte words, not bytes, and the address is hex without a prefix: three
    // words at 0x7f00 are asked for as "mem 7f00 3".
    std::snprintf(command, sizeof command, "mem %" PRIx64 " %" PRId64, address, count);
    std::string reply;
    if (!runtimeReply(command, {"memok", "memok ", "fail mem"}, reply) || reply.rfind("memok", 0) != 0) return false;
    words.clear();
    std::istringstream rest(reply.substr(5));
    std::string word;
    while (static_cast<int64_t>(words.size()) < count && rest >> word) words.push_back(word);
    // Success does not promise count words, since a shorter reply is accepted too. Callers that
    // index into the result check its size first.
    return true;
}

int64_t DapServer::addView(VariableView view) {
    views.push_back(std::move(view));
    // The reference is the view's position plus the base, so the third view is 1000000002. Views
    // must not be removed singly or reordered while the client holds references.
    return kViewBase + static_cast<int64_t>(views.size() - 1);
}

int64_t DapServer::addTypedView(VariableView::Kind kind, uint64_t address, const TipoInfo& type,
                                const std::string& name) {
    VariableView view;
    view.kind = kind;
    view.address = address;
    view.type = type;
    view.name = name;
    return addView(std::move(view));
}

int64_t DapServer::addClassView(uint64_t address, int64_t classIndex, const std::string& name) {
    VariableView view;
    view.kind = VariableView::Object;
    view.address = address;
    // An object's view carries the class index in place of a type; its fields are later looked up
    // in the metadata through it.
    view.classIndex = classIndex;
    view.name = name;
    return addView(std::move(view));
}

int64_t DapServer::classIndexByName(const std::string& name) const {
    for (std::size_t i = 0; i < meta.classes.size(); ++i)
        if (meta.classes[i].name == name) return static_cast<int64_t>(i);
    return -1;
}

void DapServer::describeEnum(JsonValue& v, const TipoInfo& type, const std::string& text) const {
    const std::string member = enumMemberName(type.name, static_cast<int64_t>(parseRuntimeHex(text)));
    // A number that matches no member of the enum is shown as a plain integer.
    v["value"] = member.empty() ? formatValue(tipo::Int, text) : member;
    v["type"] = shownType(type, type.name);
    v["variablesReference"] = 0;
}

void DapServer::describeCollection(JsonValue& v, const TipoInfo& type, const std::string& text,
                                   const std::string& name) {
    const bool map = type.kind == tipo::Map;
    v["value"] = formatValue(type.kind, text);
    v["type"] = writtenType(type);
    // Children can be decoded only when the element type is known, and for a map the key type as
    // well. listChildren and mapChildren rely on this check and dereference those pointers without
    // testing them.
    const bool typed = type.element != nullptr && type.element->kind != 0 && (!map || type.key != nullptr);
    // A null collection gets a view too; it has no children.
    const VariableView::Kind kind = map ? VariableView::Map : VariableView::List;
    v["variablesReference"] = typed && text != "none" ? addTypedView(kind, parseRuntimeHex(text), type, name) : 0;
}

void DapServer::describeTagged(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name) {
    v["type"] = writtenType(type);
    // tagPayload dereferences the element type, and for a result the error type too, so a type
    // lacking them stops here.
    const bool typed = type.element != nullptr && (type.kind == tipo::Option || type.error != nullptr);
    std::vector<std::string> cell;
    if (text == "none" || !typed) {
        v["value"] = "<indisponível>";
    } else if (parseRuntimeHex(text) == 0) {
        v["value"] = "null";
    } else if (!readMemory(parseRuntimeHex(text), 2, cell) || cell.size() < 2) {
        // The cell is two words, tag and payload. Both must be readable, although only the tag is
        // passed on; the payload is read again by its address.
        v["value"] = "<indisponível>";
    } else if (JsonValue payload = tagPayload(parseRuntimeHex(text), type, cell[0]); payload.isNull()) {
        v["value"] = "None";
    } else {
        // The payload variable is named after its constructor, so an option holding 5 reads
        // "Some(5)". A nested option or result is described in the same way, one level inside the
        // other.
        v["value"] = payload.get("name").asString("") + "(" + payload.get("value").asString("") + ")";
        v["variablesReference"] = addTypedView(VariableView::Tagged, parseRuntimeHex(text), type, name);
    }
}

JsonValue DapServer::tagPayload(uint64_t cell, const TipoInfo& type, const std::string& tagWord) {
    // Tag 1 is Some and Err, 0 None and Ok.
    const bool tagOne = parseRuntimeHex(tagWord) == 1;
    // A null JsonValue is the signal for None, the one case without a payload; callers test
    // isNull.
    if (type.kind == tipo::Option && !tagOne) return JsonValue();
    const char* constructor = type.kind == tipo::Option ? "Some" : tagOne ? "Err" : "Ok";
    // The payload follows the 8-byte tag. Only Err takes the error type; Some and Ok take the
    // element type.
    return makeHeapVariable(constructor, type.kind == tipo::Result && tagOne ? *type.error : *type.element, cell + 8, 8);
}

void DapServer::listChildren(uint64_t address, const TipoInfo& type, JsonValue& children) {
    std::vector<std::string> record;
    if (address == 0 || !readMemory(address, 3, record) || record.size() < 3) return;
    // Word 0 of the record is the length and word 2 the address of the items. A length of 300
    // shows 256 children, and one that turns negative as a signed number shows none.
    const auto length = static_cast<int64_t>(parseRuntimeHex(record[0]));
    const uint64_t items = parseRuntimeHex(record[2]);
    for (int64_t i = 0; i < std::min(length, kMaxChildren) && items != 0; ++i)
        children.push_back(makeHeapVariable(std::to_string(i), *type.element, items + 8 * static_cast<uint64_t>(i), 8));
}

void DapServer::mapChildren(uint64_t address, const TipoInfo& type, JsonValue& children) {
    forEachMapEntry(address, type, [&](const std::string& name, uint64_t value) {
        children.push_back(makeHeapVariable(name, *type.element, value, 8));
        // Returning true keeps the walk going; the limit on entries is applied by forEachMapEntry
        // itself.
        return true;
    });
}

void DapServer::forEachMapEntry(uint64_t address, const TipoInfo& type,
                                const std::function<bool(const std::string&, uint64_t)>& visit) {
    // The record: count, slot count, slots; a slot is {hash, key, value}, free while
    // its hash is 0 or 1.
    constexpr uint64_t kSlotWords = 3;
    constexpr uint64_t kSlotsPerRead = 85;      // 255 words: one agent reply
    constexpr uint64_t kMaxSlotsScanned = 8160;  // a sparse map shows what lies in these
    std::vector<std::string> record;
    if (address == 0 || !readMemory(address, 3, record) || record.size() < 3) return;
    // The count serves as a stopping point as well as a limit: once that many live entries have
    // been visited, the remaining slots are not read.
    const int64_t count = std::min(static_cast<int64_t>(parseRuntimeHex(record[0])), kMaxChildren);
    const uint64_t slots = parseRuntimeHex(record[2]);
    // Bounds the scan even when the entries are thinly spread: 8160 slots are at most 96 reads of
    // 85.
    const uint64_t capacity = std::min(parseRuntimeHex(record[1]), kMaxSlotsScanned);
    int64_t shown = 0;
    for (uint64_t first = 0; slots != 0 && first < capacity && shown < count; first += kSlotsPerRead) {
        // The last read may be shorter. A capacity of 100 is read as 85 slots and then 15, that is
        // 255 and 45 words.
        const uint64_t n = std::min(kSlotsPerRead, capacity - first);
        const uint64_t at = slots + first * kSlotWords * 8;
        std::vector<std::string> words;
        // A failed or short read ends the walk, and entries already visited stand.
        if (!readMemory(at, static_cast<int64_t>(n * kSlotWords), words) || words.size() < n * kSlotWords) return;
        for (uint64_t i = 0; i < n && shown < count; ++i) {
            if (parseRuntimeHex(words[i * kSlotWords]) <= 1) continue;
            const std::string name = keyText(*type.key, words[i * kSlotWords + 1]);
            // The visitor gets the address of the value, not its content. In slot 1 of a batch
            // that is word 5, 40 bytes past the start. A false return ends the whole walk, not
            // just this batch.
            if (!visit(name, at + (i * kSlotWords + 2) * 8)) return;
            ++shown;
        }
    }
}

std::string DapServer::keyText(const TipoInfo& type, const std::string& word) {
    // A string key's word refers to text that needs a further read, and the result is shown as a
    // quoted literal. Other keys are formatted straight from the word. childSlot compares names
    // with this exact text.
    if (type.kind == tipo::String) {
        std::string text;
        return readString(word, text) ? stringLiteral(text) : std::string("<indisponível>");
    }
    return formatValue(type.kind, word);
}

void DapServer::describeObject(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name) {
    const int64_t index = classIndexByName(type.name);
    // Without a known class there are no fields to list, so no view is made and the reference
    // stays at the 0 set by describeWord.
    if (index < 0 || text == "none") {
        v["value"] = "<indisponível>";
        v["type"] = shownType(type, type.name);
        return;
    }
    // A null object gets a view too; it has no children.
    const int64_t reference = addClassView(parseRuntimeHex(text), index, name);
    v["type"] = shownType(type, type.name);
    v["value"] = text;
    v["variablesReference"] = reference;
}

JsonValue DapServer::makeHeapVariable(const std::string& name, const TipoInfo& type, uint64_t address,
                                      int64_t size) {
    JsonValue v = JsonValue::object();
    v["name"] = name;
    if (!type.dimensions.empty()) {
        // An array stored in line: its address is where it starts, nothing is read.
        char hex[32];
        std::snprintf(hex, sizeof hex, "%" PRIx64, address);
        v["type"] = shownType(type, "array[" + joinDimensions(type.dimensions) + "]");
        v["value"] = hex;
        v["variablesReference"] = addTypedView(VariableView::Array, address, type, name);
        // The full outer dimension is reported, even where handleVariables lists only the first
        // 256 elements.
        v["indexedVariables"] = type.dimensions.front();
        return v;
    }
    std::vector<std::string> words;
    // A larger size reads size / 8 words, but only the first one is used to describe the value.
    if (!readMemory(address, size <= 8 ? 1 : size / 8, words)) {
        v["value"] = "<indisponível>";
        v["type"] = shownType(type, "?");
        v["variablesReference"] = 0;
        return v;
    }
    // A reply without words is treated like a value that could not be read, which "none" stands
    // for.
    describeWord(v, type, words.empty() ? "none" : words.front(), name);
    return v;
}

void DapServer::describeWord(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name) {
    // Set first because several branches below leave it alone; 0 tells the client there is nothing
    // to expand.
    v["variablesReference"] = 0;
    if (type.kind == tipo::String) {
        std::string value;
        v["value"] = text != "none" && readString(text, value) ? stringLiteral(value) : std::string("<indisponível>");
        v["type"] = shownType(type, "string");
    } else if (type.kind == tipo::Class) {
        describeObject(v, type, text, name);
    } else if (type.kind == tipo::Enum) {
        describeEnum(v, type, text);
    } else if (type.kind == tipo::List || type.kind == tipo::Map) {
        describeCollection(v, type, text, name);
    } else if (type.kind == tipo::Option || type.kind == tipo::Result) {
        describeTagged(v, type, text, name);
    } else {
        v["value"] = formatValue(type.kind, text);
        v["type"] = shownType(type, scalarTypeName(type.kind));
    }
}

JsonValue DapServer::makeVariable(const std::string& name, const TipoInfo& type, const std::string& text,
                                  const std::string& baseCommand) {
    JsonValue v = JsonValue::object();
    v["name"] = name;
    // Unlike makeHeapVariable, this serves locals and globals, whose word the caller has already
    // read by name. For an array that word is ignored, and the agent is asked for the base address
    // instead.
    if (!type.dimensions.empty()) {
        std::string base;
        const bool got = readValue(baseCommand, base);
        // A missing base becomes address 0, and a view at address 0 lists no children.
        if (base == "none") base = "0";
        v["type"] = shownType(type, "array[" + joinDimensions(type.dimensions) + "]");
        v["value"] = got ? base : std::string("<indisponível>");
        v["variablesReference"] = addTypedView(VariableView::Array, parseRuntimeHex(base), type, name);
        v["indexedVariables"] = type.dimensions.front();
        return v;
    }
    describeWord(v, type, text, name);
    return v;
}

// Finds where a named child of a view lives and what type it has. The outputs are written only
// when the result is true, so a caller must not use them after false.
bool DapServer::childSlot(int64_t reference, const std::string& name, uint64_t& address, TipoInfo& type) {
    const uint64_t index = static_cast<uint64_t>(reference - kViewBase);
    if (reference < kViewBase || index >= views.size()) return false;
    // Copied because tagPayload below may append views, which can move the vector's storage.
    const VariableView view = views[index];
    if (view.address == 0) return false;
    if (view.kind == VariableView::Object) {
        if (view.classIndex < 0 || view.classIndex >= static_cast<int64_t>(meta.classes.size())) return false;
        for (const FieldMeta& field : meta.classes[static_cast<std::size_t>(view.classIndex)].fields) {
            if (field.name != name) continue;
            // A field lies at the object's address plus the offset given in the metadata.
            address = view.address + static_cast<uint64_t>(field.offset);
            type = field.type;
            return true;
        }
        return false;
    }
    if (view.kind == VariableView::Tagged) {
        std::vector<std::string> cell;
        if (!readMemory(view.address, 1, cell) || cell.empty()) return false;
        const JsonValue payload = tagPayload(view.address, view.type, cell[0]);
        // The tag is read afresh, so the name has to match the present constructor: if a cell
        // shown as "Ok" now holds an error, "Ok" is refused.
        if (payload.isNull() || payload.get("name").asString("") != name) return false;
        address = view.address + 8;
        const bool err = view.type.kind == tipo::Result && name == "Err";
        type = err ? *view.type.error : *view.type.element;
        return true;
    }
    // An entry's value, by its key as the variables view names it ("\"k\"", 7, 'c').
    if (view.kind == VariableView::Map) {
        if (!view.type.key || !view.type.element) return false;
        bool found = false;
        forEachMapEntry(view.address, view.type, [&](const std::string& key, uint64_t value) {
            found = key == name;
            if (found) address = value;
            // Returning false on a match stops the walk, so address keeps the first entry whose
            // key text equals the name.
            return !found;
        });
        if (found) type = *view.type.element;
        return found;
    }
    // An element: "i" of a list, "name[i]" of a fixed array.
    std::string digits = name;
    if (view.kind == VariableView::Array) {
        const std::string prefix = view.name + "[";
        if (!name.starts_with(prefix) || !name.ends_with("]")) return false;
        // For a view named "grid", "grid[4]" leaves "4". The prefix ends in "[" and the name in
        // "]", so the name is at least one character longer than the prefix and the length cannot
        // wrap.
        digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    }
    // Nine digits at most keep stoll in range, and allowing digits alone rules out signs and
    // blanks.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto at = static_cast<int64_t>(std::stoll(digits));
    if (view.kind == VariableView::List && view.type.element) {
        std::vector<std::string> record;
        if (!readMemory(view.address, 3, record) || record.size() < 3) return false;
        // The length and items address come from memory as it is now, so an index shown before the
        // list shrank is refused.
        if (at >= static_cast<int64_t>(parseRuntimeHex(record[0])) || parseRuntimeHex(record[2]) == 0) return false;
        address = parseRuntimeHex(record[2]) + 8 * static_cast<uint64_t>(at);
        type = *view.type.element;
        return true;
    }
    if (view.kind == VariableView::Array && !view.type.dimensions.empty() && at < view.type.dimensions.front()) {
        uint64_t stride = 8;
        type = arrayElement(view.type, stride);
        // With dimensions {2, 3}, element 1 starts 24 bytes in and is itself an array of three.
        address = view.address + static_cast<uint64_t>(at) * stride;
        return true;
    }
    return false;
}

void DapServer::handleVariables(const JsonValue& id, const JsonValue& params) {
    const int64_t reference = params.get("variablesReference").asInt(0);
    JsonValue variables = JsonValue::array();
    if (reference >= kViewBase) {
        const uint64_t index = static_cast<uint64_t>(reference - kViewBase);
        // A reference to no existing view gets an empty result object, not an error.
        if (index >= views.size()) return sendResult(id, JsonValue::object());
        const VariableView view = views[index];  // children may append views
        if (view.kind == VariableView::Object) {
            if (view.address != 0 && view.classIndex >= 0 &&
                view.classIndex < static_cast<int64_t>(meta.classes.size())) {
                const std::vector<FieldMeta> fields = meta.classes[static_cast<std::size_t>(view.classIndex)].fields;
                // Each field is read on its own as one word, so one that cannot be read does not
                // hide the others.
                for (const FieldMeta& field : fields)
                    variables.push_back(makeHeapVariable(field.name, field.type,
                                                         view.address + static_cast<uint64_t>(field.offset), 8));
            }
        } else if (view.kind == VariableView::List) {
            listChildren(view.address, view.type, variables);
        } else if (view.kind == VariableView::Map) {
            mapChildren(view.address, view.type, variables);
        } else if (view.kind == VariableView::Tagged) {
            // Read again: the program may have changed the cell since.
            std::vector<std::string> cell;
            if (readMemory(view.address, 1, cell) && !cell.empty()) {
                JsonValue payload = tagPayload(view.address, view.type, cell[0]);
                if (!payload.isNull()) variables.push_back(payload);
            }
        } else {
            // This refers to the local copy of the view, so it stays valid while the loop below
            // adds views for nested arrays.
            const std::vector<int64_t>& dims = view.type.dimensions;
            if (view.address != 0 && !dims.empty() && dims.front() > 0) {
                uint64_t stride = 8;
                const TipoInfo element = arrayElement(view.type, stride);
                const int64_t n = std::min(dims.front(), kMaxChildren);
                for (int64_t i = 0; i < n; ++i)
                    variables.push_back(makeHeapVariable(view.name + "[" + std::to_string(i) + "]", element,
                                                         view.address + static_cast<uint64_t>(i) * stride,
                                                         static_cast<int64_t>(stride)));
            }
        }
    } else if (reference >= 1000000) {
        // Reverses the packing of handleScopes: 3000001 gives frame 2 and scope 1, the locals;
        // scope 2 is the globals.
        const int64_t frameIndex = reference / 1000000 - 1;
        const int64_t scope = reference % 1000000;
        const StopFrame* named = frameById(frameIndex);
        if (named == nullptr) return sendResult(id, JsonValue::object());
        const StopFrame frame = *named;
        // A frame whose function is not in the metadata has no known locals and yields an empty
        // list.
        if (scope == 1 && frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size())) {
            const std::vector<LocalMeta> locals = meta.functions[static_cast<std::size_t>(frame.function)].locals;
            for (const LocalMeta& local : locals) {
                if (isCompilerName(local.name)) continue;
                // Function index, frame base and name pick out one local in one activation, so
                // recursive calls keep their own values. The same text serves both the "read" and
                // the "base" command.
                const std::string where = std::to_string(frame.function) + " " + frame.frameBase + " " + local.name;
                std::string text;
                // A failed read keeps the variable in the list; describeWord then decides how
                // "none" is shown for its type.
                if (!readValue("read " + where, text)) text = "none";
                variables.push_back(makeVariable(local.name, local.type, text, "base " + where));
            }
        } else if (scope == 2) {
            const std::vector<GlobalMeta> globals = meta.globals;
            for (const GlobalMeta& global : globals) {
                std::string text;
                // Globals are addressed by name alone, so the scope yields the same variables
                // whichever frame it was opened from.
                if (!readValue("readgbl " + global.name, text)) text = "none";
                variables.push_back(makeVariable(global.name, global.type, text, "basegbl " + global.name));
            }
        }
    } else {
        // Reached by references below 1000000, including the 0 used when the parameter is absent.
        return sendResult(id, JsonValue::object());
    }
    JsonValue result = JsonValue::object();
    result["variables"] = variables;
    sendResult(id, result);
}

}  // namespace kvor
