#pragma once
// What every route of the service shares, and the registration of the
// routes. Each area of the service registers its routes in a
// routes_<area>.cpp of its own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/wire_names.h"
#include "service/demo/demo_shop.h"
#include "service/http/http_server.h"
#include "service/store/store.h"
#include "service/store/word_lists.h"

namespace wg::service {

class OcrEngine;

inline constexpr std::int64_t kDemoUserId = 10001;
inline constexpr const char* kDemoUserName = "demo";

// The demo user's first personal entries: plausible words that the official
// lists do not hold.
std::vector<SeedEntry> demoSeedEntries();

struct ServiceContext {
    Store& store;
    const OfficialLists& lists;
    // The date text the word-library key is derived from ("2026-1-5").
    std::function<std::string()> today;
    // Read at every request, so that an edited file is served at once.
    std::filesystem::path webDir;         // the interface pages, their files, waibu.js
    std::filesystem::path demoImagesDir;  // <name>.png of the demo product pages
    // What the OCR endpoint reads with; Tesseract with the default limits when empty.
    std::shared_ptr<OcrEngine> ocr = nullptr;
    // The demo product pages; none when empty.
    DemoShop demoShop = {};
};

// The interface and sign-in pages with their files, sign-in, and the
// session and sign-in API under /jxc/app/.
void registerPageRoutes(HttpServer& server, ServiceContext& context);
// appget.html: the word libraries and the OCR token.
void registerLibraryRoutes(HttpServer& server, ServiceContext& context);
// The personal-list and official-list API.
void registerWordRoutes(HttpServer& server, ServiceContext& context);
// The allow-list API: per user and edition, phrases that are never a claim.
void registerAllowRoutes(HttpServer& server, ServiceContext& context);
// The OCR endpoint, for the tokens that appget.html hands out.
void registerOcrRoutes(HttpServer& server, ServiceContext& context);
// The OCR endpoint with an engine of the caller's (limits of its own, or a
// stand-in for the engine in tests).
void registerOcrRoutes(HttpServer& server, ServiceContext& context,
                       std::shared_ptr<OcrEngine> engine);
// The extraction script, and demo product pages with their images.
void registerDemoRoutes(HttpServer& server, ServiceContext& context);

// Phrases one user's allow list of one edition may hold, so that no user
// can grow the database without end.
inline constexpr std::size_t kMaxAllowedPhrases = 2000;
// Entries one user's personal list of one edition may hold, for the same
// reason, and so that the lists the program loads stay a few megabytes.
inline constexpr std::size_t kMaxPersonalEntries = 2000;

inline constexpr const char* kOcrPath = wire::service::path::ocr;
// An image of 4 MiB is about 5.6 MiB as Base64, and up to three times that
// once percent-encoded.
inline constexpr std::size_t kOcrMaxBodyBytes = 24u << 20;

// Server limits, error and exception handling, and every route above.
void configureServer(HttpServer& server, ServiceContext& context);

// For the OCR endpoint: the user whose session handed out this access token.
Expected<std::optional<User>, StoreError> userForOcrToken(ServiceContext& context,
                                                          std::string_view token);

// Answers a request that failed for a reason the client cannot help: a plain
// 500 (JSON or a page, as the route answers), the cause only in the
// service's own error output.
void answerFailure(const httplib::Request& req, httplib::Response& res, std::string_view cause);

// True, with the failure answered, when the database could not serve `result`.
template <typename T>
bool storeFailed(const Expected<T, StoreError>& result, const httplib::Request& req,
                 httplib::Response& res) {
    if (result) return false;
    answerFailure(req, res, result.error().message);
    return true;
}

}  // namespace wg::service
