// "evaluate" and "setVariable": names resolve in the innermost frame of the current
// stop, read and written through the agent while it listens.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <optional>

#include "dap/dap_server.h"
#include "dap/expression_evaluator.h"

namespace kvor {

namespace {

// How long one agent reply may take before the request gives up on it.
constexpr std::chrono::seconds kReplyWait{3};

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

}  // namespace

// Sends one command and drops lines until one has an accepted form. A form ending in a blank, like
// "rvar ", is a prefix; others must equal the whole line, so "fail read" does not match "fail
// readgbl". Callers list the failure form too, so that a refusal ends the wait at once instead of
// at the deadline. `reply` is set only when the result is true.
bool DapServer::runtimeReply(const std::string& command, const std::vector<std::string>& accepted, std::string& reply) {
    // The agent reads commands only while a thread is paused.
    if (!agentListening || !sendRuntime(command)) return false;
    // One deadline covers the whole wait, so stray lines cannot extend it.
    const Clock::time_point deadline = Clock::now() + kReplyWait;
    for (;;) {
        std::string line = nextRuntimeLine(deadline);
        if (line.empty()) return false;
        if (startsWith(line, "paused ")) {
            // Never a reply: the stop is handled by the loop once this request is done.
            std::lock_guard<std::mutex> lock(queueMutex);
            // Goes back to the front, ahead of lines already queued behind it, so the order of the
            // agent's lines is kept.
            runtimeLines.push_front(std::move(line));
            return false;
        }
        for (const std::string& form : accepted) {
            if (line == form || (!form.empty() && form.back() == ' ' && startsWith(line, form.c_str()))) {
                reply = std::move(line);
                return true;
            }
        }
        // A late "ok" or "fail …" of an earlier command: not this reply.
    }
}

// The command up to its first blank gives the failure form: "read 2 7ffe10 x" waits for "rvar ..."
// or "fail read". `text` gets what follows "rvar " and is left alone on failure.
bool DapServer::readValue(const std::string& command, std::string& text) {
    std::string reply;
    const std::string verb = command.substr(0, command.find(' '));
    if (!runtimeReply(command, {"rvar ", "fail " + verb}, reply) || !startsWith(reply, "rvar ")) return false;
    text = reply.substr(5);
    return true;
}

// `address` is the reply text of a string variable, passed on as the agent gave it. The content
// comes back escaped and is decoded here.
bool DapServer::readString(const std::string& address, std::string& text) {
    std::string reply;
    if (!runtimeReply("readstr " + address, {"rstr ", "fail readstr"}, reply) || !startsWith(reply, "rstr ")) return false;
    text = unescapeRuntimeText(reply.substr(5));
    return true;
}

// Supplies evaluateExpression with the value of a name. The frame's locals come before the
// globals, so a local hides a global of the same name; a null `in` means the innermost frame.
EvalValue DapServer::resolveName(const std::string& name, const StopFrame* in) {
    if (!stopped || stopFrames.empty()) return EvalValue::failure("não há execução parada");
    // Turns a reply word into an evaluator value by its type. It gives false only for a string
    // that is "none" or cannot be read, and the search then goes on to the next match.
    auto convert = [&](const TipoInfo& type, const std::string& text, EvalValue& out) {
        const uint64_t word = parseRuntimeHex(text);
        switch (type.kind) {
            case tipo::String: {
                std::string value;
                if (text == "none" || !readString(text, value)) return false;
                out.kind = EvalValue::String;
                out.text = value;
                return true;
            }
            case tipo::Bool: out.kind = EvalValue::Bool; out.boolean = text != "none" && word != 0; return true;
            case tipo::Float: out.kind = EvalValue::Float; std::memcpy(&out.floating, &word, sizeof word); return true;
            case tipo::UInt: out.kind = EvalValue::UInt; out.integer = static_cast<int64_t>(word); return true;
            default:
                // Kinds without a case keep the raw word as an integer; an enum also gets its
                // member name, "" when no member has that value.
                out.integer = static_cast<int64_t>(word);
                if (type.kind == tipo::Enum) out.enumMember = enumMemberName(type.name, out.integer);
                return true;
        }
    };
    const StopFrame& frame = in != nullptr ? *in : stopFrames.front();
    // An index outside the function table leaves only the globals to search.
    if (frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size())) {
        for (const LocalMeta& local : meta.functions[static_cast<std::size_t>(frame.function)].locals) {
            if (local.name != name) continue;
            std::string text;
            if (!readValue("read " + std::to_string(frame.function) + " " + frame.frameBase + " " + name, text))
                return EvalValue::failure("não foi possível ler '" + name + "'");
            EvalValue value;
            if (convert(local.type, text, value)) return value;
        }
    }
    for (const GlobalMeta& global : meta.globals) {
        if (global.name != name) continue;
        std::string text;
        if (!readValue("readgbl " + name, text)) return EvalValue::failure("não foi possível ler '" + name + "'");
        EvalValue value;
        if (convert(global.type, text, value)) return value;
    }
    return EvalValue::failure("'" + name + "' não é uma variável visível");
}

