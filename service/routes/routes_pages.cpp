// The interface page, the sign-in page and their files, sign-in and
// sign-out, and the session and sign-in API.

#include <httplib.h>

#include <memory>

#include "common/wire_names.h"
#include "service/http/html.h"
#include "service/http/http_util.h"
#include "service/routes/cross_site.h"
#include "service/routes/service.h"
#include "service/routes/sessions.h"
#include "service/routes/sign_in_guard.h"

namespace wg::service {

namespace {

constexpr const char* kInitPath = wire::service::path::init;
constexpr const char* kLoginPath = wire::service::path::login;
constexpr const char* kLogoutPath = wire::service::path::logout;
constexpr const char* kInterfacePage = "index.html";
constexpr const char* kLoginPage = "login.html";
// Top-level files of the web directory only: the name holds no "/", no "."
// and no "%", so a request cannot leave the directory.
constexpr const char* kAssetPattern =
    R"(/jxc/app/([A-Za-z0-9][A-Za-z0-9_-]{0,63})\.(js|css|png|svg))";

std::string sessionCookie(const std::string& loginKey) {
    return std::string(kSessionCookie) + "=" + loginKey +
           "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
           std::to_string(Store::kSessionLifetimeSeconds);
}

std::string clearedSessionCookie() {
    return std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

// The session of the request's cookie; a cookie that names none is cleared.
Expected<std::optional<Session>, StoreError> cookieSession(ServiceContext& context,
                                                           const httplib::Request& req,
                                                           httplib::Response& res) {
    auto session = sessionFromCookie(context.store, req);
    if (session && !*session && !cookieValues(req, kSessionCookie).empty()) {
        res.set_header("Set-Cookie", clearedSessionCookie());  // stale or unknown
    }
    return session;
}

const char* assetType(const std::string& extension) {
    if (extension == "js") return "application/javascript; charset=utf-8";
    if (extension == "css") return "text/css; charset=utf-8";
    if (extension == "svg") return "image/svg+xml; charset=utf-8";
    return "image/png";
}

// A page of the web directory; a missing one is answered by the error handler.
void sendPage(ServiceContext& context, httplib::Response& res, const char* name) {
    auto page = readWholeFile(context.webDir / name);
    if (!page) {
        res.status = 404;
        return;
    }
    sendHtml(res, std::move(*page));
}

// A password check under the sign-in guard; `user` is set when it was
// right, `failure` when the database could not tell.
SignInGuard::Result checkSignIn(ServiceContext& context, SignInGuard& guard,
                                const httplib::Request& req, const std::string& name,
                                const std::string& password, std::optional<User>& user,
                                std::optional<StoreError>& failure) {
    return guard.attempt(name, req.remote_addr, [&]() -> std::optional<bool> {
        auto checked = context.store.checkPassword(name, password);
        if (!checked) {
            failure = std::move(checked).error();
            return std::nullopt;
        }
        user = *checked;
        return user.has_value();
    });
}

// "3 分钟" or "40 秒".
std::string waitText(std::chrono::seconds wait) {
    if (wait.count() >= 60) return std::to_string((wait.count() + 59) / 60) + " 分钟";
    return std::to_string(wait.count()) + " 秒";
}

// The answer to a sign-in that was not checked: 429 when the name or
// address must wait, 503 when too many checks run.
void sendNotChecked(httplib::Response& res, const SignInGuard::Result& result, bool json,
                    const std::string& marker) {
    const bool throttled = result.outcome == SignInGuard::Outcome::Throttled;
    const int status = throttled ? 429 : 503;
    res.set_header("Retry-After", std::to_string(result.retryAfter.count()));
    if (json) {
        sendError(res, status,
                  throttled ? "too many failed sign-ins; try again later"
                            : "too many sign-ins at once; try again later");
        return;
    }
    const std::string title = throttled ? "登录失败次数过多" : "服务繁忙";
    const std::string text =
        throttled ? "请 " + waitText(result.retryAfter) + "后再试。" : "请稍后再试。";
    sendHtml(res,
             renderPage(title, "<main><div class=\"card\"><h1>" + escapeHtml(title) + "</h1><p>" +
                                   escapeHtml(text) + "</p><p><a href=\"" +
                                   escapeHtml(kLoginPath + marker) + "\">返回登录</a></p>" +
                                   "</div></main>"),
             status);
}

}  // namespace

void registerPageRoutes(HttpServer& server, ServiceContext& context) {
    // Both sign-in routes count against the same names and addresses.
    auto guard = std::make_shared<SignInGuard>();

    server.Get(kInitPath, [&context](const httplib::Request& req, httplib::Response& res) {
        if (storeFailed(cookieSession(context, req, res), req, res)) return;
        sendPage(context, res, kInterfacePage);
    });

    server.Get(kLoginPath, [&context](const httplib::Request&, httplib::Response& res) {
        sendPage(context, res, kLoginPage);
    });

    server.Get(kAssetPattern, [&context](const httplib::Request& req, httplib::Response& res) {
        const std::string extension = req.matches[2].str();
        auto bytes = readWholeFile(context.webDir / (req.matches[1].str() + "." + extension));
        if (!bytes) {
            res.status = 404;
            return;
        }
        sendFile(res, std::move(*bytes), assetType(extension));
    });

    // The sign-in form posts here; either way the answer is a redirect, so a
    // reload never posts the password again.
    server.Post(kLoginPath, [&context, guard](const httplib::Request& req, httplib::Response& res) {
        if (refuseFromAnotherSite(req, res, false)) return;
        const std::string marker = appMarkerQuery(req);
        const std::string failedPage =
            std::string(kLoginPath) + "?failed=1" + (marker.empty() ? "" : "&" + marker.substr(1));
        const std::string name = param(req, wire::service::param::name);
        const std::string password = param(req, wire::service::param::password);
        if (name.empty() || password.empty()) {  // nothing to check
            redirectTo(res, failedPage);
            return;
        }
        std::optional<User> user;
        std::optional<StoreError> failure;
        const auto result = checkSignIn(context, *guard, req, name, password, user, failure);
        if (failure) return answerFailure(req, res, failure->message);
        if (result.outcome == SignInGuard::Outcome::Throttled ||
            result.outcome == SignInGuard::Outcome::Busy) {
            sendNotChecked(res, result, false, marker);
            return;
        }
        if (!user) {
            redirectTo(res, failedPage);
            return;
        }
        const auto session = context.store.createSession(*user);
        if (storeFailed(session, req, res)) return;
        res.set_header("Set-Cookie", sessionCookie(session->loginKey));
        redirectTo(res, kInitPath + marker);
    });

    // Sign-out changes state, so only a POST from the service's own page
    // does it; a link or image on another page must not sign anyone out.
    server.Post(kLogoutPath, [&context](const httplib::Request& req, httplib::Response& res) {
        if (refuseFromAnotherSite(req, res, false)) return;
        for (const auto& value : cookieValues(req, kSessionCookie)) {
            if (storeFailed(context.store.deleteSession(value), req, res)) return;
        }
        res.set_header("Set-Cookie", clearedSessionCookie());
        redirectTo(res, kLoginPath + appMarkerQuery(req));
    });
    server.Get(kLogoutPath, [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "POST");
    });

