// GET over libcurl and file URLs (see http_client.h).
#include "pkg/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kvor {

namespace {

struct Transfer {
    HttpResponse* response;
    CURL* curl;
    const std::string* url;
    const ProgressCallback* progress;
    int64_t maxBytes;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (static_cast<int64_t>(t->response->body.size() + n) > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // aborts the transfer
    }
    t->response->body.append(data, n);
    t->response->received += static_cast<int64_t>(n);
    if (*t->progress) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*t->progress)(ProgressInfo{*t->url, t->response->received, length > 0 ? length : -1});
    }
    return n;
}

HttpResponse readFileUrl(const std::string& url, int64_t maxBytes) {
    HttpResponse r;
    const std::string path = url.substr(7);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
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

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // With CURLOPT_NOSIGNAL set, a peer that closes the connection must not kill us.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

}  // namespace

HttpResponse httpGet(const std::string& url, const ProgressCallback& progress, int64_t maxBytes) {
    if (url.starts_with("file://")) return readFileUrl(url, maxBytes);
    HttpResponse r;
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) {
        r.error = "esquema de URL não suportado: " + url;
        return r;
    }
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        r.error = "curl_easy_init falhou";
        return r;
    }
    Transfer t{&r, curl, &url, &progress, maxBytes};
    char errorText[CURL_ERROR_SIZE] = {0};
    const char* scheme = https ? "https" : "http";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kvorc/0.71");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const char* insecure = std::getenv("KVOR_ALLOW_INSECURE_TLS");
    if (https && insecure != nullptr && insecure[0] == '1') {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    if (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE) {
        // A transfer cut after the headers keeps what arrived; a digest reveals it.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        r.status = static_cast<int32_t>(status);
    } else {
        r.body.clear();
        r.received = 0;
        if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            r.error = "download excede o limite de " + std::to_string(maxBytes) + " bytes";
        } else {
            r.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        }
    }
    curl_easy_cleanup(curl);
    return r;
}

void downloadProgress(const ProgressInfo& info) {
    if (info.total > 0) {
        std::fprintf(stderr, "\r  %lld / %lld bytes (%.0f%%)        ", static_cast<long long>(info.received),
                     static_cast<long long>(info.total),
                     static_cast<double>(info.received) * 100.0 / static_cast<double>(info.total));
    } else {
        std::fprintf(stderr, "\r  %lld bytes        ", static_cast<long long>(info.received));
    }
}

}  // namespace kvor
