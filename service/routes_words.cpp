// The personal-list API and the official lists, for the interface page.

#include <httplib.h>

#include "common/text.h"
#include "cross_site.h"
#include "http_util.h"
#include "service.h"

namespace wg::service {

namespace {

constexpr std::size_t kMaxWordChars = 100;
constexpr std::size_t kMaxMemberChars = 500;

// Code points in well-formed UTF-8, or nothing for malformed text.
std::optional<std::size_t> utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        i += len;
        ++count;
    }
    return count;
}

// A word loses the blanks and line breaks typed around it.
std::string_view trimSpace(std::string_view s) {
    return trimmed(s, " \t\r\n");
}

// The signed-in user and the edition of a request, or an error reply sent.
struct ListRequest {
    Session session;
    Edition edition;
};

std::optional<ListRequest> listRequest(ServiceContext& context, const httplib::Request& req,
                                       httplib::Response& res) {
    auto session = sessionFromLoginKey(context.store, req);
    if (!session) {
        sendError(res, 401, "invalid loginkey");
        return std::nullopt;
    }
    const auto edition = parseEdition(param(req, "edition"));
    if (!edition) {
        sendError(res, 400, "edition must be general or shortvideo");
        return std::nullopt;
    }
    return ListRequest{std::move(*session), *edition};
}

void sendEntries(ServiceContext& context, httplib::Response& res, const ListRequest& r) {
    sendJson(res, entriesToJson(context.store.entries(r.session.user.id, r.edition)));
}

}  // namespace

void registerWordRoutes(HttpServer& server, ServiceContext& context) {
    server.Get("/jxc/app/api/words",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   if (auto r = listRequest(context, req, res)) sendEntries(context, res, *r);
               });

    server.Post("/jxc/app/api/words", [&context](const httplib::Request& req,
                                                 httplib::Response& res) {
        if (refuseFromAnotherSite(req, res, true)) return;
        auto r = listRequest(context, req, res);
        if (!r) return;
        Entry entry{std::string(trimSpace(param(req, "jixianci"))), param(req, "fenlei"),
                    param(req, "shuoming"), param(req, "tihuan")};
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
        for (const std::string* member : {&entry.fenlei, &entry.shuoming, &entry.tihuan}) {
            if (*utf8Length(*member) > kMaxMemberChars) {
                sendError(res, 400, "fenlei, shuoming and tihuan may hold at most 500 characters");
                return;
            }
        }
        if (context.store.addEntry(r->session.user.id, r->edition, entry) == AddResult::Duplicate) {
            sendError(res, 409, "jixianci is already in this list");
            return;
        }
        sendEntries(context, res, *r);
    });

    server.Post("/jxc/app/api/words/delete",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    if (refuseFromAnotherSite(req, res, true)) return;
                    auto r = listRequest(context, req, res);
                    if (!r) return;
                    if (!context.store.removeEntry(r->session.user.id, r->edition,
                                                   trimSpace(param(req, "jixianci")))) {
                        sendError(res, 404, "jixianci is not in this list");
                        return;
                    }
                    sendEntries(context, res, *r);
                });

    server.Get("/jxc/app/api/official",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const auto edition = parseEdition(param(req, "edition"));
                   if (!edition) {
                       sendError(res, 400, "edition must be general or shortvideo");
                       return;
                   }
                   sendJsonText(res, context.lists.text(*edition));
               });
}

}  // namespace wg::service
