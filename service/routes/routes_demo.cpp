// The extraction script that the program runs in product pages, and a few
// demo product pages to run it on: their images hold real text, so a link
// check on them goes through the OCR endpoint as well.

#include <httplib.h>

#include <iostream>

#include "common/wire_names.h"
#include "service/demo/demo_shop.h"
#include "service/http/http_util.h"
#include "service/routes/service.h"

namespace wg::service {

namespace {

constexpr const char* kScriptType = "application/javascript; charset=utf-8";
constexpr const char* kPngType = "image/png";
constexpr const char* kScriptFile = "waibu.js";
// Where the program fetches the script from, as a route pattern.
const std::string kScriptPattern = patternOf(wire::service::path::extractionScript);

}  // namespace

void registerDemoRoutes(HttpServer& server, ServiceContext& context) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(context.webDir / kScriptFile, ec)) {
        std::cerr << "wordguard-service: no " << (context.webDir / kScriptFile).string()
                  << "; the extraction script will not be served" << std::endl;
    }

    server.Get(kScriptPattern, [&context](const httplib::Request&, httplib::Response& res) {
        auto script = readWholeFile(context.webDir / kScriptFile);
        if (!script) {
            res.status = 404;
            return;
        }
        sendFile(res, std::move(*script), kScriptType);
    });

    server.Get("/demo/?", [&context](const httplib::Request&, httplib::Response& res) {
        sendHtml(res, demoIndexPage(context.demoShop));
    });

    server.Get(R"(/demo/item/(\d{1,3}))",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const auto& products = context.demoShop.products;
                   const int number = std::stoi(req.matches[1].str());
                   if (number < 1 || static_cast<std::size_t>(number) > products.size()) {
                       res.status = 404;
                       return;
                   }
                   sendHtml(res, demoProductPage(products[number - 1]));
               });

    // The name cannot hold a "/" or "..", so it never leaves the directory.
    server.Get(R"(/demo/img/([a-z0-9-]{1,64})\.png)", [&context](const httplib::Request& req,
                                                                 httplib::Response& res) {
        auto bytes = readWholeFile(context.demoImagesDir / (req.matches[1].str() + ".png"));
        if (!bytes) {
            res.status = 404;
            return;
        }
        sendFile(res, std::move(*bytes), kPngType);
    });
}

}  // namespace wg::service
