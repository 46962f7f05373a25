/*
 * Scores what an engine read from an image against the text drawn in it, then sums the scores of a
 * run. scoreResult brings the engine's lines, the planted words and the true lines into one
 * normalised form, searches for each word and measures the characters in common. totals adds those
 * scores up, for one style or for the whole set, and gathers the times that percentile and mean
 * can reduce. Text has to pass through normalised first, because both the search and lcs compare
 * code points exactly.
 */
#include "ocr_quality_score.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace wg::bench::quality {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- text

std::u32string codePoints(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The top bits of the lead byte give the length: 110 (6) means two bytes, 1110 (14) three,
        // 11110 (30) four. A stray continuation byte counts as one code point, so the loop moves
        // on for any input.
        const int n = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        // Stops at the end of the text if the last sequence is cut short; i then steps past the
        // end and the outer loop finishes.
        for (int k = 1; k < n && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            cp = (cp << 6) |
                 (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// For comparing: no white space, full-width ASCII forms as ASCII, ASCII
// letters in lower case (OCR engines write "：" and ":" alike).
std::u32string normalised(std::string_view utf8) {
    std::u32string out;
    for (char32_t c : codePoints(utf8)) {
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x3000) continue;
        // Must come before the lower-casing: full-width A (U+FF21) becomes 0x41 here and then 'a'
        // on the next line.
        if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        out.push_back(c);
    }
    return out;
}

std::size_t lcs(const std::u32string& a, const std::u32string& b) {
    // Two rows are enough, since a cell needs only its left neighbour and the row above.
    std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    // The last swap left the finished row in prev; if a is empty, prev still holds its zeros and
    // the result is 0.
    return prev[b.size()];
}

std::string readFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const char* statusName(wg::service::OcrResult::Status s) {
    using S = wg::service::OcrResult::Status;
    switch (s) {
        case S::Ok:
            return "ok";
        case S::NotAnImage:
            return "not-an-image";
        case S::WrongSize:
            return "wrong-size";
        case S::Busy:
            return "busy";
        case S::TimedOut:
            return "timed-out";
        case S::Cancelled:
            return "cancelled";
        case S::EngineUnavailable:
            return "engine-unavailable";
        case S::EngineFailed:
            return "engine-failed";
    }
    return "?";
}

// ---------------------------------------------------------------- measuring

ImageScore scoreResult(const OcrSetImage& image, const wg::service::OcrResult& result) {
    ImageScore s;
    s.status = statusName(result.status);
    std::string joined;
    std::vector<std::u32string> lines;
    for (const auto& line : result.lines) {
        s.lines.push_back(line.words);
        joined += line.words;
        lines.push_back(normalised(line.words));
    }
    const std::u32string all = normalised(joined);
    for (const auto& word : image.planted) {
        const std::u32string w = normalised(word);
        // The joined text also finds a word that the engine split over two lines.
        const bool inAll = all.find(w) != std::u32string::npos;
        const bool inLine = std::any_of(lines.begin(), lines.end(), [&](const std::u32string& l) {
            return l.find(w) != std::u32string::npos;
        });
        if (inAll || inLine) s.found.push_back(word);
    }
    std::string truth;
    for (const auto& l : image.lines) truth += l;
    const std::u32string t = normalised(truth);
    s.charsTruth = t.size();
    // A subsequence tolerates missing and extra characters but not a changed order, and cannot
    // exceed charsTruth.
    s.charsMatched = lcs(t, all);
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: five values with p 0.5 give ceil(2.5) = 3, so index 2, the middle one.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}
double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

Totals totals(const EngineRun& run, const std::vector<OcrSetImage>& images,
              const std::string& style) {
    Totals t;
    // Scores belong to images by position, so a run with fewer scores is summed only as far as it
    // goes.
    for (std::size_t i = 0; i < images.size() && i < run.scores.size(); ++i) {
        if (!style.empty() && images[i].style != style) continue;
        const ImageScore& s = run.scores[i];
        ++t.images;
        t.found += s.found.size();
        t.planted += images[i].planted.size();
        t.matched += s.charsMatched;
        t.truth += s.charsTruth;
        t.cpu.push_back(s.cpuMs);
        t.wall.push_back(s.wallMs);
        if (s.status != "ok") ++t.failed;
    }
    return t;
}

}  // namespace wg::bench::quality
