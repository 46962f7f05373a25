#include "net/service_client.h"

#include <curl/curl.h>

#include <memory>

#include "common/text.h"

namespace wg {

namespace {

struct Sink {
    std::string* body;
    std::int64_t limit;
    bool overLimit = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (static_cast<std::int64_t>(sink->body->size() + n) > sink->limit) {
        sink->overLimit = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

void initHttpOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::u16string completeUrl(std::u16string_view address) {
    if (address.substr(0, 4) == u"http") return std::u16string(address);
    return u"http://" + std::u16string(address);
}

ServiceClient::ServiceClient(Endpoints endpoints, TransferLimits limits)
    : endpoints_(std::move(endpoints)), limits_(limits) {
    initHttpOnce();
    sharedHandle_ = curl_easy_init();
}

ServiceClient::~ServiceClient() {
    if (sharedHandle_) curl_easy_cleanup(sharedHandle_);
}

bool ServiceClient::perform(CURL* h, const std::string& url, const std::string* postBody,
                            std::string& body) {
    if (!h) return false;
    // A reset keeps the connection cache but forgets the previous request.
    curl_easy_reset(h);
    Sink sink{&body, limits_.maxBodyBytes};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits_.maxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (postBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK || sink.overLimit) {
        body.clear();
        return false;
    }
    return true;
}

std::u16string ServiceClient::fetchText(std::u16string_view address, bool post,
                                        std::u16string_view body) {
    const std::string url = toUtf8(completeUrl(address));
    const std::string postBody = post ? toUtf8(body) : std::string();
    std::string reply;
    {
        std::lock_guard lock(sharedMutex_);
        perform(sharedHandle_, url, post ? &postBody : nullptr, reply);
    }
    return decodeUtf8Lenient(reply);
}

std::string ServiceClient::fetchBytes(std::u16string_view address) {
    Handle h(curl_easy_init(), curl_easy_cleanup);
    std::string reply;
    perform(h.get(), toUtf8(completeUrl(address)), nullptr, reply);
    return reply;
}

std::u16string ServiceClient::getWordLibraries(std::u16string_view loginKey) {
    return fetchText(toUtf16(endpoints_.serviceBaseUrl) + u"appget.html?typs=getciku&loginkey=" +
                         std::u16string(loginKey),
                     false, {});
}

std::u16string ServiceClient::getOcrToken(std::u16string_view loginKey) {
    return fetchText(toUtf16(endpoints_.serviceBaseUrl) +
                         u"appget.html?typs=getocrtoken&loginkey=" + std::u16string(loginKey),
                     false, {});
}

std::u16string ServiceClient::getExtractionScript() {
    Handle h(curl_easy_init(), curl_easy_cleanup);
    std::string reply;
    perform(h.get(), toUtf8(completeUrl(toUtf16(endpoints_.extractionScriptUrl))), nullptr, reply);
    return decodeUtf8Lenient(reply);
}

}  // namespace wg
