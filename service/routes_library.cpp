// appget.html: the encrypted word libraries and the OCR access token, as the
// program asks for them with its login key.

#include <httplib.h>

#include "http_util.h"
#include "secrets.h"
#include "service.h"
#include "wordlib/library_crypto.h"

namespace wg::service {

namespace {

constexpr const char* kInvalidKey = "invalid loginkey";

// The four lists, each encrypted under the key of the user and the day.
Json::Value libraryReply(ServiceContext& context, const Session& session) {
    const LibraryKey key = deriveLibraryKey(std::to_string(session.user.id), context.today());
    auto personal = [&](Edition edition) {
        return compactJson(
            entriesToJson(context.store.entries(session.user.id, edition, kMaxPersonalEntries)));
    };
    Json::Value reply(Json::objectValue);
    reply["gfck"] = encryptLibraryText(context.lists.generalText, key);
    reply["grck"] = encryptLibraryText(personal(Edition::General), key);
    reply["gfdyck"] = encryptLibraryText(context.lists.shortVideoText, key);
    reply["grdyck"] = encryptLibraryText(personal(Edition::ShortVideo), key);
    // The program derives key and IV itself; these members only keep the
    // reply's shape and must not give anything away.
    reply["keyStr"] = randomHex(16);
    reply["ivkey"] = randomHex(8);
    return reply;
}

}  // namespace

void registerLibraryRoutes(HttpServer& server, ServiceContext& context) {
    // Errors are reported in the body with status 200: the program reads only
    // the body, and an error object simply lacks the members it looks for.
    server.Get("/jxc/app/appget.html",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const std::string typs = param(req, "typs");
                   if (typs != "getciku" && typs != "getocrtoken") {
                       sendError(res, 200, "unknown typs");
                       return;
                   }
                   const auto session = sessionFromLoginKey(context.store, req);
                   if (!session) {
                       sendError(res, 200, kInvalidKey);
                       return;
                   }
                   if (typs == "getciku") {
                       sendJson(res, libraryReply(context, *session));
                   } else {
                       Json::Value reply(Json::objectValue);
                       reply["token"] = session->ocrToken;
                       sendJson(res, reply);
                   }
               });
}

std::optional<User> userForOcrToken(ServiceContext& context, std::string_view token) {
    return context.store.userByOcrToken(token);
}

}  // namespace wg::service
