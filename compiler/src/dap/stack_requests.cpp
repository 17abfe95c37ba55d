// "threads", "stackTrace" and "scopes" of the current stop.
#include <algorithm>
#include <cstdio>

#include "dap/dap_server.h"

namespace kvor {

namespace {

// Answers the client's questions about threads, call stacks and scopes by exchanging text lines
// with the runtime agent and turning them into JSON. The stopped thread's frames are already in
// stopFrames; another thread's are fetched on demand, appended to otherFrames and found again
// through otherThreads. Frame ids number the two vectors as one sequence, which frameById splits
// again. handleScopes packs such an id into a variables reference, and handleVariables unpacks it.
constexpr std::chrono::seconds kThreadListWait{3};

// Thread names escape backslash, LF, CR, blank and tab; any other escape stays as sent.
std::string decodeThreadName(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to pair with and is kept. Elsewhere it consumes
        // the next character: a\sb becomes "a b", while a\qb stays a\qb.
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
        // One deadline covers the whole list, so a slow agent costs three seconds in all, not
        // three per line.
        const Clock::time_point deadline = Clock::now() + kThreadListWait;
        // The list ends at "threadsend"; the count only bounds it.
        for (long long i = 0; i <= count; ++i) {
            const std::string line = nextRuntimeLine(deadline);
            if (line.empty() || line == "threadsend") break;
            long long tid = 0;
            char name[256];
            // The width 255 leaves room for the terminator in name, and %s stops at whitespace, so
            // a blank has to arrive escaped. A line that does not match adds no thread but still
            // uses up a turn of the loop.
            if (std::sscanf(line.c_str(), "thread %lld %255s", &tid, name) != 2) continue;
            JsonValue thread = JsonValue::object();
            thread["id"] = static_cast<int64_t>(tid);
            thread["name"] = decodeThreadName(name);
            threads.push_back(thread);
        }
    } else {
        // Without a reply the client still gets one entry, carrying the id of the current thread.
        JsonValue thread = JsonValue::object();
        thread["id"] = currentThread;
        thread["name"] = "main";
        threads.push_back(thread);
    }
    JsonValue result = JsonValue::object();
    result["threads"] = threads;
    sendResult(id, result);
}

bool DapServer::otherThreadFrames(int64_t thread, ThreadFrames& run) {
    // A thread asked about before is answered from the cache. A failed request leaves no entry, so
    // the agent is asked again next time.
    for (const ThreadFrames& known : otherThreads) {
        if (known.thread != thread) continue;
        run = known;
        return true;
    }
    std::string header;
    if (!runtimeReply("stack " + std::to_string(thread), {"stack ", "fail stack"}, header) ||
        !header.starts_with("stack "))
        return false;
    long long count = 0;
    if (std::sscanf(header.c_str(), "stack %lld", &count) != 1) count = 0;
    const Clock::time_point deadline = Clock::now() + kThreadListWait;
    std::vector<StopFrame> frames;
    // The list ends at "stackend"; the count only bounds it.
    for (long long i = 0; i <= count; ++i) {
        const std::string line = nextRuntimeLine(deadline);
        if (line.empty() || line == "stackend") break;
        long long fn = 0, at = 0;
        char base[32];
        if (std::sscanf(line.c_str(), "frame %lld %lld %31s", &fn, &at, base) == 3) frames.push_back({fn, at, base});
    }
    // Index 0 has to be the innermost frame, since "startFrame" counts from there; the agent sends
    // the frames the other way round.
    std::reverse(frames.begin(), frames.end());
    ThreadFrames known;
    known.thread = thread;
    // The run is kept as a position and a count, not as a pointer, because a later insert may move
    // the storage of otherFrames.
    known.first = otherFrames.size();
    known.count = frames.size();
    otherThreads.push_back(known);
    otherFrames.insert(otherFrames.end(), frames.begin(), frames.end());
    run = known;
    return true;
}

const StopFrame* DapServer::frameById(int64_t frameId) const {
    if (frameId < 0) return nullptr;
    const std::size_t index = static_cast<std::size_t>(frameId);
    if (index < stopFrames.size()) return &stopFrames[index];
    // With 3 stop frames, id 4 is otherFrames[1]. The subtraction cannot wrap, because the line
    // above has already taken the smaller indexes.
    if (index - stopFrames.size() < otherFrames.size()) return &otherFrames[index - stopFrames.size()];
    return nullptr;
}

void DapServer::handleStackTrace(const JsonValue& id, const JsonValue& params) {
    // The stopped thread's frames come with its report; every other thread's are its own,
    // asked of the agent (none for a thread it does not know).
    const int64_t thread = params.isObject() ? params.get("threadId").asInt(0) : 0;
    const StopFrame* shown = stopFrames.data();
    std::size_t count = stopFrames.size();
    std::size_t firstId = 0;
    if (thread != 0 && thread != currentThread && stopped) {
        ThreadFrames run;
        count = otherThreadFrames(thread, run) ? run.count : 0;
        // Taken only after otherThreadFrames has run, as its insert may reallocate otherFrames.
        shown = otherFrames.data() + run.first;
        firstId = stopFrames.size() + run.first;
    }
    // "startFrame" skips that many innermost frames; "levels" (0: all) caps the rest.
    const int64_t start = params.isObject() ? params.get("startFrame").asInt(0) : 0;
    const int64_t levels = params.isObject() ? params.get("levels").asInt(0) : 0;
    const std::size_t first = start > 0 ? std::min(count, static_cast<std::size_t>(start)) : 0;
    std::size_t end = count;
    // Since first never exceeds count, the difference cannot wrap. With 10 frames, startFrame 8
    // and levels 5, first is 8 and end stays 10.
    if (levels > 0 && static_cast<uint64_t>(levels) < count - first) end = first + static_cast<std::size_t>(levels);
    JsonValue frames = JsonValue::array();
    for (std::size_t i = first; i < end; ++i) {
        const StopFrame& frame = shown[i];
        // A frame whose function index lies outside the metadata is still listed, as "?" in the
        // program's own path.
        const bool known = frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size());
        JsonValue source = JsonValue::object();
        source["path"] = known ? meta.functions[static_cast<std::size_t>(frame.function)].file : programPath;
        JsonValue item = JsonValue::object();
        // The id follows the frame's place in the full stack, not in the requested page, so it is
        // the same whichever page shows it.
        item["id"] = static_cast<int64_t>(firstId + i);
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
    // The size of the whole stack, so that a client fetching pages knows when to stop.
    result["totalFrames"] = static_cast<int64_t>(count);
    sendResult(id, result);
}

void DapServer::handleScopes(const JsonValue& id, const JsonValue& params) {
    // The id is not checked here; handleVariables looks the frame up when a scope is opened. Frame
    // 2 yields 3000001 for its locals and 3000002 for the globals.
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
