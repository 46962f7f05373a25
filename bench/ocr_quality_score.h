#pragma once
// The OCR quality bench's scoring: what an engine read against what the
// synthetic set planted (planted words found, characters in common) and the
// figures summed per engine and style.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_set/ocr_set.h"
#include "service/ocr/ocr.h"

namespace wg::bench::quality {

// UTF-8 as code points; normalised (for comparing) drops white space, writes
// full-width ASCII forms as ASCII and ASCII letters in lower case.
std::u32string codePoints(std::string_view utf8);
std::u32string normalised(std::string_view utf8);
// Length of the longest common subsequence.
std::size_t lcs(const std::u32string& a, const std::u32string& b);
std::string readFile(const std::filesystem::path& path);
const char* statusName(wg::service::OcrResult::Status s);

struct ImageScore {
    std::string status;
    std::vector<std::string> found;  // planted words read
    std::size_t charsMatched = 0;
    std::size_t charsTruth = 0;
    double cpuMs = 0;                       // the figure compared (see Engine::cpuNote)
    double threadCpuMs = 0;                 // the calling thread alone
    double processCpuMs = 0;                // every thread of this process
    std::optional<double> engineCpuMs;      // as the engine reports it
    std::optional<double> workerProcCpuMs;  // the worker's CPU by /proc
    double wallMs = 0;
    std::vector<std::string> lines;
};

struct EngineRun {
    std::string name;  // "Tesseract", "PP-OCRv4"
    std::string key;   // "tesseract", "ppocr"
    bool ran = false;
    std::string skipped;  // why not
    double loadMs = 0;
    std::string loadNote;
    double firstCallMs = 0;
    std::optional<double> rssMiB, peakRssMiB;
    std::vector<ImageScore> scores;  // one per image
};

struct Totals {
    int images = 0;
    std::size_t found = 0, planted = 0, matched = 0, truth = 0;
    std::vector<double> cpu, wall;
    int failed = 0;
};

ImageScore scoreResult(const OcrSetImage& image, const wg::service::OcrResult& result);
double percentile(std::vector<double> v, double p);
double mean(const std::vector<double>& v);
Totals totals(const EngineRun& run, const std::vector<OcrSetImage>& images,
              const std::string& style);

}  // namespace wg::bench::quality
