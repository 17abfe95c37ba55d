// The read loop of the language server and its standard-stream entry.
#include "lsp/language_server.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "foundation/json.h"
#include "lsp/lsp_server.h"
#include "lsp/request_params.h"
#include "platform/protocol_stdio.h"

namespace kvor {

int runLspServer(std::istream& in, std::ostream& out, std::ostream& log, const FrameLimits& limits,
                 ModuleSearchDirs searchDirs) {
    LspServer server(out, log, std::move(searchDirs));
    while (!server.finished()) {
        Frame frame = readFrame(in, limits);
        if (frame.status == Frame::End) {
            if (!frame.reason.empty()) log << "kvor-lsp: " << frame.reason << "; encerrando\n" << std::flush;
            break;
        }
        JsonValue message;
        try {
            message = parseJson(frame.body);
        } catch (const std::exception& error) {
            log << "kvor-lsp: JSON inválido: " << error.what() << "\n" << std::flush;
            // Valid JSON that the reader refuses (nested too deeply, say) is still a
            // request with an id: it is answered under that id.
            if (const std::optional<JsonValue> id = jsonMessageId(frame.body)) {
                server.sendError(*id, kJsonRpcInvalidRequest, std::string("requisição inválida: ") + error.what());
            } else {
                // A body that is not JSON at all: JSON-RPC's parse error, under no id.
                server.sendError(JsonValue(), kJsonRpcParseError,
                                 std::string("parse error: JSON inválido: ") + error.what());
            }
            continue;
        }
        server.handleMessage(message);
    }
    return server.exitStatus();
}

int runLspServer(ModuleSearchDirs searchDirs) {
    ignoreBrokenPipe();
    const int protocol = takeOverStandardOutput();
    if (protocol < 0) return runLspServer(std::cin, std::cout, std::cerr, {}, std::move(searchDirs));
    FdOutputBuffer buffer(protocol);
    std::ostream out(&buffer);
    return runLspServer(std::cin, out, std::cerr, {}, std::move(searchDirs));
}

}  // namespace kvor
