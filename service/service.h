#pragma once
// What every route of the service shares, and the registration of the
// routes. Each area of the service registers its routes in a
// routes_<area>.cpp of its own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "http_server.h"
#include "store.h"
#include "word_lists.h"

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
// The extraction script, and demo product pages with their images.
void registerDemoRoutes(HttpServer& server, ServiceContext& context);

// Phrases one user's allow list of one edition may hold, so that no user
// can grow the database without end.
inline constexpr std::size_t kMaxAllowedPhrases = 2000;
// Entries one user's personal list of one edition may hold, for the same
// reason, and so that the lists the program loads stay a few megabytes.
inline constexpr std::size_t kMaxPersonalEntries = 2000;

inline constexpr const char* kOcrPath = "/rest/2.0/ocr/v1/general_basic";
inline constexpr const char* kOcrPathPattern = R"(/rest/2\.0/ocr/v1/general_basic)";
// An image of 4 MiB is about 5.6 MiB as Base64, and up to three times that
// once percent-encoded.
inline constexpr std::size_t kOcrMaxBodyBytes = 24u << 20;

// Server limits, error and exception handling, and every route above.
void configureServer(HttpServer& server, ServiceContext& context);

// For the OCR endpoint: the user whose session handed out this access token.
std::optional<User> userForOcrToken(ServiceContext& context, std::string_view token);

}  // namespace wg::service