// Handles an expression that is a single variable name, with blanks around it allowed. nullopt is
// no error: "a + b", a literal or an unknown name goes on to the evaluator, which gives the value
// or the message.
std::optional<JsonValue> DapServer::variableNamed(const std::string& expression, const StopFrame* in) {
    const std::size_t first = expression.find_first_not_of(' ');
    const std::size_t last = expression.find_last_not_of(' ');
    if (!stopped || stopFrames.empty() || first == std::string::npos) return std::nullopt;
    const std::string name = expression.substr(first, last - first + 1);
    const bool identifier = (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                            std::all_of(name.begin(), name.end(), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                            });
    if (!identifier) return std::nullopt;
    const StopFrame& frame = in != nullptr ? *in : stopFrames.front();
    if (frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size())) {
        // The last local of that name, as the agent reads it.
        const std::vector<LocalMeta>& locals = meta.functions[static_cast<std::size_t>(frame.function)].locals;
        for (auto local = locals.rbegin(); local != locals.rend(); ++local) {
            if (local->name != name) continue;
            // The type is copied and `where` built before the agent is asked, so nothing after the
            // read depends on references into the frames or metadata tables.
            const TipoInfo type = local->type;
            const std::string where = std::to_string(frame.function) + " " + frame.frameBase + " " + name;
            std::string text;
            // A failed read still yields a variable, with the word "none"; nullopt would send the
            // name on to the evaluator and a second read.
            if (!readValue("read " + where, text)) text = "none";
            return makeVariable(name, type, text, "base " + where);
        }
    }
    for (const GlobalMeta& global : meta.globals) {
        if (global.name != name) continue;
        const TipoInfo type = global.type;
        std::string text;
        if (!readValue("readgbl " + name, text)) text = "none";
        return makeVariable(name, type, text, "basegbl " + name);
    }
    return std::nullopt;
}

// When two members share a value, the first one wins. buildDebugTarget leaves enums with payload
// variants out of `enums`, so they give "" as an unknown value does.
std::string DapServer::enumMemberName(const std::string& enumName, int64_t value) const {
    for (const EnumMeta& e : enums) {
        if (e.name != enumName) continue;
        for (const EnumMeta::Member& member : e.members)
            if (member.value == value) return member.name;
    }
    return "";
}

// The lone variable is tried first, since only that path can return a reference to expand; a
// computed result has reference 0, which means no children in the protocol. A null `frame` makes
// both paths use the innermost one.
void DapServer::handleEvaluate(const JsonValue& id, const JsonValue& params) {
    // Names are those of the frame `frameId` gives, of any thread's stack shown at this stop.
    const StopFrame* frame = params.isObject() && params.has("frameId") ? frameById(params.get("frameId").asInt(0)) : nullptr;
    // A variable alone is shown as the variables view shows it, expandable alike.
    if (std::optional<JsonValue> shown = variableNamed(params.get("expression").asString(""), frame)) {
        JsonValue body = JsonValue::object();
        body["result"] = shown->get("value");
        body["type"] = shown->get("type");
        body["variablesReference"] = shown->get("variablesReference").asInt(0);
        return sendResult(id, body);
    }
    const EvalResult result = evaluateExpression(params.get("expression").asString(""),
                                                 [this, frame](const std::string& n) { return resolveName(n, frame); });
    if (!result.ok) return sendError(id, DapError::kEvaluationFailed, result.text);
    JsonValue body = JsonValue::object();
    body["result"] = result.text;
    body["variablesReference"] = 0;
    sendResult(id, body);
}

