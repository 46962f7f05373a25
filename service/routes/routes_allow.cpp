// The allow-list API: per user and edition, phrases that are never a claim
// (最近, 第一次), for the interface page.

#include <httplib.h>
#include <json/value.h>

#include <string>

#include "common/text.h"
#include "common/wire_names.h"
#include "service/http/http_util.h"
#include "service/routes/cross_site.h"
#include "service/routes/list_request.h"
#include "service/routes/service.h"

namespace wg::service {

namespace {

// Counted in code points, not bytes: 最近 counts as 2 though it takes 6 bytes. The error message
// below spells the number out and must change with it.
constexpr std::size_t kMaxPhraseChars = 100;

// Replies with the whole list, read afresh from the store. A successful add or delete ends here as
// well, so the page gets the list as it stands after the change.
void sendPhrases(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                 const ListRequest& r) {
    auto phrases = context.store.allowedPhrases(r.session.user.id, r.edition);
    if (storeFailed(phrases, req, res)) return;
    // Typed as an array from the start, so that an empty list is sent as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (auto& phrase : std::move(phrases).value()) list.append(std::move(phrase));
    sendJson(res, list);
}

}  // namespace

// The handlers keep a reference to context, so it must outlive the server's use of them.
void registerAllowRoutes(HttpServer& server, ServiceContext& context) {
    server.Get(wire::service::path::allow,
               [&context](const httplib::Request& req, httplib::Response& res) {
                   if (auto r = listRequest(context, req, res)) sendPhrases(context, req, res, *r);
               });

    server.Post(wire::service::path::allow, [&context](const httplib::Request& req,
                                                       httplib::Response& res) {
        // Comes first, so a request from another site is refused before its login key is looked up
        // or the list is touched.
        if (refuseFromAnotherSite(req, res, true)) return;
        auto r = listRequest(context, req, res);
        if (!r) return;
        // trimSpace returns a view into the text it was given; the copy keeps the phrase usable
        // for the calls below.
        const std::string phrase(trimSpace(param(req, wire::service::param::phrase)));
        // Malformed text must be turned away before toUtf16 converts it. The trimmed phrase is
        // measured, so one of blanks alone has length 0 and is refused as empty.
        const auto length = utf8Length(phrase);
        if (!length) {
            sendError(res, 400, "text must be UTF-8");
            return;
        }
        if (*length == 0) {
            sendError(res, 400, "phrase must not be empty");
            return;
        }
        if (*length > kMaxPhraseChars) {
            sendError(res, 400, "phrase is longer than 100 characters");
            return;
        }
        if (const auto fault = allowPhraseFault(toUtf16(phrase)); fault != PhraseFault::none) {
            sendError(res, 400, std::string(allowPhraseFaultText(fault)));
            return;
        }
        // The limit goes along with the phrase, and the store's answer tells a duplicate from a
        // full list, so the handler needs no count of its own.
        const auto added = context.store.addAllowedPhrase(r->session.user.id, r->edition, phrase,
                                                          kMaxAllowedPhrases);
        if (storeFailed(added, req, res)) return;
        switch (*added) {
            case AllowResult::Added:
                sendPhrases(context, req, res, *r);
                return;
            case AllowResult::Duplicate:
                sendError(res, 409, "phrase is already in this list");
                return;
            case AllowResult::Full:
                sendError(res, 400,
                          "this list already holds " + std::to_string(kMaxAllowedPhrases) +
                              " phrases, the most it may hold");
                return;
        }
    });

    server.Post(wire::service::path::allowDelete, [&context](const httplib::Request& req,
                                                             httplib::Response& res) {
        if (refuseFromAnotherSite(req, res, true)) return;
        auto r = listRequest(context, req, res);
        if (!r) return;
        // Trimmed just as when adding, so the same typed text finds the stored phrase. The other
        // checks are not repeated: a phrase that is not in the list ends in the 404 below.
        const auto removed = context.store.removeAllowedPhrase(
            r->session.user.id, r->edition, trimSpace(param(req, wire::service::param::phrase)));
        if (storeFailed(removed, req, res)) return;
        if (!*removed) {
            sendError(res, 404, "phrase is not in this list");
            return;
        }
        sendPhrases(context, req, res, *r);
    });
}

}  // namespace wg::service
