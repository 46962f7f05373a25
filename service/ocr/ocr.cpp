#include "service/ocr/ocr.h"

#include "common/text.h"
#include "service/ocr/picture.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace wg::service {

namespace {

// Image text is trimmed of line breaks and tabs only: a space in it is a "+".
constexpr std::string_view lineSpace = "\t\n\v\f\r";

bool isLineSpace(char c) {
    return lineSpace.find(c) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           equalsIgnoringAsciiCase(s.substr(s.size() - suffix.size()), suffix);
}

// A digit of the standard alphabet or the URL-safe one; a space is what is
// left of a "+" that was not percent-encoded.
int imageBase64Digit(char c) {
    if (c == '-' || c == ' ') return 62;
    if (c == '_') return 63;
    return base64Digit(static_cast<unsigned char>(c));
}

// The code point that starts at `i`, and its length; a malformed byte counts
// as a character of its own that is not CJK.
char32_t codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    char32_t cp = c;
    if (c >= 0xC0 && c < 0xE0) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF8) {
        n = 4;
        cp = c & 0x07;
    } else if (c >= 0x80) {
        length = 1;
        return 0xFFFD;
    }
    if (i + n > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    length = n;
    return cp;
}

// Characters written without spaces between them in Chinese text:
// ideographs, CJK punctuation and the full-width forms.
bool isCjk(char32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x2FDF) ||  // radicals
           (cp >= 0x3000 && cp <= 0x303F) ||  // CJK symbols and punctuation
           (cp >= 0x3040 && cp <= 0x31EF) ||  // kana, bopomofo, strokes
           (cp >= 0x3400 && cp <= 0x4DBF) ||  // extension A
           (cp >= 0x4E00 && cp <= 0x9FFF) ||  // unified ideographs
           (cp >= 0xF900 && cp <= 0xFAFF) ||  // compatibility ideographs
           (cp >= 0xFE30 && cp <= 0xFE4F) ||  // compatibility forms
           (cp >= 0xFF00 && cp <= 0xFFEF) ||  // full-width forms
           (cp >= 0x20000 && cp <= 0x3134F);  // extensions B and later
}

// The text lines of the last recognition, tidied, without empty ones.
std::vector<OcrLine> readLines(tesseract::TessBaseAPI& api) {
    std::vector<OcrLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    do {
        if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        std::string line = tidyOcrLine(text.get());
        if (line.empty()) continue;
        std::optional<OcrBox> location;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom) &&
            right > left && bottom > top)
            location = OcrBox{left, top, right - left, bottom - top};
        lines.push_back({std::move(line), location});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

}  // namespace