    // Who the interface page's cookie belongs to, with the key the page
    // reports to the program.
    server.Get(wire::service::path::session,
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const auto found = cookieSession(context, req, res);
                   if (storeFailed(found, req, res)) return;
                   const std::optional<Session>& session = *found;
                   Json::Value body(Json::objectValue);
                   body[wire::service::reply::signedIn] = session.has_value();
                   if (session) {
                       body[wire::service::reply::userId] = std::to_string(session->user.id);
                       body[wire::service::reply::name] = session->user.name;
                       body[wire::service::reply::loginKey] = session->loginKey;
                   }
                   sendJson(res, body);
               });

    server.Post(wire::service::path::apiLogin, [&context, guard](const httplib::Request& req,
                                                                 httplib::Response& res) {
        if (refuseFromAnotherSite(req, res, true)) return;
        const std::string name = param(req, wire::service::param::name);
        const std::string password = param(req, wire::service::param::password);
        if (name.empty() || password.empty()) {
            sendError(res, 400, "name and password are required");
            return;
        }
        std::optional<User> user;
        std::optional<StoreError> failure;
        const auto result = checkSignIn(context, *guard, req, name, password, user, failure);
        if (failure) return answerFailure(req, res, failure->message);
        if (result.outcome == SignInGuard::Outcome::Throttled ||
            result.outcome == SignInGuard::Outcome::Busy) {
            sendNotChecked(res, result, true, {});
            return;
        }
        if (!user) {
            sendError(res, 401, "wrong user name or password");
            return;
        }
        const auto session = context.store.createSession(*user);
        if (storeFailed(session, req, res)) return;
        Json::Value body(Json::objectValue);
        body[wire::service::reply::userId] = std::to_string(session->user.id);
        body[wire::service::reply::loginKey] = session->loginKey;
        sendJson(res, body);
    });
}

}  // namespace wg::service
