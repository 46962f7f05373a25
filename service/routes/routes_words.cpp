// The personal-list API and the official lists, for the interface page.

#include <httplib.h>

#include "common/wire_names.h"
#include "service/http/http_util.h"
#include "service/routes/cross_site.h"
#include "service/routes/list_request.h"
#include "service/routes/service.h"

namespace wg::service {

namespace {

// Both limits count characters through utf8Length, not bytes, and are inclusive: 100 passes, 101
// is refused. The error texts below spell the numbers out, so a changed limit needs its text
// changed too.
constexpr std::size_t kMaxWordChars = 100;
constexpr std::size_t kMaxMemberChars = 500;

void sendEntries(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                 const ListRequest& r) {
    const auto entries = context.store.entries(r.session.user.id, r.edition, kMaxPersonalEntries);
    if (storeFailed(entries, req, res)) return;
    sendJson(res, entriesToJson(*entries));
}

// A change is answered with what changed and the list's new size, not with
// the whole list: the page applies it to the list it holds.
void sendChange(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                const ListRequest& r, const char* member, Json::Value changed) {
    // Counted after the store has made the change, so the number includes an added entry and
    // leaves out a removed one.
    const auto count = context.store.entryCount(r.session.user.id, r.edition);
    if (storeFailed(count, req, res)) return;
    Json::Value reply(Json::objectValue);
    reply[member] = std::move(changed);
    // The cast settles which jsoncpp integer constructor is used; some integer types would be
    // ambiguous between them.
    reply[wire::service::reply::count] = static_cast<Json::UInt64>(*count);
    sendJson(res, reply);
}

}  // namespace

void registerWordRoutes(HttpServer& server, ServiceContext& context) {
    server.Get(wire::service::path::words,
               [&context](const httplib::Request& req, httplib::Response& res) {
                   // An empty result ends the handler with nothing written here, so listRequest
                   // must have filled in the answer by then.
                   if (auto r = listRequest(context, req, res)) sendEntries(context, req, res, *r);
               });

    server.Post(wire::service::path::words, [&context](const httplib::Request& req,
                                                       httplib::Response& res) {
        // Comes before the session lookup and the store, so a refused post never touches a list.
        // The GET routes go without it because they only read.
        if (refuseFromAnotherSite(req, res, true)) return;
        auto r = listRequest(context, req, res);
        if (!r) return;
        Entry entry;
        // Trimmed before it is measured, so a word of spaces alone counts as empty and is refused
        // below. The delete route trims the same way, which lets a word typed with stray spaces
        // find its entry. The other three members are kept as sent.
        entry.word = trimSpace(param(req, std::string(wire::entry::word)));
        entry.category = param(req, std::string(wire::entry::category));
        entry.explanation = param(req, std::string(wire::entry::explanation));
        entry.replacement = param(req, std::string(wire::entry::replacement));
        const auto wordLength = utf8Length(entry.word);
        // Must stay ahead of the length checks: they dereference the result of utf8Length, which
        // is empty for text that is not UTF-8.
        if (!wordLength || !utf8Length(entry.category) || !utf8Length(entry.explanation) ||
            !utf8Length(entry.replacement)) {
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
        // These members may be empty; only the upper limit applies to them.
        for (const std::string* member :
             {&entry.category, &entry.explanation, &entry.replacement}) {
            if (*utf8Length(*member) > kMaxMemberChars) {
                sendError(res, 400, "fenlei, shuoming and tihuan may hold at most 500 characters");
                return;
            }
        }
        // The store is given the limit and reports Full itself, so no separate count is needed
        // first. Reads use the same constant, so a list filled to the limit is still returned
        // whole.
        const auto added =
            context.store.addEntry(r->session.user.id, r->edition, entry, kMaxPersonalEntries);
        if (storeFailed(added, req, res)) return;
        // Each case sends its own answer and returns. A new AddResult value needs a case here, or
        // the handler would end without a reply.
        switch (*added) {
            case AddResult::Added:
                // entriesToJson builds an array, so a list of one is passed and its first item
                // taken. The page thus gets the same object shape as in the full list.
                sendChange(context, req, res, *r, wire::service::reply::added,
                           entriesToJson({entry})[0]);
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

    server.Post(wire::service::path::wordsDelete, [&context](const httplib::Request& req,
                                                             httplib::Response& res) {
        if (refuseFromAnotherSite(req, res, true)) return;
        auto r = listRequest(context, req, res);
        if (!r) return;
        // An empty word is not refused separately; it goes to the store like any other and gets
        // the 404 if nothing matches.
        const std::string word(trimSpace(param(req, std::string(wire::entry::word))));
        const auto removed = context.store.removeEntry(r->session.user.id, r->edition, word);
        if (storeFailed(removed, req, res)) return;
        if (!*removed) {
            sendError(res, 404, "jixianci is not in this list");
            return;
        }
        // Here the changed value is the bare word as a string, where adding sends the whole entry
        // object.
        sendChange(context, req, res, *r, wire::service::reply::removed, word);
    });

    // The reply depends on the edition alone, so no session is asked for. The text is held as JSON
    // already and is sent without being parsed or rebuilt.
    server.Get(wire::service::path::official,
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const auto edition = parseEdition(param(req, wire::service::param::edition));
                   if (!edition) {
                       sendError(res, 400, "edition must be general or shortvideo");
                       return;
                   }
                   sendJsonText(res, context.lists.text(*edition));
               });
}

}  // namespace wg::service
