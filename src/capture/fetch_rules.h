#pragma once
// Rules of the source-fetch window that need no window.

#include <string>
#include <string_view>

#include "platform/config.h"

namespace wg {

// jQuery goes into every page but the item pages of the 1688 and JD hosts
// (exact substring test on the address).
bool wantsPageLibrary(std::string_view address, const Endpoints& endpoints);

// The page library as it is injected when each document is created, before
// the page's own scripts: it applies the rule of wantsPageLibrary itself, to
// the address the document really has (after redirects), and leaves a jQuery
// that is already there alone. Empty when there is no library.
std::string pageLibraryInjection(std::string_view library, const Endpoints& endpoints);

// The outside page that shows the browser's user agent.
std::string userAgentInfoUrl(const Endpoints& endpoints);

}  // namespace wg
