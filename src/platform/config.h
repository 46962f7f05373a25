#pragma once
// Process-wide constants and the service addresses derived from the build
// settings, with the run-time overrides applied.

#include <optional>
#include <string>
#include <string_view>

#include "common/wire_names.h"

namespace wg {

inline constexpr std::string_view appVersion = "v1.2";
inline constexpr std::string_view productTitle = "澜岳vodiredod";
inline constexpr std::string_view desktopUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/15.0 Safari/605.1.15";
inline constexpr std::string_view settingsFileName = wire::setting::fileName;
inline constexpr std::string_view appMarker = "app=lychaciapp&bb=";

struct Endpoints {
    std::string serviceScheme;        // "https" unless overridden
    std::string serviceHost;          // host[:port]; "//" + this is the app-marker host test
    std::string serviceBaseUrl;       // scheme://host/jxc/app/
    std::string extractionScriptUrl;  // scheme://host/application/jxc/view/default/cssjs/waibu.js
    std::string interfacePageUrl;     // serviceBaseUrl + init?app=lychaciapp&bb=v1.2
    std::string ocrEndpointUrl;
    std::string userAgentPageHost;
    std::string itemHost1688;
    std::string itemHostJd;

    // scheme://host[:port], the origin that the bridge trusts.
    std::string serviceOrigin() const { return serviceScheme + "://" + serviceHost; }
};

struct Origin {
    std::string scheme;
    std::string authority;  // host[:port], lower case
};

// Splits "scheme://host[:port][/...]" for http and https addresses only.
std::optional<Origin> parseHttpOrigin(std::string_view url);

// Endpoints from the build settings, with the override texts applied when
// they are valid http(s) addresses (null or empty means no override).
Endpoints resolveEndpoints(const char* serviceOverride, const char* ocrOverride);

// Endpoints for this process: the build settings plus WORDGUARD_SERVICE_URL
// and WORDGUARD_OCR_URL, read once.
const Endpoints& endpoints();

}  // namespace wg
