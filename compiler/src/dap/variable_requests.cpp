// "variables": the locals and globals of a stop frame, the elements of fixed arrays
// and the fields of class objects, read through the agent and shown by debug type.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "dap/dap_server.h"

namespace kvor {

namespace {

constexpr int64_t kViewBase = 1000000000;
constexpr int64_t kMaxChildren = 256;

const char* scalarTypeName(int64_t kind) {
    static const char* const names[] = {"int", "uint", "float", "bool", "char"};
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
    if (!type.text.empty()) return type.text;
    std::string out;
    if (type.kind == tipo::List) out = type.element ? "list<" + writtenType(*type.element) + ">" : "list";
    else if (type.kind == tipo::Map)
        out = type.key && type.element ? "map<" + writtenType(*type.key) + ", " + writtenType(*type.element) + ">" : "map";
    else if (type.kind == tipo::Class || type.kind == tipo::Enum) out = type.name;
    else if (type.kind == tipo::String) out = "string";
    else out = scalarTypeName(type.kind);
    for (int64_t d : type.dimensions) out += "[" + std::to_string(d) + "]";
    return out;
}

std::string joinDimensions(const std::vector<int64_t>& dimensions) {
    std::string out;
    for (std::size_t i = 0; i < dimensions.size(); ++i) out += (i ? "][" : "") + std::to_string(dimensions[i]);
    return out;
}

}  // namespace

bool DapServer::readMemory(uint64_t address, int64_t count, std::vector<std::string>& words) {
    char command[64];
    std::snprintf(command, sizeof command, "mem %" PRIx64 " %" PRId64, address, count);
    std::string reply;
    if (!runtimeReply(command, {"memok", "memok ", "fail mem"}, reply) || reply.rfind("memok", 0) != 0) return false;
    words.clear();
    std::istringstream rest(reply.substr(5));
    std::string word;
    while (static_cast<int64_t>(words.size()) < count && rest >> word) words.push_back(word);
    return true;
}

int64_t DapServer::addArrayView(uint64_t address, const TipoInfo& type, const std::string& name) {
    VariableView view;
    view.kind = VariableView::Array;
    view.address = address;
    view.type = type;
    view.name = name;
    views.push_back(std::move(view));
    return kViewBase + static_cast<int64_t>(views.size() - 1);
}

int64_t DapServer::addClassView(uint64_t address, int64_t classIndex, const std::string& name) {
    VariableView view;
    view.kind = VariableView::Object;
    view.address = address;
    view.classIndex = classIndex;
    view.name = name;
    views.push_back(std::move(view));
    return kViewBase + static_cast<int64_t>(views.size() - 1);
}

int64_t DapServer::addCollectionView(uint64_t address, const TipoInfo& type, const std::string& name) {
    VariableView view;
    view.kind = type.kind == tipo::Map ? VariableView::Map : VariableView::List;
    view.address = address;
    view.type = type;
    view.name = name;
    views.push_back(std::move(view));
    return kViewBase + static_cast<int64_t>(views.size() - 1);
}

int64_t DapServer::classIndexByName(const std::string& name) const {
    for (std::size_t i = 0; i < meta.classes.size(); ++i)
        if (meta.classes[i].name == name) return static_cast<int64_t>(i);
    return -1;
}

void DapServer::describeEnum(JsonValue& v, const TipoInfo& type, const std::string& text) const {
    const std::string member = enumMemberName(type.name, static_cast<int64_t>(parseRuntimeHex(text)));
    v["value"] = member.empty() ? formatValue(tipo::Int, text) : member;
    v["type"] = shownType(type, type.name);
    v["variablesReference"] = 0;
}

void DapServer::describeCollection(JsonValue& v, const TipoInfo& type, const std::string& text,
                                   const std::string& name) {
    const bool map = type.kind == tipo::Map;
    v["value"] = formatValue(type.kind, text);
    v["type"] = writtenType(type);
    const bool typed = type.element != nullptr && type.element->kind != 0 && (!map || type.key != nullptr);
    // A null collection gets a view too; it has no children.
    v["variablesReference"] = typed && text != "none" ? addCollectionView(parseRuntimeHex(text), type, name) : 0;
}

void DapServer::listChildren(uint64_t address, const TipoInfo& type, JsonValue& children) {
    std::vector<std::string> record;
    if (address == 0 || !readMemory(address, 3, record) || record.size() < 3) return;
    const auto length = static_cast<int64_t>(parseRuntimeHex(record[0]));
    const uint64_t items = parseRuntimeHex(record[2]);
    for (int64_t i = 0; i < std::min(length, kMaxChildren) && items != 0; ++i)
        children.push_back(makeHeapVariable(std::to_string(i), *type.element, items + 8 * static_cast<uint64_t>(i), 8));
}

void DapServer::mapChildren(uint64_t address, const TipoInfo& type, JsonValue& children) {
    // The record: count, slot count, slots; a slot is {hash, key, value}, free while
    // its hash is 0 or 1.
    constexpr uint64_t kSlotWords = 3;
    constexpr uint64_t kSlotsPerRead = 85;      // 255 words: one agent reply
    constexpr uint64_t kMaxSlotsScanned = 8160;  // a sparse map shows what lies in these
    std::vector<std::string> record;
    if (address == 0 || !readMemory(address, 3, record) || record.size() < 3) return;
    const int64_t count = std::min(static_cast<int64_t>(parseRuntimeHex(record[0])), kMaxChildren);
    const uint64_t slots = parseRuntimeHex(record[2]);
    const uint64_t capacity = std::min(parseRuntimeHex(record[1]), kMaxSlotsScanned);
    int64_t shown = 0;
    for (uint64_t first = 0; slots != 0 && first < capacity && shown < count; first += kSlotsPerRead) {
        const uint64_t n = std::min(kSlotsPerRead, capacity - first);
        const uint64_t at = slots + first * kSlotWords * 8;
        std::vector<std::string> words;
        if (!readMemory(at, static_cast<int64_t>(n * kSlotWords), words) || words.size() < n * kSlotWords) return;
        for (uint64_t i = 0; i < n && shown < count; ++i) {
            if (parseRuntimeHex(words[i * kSlotWords]) <= 1) continue;
            const std::string name = keyText(*type.key, words[i * kSlotWords + 1]);
            children.push_back(makeHeapVariable(name, *type.element, at + (i * kSlotWords + 2) * 8, 8));
            ++shown;
        }
    }
}

std::string DapServer::keyText(const TipoInfo& type, const std::string& word) {
    if (type.kind == tipo::String) {
        std::string text;
        return readString(word, text) ? "\"" + text + "\"" : std::string("<indisponível>");
    }
    if (type.kind == tipo::Enum) {
        const std::string member = enumMemberName(type.name, static_cast<int64_t>(parseRuntimeHex(word)));
        if (!member.empty()) return member;
        return formatValue(tipo::Int, word);
    }
    return formatValue(type.kind, word);
}

void DapServer::describeObject(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name) {
    const int64_t index = classIndexByName(type.name);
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
        v["variablesReference"] = addArrayView(address, type, name);
        v["indexedVariables"] = type.dimensions.front();
        return v;
    }
    std::vector<std::string> words;
    if (!readMemory(address, size <= 8 ? 1 : size / 8, words)) {
        v["value"] = "<indisponível>";
        v["type"] = shownType(type, "?");
        v["variablesReference"] = 0;
        return v;
    }
    const std::string text = words.empty() ? "none" : words.front();
    if (type.kind == tipo::String) {
        std::string value;
        v["value"] = text != "none" && readString(text, value) ? "\"" + value + "\"" : std::string("<indisponível>");
        v["type"] = shownType(type, "string");
        v["variablesReference"] = 0;
        return v;
    }
    if (type.kind == tipo::Class) {
        describeObject(v, type, text, name);
        if (!v.has("variablesReference")) v["variablesReference"] = 0;
        return v;
    }
    if (type.kind == tipo::Enum) {
        describeEnum(v, type, text);
        return v;
    }
    if (type.kind == tipo::List || type.kind == tipo::Map) {
        describeCollection(v, type, text, name);
        return v;
    }
    v["value"] = formatValue(type.kind, text);
    v["variablesReference"] = 0;
    v["type"] = shownType(type, scalarTypeName(type.kind));
    return v;
}

