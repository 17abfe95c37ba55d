// Writer statements of a global: a token scan of the program's files for assignments
// whose target is the global's name.
#include "dap/global_writers.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "foundation/regular_file.h"
#include "frontend/compile_error.h"
#include "frontend/lexer.h"

namespace kvor {

namespace {

bool isAssignment(int32_t kind) {
    switch (kind) {
        case TokenKind::Assign:
        case TokenKind::PlusAssign:
        case TokenKind::MinusAssign:
        case TokenKind::StarAssign:
        case TokenKind::SlashAssign:
        case TokenKind::PercentAssign:
            return true;
        default:
            return false;
    }
}

bool isStep(int32_t kind) { return kind == TokenKind::PlusPlus || kind == TokenKind::MinusMinus; }

// Lines of `file` on which `name` (behind `module.` when `module` is not empty, or
// bare) is assigned or stepped.
std::set<int64_t> assignedLines(const std::string& file, const std::string& module, const std::string& name) {
    std::set<int64_t> lines;
    RegularFileRead read = readRegularFile(file);
    if (read.status != RegularFileRead::Ok) return lines;
    TokenList tokens;
    try {
        tokens = Lexer(std::move(read.text), file).tokenize();
    } catch (const CompileError&) {
        return lines;
    }
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != TokenKind::Identifier || std::string_view(t.text) != name) continue;
        // A member of something else (`obj.g`) is not the global; `module.g` is.
        if (i >= 1 && tokens[i - 1].kind == TokenKind::Dot &&
            (module.empty() || i < 2 || std::string_view(tokens[i - 2].text) != module))
            continue;
        const int32_t next = tokens[i + 1].kind;
        const bool stepBefore = i >= 1 && isStep(tokens[i - 1].kind);
        if (isAssignment(next) || isStep(next) || stepBefore) lines.insert(t.line);
    }
    return lines;
}

}  // namespace

std::vector<std::pair<int64_t, int64_t>> globalWriterStatements(const DebugMetadata& meta,
                                                                const std::string& global) {
    const std::size_t dot = global.rfind('.');
    const std::string name = dot == std::string::npos ? global : global.substr(dot + 1);
    const std::string module = dot == std::string::npos ? "" : global.substr(0, dot);
    std::map<std::string, std::set<int64_t>> byFile;
    std::vector<std::pair<int64_t, int64_t>> writers;
    for (std::size_t f = 0; f < meta.functions.size(); ++f) {
        const FunctionMeta& fn = meta.functions[f];
        auto found = byFile.find(fn.file);
        if (found == byFile.end()) found = byFile.emplace(fn.file, assignedLines(fn.file, module, name)).first;
        for (const int64_t line : fn.trapLines)
            if (found->second.count(line) > 0) writers.emplace_back(static_cast<int64_t>(f), line);
    }
    return writers;
}

}  // namespace kvor
