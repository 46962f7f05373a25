#pragma once
// Every HTTP request of the program goes through here: a thin layer over
// libcurl that returns reply bodies and knows nothing of what they mean.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/config.h"

typedef void CURL;

namespace wg {

// Limits that end a stalled or runaway transfer with the empty-body failure.
struct TransferLimits {
    long connectTimeoutSeconds = 15;
    long lowSpeedBytesPerSecond = 1;  // slower than this ...
    long lowSpeedSeconds = 30;        // ... for this long ends the transfer
    long maxRedirects = 10;
    std::int64_t maxBodyBytes = 64LL << 20;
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
    // on it never overlap. The reply body decoded leniently; empty on failure.
    std::u16string fetchText(std::u16string_view address, bool post, std::u16string_view body);
    // GET on a handle of its own; the body bytes unchanged, empty on failure.
    std::string fetchBytes(std::u16string_view address);

    std::u16string getWordLibraries(std::u16string_view loginKey);
    std::u16string getOcrToken(std::u16string_view loginKey);
    std::u16string getExtractionScript();

    const Endpoints& endpoints() const { return endpoints_; }

  private:
    bool perform(CURL* handle, const std::string& url, const std::string* postBody,
                 std::string& body);

    Endpoints endpoints_;
    TransferLimits limits_;
    std::mutex sharedMutex_;
    CURL* sharedHandle_ = nullptr;
};

}  // namespace wg