// Finds the target's type and agent commands, encodes the typed value, writes it and reads it back
// for the answer. The reference tells where to look: below 1000000000 it is a scope of a frame,
// from there up the parent of a child value. Nothing is written until name, type and value have
// passed their checks.
void DapServer::handleSetVariable(const JsonValue& id, const JsonValue& params) {
    const int64_t reference = params.get("variablesReference").asInt(0);
    const std::string name = params.get("name").asString("");
    const std::string value = params.get("value").asString("");
    if (name.empty()) return sendError(id, DapError::kEvaluationFailed, "setVariable: nome vazio");
    const TipoInfo* type = nullptr;
    std::string readCommand;
    std::string writePrefix;
    if (stopped && reference >= 1000000 && reference < 1000000000) {
        // The reference packs frame and scope: 3000001 is scope 1, the locals, of frame index 2,
        // and 3000002 is the globals scope under the same frame. The frame part is stored plus
        // one, hence the subtraction.
        const int64_t scope = reference % 1000000;
        const int64_t frameIndex = reference / 1000000 - 1;
        if (const StopFrame* named = frameById(frameIndex)) {
            const StopFrame& frame = *named;
            if (scope == 1 && frame.function >= 0 && frame.function < static_cast<int64_t>(meta.functions.size())) {
                for (const LocalMeta& local : meta.functions[static_cast<std::size_t>(frame.function)].locals) {
                    if (local.name != name) continue;
                    type = &local.type;
                    const std::string where = std::to_string(frame.function) + " " + frame.frameBase + " " + name;
                    readCommand = "read " + where;
                    writePrefix = "write " + where + " ";
                    break;
                }
            } else if (scope == 2) {
                for (const GlobalMeta& global : meta.globals) {
                    if (global.name != name) continue;
                    type = &global.type;
                    readCommand = "readgbl " + name;
                    writePrefix = "writegbl " + name + " ";
                    break;
                }
            }
        }
    }
    // A field, an element or a payload: written at its address.
    TipoInfo childType;
    // This address and `childType` are declared outside the block because `type` points to the
    // latter, and a nonzero address later selects the read through readMemory.
    uint64_t childAddress = 0;
    if (stopped && reference >= 1000000000 && childSlot(reference, name, childAddress, childType)) {
        char where[32];
        std::snprintf(where, sizeof where, "%" PRIx64, childAddress);
        type = &childType;
        readCommand = std::string("mem ") + where + " 1";
        writePrefix = std::string("poke ") + where + " ";
    }
    if (!type) return sendError(id, DapError::kVariableNotFound, "variável '" + name + "' não encontrada");
    // Relies on the kinds from Int to Char being 1 to 5 without a gap. An array such as int[3] has
    // kind Int too, so the dimensions are tested as well.
    if (type->kind < tipo::Int || type->kind > tipo::Char || !type->dimensions.empty())
        return sendError(id, DapError::kNotAScalar, "setVariable suporta apenas escalares (int/uint/float/bool/char)");
    const int64_t kind = type->kind;  // the reads below may not outlive `type`'s table
    bool valid = true;
    const uint64_t word = encodeSetVariableValue(kind, value, valid);
    if (!valid) return sendError(id, DapError::kInvalidValue, "valor inválido para '" + name + "'");
    char hex[32];
    // Plain hexadecimal, the form in which words are read back: -1 goes out as ffffffffffffffff
    // and the float 1.5 as 3ff8000000000000.
    std::snprintf(hex, sizeof hex, "%" PRIx64, word);
    std::string reply;
    const std::string verb = writePrefix.substr(0, writePrefix.find(' '));
    if (!runtimeReply(writePrefix + hex, {"ok", "fail " + verb}, reply) || reply != "ok")
        return sendError(id, DapError::kWriteFailed, "não foi possível gravar '" + name + "'");
    // The answer shows what the variable holds after the write, not the typed text. When only this
    // second read fails, the write has already been done, so the request still succeeds, with
    // "<indisponível>" as the value.
    std::string text;
    std::vector<std::string> words;
    if (childAddress != 0)
        text = readMemory(childAddress, 1, words) && !words.empty() ? words.front() : "none";
    else if (!readValue(readCommand, text))
        text = "none";
    JsonValue body = JsonValue::object();
    body["value"] = formatValue(kind, text);
    body["variablesReference"] = 0;
    sendResult(id, body);
}

}  // namespace kvor