JsonValue DapServer::makeVariable(const std::string& name, const TipoInfo& type, const std::string& text,
                                  const std::string& baseCommand) {
    JsonValue v = JsonValue::object();
    v["name"] = name;
    if (!type.dimensions.empty()) {
        std::string base;
        const bool got = readValue(baseCommand, base);
        if (base == "none") base = "0";
        v["type"] = shownType(type, "array[" + joinDimensions(type.dimensions) + "]");
        v["value"] = got ? base : std::string("<indisponível>");
        v["variablesReference"] = addArrayView(parseRuntimeHex(base), type, name);
        v["indexedVariables"] = type.dimensions.front();
        return v;
    }
    if (type.kind == tipo::String) {
        std::string value;
        v["value"] = text != "none" && readString(text, value) ? "\"" + value + "\"" : std::string("<indisponível>");
        v["type"] = shownType(type, "string");
        return v;
    }
    if (type.kind == tipo::Enum) {
        describeEnum(v, type, text);
        return v;
    }
    if (type.kind == tipo::Class) {
        describeObject(v, type, text, name);
        return v;
    }
    if (type.kind == tipo::List || type.kind == tipo::Map) {
        describeCollection(v, type, text, name);
        return v;
    }
    v["value"] = formatValue(type.kind, text);
    v["type"] = shownType(type, scalarTypeName(type.kind));
    v["variablesReference"] = 0;
    return v;
}

