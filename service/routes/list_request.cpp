/*
 * Gives the list routes their common first steps. listRequest looks up the session, then reads the
 * edition, and sends the error reply itself, so a caller that gets nothing only has to return.
 * utf8Length decodes the text as it counts, and gives up at the first malformed sequence.
 */
#include "service/routes/list_request.h"

#include <utility>

#include "common/text.h"
#include "common/wire_names.h"
#include "service/http/http_util.h"
#include "service/routes/sessions.h"

namespace wg::service {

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
        // Checked before the loop reads on: a final byte 0xE6 announces three bytes, and the
        // missing two would lie past the end.
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by len: the smallest code point that needs that many bytes. C0 80 decodes to 0,
        // below 0x80, so this overlong form is refused.
        static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        i += len;
        ++count;
    }
    return count;
}

std::string_view trimSpace(std::string_view s) {
    return trimmed(s, " \t\r\n");
}

std::optional<ListRequest> listRequest(ServiceContext& context, const httplib::Request& req,
                                       httplib::Response& res) {
    auto session = sessionFromLoginKey(context.store, req);
    if (storeFailed(session, req, res)) return std::nullopt;
    if (!*session) {
        sendError(res, 401, "invalid loginkey");
        return std::nullopt;
    }
    const auto edition = parseEdition(param(req, wire::service::param::edition));
    if (!edition) {
        sendError(res, 400, "edition must be general or shortvideo");
        return std::nullopt;
    }
    // Both layers were checked above: the store's result, then the session in it.
    return ListRequest{std::move(session).value().value(), *edition};
}

}  // namespace wg::service
