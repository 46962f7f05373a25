#pragma once
// Every HTTP request of the program goes through here: a thin layer over
// libcurl that returns reply bodies, or what ended the transfer, and knows
// nothing of what they mean.

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/config.h"

typedef void CURL;

namespace wg {

// Limits that end a stalled or runaway transfer with an error.
struct TransferLimits {
    long connectTimeoutSeconds = 15;
    long lowSpeedBytesPerSecond = 1;  // slower than this ...
    long lowSpeedSeconds = 30;        // ... for this long ends the transfer
    long maxRedirects = 10;
    std::int64_t maxBodyBytes = 64LL << 20;
};

// Why a transfer brought no reply. An HTTP error status is no transfer error:
// its body is a reply like any other.
struct TransferError {
    enum class Kind {
        connect,             // the host could not be resolved or reached
        timeout,             // connecting took too long, or the reply stalled
        tooLarge,            // the body outgrew TransferLimits::maxBodyBytes
        cancelled,           // the caller's stop token asked to stop
        tooManyRedirects,    // more than TransferLimits::maxRedirects
        unsupportedAddress,  // not http(s), also where a redirect pointed
        other,               // reset, cut short, no HTTP, TLS, ...
    };
    Kind kind = Kind::other;
    int curlCode = 0;     // CURLcode, 0 when libcurl did not end the transfer
    long httpStatus = 0;  // of the last reply header seen, 0 when none came
    std::string message;  // short, libcurl's words: a host name at most, no query
};

template <typename T>
using HttpResult = Expected<T, TransferError>;

// libcurl's global state, once per process before any thread uses it.
void initHttpOnce();

// "http" in front of anything that does not start with "http" (case-sensitive).
std::u16string completeUrl(std::u16string_view address);

class ServiceClient {
  public:
    explicit ServiceClient(Endpoints endpoints, TransferLimits limits = {});
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // GET (post false, body ignored) or POST on the shared handle; transfers
    // on it never overlap. The reply body decoded leniently (decodeUtf8Lenient).
    HttpResult<std::u16string> fetchText(std::u16string_view address, bool post,
                                         std::u16string_view body, std::stop_token stop = {});
    // GET on a handle of its own; the body bytes unchanged.
    HttpResult<std::string> fetchBytes(std::u16string_view address, std::stop_token stop = {});

    const Endpoints& endpoints() const { return endpoints_; }

  private:
    HttpResult<std::string> perform(CURL* handle, const std::string& url,
                                    const std::string* postBody, const std::stop_token& stop);

    Endpoints endpoints_;
    TransferLimits limits_;
    std::mutex sharedMutex_;
    CURL* sharedHandle_ = nullptr;
};

}  // namespace wg
