// Parameter checks of the language server's requests (see request_params.h).
#include "lsp/request_params.h"

#include <cmath>
#include <cstdint>

namespace kvor {

namespace {

// Decides from a request's method which parts of its JSON parameters must be well formed, and
// returns the first problem as a text that starts with the path of the offending member.
// invalidRequestParams looks the method up in kShapes, checks the document uri that the listed
// methods share, then hands each position, or each end of a range, to invalidPosition, which tests
// both numbers with isWireNumber. No state is kept between calls, and std::nullopt means that no
// problem was found.
constexpr int64_t kMaxWireNumber = 2147483647;  // the protocol's uinteger

// What a request reads besides its document.
enum class Place { None, Position, OptionalRange };

struct Shape {
    std::string_view method;
    Place place;
};

constexpr Shape kShapes[] = {
    {"textDocument/hover", Place::Position},
    {"textDocument/definition", Place::Position},
    {"textDocument/references", Place::Position},
    {"textDocument/completion", Place::Position},
    {"textDocument/signatureHelp", Place::Position},
    {"textDocument/documentSymbol", Place::None},
    {"textDocument/inlayHint", Place::OptionalRange},
    {"textDocument/codeAction", Place::OptionalRange},
};

// An integer in 0..2^31-1 (a double with such an integral value included).
bool isWireNumber(const JsonValue& value) {
    if (value.isInt()) return value.intValue >= 0 && value.intValue <= kMaxWireNumber;
    if (!value.isDouble()) return false;
    const double d = value.doubleValue;
    // NaN fails the first comparison and infinity the second, so neither counts as a number here:
    // 7.0 passes, 7.5 does not.
    return d >= 0 && d <= static_cast<double>(kMaxWireNumber) && std::floor(d) == d;
}

std::optional<std::string> invalidPosition(const JsonValue& position, const std::string& name) {
    if (!position.isObject()) return name + ": deve ser um objeto";
    for (const char* member : {"line", "character"}) {
        if (!isWireNumber(position.get(member)))
            return name + "." + member + ": deve ser um inteiro de 0 a " + std::to_string(kMaxWireNumber);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> invalidRequestParams(std::string_view method, const JsonValue& params) {
    const Shape* shape = nullptr;
    for (const Shape& candidate : kShapes) {
        if (candidate.method == method) shape = &candidate;
    }
    // A method without a row in kShapes is accepted before `params` is looked at, so a handler
    // that starts reading a document or a position is covered only once its method is in the
    // table.
    if (shape == nullptr) return std::nullopt;
    if (!params.isObject()) return "params: deve ser um objeto";
    const JsonValue& document = params.get("textDocument");
    if (!document.isObject()) return "textDocument: deve ser um objeto";
    const JsonValue& uri = document.get("uri");
    if (!uri.isString() || uri.stringValue.empty()) return "textDocument.uri: deve ser um texto não vazio";
    if (shape->place == Place::Position) return invalidPosition(params.get("position"), "position");
    if (shape->place == Place::OptionalRange && params.has("range")) {
        const JsonValue& range = params.get("range");
        if (!range.isObject()) return "range: deve ser um objeto";
        if (auto start = invalidPosition(range.get("start"), "range.start")) return start;
        return invalidPosition(range.get("end"), "range.end");
    }
    return std::nullopt;
}

}  // namespace kvor
