// "setBreakpoints", "setFunctionBreakpoints", "dataBreakpointInfo",
// "setDataBreakpoints" and "exceptionInfo": the agent's breakpoint and watch tables
// and the adapter's records of them.
//
// Every agent reply is read before the next command. A change is made only while the
// agent listens: a running program is interrupted for it first; one that does not
// reach a statement in time gets the change at its next stop, and the response says
// so instead of claiming it verified.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "dap/breakpoint_rules.h"
#include "dap/global_writers.h"
#include "dap/dap_server.h"

namespace kvor {

namespace {

// The agent's breakpoint table holds this many entries and silently drops more.
constexpr std::size_t kAgentBreakpointLimit = 512;

const char* const kTableFull = "limite de 512 breakpoints do runtime atingido";
const char* const kAppliedLater = "programa em execução: aplicado na próxima parada";
const char* const kPipeClosed = "pipe do runtime fechado";
const char* const kBadLine = "linha inválida: esperava um inteiro de 0 a 2147483647";

JsonValue unverified(const std::string& message) {
    JsonValue item = JsonValue::object();
    item["verified"] = false;
    item["message"] = message;
    return item;
}

JsonValue breakpointList(const JsonValue& items) {
    JsonValue result = JsonValue::object();
    result["breakpoints"] = items;
    return result;
}

// The elements of params.breakpoints; none when it is absent or not an array.
const std::vector<JsonValue>& requestedItems(const JsonValue& params) {
    // The function returns a reference, so the empty answer has to outlive the call: a static
    // vector does, where a local one would leave the caller with a dangling reference.
    static const std::vector<JsonValue> none;
    const JsonValue& list = params.get("breakpoints");
    return list.isArray() ? list.items : none;
}

// The runtime line (from 1) of a requested breakpoint: its client line + 1, an absent
// line being the client's line 0. Anything but an integral number, and a line whose
// runtime line lies outside 1..kMaxBreakpointLine, gives none.
std::optional<int64_t> requestedRuntimeLine(const JsonValue& element) {
    const JsonValue& line = element.get("line");
    if (line.isNull()) return 1;
    if (line.isInt()) {
        if (line.intValue < 0 || line.intValue >= kMaxBreakpointLine) return std::nullopt;
        return line.intValue + 1;
    }
    if (line.isDouble() && line.doubleValue >= 0 && line.doubleValue < static_cast<double>(kMaxBreakpointLine) &&
        std::floor(line.doubleValue) == line.doubleValue)
        return static_cast<int64_t>(line.doubleValue) + 1;
    return std::nullopt;
}

// The answer for a requested breakpoint whose line is unusable: the line as sent, when
// it is an integer, and why it is not verified.
JsonValue badLine(const JsonValue& element) {
    JsonValue item = JsonValue::object();
    if (element.get("line").isInt()) item["line"] = element.get("line");
    item["verified"] = false;
    item["message"] = kBadLine;
    return item;
}

// The path made absolute against the adapter's directory, where the program was built.
std::string absoluteSource(const std::string& path) {
    std::error_code error;
    // The error_code overload keeps a filesystem failure from throwing; the path then comes back
    // as it was given. lexically_normal() works on the text alone: from /work, "./lib.kvor"
    // becomes "/work/lib.kvor", with symbolic links left in place.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// The path with every symbolic link resolved; "" when it cannot be resolved.
std::string resolvedSource(const std::string& path) {
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist, so a missing file is not
    // in itself a failure here.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absoluteSource(path), error);
    return error ? std::string() : resolved.string();
}

// Whether a function's source file, as the tables name it, is the client's `path`. A
// program launched by a relative path has relative files ("./lib.kvor" for a module
// beside it), the client's paths are mostly absolute: both are compared absolute too.
// A program launched through a symbolic link has the link in its files' names, the
// client may name the real file: last, both are compared resolved.
bool sourceMatches(const std::string& file, const std::string& path) {
    // The tests run from cheap to costly: plain text first, then absolute text, and only at the
    // end the lookup that reads the file system. This runs for each function in the metadata, so
    // the order matters.
    if (pathMatches(file, path)) return true;
    // An empty name matches nothing but another empty name, which the test above has already
    // accepted.
    if (file.empty() || path.empty()) return false;
    if (pathMatches(absoluteSource(file), absoluteSource(path))) return true;
    const std::string resolvedFile = resolvedSource(file);
    // resolvedSource returns "" on failure, so without the emptiness test two paths that both fail
    // to resolve would count as the same file.
    return !resolvedFile.empty() && resolvedFile == resolvedSource(path);
}

// Runtime line -> function index for every statement of the functions in `path`; the
// lowest function index wins a line.
std::map<int64_t, int64_t> statementLines(const DebugMetadata& meta, const std::string& path) {
    std::map<int64_t, int64_t> lines;
    for (std::size_t f = 0; f < meta.functions.size(); ++f) {
        if (!sourceMatches(meta.functions[f].file, path)) continue;
        for (int64_t line : meta.functions[f].trapLines) lines.emplace(line, static_cast<int64_t>(f));
    }
    return lines;
}

// The functions a function breakpoint binds, each with a statement: every one that the name
// names (all instances of a generic among them); else the first whose name merely ends with
// it.
std::vector<int64_t> functionsNamed(const DebugMetadata& meta, const std::string& name) {
    std::vector<int64_t> named;
    const std::vector<FunctionMeta>& functions = meta.functions;
    for (std::size_t f = 0; f < functions.size(); ++f) {
        // Functions without a statement are left out, so callers may take trapLines.front() of
        // each returned index without checking.
        if (!functions[f].trapLines.empty() && functionBreakpointNames(functions[f].name, name))
            named.push_back(static_cast<int64_t>(f));
    }
    if (!named.empty()) return named;
    // The fallback needs no dot before the match: "Sum" finds "mapSum", which
    // functionBreakpointNames refuses. The size test comes first because the subtraction is
    // unsigned and would wrap for a name shorter than the wanted one.
    auto found = std::find_if(functions.begin(), functions.end(), [&](const FunctionMeta& fn) {
        return fn.name.size() >= name.size() && fn.name.compare(fn.name.size() - name.size(), name.size(), name) == 0;
    });
    if (found != functions.end() && !found->trapLines.empty()) named.push_back(found - functions.begin());
    return named;
}

}  // namespace

// Two functions count as instances of one generic when they share a source file and their names
// are equal once the type arguments are dropped, as "Box<int>.Get" and "Box<string>.Get" are. An
// index outside the function table matches nothing, not even itself.
bool DapServer::instancesOfOneFunction(int64_t a, int64_t b) const {
    const auto count = static_cast<int64_t>(meta.functions.size());
    if (a < 0 || b < 0 || a >= count || b >= count) return false;
    if (a == b) return true;
    const FunctionMeta& first = meta.functions[static_cast<std::size_t>(a)];
    const FunctionMeta& second = meta.functions[static_cast<std::size_t>(b)];
    return first.file == second.file && withoutTypeArguments(first.name) == withoutTypeArguments(second.name);
}

// Undoes the narrowing made by statementLines, which keeps one function per line. The given
// function always comes first and is not checked for the line, so the caller must pass one that
// has a statement there; the others must have that exact line among their own statements.
std::vector<int64_t> DapServer::instancesAtLine(int64_t function, int64_t line) const {
    std::vector<int64_t> found{function};
    for (std::size_t f = 0; f < meta.functions.size(); ++f) {
        const auto other = static_cast<int64_t>(f);
        const std::vector<int64_t>& lines = meta.functions[f].trapLines;
        if (other != function && instancesOfOneFunction(function, other) &&
            std::find(lines.begin(), lines.end(), line) != lines.end())
            found.push_back(other);
    }
    return found;
}

// Writes the same line into each given function and merges the outcomes. Failed ends the loop at
// once, leaving the instances already written in place; TableFull is remembered while the loop
// goes on, because a later instance may already have an entry and can still be updated.
DapServer::BreakpointWrite DapServer::setInstanceBreakpoints(const std::vector<int64_t>& functions, int64_t line,
                                                              const std::string& message) {
    BreakpointWrite outcome = BreakpointWrite::Done;
    for (int64_t function : functions) {
        const BreakpointWrite write = setRuntimeBreakpoint(function, line, true, message);
        if (write == BreakpointWrite::Failed) return write;
        if (write == BreakpointWrite::TableFull) outcome = write;
    }
    return outcome;
}

// The instances of a generic are separate agent entries but one breakpoint to the user, so they
// share a count. If Box<int>.Get was hit twice and Box<string>.Get then stops on the same line,
// both records hold 3, and a hit condition sees the third hit. `hit` must be an element of
// `breakpoints`, since it is told apart by address.
int64_t DapServer::countBreakpointHit(Breakpoint& hit) {
    ++hit.hits;
    for (Breakpoint& other : breakpoints) {
        if (&other != &hit && other.line == hit.line && instancesOfOneFunction(other.function, hit.function))
            other.hits = hit.hits;
    }
    return hit.hits;
}

// The single place that sends "bpx" and keeps `breakpoints` in step with the agent's table. There
// is at most one record per function and line: enabling an existing pair replaces its message, and
// disabling a pair with no record still sends the command.
DapServer::BreakpointWrite DapServer::setRuntimeBreakpoint(int64_t function, int64_t line, bool enable,
                                                           const std::string& message) {
    auto found = std::find_if(breakpoints.begin(), breakpoints.end(),
                              [&](const Breakpoint& bp) { return bp.function == function && bp.line == line; });
    // Only a new pair uses up an entry, so at 512 records an update or a removal still goes
    // through. The refusal is made here, before anything is sent, because the agent would not
    // report the drop.
    if (enable && found == breakpoints.end() && breakpoints.size() >= kAgentBreakpointLimit)
        return BreakpointWrite::TableFull;
    std::string command = "bpx " + std::to_string(function) + " " + std::to_string(line) + (enable ? " 1" : " 0");
    if (!message.empty()) command += " " + message;
    std::string reply;
    // The records change only after the agent has answered exactly "ok". A refusal and a missing
    // reply both give Failed and leave `breakpoints` untouched.
    if (!runtimeReply(command, {"ok", "fail bpx"}, reply) || reply != "ok") return BreakpointWrite::Failed;
    if (!enable) {
        if (found != breakpoints.end()) breakpoints.erase(found);
    } else if (found != breakpoints.end()) {
        found->logMessage = message;
    } else {
        // A new record starts with no conditions and no hits. applyLineBreakpoints fills the
        // conditions in afterwards; a function breakpoint leaves them empty.
        breakpoints.push_back({function, line, "", "", message, 0});
    }
    return BreakpointWrite::Done;
}

// The common path of the three set requests. While the agent cannot be reached the request is
// stored and answered as pending; otherwise it is applied now and answered with its real outcome.
// `key` tells apart requests that may wait side by side: the source path for line breakpoints, ""
// for the two kinds that have one list per session.
void DapServer::changeBreakpoints(const JsonValue& id, const std::string& method, const std::string& key,
                                  const JsonValue& params) {
    const AgentAccess access = reachAgent();
    if (access == AgentAccess::Running) {
        // The latest request per method and source replaces an earlier one.
        std::erase_if(deferredChanges,
                      [&](const DeferredChange& change) { return change.method == method && change.key == key; });
        deferredChanges.push_back({method, key, params});
        return sendResult(id, deferredResult(method, params));
    }
    // Gone: the writes fail and each request answers as its failure says.
    const ChangeResult change = applyChange(method, params);
    // An errorCode of 0 means success. In that case `result` holds the response body, otherwise it
    // is empty and only the code and text are sent.
    if (change.errorCode != 0) {
        sendError(id, change.errorCode, change.error);
    } else {
        sendResult(id, change.result);
    }
    // Runs only when this request interrupted the program, and only after the response is out. A
    // program that was already stopped stays as it was.
    if (access == AgentAccess::Interrupted) decideStop();
}

// Any name but the first two is taken as data breakpoints. That holds because the three handlers
// that call changeBreakpoints pass fixed names; a fourth kind of request needs its own test here.
DapServer::ChangeResult DapServer::applyChange(const std::string& method, const JsonValue& params) {
    if (method == "setBreakpoints") return applyLineBreakpoints(params);
    if (method == "setFunctionBreakpoints") return applyFunctionBreakpoints(params);
    return applyDataBreakpoints(params);
}

// Replays the stored requests in the order they were queued. Their results are dropped, since
// changeBreakpoints has already answered each of them as pending.
void DapServer::applyDeferredChanges() {
    const std::vector<DeferredChange> changes = std::move(deferredChanges);
    deferredChanges.clear();
    for (const DeferredChange& change : changes) applyChange(change.method, change.params);
}

// Builds the answer for a request that has not reached the agent. It reads only the metadata, and
// gives one item per requested breakpoint in the same order, as clients pair them by position.
JsonValue DapServer::deferredResult(const std::string& method, const JsonValue& params) const {
    JsonValue items = JsonValue::array();
    std::map<int64_t, int64_t> lines;
    if (method == "setBreakpoints") lines = statementLines(meta, params.get("source").get("path").asString(""));
    for (const JsonValue& element : requestedItems(params)) {
        JsonValue item = unverified(kAppliedLater);
        if (method == "setBreakpoints") {
            const std::optional<int64_t> runtimeLine = requestedRuntimeLine(element);
            if (!runtimeLine) {
                items.push_back(badLine(element));
                continue;
            }
            const SnappedLine snapped = snapBreakpointLine(lines, *runtimeLine);
            JsonValue withLine = JsonValue::object();
            withLine["line"] = (snapped.verified ? snapped.runtimeLine : *runtimeLine) - 1;
            withLine["verified"] = false;
            withLine["message"] = kAppliedLater;
            item = withLine;
        }
        items.push_back(item);
    }
    return breakpointList(items);
}

void DapServer::handleSetBreakpoints(const JsonValue& id, const JsonValue& params) {
    if (!launched) return sendError(id, DapError::kBreakpointsBeforeLaunch, "setBreakpoints antes do launch");
    const std::string path = params.get("source").get("path").asString("");
    if (path.empty()) return sendError(id, DapError::kBreakpointSourceWithoutPath, "setBreakpoints: source sem path");
    // The path is the key, so while the program runs a newer list for one file replaces the
    // waiting one and leaves the lists of other files in the queue.
    changeBreakpoints(id, "setBreakpoints", path, params);
}

// Replaces the breakpoints of one source: the entries found there are removed, then each requested
// line is snapped to a statement, checked and written. Since all are removed first, an empty list
// clears the file. A failed write gives up the whole request with an error instead of a partial
// list.
DapServer::ChangeResult DapServer::applyLineBreakpoints(const JsonValue& params) {
    const std::string path = params.get("source").get("path").asString("");
    // The pairs are copied out first because setRuntimeBreakpoint erases from `breakpoints`, which
    // would invalidate the iteration over it.
    std::vector<std::pair<int64_t, int64_t>> earlier;
    for (const Breakpoint& bp : breakpoints) {
        if (bp.function >= 0 && bp.function < static_cast<int64_t>(meta.functions.size()) &&
            sourceMatches(meta.functions[static_cast<std::size_t>(bp.function)].file, path))
            earlier.emplace_back(bp.function, bp.line);
    }
    for (const auto& [function, line] : earlier)
        if (setRuntimeBreakpoint(function, line, false, "") == BreakpointWrite::Failed) {
            return {{}, DapError::kBreakpointPipeClosed, kPipeClosed};
        }
    const std::map<int64_t, int64_t> lines = statementLines(meta, path);
    JsonValue items = JsonValue::array();
    for (const JsonValue& element : requestedItems(params)) {
        const std::optional<int64_t> runtimeLine = requestedRuntimeLine(element);
        if (!runtimeLine) {
            items.push_back(badLine(element));
            continue;
        }
        JsonValue item = JsonValue::object();
        item["line"] = *runtimeLine - 1;
        const SnappedLine snapped = snapBreakpointLine(lines, *runtimeLine);
        // No statement on the line or the three after it: the item keeps the requested line and
        // nothing is sent to the agent.
        if (!snapped.verified) {
            item["verified"] = false;
            items.push_back(item);
            continue;
        }
        item["line"] = snapped.runtimeLine - 1;
        // A hit condition that counts nothing would stop at every hit: refused.
        if (!hitConditionValid(element.get("hitCondition").asString(""))) {
            item["verified"] = false;
            item["message"] = kBadHitCondition;
            items.push_back(item);
            continue;
        }
        const std::string message = sanitizeLogMessage(element.get("logMessage").asString(""));
        // The line of a generic binds in every instance of it.
        const std::vector<int64_t> instances = instancesAtLine(snapped.function, snapped.runtimeLine);
        // One request can take several table entries, one per instance. The message travels with
        // each command, while the conditions stay in the adapter's records.
        const BreakpointWrite write = setInstanceBreakpoints(instances, snapped.runtimeLine, message);
        if (write == BreakpointWrite::Failed) return {{}, DapError::kBreakpointPipeClosed, kPipeClosed};
        for (Breakpoint& bp : breakpoints) {
            if (bp.line != snapped.runtimeLine ||
                std::find(instances.begin(), instances.end(), bp.function) == instances.end())
                continue;
            bp.condition = element.get("condition").asString("");
            bp.hitCondition = element.get("hitCondition").asString("");
            bp.logMessage = message;
            bp.hits = 0;
        }
        // With a full table some instances may still be bound and will stop the program, but the
        // item is verified only when all of them were written.
        item["verified"] = write == BreakpointWrite::Done;
        if (write == BreakpointWrite::TableFull) item["message"] = kTableFull;
        items.push_back(item);
    }
    return {breakpointList(items), 0, ""};
}

void DapServer::handleSetFunctionBreakpoints(const JsonValue& id, const JsonValue& params) {
    if (!launched) return sendError(id, DapError::kBreakpointsBeforeLaunch, "setFunctionBreakpoints antes do launch");
    changeBreakpoints(id, "setFunctionBreakpoints", "", params);
}

// Each request replaces the whole list of function breakpoints. A name may bind several functions,
// and each gets its own agent entry and record, yet the client receives a single item per name.
DapServer::ChangeResult DapServer::applyFunctionBreakpoints(const JsonValue& params) {
    for (const FunctionBreakpoint& fb : functionBreakpoints) {
        if (fb.active && setRuntimeBreakpoint(fb.function, fb.line, false, "") == BreakpointWrite::Failed)
            return {{}, DapError::kBreakpointPipeClosed, kPipeClosed};
    }
    // Reached only after every active entry was taken out of the agent; a failure above returns
    // with the records still in place.
    functionBreakpoints.clear();
    JsonValue items = JsonValue::array();
    for (const JsonValue& element : requestedItems(params)) {
        const std::string name = element.get("name").asString("");
        const std::vector<int64_t> matched = functionsNamed(meta, name);
        if (matched.empty()) {
            items.push_back(unverified("função não encontrada"));
            continue;
        }
        bool tableFull = false;
        for (int64_t index : matched) {
            // The breakpoint goes on the first entry of trapLines, which exists because
            // functionsNamed returns only functions with a statement.
            const int64_t line = meta.functions[static_cast<std::size_t>(index)].trapLines.front();
            const BreakpointWrite write = setRuntimeBreakpoint(index, line, true, "");
            if (write == BreakpointWrite::Failed) return {{}, DapError::kBreakpointPipeClosed, kPipeClosed};
            if (write == BreakpointWrite::TableFull) {
                tableFull = true;
                continue;
            }
            // Instances that did fit are recorded even when another one met a full table, so that
            // the next request can remove them.
            functionBreakpoints.push_back({name, index, line, true});
        }
        if (tableFull) {
            items.push_back(unverified(kTableFull));
            continue;
        }
        JsonValue item = JsonValue::object();
        item["verified"] = true;
        items.push_back(item);
    }
    return {breakpointList(items), 0, ""};
}

// Lists everything that can be watched now, not one requested variable. Each dataId is text that
// applyDataBreakpoints parses back, so the two formats must change together: "loc 3 total" is the
// local `total` of function 3, "gbl total" a global.
void DapServer::handleDataBreakpointInfo(const JsonValue& id) {
    JsonValue list = JsonValue::array();
    auto add = [&](const std::string& dataId, const std::string& name) {
        JsonValue item = JsonValue::object();
        item["dataId"] = dataId;
        item["description"] = "watch de escrita em " + name;
        JsonValue access = JsonValue::array();
        access.push_back("write");
        item["accessTypes"] = access;
        item["canPersist"] = false;
        list.push_back(item);
    };
    // Locals are offered only at a stop and only for the innermost frame; globals are listed in
    // any state. The index is checked because a frame may have no function in the metadata.
    if (stopped && !stopFrames.empty()) {
        const int64_t f = stopFrames.front().function;
        if (f >= 0 && f < static_cast<int64_t>(meta.functions.size())) {
            for (const LocalMeta& local : meta.functions[static_cast<std::size_t>(f)].locals)
                add("loc " + std::to_string(f) + " " + local.name, local.name);
        }
    }
    for (const GlobalMeta& global : meta.globals) add("gbl " + global.name, global.name);
    JsonValue result = JsonValue::object();
    result["dataBreakpoints"] = list;
    sendResult(id, result);
}

void DapServer::handleSetDataBreakpoints(const JsonValue& id, const JsonValue& params) {
    changeBreakpoints(id, "setDataBreakpoints", "", params);
}

// Turns off each active watch, then sets the requested ones from their dataId. Old records stay in
// `dataBreakpoints`, marked inactive with slot -1, so code that reads the list has to look at
// `active`.
DapServer::ChangeResult DapServer::applyDataBreakpoints(const JsonValue& params) {
    for (DataBreakpoint& watch : dataBreakpoints) {
        if (!watch.active) continue;
        // The agent names the command in a refusal, so the expected reply is built from the first
        // word: "wploc 3 16 0" is answered by "ok ..." or "fail wploc".
        const std::string verb = watch.disableCommand.substr(0, watch.disableCommand.find(' '));
        std::string reply;
        runtimeReply(watch.disableCommand, {"ok ", "fail " + verb}, reply);
        watch.active = false;
        watch.slot = -1;
    }
    JsonValue items = JsonValue::array();
    for (const JsonValue& element : requestedItems(params)) {
        const std::string dataId = element.get("dataId").asString("");
        const std::string hitCondition = element.get("hitCondition").asString("");
        std::string command;
        std::string name;
        if (dataId.starts_with("loc ")) {
            const std::string rest = dataId.substr(4);
            const std::size_t blank = rest.find(' ');
            // strtoll saturates where atoll's overflow would be undefined.
            const int64_t f = blank == std::string::npos ? -1 : std::strtoll(rest.c_str(), nullptr, 10);
            // strtoll stops at the blank, so "3 total" gives function 3 and the rest after the
            // blank is the name. The index comes from the client and is checked against the table
            // before use.
            if (blank != std::string::npos && f >= 0 && f < static_cast<int64_t>(meta.functions.size())) {
                const std::string wanted = rest.substr(blank + 1);
                for (const LocalMeta& local : meta.functions[static_cast<std::size_t>(f)].locals) {
                    if (local.name != wanted) continue;
                    // The offset is taken from the metadata, not from the dataId, so only a
                    // declared local can be watched: function 3 and offset 16 give "wploc 3 16 1".
                    command = "wploc " + std::to_string(f) + " " + std::to_string(local.offset) + " 1";
                    name = wanted;
                    break;
                }
            }
        } else if (dataId.starts_with("gbl ")) {
            const std::string wanted = dataId.substr(4);
            for (const GlobalMeta& global : meta.globals) {
                if (global.name != wanted) continue;
                command = "wpg " + wanted + " 1";
                name = wanted;
                break;
            }
        }
        const std::string verb = command.substr(0, command.find(' '));
        std::string reply;
        // An empty command means the dataId named no known variable. It is tested first, so
        // nothing is sent to the agent in that case.
        if (command.empty() || !runtimeReply(command, {"ok ", "fail " + verb}, reply)) {
            items.push_back(unverified("variável não encontrada"));
            continue;
        }
        if (!reply.starts_with("ok")) {
            items.push_back(unverified("runtime: " + reply));
            continue;
        }
        // "ok 2" gives slot 2: the number starts after the three characters of "ok ". It is read
        // now because the "wpw" exchanges below reuse `reply` and overwrite it.
        const int32_t slot = reply.size() > 3 ? std::atoi(reply.c_str() + 3) : 0;
        // Named writers let the agent tell each write by the thread that made it.
        if (dataId.starts_with("gbl "))
            for (const auto& [function, line] : globalWriterStatements(meta, name))
                runtimeReply("wpw " + std::to_string(slot) + " " + std::to_string(function) + " " + std::to_string(line),
                             {"ok", "fail wpw"}, reply);
        // The disabling command is the enabling one with its last two characters, " 1", replaced
        // by " 0". Each watch command must therefore end in " 1".
        dataBreakpoints.push_back(
            {slot, dataId, command.substr(0, command.size() - 2) + " 0", "watch de escrita em " + name, true});
        JsonValue item = JsonValue::object();
        item["verified"] = true;
        // The agent counts no hits of a watch: a hit condition is not claimed as applied.
        if (!hitCondition.empty()) item["message"] = "hitCondition não é aplicada a data breakpoints";
        items.push_back(item);
    }
    return {breakpointList(items), 0, ""};
}

void DapServer::handleExceptionInfo(const JsonValue& id) {
    JsonValue result = JsonValue::object();
    // A negative code means there is no exception to describe, and the request is still answered,
    // with empty texts. Otherwise code 7, say, is shown as "kvor:7".
    if (exceptionCode < 0) {
        result["exceptionId"] = "";
        result["description"] = "";
        return sendResult(id, result);
    }
    const std::string label = "kvor:" + std::to_string(exceptionCode);
    result["exceptionId"] = label;
    result["description"] = exceptionMessage;
    result["breakMode"] = "always";
    JsonValue details = JsonValue::object();
    details["formattedDescription"] = exceptionMessage;
    details["label"] = label;
    result["details"] = details;
    sendResult(id, result);
}

}  // namespace kvor
