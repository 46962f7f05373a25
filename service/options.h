#pragma once
// The service's command line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace wg::service {

struct Options {
    int port = 8765;  // 0: any free port
    std::filesystem::path dataDir = "wordguard-data";
    std::optional<std::string> demoPassword;  // generated when absent
    std::filesystem::path seedsDir;
    std::filesystem::path webDir;         // the interface pages, their files, waibu.js
    std::filesystem::path demoImagesDir;  // the demo product pages' images
    std::filesystem::path demoProducts;   // the demo shop's products.json
    std::optional<std::string> date;      // a fixed date text; the real date when absent
    // Further names (host or host:port) the service answers to, beside
    // 127.0.0.1 and localhost with its port: the name it is reached by.
    std::vector<std::string> hostNames;
    // From a request's first byte to the end of its body.
    int requestDeadlineMs = 10'000;
    // The OCR endpoint's engine: "ppocr", "tesseract", or empty for PP-OCR
    // when it is installed and Tesseract when not.
    std::string ocrEngine;
    std::string node = "node";        // runs the PP-OCR workers
    std::filesystem::path ocrWorker;  // the PP-OCR worker script
    bool help = false;
};

// `defaults` supplies every value the arguments leave out. The error is a
// message for the user.
Expected<Options, std::string> parseOptions(const std::vector<std::string>& args,
                                            const Options& defaults);
std::string usage();

// "2026-01-05" or "2026-1-5" → "2026-1-5"; nothing for an impossible date.
std::optional<std::string> normaliseDate(std::string_view text);

}  // namespace wg::service
