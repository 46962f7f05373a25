/*
 * Sets up the HTTP server and gives failed requests a uniform answer. configureServer sets limits
 * and fallback handlers, then lets each route group add its routes; these keep references to the
 * context, which must therefore outlive the server. Exceptions that leave a route end in
 * answerFailure, which logs the cause and tells the client only that an error occurred. wantsJson
 * decides for both fallbacks whether the client gets JSON or an HTML page.
 */
#include "service/routes/service.h"

#include <httplib.h>

#include <iostream>

#include "common/wire_names.h"
#include "service/http/html.h"
#include "service/http/http_util.h"

namespace wg::service {

// The initializers are positional: edition, then word, category, explanation and replacement. All
// four texts are strings, so swapping two of them would still compile.
std::vector<SeedEntry> demoSeedEntries() {
    return {
        {Edition::General,
         {"全网底价", "价格误导类",
          "无法证明全网范围内价格最低，属于虚构价格优势，易构成价格欺诈。", "优惠价"}},
        {Edition::General,
         {"一抹见效", "医疗/健康功效类",
          "普通商品宣称即时功效属于夸大宣传，化妆品和日用品不得暗示疗效。", "温和护理"}},
        {Edition::General,
         {"买到就是赚到", "虚假紧迫/诱导促销类", "以暗示必然获利的说法诱导购买，缺乏事实依据。",
          "超值之选"}},
        {Edition::ShortVideo,
         {"家人们冲", "夸大承诺/诱导下单", "以煽动性口号催促下单，短视频平台视为诱导消费。",
          "欢迎选购"}},
        {Edition::ShortVideo,
         {"私信领福利", "引导站外交易/私下联系", "引导用户私信领取福利，易被视为绕开平台私下交易。",
          "关注直播间活动"}},
    };
}

namespace {

// rfind with position 0 tests only the start of the path. The other two paths are compared whole;
// a new JSON route outside the prefix must be added here, or its failures arrive as HTML.
bool wantsJson(const httplib::Request& req) {
    return req.path.rfind(wire::service::path::api, 0) == 0 ||
           req.path == wire::service::path::libraries || req.path == wire::service::path::ocr;
}

}  // namespace

void answerFailure(const httplib::Request& req, httplib::Response& res, std::string_view cause) {
    std::cerr << "wordguard-service: " << req.method << ' ' << req.path << " failed: " << cause
              << std::endl;
    // Drops what the route set before it failed, such as a Set-Cookie. It has to run before the
    // new answer sets its own headers.
    res.headers.clear();
    if (wantsJson(req)) {
        sendError(res, 500, "internal error");
    } else {
        sendHtml(
            res,
            renderPage("服务器错误", "<main><div class=\"card\"><h1>服务器错误</h1></div></main>"),
            500);
    }
}

void configureServer(HttpServer& server, ServiceContext& context) {
    // The OCR endpoint takes images of several megabytes; form bodies of the
    // other routes stay within httplib's own small limit for forms.
    server.set_payload_max_length(kOcrMaxBodyBytes);
    // These times are in seconds.
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(10);
    server.set_write_timeout(10);

    // Fill in a body for errors that no route answered itself.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            // An answer that already has a body is left alone. A route may thus set just a status:
            // the GET on the sign-out path sets 405, gets the general failure text here and keeps
            // its 405.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const bool missing = res.status == 404;
            if (wantsJson(req)) {
                sendError(res, res.status, missing ? "not found" : "request failed");
            } else {
                const std::string text = missing ? "页面不存在" : "请求无法处理";
                sendHtml(res,
                         renderPage(text, "<main><div class=\"card\"><h1>" + escapeHtml(text) +
                                              "</h1></div></main>"),
                         res.status);
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

    // A route that throws (httplib, jsoncpp) fails like any other request.
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                // Rethrowing is how the message is reached; a null pointer must not be rethrown.
                // Null and exceptions of other types keep the default text, and nothing escapes
                // the handler.
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            answerFailure(req, res, what);
        });

    // httplib tries the patterns of a method in the order they were added and takes the first
    // match, so order matters once two of them overlap.
    registerPageRoutes(server, context);
    registerLibraryRoutes(server, context);
    registerWordRoutes(server, context);
    registerAllowRoutes(server, context);
    registerOcrRoutes(server, context);
    registerDemoRoutes(server, context);
}

}  // namespace wg::service
