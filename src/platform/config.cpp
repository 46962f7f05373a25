/*
 * Builds the service addresses from the build settings and two optional overrides. An override
 * that parseHttpOrigin refuses is ignored, so the built-in address stays in force. The scheme and
 * host are settled first, because the base, script and interface page addresses are all composed
 * from them.
 */
#include "platform/config.h"

#include <algorithm>
#include <cstdlib>

#include "build_config.h"
#include "common/text.h"
#include "common/wire_names.h"

namespace wg {

std::optional<Origin> parseHttpOrigin(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string scheme = toLowerAscii(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    // Without a path, query or fragment, end is npos and substr takes the whole rest.
    std::string authority = toLowerAscii(rest.substr(0, end));
    // No user info: an address such as http://trusted@evil is never an origin of ours.
    if (authority.empty() || authority.find('@') != std::string::npos ||
        authority.find_first_of(" \t\r\n\\") != std::string::npos) {
        return std::nullopt;
    }
    return Origin{std::move(scheme), std::move(authority)};
}

Endpoints resolveEndpoints(const char* serviceOverride, const char* ocrOverride) {
    Endpoints e;
    e.serviceScheme = "https";
    e.serviceHost = WORDGUARD_SERVICE_HOST;
    if (serviceOverride && *serviceOverride) {
        if (auto o = parseHttpOrigin(serviceOverride)) {
            e.serviceScheme = o->scheme;
            e.serviceHost = o->authority;
        }
    }
    const std::string base = e.serviceScheme + "://" + e.serviceHost;
    e.serviceBaseUrl = base + "/jxc/app/";
    e.extractionScriptUrl = base + wire::service::path::extractionScript;
    e.interfacePageUrl =
        e.serviceBaseUrl + "init?" + std::string(appMarker) + std::string(appVersion);
    e.ocrEndpointUrl = std::string("https://") + WORDGUARD_OCR_HOST + wire::service::path::ocr;
    if (ocrOverride && *ocrOverride && parseHttpOrigin(ocrOverride)) {
        // Unlike the service override, this one is taken whole, path and query included; the parse
        // only checks its form.
        e.ocrEndpointUrl = ocrOverride;
    }
    e.userAgentPageHost = WORDGUARD_UA_PAGE_HOST;
    e.itemHost1688 = WORDGUARD_ITEM_HOST_1688;
    e.itemHostJd = WORDGUARD_ITEM_HOST_JD;
    return e;
}

const Endpoints& endpoints() {
    // Initialised on the first call, so later changes to the environment have no effect.
    static const Endpoints e =
        resolveEndpoints(std::getenv("WORDGUARD_SERVICE_URL"), std::getenv("WORDGUARD_OCR_URL"));
    return e;
}

}  // namespace wg
