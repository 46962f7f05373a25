#pragma once
// Refusing state-changing requests that a page of another site sent. A
// browser names the sending page's origin in Origin and says in
// Sec-Fetch-Site where the request comes from; a request with neither (the
// program, command-line clients) is no browser's and passes.

#include <httplib.h>

namespace wg::service {

// True when Origin names another origin than the one the request's Host
// names, or Sec-Fetch-Site says another site.
bool fromAnotherSite(const httplib::Request& req);

// Answers such a request with 403 (a JSON error when `json`, else the error
// page) and returns true; returns false for any other request.
bool refuseFromAnotherSite(const httplib::Request& req, httplib::Response& res, bool json);

}  // namespace wg::service
