#pragma once
// Which page the main view shows first, and the app marker that every
// service page carries so the service knows it runs inside the program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config.h"

namespace wg {

// True when Usdata/weblod/index.html exists (a directory of that name counts).
bool hasLocalInterfacePage(const std::filesystem::path& programDir);

// The address to load instead of `address` so that it carries the marker, or
// nullopt when it needs none (already marked, not a service address, or a
// sign-in address that must reach the service unchanged).
std::optional<std::string> appMarkedAddress(std::string_view address, const Endpoints& endpoints);

}  // namespace wg
