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

// libcurl calls this about once a second even while nothing arrives, so a
// stop request ends a stalled transfer within about a second.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

TransferError::Kind errorKind(CURLcode rc) {
    using Kind = TransferError::Kind;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return Kind::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timeout;
        case CURLE_FILESIZE_EXCEEDED:
            return Kind::tooLarge;
        case CURLE_ABORTED_BY_CALLBACK:  // only the stop token's callback aborts
            return Kind::cancelled;
        case CURLE_TOO_MANY_REDIRECTS:
            return Kind::tooManyRedirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return Kind::unsupportedAddress;
        default:
            return Kind::other;
    }
}

Unexpected<TransferError> cancelledBeforeStart() {
    return Unexpected(TransferError{TransferError::Kind::cancelled, 0, 0, "cancelled"});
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

HttpResult<std::string> ServiceClient::perform(CURL* h, const std::string& url,
                                               const std::string* postBody,
                                               const std::stop_token& stop) {
    if (!h) return Unexpected(TransferError{TransferError::Kind::other, 0, 0, "no curl handle"});
    if (stop.stop_requested()) return cancelledBeforeStart();
    // A reset keeps the connection cache but forgets the previous request.
    curl_easy_reset(h);
    std::string body;
    Sink sink{&body, limits_.maxBodyBytes};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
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
    if (stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (postBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(h);
    // libcurl may still report into the buffer when it closes the handle's
    // connections later, after this frame is gone.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK && !sink.overLimit) return body;

    TransferError error;
    error.kind = sink.overLimit ? TransferError::Kind::tooLarge : errorKind(rc);
    error.curlCode = static_cast<int>(rc);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &error.httpStatus);
    error.message = sink.overLimit
                        ? "reply larger than " + std::to_string(limits_.maxBodyBytes) + " bytes"
                    : detail[0] ? std::string(detail)
                                : std::string(curl_easy_strerror(rc));
    return Unexpected(std::move(error));
}

HttpResult<std::u16string> ServiceClient::fetchText(std::u16string_view address, bool post,
                                                    std::u16string_view body,
                                                    std::stop_token stop) {
    const std::string url = toUtf8(completeUrl(address));
    const std::string postBody = post ? toUtf8(body) : std::string();
    auto reply = [&] {
        std::lock_guard lock(sharedMutex_);
        return perform(sharedHandle_, url, post ? &postBody : nullptr, stop);
    }();
    if (!reply) return Unexpected(std::move(reply).error());
    return decodeUtf8Lenient(*reply);
}

HttpResult<std::string> ServiceClient::fetchBytes(std::u16string_view address,
                                                  std::stop_token stop) {
    Handle h(curl_easy_init(), curl_easy_cleanup);
    return perform(h.get(), toUtf8(completeUrl(address)), nullptr, stop);
}

}  // namespace wg
