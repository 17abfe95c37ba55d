// "variables": the locals and globals of a stop frame and the elements of fixed
// arrays, read through the agent and shown by debug type.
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
    views.push_back({address, type, name});
    return kViewBase + static_cast<int64_t>(views.size() - 1);
}

JsonValue DapServer::makeVariable(const std::string& name, const TipoInfo& type, const std::string& text,
                                  const std::string& baseCommand) {
    JsonValue v = JsonValue::object();
    v["name"] = name;
    if (!type.dimensions.empty()) {
        std::string base;
        const bool got = readValue(baseCommand, base);
        if (base == "none") base = "0";
        v["type"] = "array[" + joinDimensions(type.dimensions) + "]";
        v["value"] = got ? base : std::string("<indisponível>");
        v["variablesReference"] = addArrayView(parseRuntimeHex(base), type, name);
        v["indexedVariables"] = type.dimensions.front();
        return v;
    }
    if (type.kind == tipo::String) {
        std::string value;
        v["value"] = text != "none" && readString(text, value) ? "\"" + value + "\"" : std::string("<indisponível>");
        v["type"] = "string";
        return v;
    }
    if (type.kind == tipo::Enum) {
        const std::string member = enumMemberName(type.name, static_cast<int64_t>(parseRuntimeHex(text)));
        v["value"] = member.empty() ? formatValue(tipo::Int, text) : member;
        v["type"] = type.name;
        v["variablesReference"] = 0;
        return v;
    }
    // Classes and lists show their raw word; they are not expanded yet.
    v["value"] = formatValue(type.kind, text);
    v["type"] = type.kind == tipo::List ? "list" : type.kind == tipo::Class ? type.name.c_str() : scalarTypeName(type.kind);
    v["variablesReference"] = 0;
    return v;
}

void DapServer::handleVariables(const JsonValue& id, const JsonValue& params) {
    const int64_t reference = params.get("variablesReference").asInt(0);
    JsonValue variables = JsonValue::array();
    if (reference >= kViewBase) {
        const uint64_t index = static_cast<uint64_t>(reference - kViewBase);
        if (index >= views.size()) return sendResult(id, JsonValue::object());
        const ArrayView view = views[index];  // children may append views
        const std::vector<int64_t>& dims = view.type.dimensions;
        if (view.address != 0 && !dims.empty() && dims.front() > 0) {
            TipoInfo element = view.type;
            element.dimensions.erase(element.dimensions.begin());
            uint64_t stride = 8;
            for (int64_t d : element.dimensions) stride *= static_cast<uint64_t>(d > 0 ? d : 0);
            const int64_t n = std::min(dims.front(), kMaxChildren);
            for (int64_t i = 0; i < n; ++i) {
                const std::string childName = view.name + "[" + std::to_string(i) + "]";
                const uint64_t address = view.address + static_cast<uint64_t>(i) * stride;
                if (!element.dimensions.empty()) {
                    JsonValue child = JsonValue::object();
                    child["name"] = childName;
                    child["type"] = "array[" + joinDimensions(element.dimensions) + "]";
                    char hex[32];
                    std::snprintf(hex, sizeof hex, "%" PRIx64, address);
                    child["value"] = hex;
                    child["variablesReference"] = addArrayView(address, element, childName);
                    child["indexedVariables"] = element.dimensions.front();
                    variables.push_back(child);
                    continue;
                }
                std::vector<std::string> words;
                const bool got = readMemory(address, 1, words);
                const std::string text = got && !words.empty() ? words.front() : "none";
                JsonValue child = makeVariable(childName, element, got ? text : "none", "");
                if (!got) child["type"] = "?";
                variables.push_back(child);
            }
        }
    } else if (reference >= 1000000) {
        const int64_t frameIndex = reference / 1000000 - 1;
        const int64_t scope = reference % 1000000;
        if (frameIndex >= static_cast<int64_t>(stopFrames.size())) return sendResult(id, JsonValue::object());
        const StopFrame frame = stopFrames[static_cast<std::size_t>(frameIndex)];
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
