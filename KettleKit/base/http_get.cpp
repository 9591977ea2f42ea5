#include "base/http_get.h"

#include <curl/curl.h>

#include <memory>

namespace kettle::HTTP {

namespace {

struct Body {
    std::string bytes;
    size_t maxBytes = 0;
};

size_t append(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t length = size * count;
    // Returning less than was given makes libcurl abandon the transfer.
    if (body->bytes.size() + length > body->maxBytes) return 0;
    body->bytes.append(data, length);
    return length;
}

}  // namespace

std::optional<std::string> get(const std::string& url, double timeoutSeconds, size_t maxBytes) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle) return std::nullopt;
    CURL* curl = handle.get();
    Body body;
    body.maxBytes = maxBytes;
    const long milliseconds = static_cast<long>(timeoutSeconds * 1000);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kettled");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) return std::nullopt;
    return std::move(body.bytes);
}

}  // namespace kettle::HTTP
