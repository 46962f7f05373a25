#pragma once
// A seeded set of synthetic product pictures with planted extreme words, for
// measuring OCR engines. Each picture is drawn with Qt, saved as the seller's
// JPEG and then converted exactly as the program sends it to OCR
// (QtImageCodec::toGreyJpeg); the set holds those grey JPEGs.
//
// Needs a QGuiApplication (fonts): see OcrSetApplication.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wg::bench {

inline constexpr std::uint64_t kOcrSetDefaultSeed = 20240617;

// The styles in the order they are numbered; "strip" is the long detail strip.
const std::vector<std::string>& ocrSetStyles();

struct OcrSetOptions {
    std::filesystem::path out;
    std::uint64_t seed = kOcrSetDefaultSeed;
    bool pgm = false;  // also NNN-style.pgm: the decoded grey pixels (P5)
    std::filesystem::path
        words;          // the official list; empty: the source tree's data/official-general.json
    int perStyle = 15;  // pictures of each ordinary style
    int strips = 3;     // long strips (790 x 3648)
};

struct OcrSetImage {
    std::string file;  // name inside the set's folder
    std::string style;
    int width = 0;
    int height = 0;
    std::vector<std::string> planted;  // UTF-8
    std::vector<std::string> lines;    // every text line drawn, top to bottom
    int sellerQuality = 0;             // JPEG quality of the seller's picture
};

// Writes the pictures and DIR/manifest.json. Empty result with `error` set
// when it cannot (fonts or word list missing, folder not writable).
std::vector<OcrSetImage> generateOcrSet(const OcrSetOptions& options, std::string* error);

// Reads DIR/manifest.json.
std::vector<OcrSetImage> readOcrSetManifest(const std::filesystem::path& dir, std::string* error);

// A QGuiApplication on the offscreen platform (set before it is created, so
// the same fonts render the same way anywhere), for programs that have none.
class OcrSetApplication {
  public:
    OcrSetApplication(int& argc, char** argv);
    ~OcrSetApplication();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wg::bench
