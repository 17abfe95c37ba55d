// The registry's http and https transport over libcurl, built as the module
// libkvor_http.so that pkg/http_client.cpp loads on the first download: a compiler run
// that fetches nothing never loads libcurl and the libraries it pulls in.
#include <curl/curl.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "pkg/http_client.h"
#include "pkg/http_plugin.h"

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

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // With CURLOPT_NOSIGNAL set, a peer that closes the connection must not kill us.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

}  // namespace

}  // namespace kvor

extern "C" void kvor_http_get(const std::string* urlText, const kvor::ProgressCallback* progressCallback,
                              int64_t maxBytes, kvor::HttpResponse* response) {
    using namespace kvor;
    const std::string& url = *urlText;
    const ProgressCallback& progress = *progressCallback;
    HttpResponse& r = *response;
    const bool https = url.starts_with("https://");
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        r.error = "curl_easy_init falhou";
        return;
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
    } else if (https) {
        // A file of trusted certificates replaces the system's, as for curl itself:
        // CURL_CA_BUNDLE first, then SSL_CERT_FILE. Verification stays on.
        for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
            const char* file = std::getenv(variable);
            if (file != nullptr && file[0] != '\0') {
                curl_easy_setopt(curl, CURLOPT_CAINFO, file);
                break;
            }
        }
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
}
