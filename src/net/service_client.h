#pragma once
// Every HTTP request of the program goes through here: a thin layer over
// libcurl that returns reply bodies, or what ended the transfer, and knows
// nothing of what they mean.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/config.h"

typedef void CURL;
struct sockaddr;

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

// Whether an address is one of the public internet: not loopback, private
// (RFC 1918, unique local), link-local (cloud metadata), shared, multicast,
// unspecified or reserved; IPv4 inside IPv6 (mapped, NAT64, 6to4) by its IPv4.
bool isPublicAddress(const sockaddr* address);

// The rules for fetching a picture from someone else's host (a product
// page's) into a file the seller may share: a 2xx reply only, at most
// maxBytes, ended at the deadline, and every connection, redirects
// included, only to an address `addressAllowed` accepts (empty: public ones
// only), checked after the name is resolved and before connecting.
struct PictureFetch {
    std::int64_t maxBytes = 8LL << 20;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::function<bool(const sockaddr*)> addressAllowed;
};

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
    // GET on a handle of its own under `rules`; without a proxy, as the
    // address rule is about the host itself. An HTTP status other than 2xx is
    // an error (Kind::other with httpStatus), an address refused by the rule
    // is Kind::unsupportedAddress.
    HttpResult<std::string> fetchPicture(std::u16string_view address, const PictureFetch& rules,
                                         std::stop_token stop = {});

    const Endpoints& endpoints() const { return endpoints_; }

  private:
    HttpResult<std::string> perform(CURL* handle, const std::string& url,
                                    const std::string* postBody, const std::stop_token& stop,
                                    const PictureFetch* picture = nullptr);

    Endpoints endpoints_;
    TransferLimits limits_;
    std::mutex sharedMutex_;
    CURL* sharedHandle_ = nullptr;
};

}  // namespace wg
