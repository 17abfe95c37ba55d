// The debug build of "launch": the program through the compile pipeline with debug
// instrumentation, its assembly beside the source, the gcc link with its messages
// captured for the client, and the enum table.
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "dap/dap_server.h"
#include "driver/compile_pipeline.h"
#include "driver/options.h"
#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/regular_file.h"
#include "driver/runtime_sources.h"
#include "driver/toolchain.h"
#include "frontend/compile_error.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kvor {

namespace {

// True when `a` and `b` name one file, or would once `a` is written.
bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ec1);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a == b;
    return pa == pb;
}

JsonValue consoleOutput(const std::string& text) {
    JsonValue body = JsonValue::object();
    body["category"] = "console";
    body["output"] = text;
    return body;
}

}  // namespace

bool DapServer::buildDebugTarget(std::string& error) {
    exePath = joinPath(dirName(programPath), fileStem(programPath) + exeSuffix());
    const std::string assembly = joinPath(dirName(exePath), fileStem(programPath) + ".tmp.s");
    for (const std::string* out : {static_cast<const std::string*>(&exePath), &assembly}) {
        if (samePath(*out, programPath)) {
            error = "o arquivo de saída '" + *out + "' sobrescreveria o fonte '" + programPath + "'\n";
            return false;
        }
    }
    sendNotification("output", consoleOutput("kvorc: compilando '" + programPath + "' com instrumentação de debug...\n"));

    Options options;
    options.input = programPath;
    options.debug = true;
    options.forceAst = forceAstRequested();
    CompileSession session(options);
    // The client names the program: only bounded regular files are read, so that a
    // device or a pipe under a source's name cannot hold the adapter.
    session.loader.sourceProvider = [](const std::string& file) -> std::optional<std::string> {
        RegularFileRead read = readRegularFile(file);
        if (read.status != RegularFileRead::Ok || read.text.empty())
            throw CompileError{0, 0, "kvorc: " + formatMessage("cli_cannot_read_file", {file})};
        return std::move(read.text);
    };
    std::string text;
    try {
        loadProgram(session);
        analyzeProgram(session);
        if (!definesEntryPoint(session)) {
            error = programPath + ": erro: nenhum ponto de entrada 'Main' encontrado\n";
            return false;
        }
        enums.clear();
        for (const auto& [name, decl] : session.semantic->enums) {
            if (decl->hasPayloadVariants) continue;
            EnumMeta entry;
            entry.name = name;
            for (const EnumVariant& variant : decl->variants) entry.members.push_back({variant.name, variant.value});
            enums.push_back(std::move(entry));
        }
        text = generateAssembly(session);
    } catch (const CompileError& failure) {
        error = failure.message;
        return false;
    }
    if (!writeFile(assembly, text)) {
        removeFile(assembly);
        error = "não foi possível gravar '" + assembly + "'\n";
        return false;
    }
    GccLink link;
    link.gcc = findGcc("");
    link.executable = exePath;
    link.inputs = {assembly};
    link.runtime = runtimeLinkArgument(link.gcc, RuntimeFlavour::MicrosoftX64);
    link.flavour = RuntimeFlavour::MicrosoftX64;
    link.libraries = session.linkLibraries;
    std::string output;
    const int status = runCaptureAll(gccLinkCommand(link), output);
    removeFile(assembly);
    if (status != 0) {
        error = "falha ao montar/linkar (gcc retornou " + std::to_string(status) + "):\n" + output;
        return false;
    }
    sendNotification("output", consoleOutput("kvorc: executável '" + exePath + "' gerado\n"));
    return true;
}

}  // namespace kvor
