// The interface page, the sign-in page and their files, sign-in and
// sign-out, and the session and sign-in API.

#include <httplib.h>

#include "http_util.h"
#include "service.h"

namespace wg::service {

namespace {

constexpr const char* kInitPath = "/jxc/app/init";
constexpr const char* kLoginPath = "/jxc/app/login";
constexpr const char* kLogoutPath = "/jxc/app/logout";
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
std::optional<Session> cookieSession(ServiceContext& context, const httplib::Request& req,
                                     httplib::Response& res) {
    auto session = sessionFromCookie(context.store, req);
    if (!session && !cookieValues(req, kSessionCookie).empty()) {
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

}  // namespace

void registerPageRoutes(httplib::Server& server, ServiceContext& context) {
    server.Get(kInitPath, [&context](const httplib::Request& req, httplib::Response& res) {
        cookieSession(context, req, res);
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
    server.Post(kLoginPath, [&context](const httplib::Request& req, httplib::Response& res) {
        const std::string marker = appMarkerQuery(req);
        const auto user = context.store.checkPassword(param(req, "name"), param(req, "password"));
        if (!user) {
            redirectTo(res, std::string(kLoginPath) + "?failed=1" +
                                (marker.empty() ? "" : "&" + marker.substr(1)));
            return;
        }
        const Session session = context.store.createSession(*user);
        res.set_header("Set-Cookie", sessionCookie(session.loginKey));
        redirectTo(res, kInitPath + marker);
    });

    server.Get(kLogoutPath, [&context](const httplib::Request& req, httplib::Response& res) {
        for (const auto& value : cookieValues(req, kSessionCookie))
            context.store.deleteSession(value);
        res.set_header("Set-Cookie", clearedSessionCookie());
        redirectTo(res, kInitPath + appMarkerQuery(req));
    });

    // Who the interface page's cookie belongs to, with the key the page
    // reports to the program.
    server.Get("/jxc/app/api/session",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const auto session = cookieSession(context, req, res);
                   Json::Value body(Json::objectValue);
                   body["signedIn"] = session.has_value();
                   if (session) {
                       body["userId"] = std::to_string(session->user.id);
                       body["name"] = session->user.name;
                       body["loginKey"] = session->loginKey;
                   }
                   sendJson(res, body);
               });

    server.Post("/jxc/app/api/login",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    const std::string name = param(req, "name");
                    const std::string password = param(req, "password");
                    if (name.empty() || password.empty()) {
                        sendError(res, 400, "name and password are required");
                        return;
                    }
                    const auto user = context.store.checkPassword(name, password);
                    if (!user) {
                        sendError(res, 401, "wrong user name or password");
                        return;
                    }
                    const Session session = context.store.createSession(*user);
                    Json::Value body(Json::objectValue);
                    body["userId"] = std::to_string(session.user.id);
                    body["loginKey"] = session.loginKey;
                    sendJson(res, body);
                });
}

}  // namespace wg::service
