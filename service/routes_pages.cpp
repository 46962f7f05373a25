// The interface page, the sign-in form and the sign-in API.

#include <httplib.h>

#include "html.h"
#include "http_util.h"
#include "service.h"

namespace wg::service {

namespace {

constexpr const char* kInitPath = "/jxc/app/init";
constexpr const char* kLoginPath = "/jxc/app/login";
constexpr const char* kLogoutPath = "/jxc/app/logout";
constexpr const char* kTitle = "极限词检测";

std::string sessionCookie(const std::string& loginKey) {
    return std::string(kSessionCookie) + "=" + loginKey +
           "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
           std::to_string(Store::kSessionLifetimeSeconds);
}

std::string clearedSessionCookie() {
    return std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

// The page object the program answers through: dizevuz.load shows and hides
// the busy text, dizevuz.showjxc lists a check's hits. Everything from the
// program goes into the page as text, never as markup.
constexpr const char* kPageObjectScript = R"js(
window.dizevuz = {
  load: function (n, text) {
    var busy = document.getElementById('busy');
    if (String(n) === '0') { busy.textContent = String(text); busy.hidden = false; }
    else { busy.hidden = true; busy.textContent = ''; }
  },
  showjxc: function (kind, matches, shown) {
    var kinds = { wenan: '文案检测', chuantu: '图片检测', lianjie: '链接检测', dyks: '短视频文案检测' };
    if (typeof matches === 'string') {
      try { matches = JSON.parse(matches); } catch (e) { matches = []; }
    }
    if (!Array.isArray(matches)) matches = [];
    document.getElementById('result').hidden = false;
    document.getElementById('summary').textContent =
      (kinds[kind] || String(kind)) + '：发现 ' + matches.length + ' 处极限词';
    var list = document.getElementById('matches');
    list.textContent = '';
    matches.forEach(function (m) {
      var li = document.createElement('li');
      var word = document.createElement('span');
      word.className = 'word';
      word.textContent = m && m.jixianci != null ? String(m.jixianci) : '';
      li.appendChild(word);
      var parts = [];
      if (m && m.fenlei) parts.push('分类：' + m.fenlei);
      if (m && m.tihuan) parts.push('建议替换：' + m.tihuan);
      if (m && m.shuoming) parts.push(String(m.shuoming));
      if (parts.length) li.appendChild(document.createTextNode('　' + parts.join('；')));
      list.appendChild(li);
    });
    document.getElementById('shown').textContent = shown == null ? '' : String(shown);
  }
};
)js";

std::string initPage(const std::optional<Session>& session) {
    std::string body = "<header><span>" + escapeHtml(kTitle) + "</span>";
    std::string report;
    if (session) {
        body += "<span>已登录：" + escapeHtml(session->user.name) + " &nbsp;<a href=\"" +
                kLogoutPath + "\">退出登录</a></span>";
        report = "duroruvude('加载完成', " + jsString(std::to_string(session->user.id)) + ", " +
                 jsString(session->loginKey) + ");";
    } else {
        body += "<span>未登录 &nbsp;<a href=\"" + std::string(kLoginPath) + "\">登录</a></span>";
        report = "duroruvude('加载完成', '0', '');";
    }
    body += R"(</header>
<main>
<div class="card">
<h1>极限词检测</h1>
<p id="busy" class="busy" hidden></p>
)";
    if (session) {
        body += "<p>检测功能即将在此页面开放。</p>\n";
    } else {
        body += "<p>登录后即可使用个人词库和检测功能。</p>\n<a class=\"button\" href=\"" +
                std::string(kLoginPath) + "\">登录</a>\n";
    }
    body += R"(<section id="result" hidden>
<h2>检测结果</h2>
<p id="summary"></p>
<ul id="matches" class="matches"></ul>
<pre id="shown" class="shown"></pre>
</section>
</div>
</main>)";
    // The page also opens in a plain browser, where the program's function
    // does not exist.
    std::string script = kPageObjectScript;
    script += "if (window.duroruvude) { " + report + " }";
    return renderPage(kTitle, body, script);
}

std::string loginPage(std::string_view name, bool failed) {
    std::string body =
        "<header><span>" + escapeHtml(kTitle) + "</span><span><a href=\"" + kInitPath +
        "\">返回首页</a></span></header>\n<main>\n<div class=\"card\">\n<h1>登录</h1>\n";
    if (failed) body += "<p class=\"error\" role=\"alert\">用户名或密码错误</p>\n";
    // No action: the form posts back to this very address, app marker included.
    body += R"(<form method="post">
<label for="name">用户名</label>
<input type="text" id="name" name="name" autocomplete="username" required value=")" +
            escapeHtml(name) + R"(">
<label for="password">密码</label>
<input type="password" id="password" name="password" autocomplete="current-password" required>
<button type="submit">登录</button>
</form>
</div>
</main>)";
    return renderPage("登录 - " + std::string(kTitle), body);
}

}  // namespace

void registerPageRoutes(httplib::Server& server, ServiceContext& context) {
    server.Get(kInitPath, [&context](const httplib::Request& req, httplib::Response& res) {
        const auto session = sessionFromCookie(context.store, req);
        if (!session && !cookieValues(req, kSessionCookie).empty()) {
            res.set_header("Set-Cookie", clearedSessionCookie());  // stale or unknown
        }
        sendHtml(res, initPage(session));
    });

    server.Get(kLoginPath, [](const httplib::Request&, httplib::Response& res) {
        sendHtml(res, loginPage({}, false));
    });

    server.Post(kLoginPath, [&context](const httplib::Request& req, httplib::Response& res) {
        const std::string name = param(req, "name");
        const auto user = context.store.checkPassword(name, param(req, "password"));
        if (!user) {
            sendHtml(res, loginPage(name, true), 401);
            return;
        }
        const Session session = context.store.createSession(*user);
        res.set_header("Set-Cookie", sessionCookie(session.loginKey));
        redirectTo(res, kInitPath + appMarkerQuery(req));
    });

    server.Get(kLogoutPath, [&context](const httplib::Request& req, httplib::Response& res) {
        for (const auto& value : cookieValues(req, kSessionCookie))
            context.store.deleteSession(value);
        res.set_header("Set-Cookie", clearedSessionCookie());
        redirectTo(res, kInitPath + appMarkerQuery(req));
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
