// GET of file URLs here, of http and https URLs through the transport module (see
// http_client.h and http_plugin.h).
#include "pkg/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "pkg/http_plugin.h"
#include "platform/shared_library.h"

#ifndef KVOR_HTTP_MODULE
#define KVOR_HTTP_MODULE ""
#endif

namespace kvor {

namespace {

// Status tells failures apart: 404 when the path can't be opened as a regular file, 0 when a read
// fails or the limit is passed, with the partial body dropped.
HttpResponse readFileUrl(const std::string& url, int64_t maxBytes) {
    HttpResponse r;
    const std::string path = url.substr(7);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A directory also opens read-only, so the file type is checked on the open descriptor.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        r.status = 404;
        r.error = "arquivo não encontrado: " + path;
        return r;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            ::close(fd);
            r.body.clear();
            r.received = 0;
            r.error = "erro ao ler " + path;
            return r;
        }
        // Tested before the append, so the body never outgrows the limit: with maxBytes 100000, a
        // first read of 65536 fits, then 34464 more still pass and 34465 fail.
        if (static_cast<int64_t>(r.body.size()) + n > maxBytes) {
            ::close(fd);
            r.body.clear();
            r.received = 0;
            r.error = "arquivo excede o limite de " + std::to_string(maxBytes) + " bytes: " + path;
            return r;
        }
        r.body.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    r.status = 200;
    r.received = static_cast<int64_t>(r.body.size());
    return r;
}

// The transport module, loaded once; nullptr with the reason in `error` when missing.
HttpGetFn curlTransport(std::string& error) {
    static HttpGetFn transport = nullptr;
    static std::string loadError;
    static std::once_flag once;
    // A failed load is remembered too: later calls skip the lambda and report the same loadError.
    std::call_once(once, [] {
        void* symbol = toolchainModuleSymbol(kHttpModuleFile, KVOR_HTTP_MODULE, kHttpGetSymbol, loadError);
        transport = reinterpret_cast<HttpGetFn>(symbol);
    });
    // On success `error` stays untouched, which httpGet needs because it passes the response's own
    // error field.
    if (transport == nullptr) error = "transporte http indisponível: " + loadError;
    return transport;
}

}  // namespace

HttpResponse httpGet(const std::string& url, const ProgressCallback& progress, int64_t maxBytes) {
    // File reads never call `progress`.
    if (url.starts_with("file://")) return readFileUrl(url, maxBytes);
    HttpResponse r;
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) {
        r.error = "esquema de URL não suportado: " + url;
        return r;
    }
    const HttpGetFn transport = curlTransport(r.error);
    // Without the module the response keeps status 0 and the load error.
    if (transport != nullptr) transport(&url, &progress, maxBytes, &r);
    return r;
}

void downloadProgress(const ProgressInfo& info) {
    // An unknown total is -1, so this test also guards the division; 512 of 2048 prints 25%.
    if (info.total > 0) {
        std::fprintf(stderr, "\r  %lld / %lld bytes (%.0f%%)        ", static_cast<long long>(info.received),
                     static_cast<long long>(info.total),
                     static_cast<double>(info.received) * 100.0 / static_cast<double>(info.total));
    } else {
        std::fprintf(stderr, "\r  %lld bytes        ", static_cast<long long>(info.received));
    }
}

}  // namespace kvor
