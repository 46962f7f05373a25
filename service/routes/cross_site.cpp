#include "service/routes/cross_site.h"

#include <optional>
#include <string>
#include <string_view>

#include "service/http/http_util.h"

namespace wg::service {

namespace {

struct Authority {
    std::string host;  // lower case; an IPv6 address keeps its brackets
    std::optional<int> port;
};

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing for anything else.
std::optional<Authority> parseAuthority(std::string_view text) {
    Authority a;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        a.host = lowerAscii(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const size_t colon = text.find(':');
        a.host = lowerAscii(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (a.host.empty() || a.host == "[]") return std::nullopt;
    for (const char c : a.host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                        c == '_' || c == '[' || c == ']' || c == ':';
        if (!ok) return std::nullopt;
    }
    if (rest.empty()) return a;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    int port = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    a.port = port;
    return a;
}

// The service speaks plain HTTP; a TLS proxy in front of it makes its
// pages https:// ones with the same host, so either scheme names it when
// host and port agree.
bool namesThisService(std::string_view origin, std::string_view hostHeader) {
    int defaultPort = 0;
    std::string_view authority;
    for (const auto& [scheme, port] :
         {std::pair<std::string_view, int>{"http://", 80}, {"https://", 443}}) {
        if (origin.substr(0, scheme.size()) == scheme) {
            defaultPort = port;
            authority = origin.substr(scheme.size());
        }
    }
    if (defaultPort == 0) return false;  // "null" and anything else
    const auto from = parseAuthority(authority);
    const auto own = parseAuthority(hostHeader);
    if (!from || !own) return false;
    return from->host == own->host &&
           from->port.value_or(defaultPort) == own->port.value_or(defaultPort);
}

}  // namespace

bool fromAnotherSite(const httplib::Request& req) {
    const std::string host = req.get_header_value("Host");
    const size_t origins = req.get_header_value_count("Origin");
    bool ownOrigin = false;
    for (size_t i = 0; i < origins; ++i) {
        if (!namesThisService(req.get_header_value("Origin", i), host)) return true;
        ownOrigin = true;
    }
    if (!req.has_header("Sec-Fetch-Site")) return false;
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "same-origin" || site == "none") return false;
    // Another host of the same site is still another origin.
    if (site == "same-site") return !ownOrigin;
    return true;  // "cross-site", or a value no browser sends
}

bool refuseFromAnotherSite(const httplib::Request& req, httplib::Response& res, bool json) {
    if (!fromAnotherSite(req)) return false;
    if (json) {
        sendError(res, 403, "requests from other sites are refused");
    } else {
        res.status = 403;  // the error handler writes the page
    }
    return true;
}

}  // namespace wg::service
