#include "capture/fetch_rules.h"

namespace wg {

bool wantsPageLibrary(std::string_view address, const Endpoints& e) {
    const auto contains = [&](const std::string& host) {
        return !host.empty() && address.find(host) != std::string_view::npos;
    };
    return !contains(e.itemHost1688) && !contains(e.itemHostJd);
}

std::string userAgentInfoUrl(const Endpoints& e) {
    return "http://" + e.userAgentPageHost + "/Tools/ua/";
}

}  // namespace wg
