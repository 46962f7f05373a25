/*
 * Turns handler results into HTTP replies and finds the session a request belongs to. The JSON
 * senders end in sendJsonText, and the replies other than sendFile's get their no-store header
 * from commonHeaders. Sessions are found in two ways: sessionFromCookie tries the values that
 * cookieValues collects, and sessionFromLoginKey takes a request parameter through param. Both
 * leave the decision to Store::sessionByLoginKey.
 */
#include "http_util.h"

#include "common/text.h"
#include "html.h"
#include "word_lists.h"

namespace wg::service {

namespace {

void commonHeaders(httplib::Response& res) {
    // Pages and replies carry sign-in data and per-user lists.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}

// HTTP's optional white space: spaces and tabs only.
std::string_view trim(std::string_view s) {
    return trimmed(s, " \t");
}

}  // namespace

void sendJson(httplib::Response& res, const Json::Value& value, int status) {
    sendJsonText(res, compactJson(value), status);
}

void sendJsonText(httplib::Response& res, std::string text, int status) {
    commonHeaders(res);
    res.status = status;
    res.set_content(std::move(text), kJsonType);
}

void sendError(httplib::Response& res, int status, std::string_view message) {
    Json::Value body(Json::objectValue);
    body["error"] = std::string(message);
    sendJson(res, body, status);
}

void sendHtml(httplib::Response& res, std::string html, int status) {
    commonHeaders(res);
    res.set_header("X-Frame-Options", "DENY");
    res.status = status;
    res.set_content(std::move(html), kHtmlType);
}

void sendFile(httplib::Response& res, std::string bytes, const char* type) {
    // Public files, but a changed one should show at the next load.
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(bytes), type);
}

void redirectTo(httplib::Response& res, const std::string& location) {
    commonHeaders(res);
    // A 303 makes the browser fetch the target with GET, even when the request was a POST.
    res.status = 303;
    res.set_header("Location", location);
}

std::string param(const httplib::Request& req, const std::string& name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::vector<std::string> cookieValues(const httplib::Request& req, std::string_view name) {
    std::vector<std::string> out;
    const size_t headers = req.get_header_value_count("Cookie");
    for (size_t h = 0; h < headers; ++h) {
        // A local copy, because the views below point into it; the values put in out are copies of
        // their own and outlive it.
        const std::string header = req.get_header_value("Cookie", h);
        std::string_view rest(header);
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            std::string_view pair = trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            // Only the first '=' splits the pair, so a value may hold more of them: "k=ab==" gives
            // "ab==".
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim(pair.substr(0, eq)) == name) out.emplace_back(trim(pair.substr(eq + 1)));
        }
    }
    return out;
}

std::optional<Session> sessionFromCookie(Store& store, const httplib::Request& req) {
    // A browser may send several cookies of one name, for instance when set for different paths;
    // trying them in order keeps a stale one from hiding a valid session.
    for (const auto& value : cookieValues(req, kSessionCookie)) {
        if (auto session = store.sessionByLoginKey(value)) return session;
    }
    return std::nullopt;
}

std::optional<Session> sessionFromLoginKey(Store& store, const httplib::Request& req) {
    return store.sessionByLoginKey(param(req, "loginkey"));
}

std::string appMarkerQuery(const httplib::Request& req) {
    if (!req.has_param("app")) return {};
    // Parameters arrive decoded, so they are encoded again; otherwise an & inside a value would
    // start a new parameter.
    return "?app=" + encodeQueryComponent(req.get_param_value("app")) +
           "&bb=" + encodeQueryComponent(param(req, "bb"));
}

}  // namespace wg::service
