// The shape of the parameters that the language server's request handlers read: a
// request whose parameters have the wrong kind or lie out of range is answered with an
// error under its own id instead of being served from a guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace kvor {

// JSON-RPC's code for a body that is not JSON.
inline constexpr int64_t kJsonRpcParseError = -32700;

// JSON-RPC's code for a message that is valid JSON but no request the server can read.
inline constexpr int64_t kJsonRpcInvalidRequest = -32600;

// JSON-RPC's code for parameters that do not suit the method.
inline constexpr int64_t kJsonRpcInvalidParams = -32602;

// Why `params` do not suit the request `method` ("textDocument.uri: ..."), or
// std::nullopt when they do or the method reads none. Positions follow the protocol:
// line and character are integers from 0 to 2^31 - 1.
std::optional<std::string> invalidRequestParams(std::string_view method, const JsonValue& params);

}  // namespace kvor
