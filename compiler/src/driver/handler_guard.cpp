// The handler guard (see handler_guard.h).
#include "driver/handler_guard.h"

#include <exception>

#include "frontend/compile_error.h"

namespace kvor {

// Turns whatever the handler throws into text: what() for a std::exception, the message field for
// a CompileError and one fixed text for any other type.
std::optional<std::string> runHandlerGuarded(const std::function<void()>& handler) {
    try {
        handler();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (const CompileError& error) {
        return error.message;
    } catch (...) {
        return std::string("exceção desconhecida");
    }
}

}  // namespace kvor
