#pragma once
// Which pages may drive the program through the bridge: the main frame of a
// page from the service origin, or the local interface page.

#include <filesystem>
#include <string>

#include "platform/config.h"

namespace wg {

struct PageLocation {
    std::string scheme;               // lower case
    std::string host;                 // lower case, without brackets
    int port = -1;                    // -1: the scheme's default
    std::filesystem::path localFile;  // for file: addresses, the decoded path
};

bool isTrustedPage(const PageLocation& page, const Endpoints& endpoints,
                   const std::filesystem::path& localPageDir);

}  // namespace wg
