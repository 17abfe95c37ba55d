// Runs one message handler so that nothing it throws can end the server: the text of
// whatever escaped comes back instead (std::exception, kvor::CompileError or anything).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kvor {

// std::nullopt when `handler` returned normally; otherwise the escaped exception's text.
std::optional<std::string> runHandlerGuarded(const std::function<void()>& handler);

}  // namespace kvor
