// "threads", "stackTrace" and "scopes" of the current stop.
#include <cstdio>

#include "dap/dap_server.h"

namespace kvor {

namespace {

constexpr std::chrono::seconds kThreadListWait{3};

// Thread names escape backslash, LF, CR, blank and tab; any other escape stays as sent.
std::string decodeThreadName(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 's': out += ' '; break;
            case 't': out += '\t'; break;
            default: out += '\\'; out += c;
        }
    }
    return out;
}

}  // namespace

void DapServer::handleThreads(const JsonValue& id) {
    JsonValue threads = JsonValue::array();
    std::string header;
    if (runtimeReply("threads", {"threads "}, header)) {
        long long count = 0;
        if (std::sscanf(header.c_str(), "threads %lld", &count) != 1) count = 0;
        const Clock::time_point deadline = Clock::now() + kThreadListWait;
        // The list ends at "threadsend"; the count only bounds it.
        for (long long i = 0; i <= count; ++i) {
            const std::string line = nextRuntimeLine(deadline);
            if (line.empty() || line == "threadsend") break;
            long long tid = 0;
            char name[256];
            if (std::sscanf(line.c_str(), "thread %lld %255s", &tid, name) != 2) continue;
            JsonValue thread = JsonValue::object();
            thread["id"] = static_cast<int64_t>(tid);
            thread["name"] = decodeThreadName(name);
            threads.push_back(thread);
        }
    } else {
        JsonValue thread = JsonValue::object();
        thread["id"] = currentThread;
        thread["name"] = "main";
        threads.push_back(thread);
    }
    JsonValue result = JsonValue::object();
    result["threads"] = threads;
    sendResult(id, result);
}

void DapServer::handleStackTrace(const JsonValue& id) {
    JsonValue frames = JsonValue::array();
    for (std::size_t i = 0; i < stopFrames.size(); ++i) {
        const StopFrame& frame = stopFrames[i];
        const bool known = frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size());
        JsonValue source = JsonValue::object();
        source["path"] = known ? meta.functions[static_cast<std::size_t>(frame.function)].file : programPath;
        JsonValue item = JsonValue::object();
        item["id"] = static_cast<int64_t>(i);
        item["name"] = known ? meta.functions[static_cast<std::size_t>(frame.function)].name : std::string("?");
        item["source"] = source;
        item["line"] = frame.line - 1;
        item["column"] = 0;
        item["endLine"] = frame.line - 1;
        item["endColumn"] = 0;
        item["canRestart"] = false;
        frames.push_back(item);
    }
    JsonValue result = JsonValue::object();
    result["frames"] = frames;
    result["totalFrames"] = static_cast<int64_t>(stopFrames.size());
    sendResult(id, result);
}

void DapServer::handleScopes(const JsonValue& id, const JsonValue& params) {
    const int64_t frame = params.get("frameId").asInt(0);
    JsonValue scopes = JsonValue::array();
    const char* names[] = {"Locais", "Globais"};
    for (int64_t k = 0; k < 2; ++k) {
        JsonValue scope = JsonValue::object();
        scope["name"] = names[k];
        // Wraps instead of overflowing for absurd frame ids; such a frame has no variables.
        scope["variablesReference"] =
            static_cast<int64_t>(static_cast<uint64_t>(frame) * 1000000u + 1000001u + static_cast<uint64_t>(k));
        scope["expensive"] = false;
        scopes.push_back(scope);
    }
    JsonValue result = JsonValue::object();
    result["scopes"] = scopes;
    sendResult(id, result);
}

}  // namespace kvor
