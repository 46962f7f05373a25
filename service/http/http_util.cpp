/*
 * Builds HTTP replies for the route handlers and reads values out of their requests. JSON replies
 * pass through layers: sendError wraps a message in an object, sendJson serialises it, and
 * sendJsonText fills in headers, status and body. Pages and redirects take the same commonHeaders,
 * while sendFile sets caching by its own rule. On the request side an absent parameter or cookie
 * gives an empty result, not an error. Nothing is kept between calls.
 */
#include "service/http/http_util.h"

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "service/http/html.h"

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
    body[wire::service::reply::error] = std::string(message);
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
    // Repeated from commonHeaders, which cannot be called here: set_header adds a header rather
    // than replacing it, so no-store would go out beside no-cache.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(bytes), type);
}

void redirectTo(httplib::Response& res, const std::string& location) {
    commonHeaders(res);
    res.status = 303;
    res.set_header("Location", location);
}

std::string patternOf(std::string_view path) {
    std::string pattern;
    for (const char c : path) {
        // Unescaped, the dot in /a.js would match any character, so /abjs would hit the route too;
        // escaped it becomes /a\.js.
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string param(const httplib::Request& req, const std::string& name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::vector<std::string> cookieValues(const httplib::Request& req, std::string_view name) {
    std::vector<std::string> out;
    const size_t headers = req.get_header_value_count("Cookie");
    for (size_t h = 0; h < headers; ++h) {
        const std::string header = req.get_header_value("Cookie", h);
        std::string_view rest(header);
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            std::string_view pair = trim(rest.substr(0, semi));
            // Moves on before the checks below, so that a piece without '=' is skipped and the
            // loop still ends: for the name a, "a=1; flag; a=2" gives 1 and 2.
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim(pair.substr(0, eq)) == name) out.emplace_back(trim(pair.substr(eq + 1)));
        }
    }
    return out;
}

std::string appMarkerQuery(const httplib::Request& req) {
    // Presence decides, not content: an empty marker still yields a query, and the version is then
    // sent even if empty.
    if (!req.has_param(wire::service::param::appMarker)) return {};
    return "?" + std::string(wire::service::param::appMarker) + "=" +
           encodeQueryComponent(req.get_param_value(wire::service::param::appMarker)) + "&" +
           wire::service::param::appVersion + "=" +
           encodeQueryComponent(param(req, wire::service::param::appVersion));
}

}  // namespace wg::service
