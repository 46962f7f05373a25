#pragma once
// Escaping for everything the service writes into pages and addresses, and
// the frame of the pages it writes itself (demo shop aside: error pages).

#include <string>
#include <string_view>

namespace wg::service {

// Text for element content and quoted attribute values.
std::string escapeHtml(std::string_view text);
// Percent-encoding of one query component (RFC 3986 unreserved kept).
std::string encodeQueryComponent(std::string_view text);

// A whole UTF-8 page. `bodyHtml` and `script` are inserted as they stand, so
// callers escape every outside value that goes into them.
std::string renderPage(std::string_view title, std::string_view bodyHtml,
                       std::string_view script = {});

}  // namespace wg::service