ImageBytes decodeImageText(std::string_view text, std::size_t maxBytes) {
    using Status = ImageBytes::Status;
    ImageBytes out;
    std::string_view data = trimmed(text, lineSpace);
    if (startsWithNoCase(data, "data:")) {
        const std::size_t comma = data.find(',');
        if (comma == std::string_view::npos || !endsWithNoCase(data.substr(0, comma), ";base64")) {
            out.status = Status::Malformed;
            return out;
        }
        data = trimmed(data.substr(comma + 1), lineSpace);
    }
    if (data.empty()) {
        out.status = Status::Empty;
        return out;
    }

    Base64Bytes bytes;
    std::size_t digits = 0;
    int padding = 0;
    for (const char c : data) {
        if (isLineSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = imageBase64Digit(c);
        if (value < 0 || padding > 0) {  // data after the fill characters is not Base64
            out.status = Status::Malformed;
            return out;
        }
        bytes.push(value);
        if (++digits % 4 == 0 && digits / 4 * 3 > maxBytes) {
            out.status = Status::TooLarge;
            return out;
        }
    }
    // A lone digit holds no whole byte; more than two fill characters, or
    // fill where the data needs none, is not Base64 either.
    const std::size_t last = digits % 4;
    if (last == 1 || padding > 2 ||
        (padding > 0 && last + static_cast<std::size_t>(padding) != 4)) {
        out.status = Status::Malformed;
        return out;
    }
    out.bytes = bytes.finish();
    if (out.bytes.size() > maxBytes) {
        out.status = Status::TooLarge;
        out.bytes.clear();
        return out;
    }
    out.status = out.bytes.empty() ? Status::Empty : Status::Ok;
    return out;
}

std::string tidyOcrLine(std::string_view line) {
    line = trimmed(line);
    std::string out;
    out.reserve(line.size());
    bool lastWasCjk = false;  // of the last character written
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            std::size_t end = i;
            while (end < line.size() && line[end] == ' ') ++end;
            std::size_t length = 0;
            // The line is trimmed, so spaces are always followed by a character.
            const bool nextIsCjk = isCjk(codePointAt(line, end, length));
            if (!(lastWasCjk && nextIsCjk)) out.append(line.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t length = 0;
        lastWasCjk = isCjk(codePointAt(line, i, length));
        out.append(line.substr(i, length));
        i += length;
    }
    return out;
}

struct OcrEngine::Pool {
    struct Engine {
        tesseract::TessBaseAPI api;
        bool ready = false;
    };

    std::string languages;
    // Loading and configuring an engine touches the library's global
    // settings, so engines are set up one at a time.
    std::mutex setupMutex;
    std::vector<std::unique_ptr<Engine>> engines;  // by slot, made on first use

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> idle;   // free slots
    std::deque<std::uint64_t> line;  // tickets of the waiting requests, first come first
    std::uint64_t nextTicket = 0;

    // A slot for the caller alone, handed back when the lease ends.
    class Lease {
      public:
        enum class Outcome { Admitted, Busy, Cancelled };

        Lease(Pool& pool, std::size_t maxQueued, const CancelCheck& cancelled) : pool_(pool) {
            std::unique_lock lock(pool_.mutex);
            if (pool_.line.empty() && !pool_.idle.empty()) {
                take();
                return;
            }
            if (pool_.line.size() >= maxQueued) {
                outcome_ = Outcome::Busy;
                return;
            }
            const std::uint64_t ticket = pool_.nextTicket++;
            pool_.line.push_back(ticket);
            for (;;) {
                if (pool_.line.front() == ticket && !pool_.idle.empty()) {
                    pool_.line.pop_front();
                    take();
                    // The next in line may find a slot too.
                    pool_.changed.notify_all();
                    return;
                }
                // A waiting client that leaves gives up its place; the check is
                // the caller's, so it runs without the pool's lock.
                if (cancelled) {
                    lock.unlock();
                    const bool gone = cancelled();
                    lock.lock();
                    if (gone) {
                        pool_.line.erase(std::find(pool_.line.begin(), pool_.line.end(), ticket));
                        pool_.changed.notify_all();
                        outcome_ = Outcome::Cancelled;
                        return;
                    }
                }
                pool_.changed.wait_for(lock, std::chrono::milliseconds(50));
            }
        }
        ~Lease() {
            if (outcome_ != Outcome::Admitted) return;
            {
                std::lock_guard lock(pool_.mutex);
                pool_.idle.push_back(slot_);
            }
            pool_.changed.notify_all();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Outcome outcome() const { return outcome_; }
        std::size_t slot() const { return slot_; }

      private:
        void take() {
            slot_ = pool_.idle.back();
            pool_.idle.pop_back();
        }

        Pool& pool_;
        Outcome outcome_ = Outcome::Admitted;
        std::size_t slot_ = 0;
    };
};

OcrEngine::OcrEngine(std::string languages, OcrLimits limits)
    : limits_(limits), pool_(std::make_unique<Pool>()) {
    limits_.concurrent = std::max<std::size_t>(limits_.concurrent, 1);
    pool_->languages = std::move(languages);
    pool_->engines.resize(limits_.concurrent);
    for (std::size_t slot = limits_.concurrent; slot > 0; --slot) pool_->idle.push_back(slot - 1);
    // Every unreadable upload would otherwise print leptonica's complaints;
    // the client gets its own error code instead.
    setMsgSeverity(L_SEVERITY_NONE);
}

OcrEngine::~OcrEngine() = default;

OcrEngine::Load OcrEngine::load() const {
    std::lock_guard lock(pool_->mutex);
    return {limits_.concurrent - pool_->idle.size(), pool_->line.size()};
}

OcrResult OcrEngine::recognize(std::string_view imageBytes, const CancelCheck& cancelled) {
    using Status = OcrResult::Status;
    OcrResult result;
    // The size rule is checked on the header alone, read without any
    // decoder: decoding is what costs.
    const DeclaredPicture declared = readDeclaredPicture(imageBytes);
    switch (declared.status) {
        case DeclaredPicture::Status::NotAPicture:
        case DeclaredPicture::Status::TooManyScans:
            result.status = Status::NotAnImage;
            result.detail = declared.detail;
            return result;
        case DeclaredPicture::Status::TooLarge:
            result.status = Status::WrongSize;
            result.detail = declared.detail;
            return result;
        case DeclaredPicture::Status::Ok:
            break;
    }
    if (!withinSizeRule(declared.width, declared.height)) {
        result.status = Status::WrongSize;
        result.detail =
            std::to_string(declared.width) + "x" + std::to_string(declared.height) + " pixels";
        return result;
    }

    // Decoding happens under the lease too, so that no more decoded pictures
    // are held at once than there are engines.
    Pool::Lease lease(*pool_, limits_.queued, cancelled);
    switch (lease.outcome()) {
        case Pool::Lease::Outcome::Busy:
            result.status = Status::Busy;
            return result;
        case Pool::Lease::Outcome::Cancelled:
            result.status = Status::Cancelled;
            return result;
        case Pool::Lease::Outcome::Admitted:
            break;
    }
    return readImage(imageBytes, lease.slot(), cancelled);
}

OcrResult OcrEngine::readImage(std::string_view imageBytes, std::size_t slot,
                               const CancelCheck& cancelled) {
    using Status = OcrResult::Status;
    OcrResult result;
    auto& engine = pool_->engines.at(slot);
    if (!engine) engine = std::make_unique<Pool::Engine>();
    if (!engine->ready) {
        std::lock_guard setup(pool_->setupMutex);
        if (engine->api.Init(nullptr, pool_->languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
            engine->api.End();
            result.status = Status::EngineUnavailable;
            result.detail = "no language data for " + pool_->languages;
            return result;
        }
        // The engine's diagnostics are of no use to a client; the service's
        // own output stays its listening line and its errors.
        engine->api.SetVariable("debug_file", "/dev/null");
        engine->ready = true;
    }
    tesseract::TessBaseAPI& api = engine->api;

    // Loading the language data is the service's own cost, not the image's.
    const auto deadline = std::chrono::steady_clock::now() + limits_.timeLimit;
    auto stopped = [&] {
        if (cancelled && cancelled()) {
            result.status = Status::Cancelled;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.status = Status::TimedOut;
            result.detail =
                "over the time limit of " + std::to_string(limits_.timeLimit.count()) + " ms";
            return true;
        }
        return false;
    };

    PixPtr pix = readPicture(imageBytes);
    if (!pix) {
        result.status = Status::NotAnImage;
        return result;
    }
    if (!withinSizeRule(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) {
        result.status = Status::WrongSize;
        return result;
    }
    putOnWhite(pix);

    // The engine asks whether to go on between the words it reads (between
    // lines, with the line recogniser); layout analysis before that cannot
    // be stopped, but is bounded by the size rule.
    struct Watch {
        const CancelCheck* cancelled;
        bool fired = false;
    } watch{&cancelled};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel_this = &watch;
    monitor.cancel = [](void* self, int) {
        auto& w = *static_cast<Watch*>(self);
        w.fired = w.fired || (*w.cancelled && (*w.cancelled)());
        return w.fired;
    };

    // Layout analysis finds no text in an image that holds only a word or
    // two in large type; such an image is read again as one block of text.
    for (const auto mode : {tesseract::PSM_AUTO, tesseract::PSM_SINGLE_BLOCK}) {
        if (stopped()) return result;
        // Rounded up, so that the engine stopping at its deadline means ours has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        monitor.set_deadline_msecs(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(left.count(), 1, std::numeric_limits<std::int32_t>::max())));
        api.SetPageSegMode(mode);
        api.SetImage(pix.get());
        // Results are read only after Recognize, which alone heeds the monitor.
        const bool recognised = api.Recognize(&monitor) == 0;
        if (watch.fired || stopped()) {
            if (watch.fired) result.status = Status::Cancelled;
            result.lines.clear();
            api.Clear();
            return result;
        }
        if (recognised) result.lines = readLines(api);
        api.Clear();
        if (!recognised) {
            // A fresh engine for the next request, whatever state this one is in.
            api.End();
            engine->ready = false;
            result.status = Status::EngineFailed;
            result.detail = "recognition failed";
            return result;
        }
        if (!result.lines.empty()) break;
    }
    return result;
}

OcrLimits defaultOcrLimits() {
    OcrLimits limits;
    // Recognition is all computation: more at once than there are cores
    // only makes each slower.
    limits.concurrent = std::max(1u, std::thread::hardware_concurrency());
    limits.queued = 2 * limits.concurrent;
    limits.timeLimit = std::chrono::seconds(20);
    return limits;
}

}  // namespace wg::service
