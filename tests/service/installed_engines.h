#pragma once
// The OCR engines the service can read with here, as its command-line
// arguments: Tesseract always, PP-OCR when node, its packages and the models
// are installed (a missing one is named on standard error, not failed).

#include <iostream>
#include <string>
#include <vector>

#include "service/ocr/ppocr_engine.h"

namespace wg::test {

inline std::vector<std::vector<std::string>> installedEngines() {
    std::vector<std::vector<std::string>> engines{{"--ocr-engine", "tesseract"}};
    service::PpOcrSetup setup;
    setup.worker = std::string(WORDGUARD_SOURCE_DIR) + "/service/ocr-worker/worker.js";
    if (const auto missing = service::ppOcrMissing(setup))
        std::cerr << "PP-OCR not installed, not tested: " << *missing << "\n";
    else
        engines.push_back({"--ocr-engine", "ppocr"});
    return engines;
}

}  // namespace wg::test
