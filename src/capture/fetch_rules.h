#pragma once
// Rules of the source-fetch window that need no window.

#include <string>
#include <string_view>

#include "shell/config.h"

namespace wg {

// jQuery goes into every page but the item pages of the 1688 and JD hosts
// (exact substring test on the address).
bool wantsPageLibrary(std::string_view address, const Endpoints& endpoints);

// The outside page that shows the browser's user agent.
std::string userAgentInfoUrl(const Endpoints& endpoints);

}  // namespace wg
