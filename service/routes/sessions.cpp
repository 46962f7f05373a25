/*
 * Both lookups end in the store's search by login key and differ only in where the request carries
 * that key.
 */
#include "service/routes/sessions.h"

#include "common/wire_names.h"
#include "service/http/http_util.h"

namespace wg::service {

Expected<std::optional<Session>, StoreError> sessionFromCookie(Store& store,
                                                               const httplib::Request& req) {
    for (const auto& value : cookieValues(req, kSessionCookie)) {
        auto session = store.sessionByLoginKey(value);
        // A store error ends the search just as a found session does; only a key without a session
        // moves on to the next cookie.
        if (!session || *session) return session;
    }
    return std::optional<Session>();
}

Expected<std::optional<Session>, StoreError> sessionFromLoginKey(Store& store,
                                                                 const httplib::Request& req) {
    return store.sessionByLoginKey(param(req, wire::service::param::loginKey));
}

}  // namespace wg::service
