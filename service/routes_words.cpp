// The personal-list API and the official lists, for the interface page.

#include <httplib.h>

#include "cross_site.h"
#include "http_util.h"
#include "list_request.h"
#include "service.h"

namespace wg::service {

namespace {

// Both limits are compared with utf8Length results, so they count characters and not bytes. The
// error texts below spell out 100 and 500 and have to change with them.
constexpr std::size_t kMaxWordChars = 100;
constexpr std::size_t kMaxMemberChars = 500;

void sendEntries(ServiceContext& context, httplib::Response& res, const ListRequest& r) {
    sendJson(res, entriesToJson(
                      context.store.entries(r.session.user.id, r.edition, kMaxPersonalEntries)));
}

// A change is answered with what changed and the list's new size, not with
// the whole list: the page applies it to the list it holds.
void sendChange(ServiceContext& context, httplib::Response& res, const ListRequest& r,
                const char* member, Json::Value changed) {
    // The change has to be stored before this is called, because the count is read from the store
    // here. After an add to a list of 12, the reply carries a count of 13.
    Json::Value reply(Json::objectValue);
    reply[member] = std::move(changed);
    reply["count"] =
        static_cast<Json::UInt64>(context.store.entryCount(r.session.user.id, r.edition));
    sendJson(res, reply);
}

}  // namespace

void registerWordRoutes(HttpServer& server, ServiceContext& context) {
    server.Get("/jxc/app/api/words",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   // An empty result ends the request without another word, so listRequest has to
                   // have written the refusal into res itself.
                   if (auto r = listRequest(context, req, res)) sendEntries(context, res, *r);
               });

    server.Post("/jxc/app/api/words", [&context](const httplib::Request& req,
                                                 httplib::Response& res) {
        // This comes before the session lookup and before any change, so a refused request leaves
        // the list as it was.
        if (refuseFromAnotherSite(req, res, true)) return;
        auto r = listRequest(context, req, res);
        if (!r) return;
        // Only the word is trimmed; the other three members are stored as they were sent. The
        // delete route trims in the same way, so a word sent with the same surrounding spaces is
        // found again.
        Entry entry{std::string(trimSpace(param(req, "jixianci"))), param(req, "fenlei"),
                    param(req, "shuoming"), param(req, "tihuan")};
        // An empty optional means bad UTF-8, while a length of 0 is valid text and gets its own
        // answer below.
        const auto wordLength = utf8Length(entry.jixianci);
        if (!wordLength || !utf8Length(entry.fenlei) || !utf8Length(entry.shuoming) ||
            !utf8Length(entry.tihuan)) {
            sendError(res, 400, "text must be UTF-8");
            return;
        }
        if (*wordLength == 0) {
            sendError(res, 400, "jixianci must not be empty");
            return;
        }
        if (*wordLength > kMaxWordChars) {
            sendError(res, 400, "jixianci is longer than 100 characters");
            return;
        }
        // The optional can be dereferenced without a test because all three members passed the
        // UTF-8 check above.
        for (const std::string* member : {&entry.fenlei, &entry.shuoming, &entry.tihuan}) {
            if (*utf8Length(*member) > kMaxMemberChars) {
                sendError(res, 400, "fenlei, shuoming and tihuan may hold at most 500 characters");
                return;
            }
        }
        // The store tests for a duplicate before it tests the limit, so adding a known word to a
        // full list gives 409 and not the message about the limit.
        switch (
            context.store.addEntry(r->session.user.id, r->edition, entry, kMaxPersonalEntries)) {
            case AddResult::Added:
                // entriesToJson takes a list, so the entry is wrapped in a list of one and taken
                // out again. That gives it the same form as in the answer to the GET route.
                sendChange(context, res, *r, "added", entriesToJson({entry})[0]);
                return;
            case AddResult::Duplicate:
                sendError(res, 409, "jixianci is already in this list");
                return;
            case AddResult::Full:
                sendError(res, 400,
                          "this list already holds " + std::to_string(kMaxPersonalEntries) +
                              " entries, the most it may hold");
                return;
        }
    });

    server.Post("/jxc/app/api/words/delete",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    if (refuseFromAnotherSite(req, res, true)) return;
                    auto r = listRequest(context, req, res);
                    if (!r) return;
                    const std::string word(trimSpace(param(req, "jixianci")));
                    // False means that no entry matched, so deleting the same word twice gives 404
                    // the second time.
                    if (!context.store.removeEntry(r->session.user.id, r->edition, word)) {
                        sendError(res, 404, "jixianci is not in this list");
                        return;
                    }
                    sendChange(context, res, *r, "removed", word);
                });

    server.Get("/jxc/app/api/official",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   // No listRequest is made here, since the answer depends on the edition alone
                   // and not on a user.
                   const auto edition = parseEdition(param(req, "edition"));
                   if (!edition) {
                       sendError(res, 400, "edition must be general or shortvideo");
                       return;
                   }
                   sendJsonText(res, context.lists.text(*edition));
               });
}

}  // namespace wg::service
