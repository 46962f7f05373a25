/*
 * Decides whether a page is one of the program's own. A file page must resolve to a path below the
 * resolved local page directory; any other page must match the service's scheme, host and port
 * exactly. A path that cannot be resolved or a port that cannot be read gives false.
 */
#include "page/trust.h"

#include <system_error>

namespace wg {

namespace {

int defaultPort(const std::string& scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;
}

}  // namespace

bool isTrustedPage(const PageLocation& page, const Endpoints& endpoints,
                   const std::filesystem::path& localPageDir) {
    if (page.scheme == "file") {
        if (page.localFile.empty()) return false;
        std::error_code ec;
        const auto dir = std::filesystem::weakly_canonical(localPageDir, ec);
        if (ec) return false;
        const auto file = std::filesystem::weakly_canonical(page.localFile, ec);
        if (ec) return false;
        // Inside the directory, not the directory itself.
        auto d = dir.begin();
        auto f = file.begin();
        // Comparing whole components keeps /a/bc from passing as a child of /a/b, which a text
        // prefix test would allow.
        for (; d != dir.end(); ++d, ++f) {
            if (f == file.end() || *d != *f) return false;
        }
        return f != file.end();
    }
    if (page.scheme != endpoints.serviceScheme) return false;
    const std::string authority = endpoints.serviceHost;
    std::string host = authority;
    int port = defaultPort(endpoints.serviceScheme);
    const auto colon = authority.rfind(':');
    // A colon with a ']' after it lies inside an IPv6 literal: "[::1]" keeps the default port,
    // "[::1]:8080" splits at the last colon.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        try {
            port = std::stoi(authority.substr(colon + 1));
        } catch (...) {
            return false;
        }
    }
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const int pagePort = page.port < 0 ? defaultPort(page.scheme) : page.port;
    return page.host == host && pagePort == port;
}

}  // namespace wg
