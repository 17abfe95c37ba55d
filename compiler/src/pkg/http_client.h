// The registry transport: one GET over libcurl (http, https) or a whole-file read of
// a "file://" URL, and the console progress line of downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pkg/package_cache.h"

namespace kvor {

struct HttpResponse {
    int32_t status = 0;    // 0 when no response arrived; 200 or 404 for file URLs
    std::string body;
    std::string error;     // transport error; empty when a response arrived
    int64_t received = 0;  // body bytes received
};

struct ProgressInfo {
    std::string url;
    int64_t received = 0;
    int64_t total = -1;  // Content-Length, or -1 when absent or 0
};

using ProgressCallback = std::function<void(const ProgressInfo&)>;

// One GET of `url`. Only the URL's own scheme is spoken, also across redirects, so an
// https request never continues over http. Certificate and host checks are on unless
// KVOR_ALLOW_INSECURE_TLS begins with "1"; CURL_CA_BUNDLE or SSL_CERT_FILE names the
// file of trusted authorities when set. A body larger than `maxBytes` ends the
// transfer with status 0 and an error. Never throws.
HttpResponse httpGet(const std::string& url, const ProgressCallback& progress = {},
                     int64_t maxBytes = kMaxPackageBytes);

// Writes the progress line (no newline; each call overwrites the last) to standard error.
void downloadProgress(const ProgressInfo& info);

}  // namespace kvor