void DapServer::handleVariables(const JsonValue& id, const JsonValue& params) {
    const int64_t reference = params.get("variablesReference").asInt(0);
    JsonValue variables = JsonValue::array();
    if (reference >= kViewBase) {
        const uint64_t index = static_cast<uint64_t>(reference - kViewBase);
        if (index >= views.size()) return sendResult(id, JsonValue::object());
        const VariableView view = views[index];  // children may append views
        if (view.kind == VariableView::Object) {
            if (view.address != 0 && view.classIndex >= 0 &&
                view.classIndex < static_cast<int64_t>(meta.classes.size())) {
                const std::vector<FieldMeta> fields = meta.classes[static_cast<std::size_t>(view.classIndex)].fields;
                for (const FieldMeta& field : fields)
                    variables.push_back(makeHeapVariable(field.name, field.type,
                                                         view.address + static_cast<uint64_t>(field.offset), 8));
            }
        } else if (view.kind == VariableView::List) {
            listChildren(view.address, view.type, variables);
        } else if (view.kind == VariableView::Map) {
            mapChildren(view.address, view.type, variables);
        } else {
            const std::vector<int64_t>& dims = view.type.dimensions;
            if (view.address != 0 && !dims.empty() && dims.front() > 0) {
                TipoInfo element = view.type;
                element.dimensions.erase(element.dimensions.begin());
                // "int[3][2]" is an array of two "int[3]".
                const std::size_t last = element.text.rfind('[');
                element.text = last == std::string::npos ? std::string() : element.text.substr(0, last);
                uint64_t stride = 8;
                for (int64_t d : element.dimensions) stride *= static_cast<uint64_t>(d > 0 ? d : 0);
                const int64_t n = std::min(dims.front(), kMaxChildren);
                for (int64_t i = 0; i < n; ++i)
                    variables.push_back(makeHeapVariable(view.name + "[" + std::to_string(i) + "]", element,
                                                         view.address + static_cast<uint64_t>(i) * stride,
                                                         static_cast<int64_t>(stride)));
            }
        }
    } else if (reference >= 1000000) {
        const int64_t frameIndex = reference / 1000000 - 1;
        const int64_t scope = reference % 1000000;
        const StopFrame* named = frameById(frameIndex);
        if (named == nullptr) return sendResult(id, JsonValue::object());
        const StopFrame frame = *named;
        if (scope == 1 && frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size())) {
            const std::vector<LocalMeta> locals = meta.functions[static_cast<std::size_t>(frame.function)].locals;
            for (const LocalMeta& local : locals) {
                const std::string where = std::to_string(frame.function) + " " + frame.frameBase + " " + local.name;
                std::string text;
                if (!readValue("read " + where, text)) text = "none";
                variables.push_back(makeVariable(local.name, local.type, text, "base " + where));
            }
        } else if (scope == 2) {
            const std::vector<GlobalMeta> globals = meta.globals;
            for (const GlobalMeta& global : globals) {
                std::string text;
                if (!readValue("readgbl " + global.name, text)) text = "none";
                variables.push_back(makeVariable(global.name, global.type, text, "basegbl " + global.name));
            }
        }
    } else {
        return sendResult(id, JsonValue::object());
    }
    JsonValue result = JsonValue::object();
    result["variables"] = variables;
    sendResult(id, result);
}

}  // namespace kvor
