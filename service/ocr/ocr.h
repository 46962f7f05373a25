#pragma once
// Text recognition for the OCR endpoint: the image text a client sends
// (a data URL or bare Base64), and a bounded pool of Tesseract engines that
// reads the lines of an image.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg::service {

// Largest image the endpoint takes, as decoded bytes.
inline constexpr std::size_t kOcrMaxImageBytes = 4u << 20;
// Sides of the pictures the endpoint reads, the same rule as the client's.
// Larger pictures are refused before they are decoded: a small file can
// declare a huge canvas, and a picture of tens of megapixels keeps an engine
// busy for minutes.
inline constexpr int kOcrMinSide = 15;
inline constexpr int kOcrMaxSide = 4096;

inline constexpr const char* kOcrLanguages = "chi_sim+eng";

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

// Where a line sits in the picture, in its pixels.
struct OcrBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const OcrBox&) const = default;
};

struct OcrLine {
    std::string words;  // tidied, never empty
    std::optional<OcrBox> location;
    bool operator==(const OcrLine&) const = default;
};

struct OcrResult {
    enum class Status {
        Ok,
        NotAnImage,  // no picture, or a JPEG of more scans than any photo has
        WrongSize,   // a side outside kOcrMinSide..kOcrMaxSide, or GIF frames beyond it
        Busy,        // every engine in use and the queue full
        TimedOut,
        Cancelled,
        EngineUnavailable,
        EngineFailed,
    };
    Status status = Status::Ok;
    std::vector<OcrLine> lines;  // in reading order
    std::string detail;          // for the service's log when not Ok
    // Processor time the engine spent on the picture, where it can tell
    // (a worker process reports its own).
    std::optional<std::chrono::microseconds> engineCpu;
};

struct OcrLimits {
    std::size_t concurrent = 1;  // recognitions at once, each with an engine of its own
    std::size_t queued = 0;      // requests that may wait for an engine; more are refused
    std::chrono::milliseconds timeLimit{20'000};  // per image, from decoding to the last line
};

// Recognises text with a fixed number of Tesseract engines, each used by
// one request at a time, and a bounded queue in front of them. Engines load
// their language data on first use, so a missing language pack shows as
// EngineUnavailable, not as a failed start.
class OcrEngine {
  public:
    // True once the request is no longer wanted (its client left, the
    // service stops). Called from the recognising thread, often.
    using CancelCheck = std::function<bool()>;

    OcrEngine(std::string languages, OcrLimits limits);
    virtual ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Refuses pictures of the wrong size, read from their headers without a
    // decoder, before anything else, then waits
    // for an engine (or answers Busy at once when the queue is full).
    OcrResult recognize(std::string_view imageBytes, const CancelCheck& cancelled = {});

    struct Load {
        std::size_t running = 0;
        std::size_t queued = 0;
    };
    Load load() const;
    const OcrLimits& limits() const { return limits_; }

  protected:
    // Reads the lines of a picture whose declared size is within the rule,
    // with engine `slot` (below limits().concurrent), which is the caller's
    // alone for the call. Must stop soon once `cancelled` says so, and at
    // the time limit.
    virtual OcrResult readImage(std::string_view imageBytes, std::size_t slot,
                                const CancelCheck& cancelled);

  private:
    struct Pool;
    OcrLimits limits_;
    std::unique_ptr<Pool> pool_;
};

// The service's defaults: one recognition per core, twice as many waiting,
// 20 seconds an image.
OcrLimits defaultOcrLimits();

}  // namespace wg::service
