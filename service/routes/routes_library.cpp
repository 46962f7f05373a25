// appget.html: the encrypted word libraries and the OCR access token, as the
// program asks for them with its login key.

#include <httplib.h>

#include "common/wire_names.h"
#include "service/http/http_util.h"
#include "service/routes/service.h"
#include "service/routes/sessions.h"
#include "service/store/secrets.h"
#include "wordlib/library_crypto.h"

namespace wg::service {

namespace {

constexpr const char* kInvalidKey = "invalid loginkey";

// The four lists, each encrypted under the key of the user and the day.
Expected<Json::Value, StoreError> libraryReply(ServiceContext& context, const Session& session) {
    const LibraryKey key = deriveLibraryKey(std::to_string(session.user.id), context.today());
    const auto general =
        context.store.entries(session.user.id, Edition::General, kMaxPersonalEntries);
    if (!general) return Unexpected(general.error());
    const auto shortVideo =
        context.store.entries(session.user.id, Edition::ShortVideo, kMaxPersonalEntries);
    if (!shortVideo) return Unexpected(shortVideo.error());
    Json::Value reply(Json::objectValue);
    reply[std::string(wire::list::officialGeneralMember)] =
        encryptLibraryText(context.lists.generalText, key);
    reply[std::string(wire::list::personalGeneralMember)] =
        encryptLibraryText(compactJson(entriesToJson(*general)), key);
    reply[std::string(wire::list::officialShortVideoMember)] =
        encryptLibraryText(context.lists.shortVideoText, key);
    reply[std::string(wire::list::personalShortVideoMember)] =
        encryptLibraryText(compactJson(entriesToJson(*shortVideo)), key);
    // The program derives key and IV itself; these members only keep the
    // reply's shape and must not give anything away.
    reply[wire::service::reply::keyText] = randomHex(16);
    reply[wire::service::reply::ivText] = randomHex(8);
    return reply;
}

}  // namespace

void registerLibraryRoutes(HttpServer& server, ServiceContext& context) {
    // Errors are reported in the body with status 200: the program reads only
    // the body, and an error object simply lacks the members it looks for.
    server.Get(wire::service::path::libraries,
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const std::string typs = param(req, wire::service::param::request);
                   if (typs != wire::service::param::requestLibraries &&
                       typs != wire::service::param::requestOcrToken) {
                       sendError(res, 200, "unknown typs");
                       return;
                   }
                   const auto found = sessionFromLoginKey(context.store, req);
                   if (storeFailed(found, req, res)) return;
                   if (!*found) {
                       sendError(res, 200, kInvalidKey);
                       return;
                   }
                   const Session& session = **found;
                   if (typs == wire::service::param::requestLibraries) {
                       const auto reply = libraryReply(context, session);
                       if (storeFailed(reply, req, res)) return;
                       sendJson(res, *reply);
                   } else {
                       Json::Value reply(Json::objectValue);
                       reply[wire::service::reply::ocrToken] = session.ocrToken;
                       sendJson(res, reply);
                   }
               });
}

Expected<std::optional<User>, StoreError> userForOcrToken(ServiceContext& context,
                                                          std::string_view token) {
    return context.store.userByOcrToken(token);
}

}  // namespace wg::service
