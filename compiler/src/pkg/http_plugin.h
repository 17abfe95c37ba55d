// The entry point of the http transport module (libkvor_http.so, the only part of the
// toolchain linked with libcurl): the module defines it, pkg/http_client.cpp loads the
// module on the first http or https request and calls it.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/http_client.h"

namespace kvor {

inline constexpr const char* kHttpModuleFile = "libkvor_http.so";
inline constexpr const char* kHttpGetSymbol = "kvor_http_get";

// One GET of an http or https `url` into `response`, with httpGet's contract. The module
// is built with the compiler, so the standard library's types cross the boundary.
using HttpGetFn = void (*)(const std::string* url, const ProgressCallback* progress, int64_t maxBytes,
                           HttpResponse* response);

}  // namespace kvor

extern "C" void kvor_http_get(const std::string* url, const kvor::ProgressCallback* progress, int64_t maxBytes,
                              kvor::HttpResponse* response);
