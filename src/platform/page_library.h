#pragma once
// The jQuery script injected into product pages, set once at start-up before
// any worker exists and only read afterwards.

#include <string>

namespace wg {

void setPageLibraryScript(std::string bytes);
const std::string& pageLibraryScript();

}  // namespace wg
