#pragma once
// What the per-user list routes (personal words, allow list) share: reading
// the signed-in user and the edition of a request, and checking typed text.

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "service/routes/service.h"
#include "service/store/store.h"

namespace wg::service {

// Code points in well-formed UTF-8, or nothing for malformed text.
std::optional<std::size_t> utf8Length(std::string_view text);

// Typed text loses the blanks and line breaks around it.
std::string_view trimSpace(std::string_view s);

// The signed-in user and the edition of a request.
struct ListRequest {
    Session session;
    Edition edition;
};

// The user of the "loginkey" parameter and the "edition" parameter, or
// nothing with an error reply sent (401 for the key, 400 for the edition,
// 500 when the database failed).
std::optional<ListRequest> listRequest(ServiceContext& context, const httplib::Request& req,
                                       httplib::Response& res);

}  // namespace wg::service
