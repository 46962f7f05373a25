#pragma once
// The signed-in session a request names, by its cookie or its login key.

#include <httplib.h>

#include <optional>

#include "service/store/store.h"

namespace wg::service {

// The session of the request's session cookie, if one is valid.
Expected<std::optional<Session>, StoreError> sessionFromCookie(Store& store,
                                                               const httplib::Request& req);
// The session named by the login key parameter, if valid.
Expected<std::optional<Session>, StoreError> sessionFromLoginKey(Store& store,
                                                                 const httplib::Request& req);

}  // namespace wg::service
