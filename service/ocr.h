#pragma once
// Text recognition for the OCR endpoint: the image text a client sends
// (a data URL or bare Base64), and a small pool of Tesseract engines that
// reads the lines of an image.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wg::service {

// Largest image the endpoint takes, as decoded bytes.
inline constexpr std::size_t kOcrMaxImageBytes = 4u << 20;
// Larger pictures are refused before they are decoded: a small file can
// declare a huge canvas.
inline constexpr std::int64_t kOcrMaxPixels = 50'000'000;

struct ImageBytes {
    enum class Status { Ok, Empty, Malformed, TooLarge };
    Status status = Status::Empty;
    std::string bytes;
};

// "data:<type>;base64,<data>" or bare Base64 → the image bytes. The media
// type is not trusted; the format is told from the data later. Line breaks
// are skipped, the URL-safe alphabet is accepted and a space stands for "+"
// (what is left of a "+" that the client forgot to percent-encode).
ImageBytes decodeImageText(std::string_view text, std::size_t maxBytes = kOcrMaxImageBytes);

// One recognised line as the client gets it: trimmed, and without the spaces
// that the engine puts between two CJK characters. Other spaces stay.
std::string tidyOcrLine(std::string_view line);

struct OcrResult {
    enum class Status { Ok, NotAnImage, TooLarge, EngineUnavailable, EngineFailed };
    Status status = Status::Ok;
    std::vector<std::string> lines;  // tidied, none empty
    std::string detail;              // for the service's log when not Ok
};

// Recognises text with a fixed number of Tesseract engines, each used by
// one request at a time. Engines load their language data on first use, so
// a missing language pack shows as EngineUnavailable, not as a failed start.
class OcrEngine {
  public:
    OcrEngine(std::string languages, std::size_t engines);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    OcrResult recognize(std::string_view imageBytes);

  private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace wg::service
