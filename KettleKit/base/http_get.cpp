/*
 * Fetches a URL with libcurl, whose functions are looked up at run time. get takes the shared
 * table of function pointers, sets up one handle for the call and lets append collect the response
 * in a local Body. A missing symbol, a failed transfer, an HTTP error status and a body over the
 * limit all give nothing, without saying which it was.
 */
#include "base/http_get.h"

#include <curl/curl.h>

#include <memory>

#include "platform/shared_library.h"

namespace kettle::HTTP {

namespace {

struct Body {
    std::string bytes;
    size_t maxBytes = 0;
};

// libcurl calls this for each chunk it receives. With maxBytes 10 and 8 bytes held, a chunk of 2
// is stored and a chunk of 3 is refused.
size_t append(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t length = size * count;
    // Returning less than was given makes libcurl abandon the transfer.
    if (body->bytes.size() + length > body->maxBytes) return 0;
    body->bytes.append(data, length);
    return length;
}

/// The four libcurl calls used here, from the library loaded on first use.
struct Curl {
    CURL* (*init)() = nullptr;
    CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*perform)(CURL*) = nullptr;
    void (*cleanup)(CURL*) = nullptr;

    bool loaded() const { return init && setopt && perform && cleanup; }
};

// Function is deduced from the field passed in, so each symbol is cast to that field's own pointer
// type.
template <class Function>
void resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(platform::librarySymbol(library, name));
}

const Curl& curl() {
    // Initialised once even when several threads arrive together; a failed lookup is kept as well
    // and not tried again.
    static const Curl calls = [] {
        Curl found;
        void* library = platform::httpClientLibrary();
        resolve(library, "curl_easy_init", found.init);
        resolve(library, "curl_easy_setopt", found.setopt);
        resolve(library, "curl_easy_perform", found.perform);
        resolve(library, "curl_easy_cleanup", found.cleanup);
        return found;
    }();
    return calls;
}

}  // namespace

std::optional<std::string> get(const std::string& url, double timeoutSeconds, size_t maxBytes) {
    const Curl& calls = curl();
    if (!calls.loaded()) return std::nullopt;
    std::unique_ptr<CURL, void (*)(CURL*)> handle(calls.init(), calls.cleanup);
    if (!handle) return std::nullopt;
    CURL* easy = handle.get();
    // This local name hides libcurl's own function, so the calls below go through the loaded
    // pointer, even where curl.h wraps the name in a type-checking macro.
    const auto curl_easy_setopt = calls.setopt;
    Body body;
    body.maxBytes = maxBytes;
    // 2.5 seconds becomes 2500. setopt is variadic and converts nothing, so the value must already
    // be a long.
    const long milliseconds = static_cast<long>(timeoutSeconds * 1000);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // A status of 400 or above makes perform fail, so an error page is not returned as the body.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kettled");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (calls.perform(easy) != CURLE_OK) return std::nullopt;
    return std::move(body.bytes);
}

}  // namespace kettle::HTTP
