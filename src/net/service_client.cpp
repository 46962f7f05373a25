#include "net/service_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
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

bool isPublicIpv4(std::uint32_t a) {
    const auto in = [a](std::uint32_t net, int bits) {
        return (a >> (32 - bits)) == (net >> (32 - bits));
    };
    return !(in(0x00000000, 8) ||   // 0.0.0.0/8, "this network"
             in(0x0A000000, 8) ||   // 10/8
             in(0x64400000, 10) ||  // 100.64/10, shared (carrier NAT)
             in(0x7F000000, 8) ||   // 127/8, loopback
             in(0xA9FE0000, 16) ||  // 169.254/16, link-local and cloud metadata
             in(0xAC100000, 12) ||  // 172.16/12
             in(0xC0000000, 24) ||  // 192.0.0/24, protocol assignments
             in(0xC0A80000, 16) ||  // 192.168/16
             in(0xC6120000, 15) ||  // 198.18/15, benchmarking
             in(0xE0000000, 3));    // 224/4 multicast, 240/4 reserved, broadcast
}

std::uint32_t ipv4At(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool isPublicIpv6(const unsigned char* b) {
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
        return isPublicIpv4(ipv4At(b + 12));
    if (b[0] == 0x20 && b[1] == 0x02) return isPublicIpv4(ipv4At(b + 2));  // 6to4
    if (std::all_of(b, b + 15, [](unsigned char c) { return c == 0; }))
        return false;                                         // :: and ::1, also IPv4-compatible
    if ((b[0] & 0xFE) == 0xFC) return false;                  // fc00::/7, unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10, link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // fec0::/10, old site-local
    if (b[0] == 0xFF) return false;                           // multicast
    return true;
}

// Every connection of a picture fetch, redirects included, is checked here
// with the address the name resolved to, so neither a redirect nor a name
// that resolves to this machine or its network gets through.
struct SocketRule {
    const std::function<bool(const sockaddr*)>* allowed;
    bool refused = false;
};

curl_socket_t openCheckedSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* rule = static_cast<SocketRule*>(user);
    const sockaddr* where = &address->addr;
    const bool ok = purpose == CURLSOCKTYPE_IPCXN &&
                    (*rule->allowed ? (*rule->allowed)(where) : isPublicAddress(where));
    if (!ok) {
        rule->refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

bool isPublicAddress(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return isPublicIpv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return isPublicIpv6(v6.sin6_addr.s6_addr);
    }
    return false;
}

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
                                               const std::stop_token& stop,
                                               const PictureFetch* picture) {
    if (!h) return Unexpected(TransferError{TransferError::Kind::other, 0, 0, "no curl handle"});
    if (stop.stop_requested()) return cancelledBeforeStart();
    // A reset keeps the connection cache but forgets the previous request.
    curl_easy_reset(h);
    std::string body;
    const std::int64_t maxBody =
        picture ? std::min(limits_.maxBodyBytes, picture->maxBytes) : limits_.maxBodyBytes;
    Sink sink{&body, maxBody};
    SocketRule socketRule{picture ? &picture->addressAllowed : nullptr};
    if (picture) {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds>(picture->deadline - steady_clock::now());
        if (left.count() <= 0)
            return Unexpected(
                TransferError{TransferError::Kind::timeout, 0, 0, "no time left for the transfer"});
        if (picture->deadline != steady_clock::time_point::max())
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &socketRule);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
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
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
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
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && !sink.overLimit) {
        if (!picture || (status >= 200 && status < 300)) return body;
        return Unexpected(TransferError{TransferError::Kind::other, 0, status,
                                        "HTTP status " + std::to_string(status)});
    }

    TransferError error;
    error.kind = sink.overLimit       ? TransferError::Kind::tooLarge
                 : socketRule.refused ? TransferError::Kind::unsupportedAddress
                                      : errorKind(rc);
    error.curlCode = static_cast<int>(rc);
    error.httpStatus = status;
    error.message = sink.overLimit       ? "reply larger than " + std::to_string(maxBody) + " bytes"
                    : socketRule.refused ? std::string("address not allowed")
                    : detail[0]          ? std::string(detail)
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

HttpResult<std::string> ServiceClient::fetchPicture(std::u16string_view address,
                                                    const PictureFetch& rules,
                                                    std::stop_token stop) {
    Handle h(curl_easy_init(), curl_easy_cleanup);
    return perform(h.get(), toUtf8(completeUrl(address)), nullptr, stop, &rules);
}

}  // namespace wg
