#pragma once
// Small helpers shared by the route files.

#include <httplib.h>
#include <json/value.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire_names.h"
#include "platform/settings.h"  // readWholeFile, for the routes that serve files

namespace wg::service {

inline constexpr const char* kSessionCookie = wire::service::sessionCookie;
inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";

void sendJson(httplib::Response& res, const Json::Value& value, int status = 200);
void sendJsonText(httplib::Response& res, std::string text, int status = 200);
void sendError(httplib::Response& res, int status, std::string_view message);
void sendHtml(httplib::Response& res, std::string html, int status = 200);
// A public file of the service: revalidated at every load, never sniffed.
void sendFile(httplib::Response& res, std::string bytes, const char* type);
// A 303 to `location`, which must be a path of this service.
void redirectTo(httplib::Response& res, const std::string& location);

// A route pattern that matches `path` exactly (its regex characters escaped).
std::string patternOf(std::string_view path);

// The first value of a query or form parameter; empty when absent.
std::string param(const httplib::Request& req, const std::string& name);

// Every value of the named cookie in the request, in order.
std::vector<std::string> cookieValues(const httplib::Request& req, std::string_view name);

// "?app=...&bb=..." when the request carried the program's app marker, so
// that a redirect keeps the marker and the program need not reload the page.
std::string appMarkerQuery(const httplib::Request& req);

}  // namespace wg::service
