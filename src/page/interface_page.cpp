/*
 * Checks whether a local start page exists and adds the app marker to service addresses that lack
 * it.
 */
#include "page/interface_page.h"

#include "platform/app_dirs.h"

namespace wg {

bool hasLocalInterfacePage(const std::filesystem::path& programDir) {
    std::error_code ec;
    // With the error code overload a failed lookup gives false instead of an exception.
    return std::filesystem::exists(appDirsFor(programDir).localPageDir / "index.html", ec);
}

std::optional<std::string> appMarkedAddress(std::string_view address, const Endpoints& endpoints) {
    const auto has = [&](std::string_view s) { return address.find(s) != std::string_view::npos; };
    if (has("?app=") || has("&app=") || has("%26app")) return std::nullopt;
    if (!has("//" + endpoints.serviceHost)) return std::nullopt;
    for (std::string_view s : {"%3Fapp", "%252Fapp", "qq_login", "code=", "nojia"}) {
        if (has(s)) return std::nullopt;
    }
    std::string out(address);
    // An address that already has a query, such as "/a?b=1", is continued with "&"; "/a" gets "?".
    out += has("?") ? "&" : "?";
    out += appMarker;
    out += appVersion;
    return out;
}

}  // namespace wg
