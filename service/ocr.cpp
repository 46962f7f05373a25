#include "ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace wg::service {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimAscii(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Image text is trimmed of line breaks and tabs only: a space in it is a "+".
bool isLineSpace(char c) {
    return c != ' ' && isAsciiSpace(c);
}

std::string_view trimLineSpace(std::string_view s) {
    while (!s.empty() && isLineSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isLineSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           startsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-' || c == ' ') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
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

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The text lines of the last recognition, tidied, without empty ones.
std::vector<std::string> readLines(tesseract::TessBaseAPI& api) {
    std::vector<std::string> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    do {
        if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        std::string line = tidyOcrLine(text.get());
        if (!line.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

}  // namespace

ImageBytes decodeImageText(std::string_view text, std::size_t maxBytes) {
    using Status = ImageBytes::Status;
    ImageBytes out;
    std::string_view data = trimLineSpace(text);
    if (startsWithNoCase(data, "data:")) {
        const std::size_t comma = data.find(',');
        if (comma == std::string_view::npos || !endsWithNoCase(data.substr(0, comma), ";base64")) {
            out.status = Status::Malformed;
            return out;
        }
        data = trimLineSpace(data.substr(comma + 1));
    }
    if (data.empty()) {
        out.status = Status::Empty;
        return out;
    }

    std::uint32_t group = 0;
    int sextets = 0;
    int padding = 0;
    out.bytes.reserve(std::min(maxBytes + 1, data.size() / 4 * 3 + 3));
    for (const char c : data) {
        if (isLineSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || padding > 0) {  // data after the fill characters is not Base64
            out.status = Status::Malformed;
            out.bytes.clear();
            return out;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++sextets == 4) {
            out.bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.bytes.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            sextets = 0;
            if (out.bytes.size() > maxBytes) {
                out.status = Status::TooLarge;
                out.bytes.clear();
                return out;
            }
        }
    }
    // A lone sextet holds no whole byte; more than two fill characters, or
    // fill where the data needs none, is not Base64 either.
    if (sextets == 1 || padding > 2 || (padding > 0 && sextets + padding != 4)) {
        out.status = Status::Malformed;
        out.bytes.clear();
        return out;
    }
    if (sextets == 2) {
        out.bytes.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (sextets == 3) {
        out.bytes.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.bytes.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    if (out.bytes.size() > maxBytes) {
        out.status = Status::TooLarge;
        out.bytes.clear();
        return out;
    }
    out.status = out.bytes.empty() ? Status::Empty : Status::Ok;
    return out;
}

std::string tidyOcrLine(std::string_view line) {
    line = trimAscii(line);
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
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::unique_ptr<Engine>> idle;

    // One engine for the caller alone, handed back when the lease ends.
    class Lease {
      public:
        explicit Lease(Pool& pool) : pool_(pool) {
            std::unique_lock lock(pool_.mutex);
            pool_.released.wait(lock, [&] { return !pool_.idle.empty(); });
            engine_ = std::move(pool_.idle.back());
            pool_.idle.pop_back();
        }
        ~Lease() {
            {
                std::lock_guard lock(pool_.mutex);
                pool_.idle.push_back(std::move(engine_));
            }
            pool_.released.notify_one();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Engine& engine() { return *engine_; }

      private:
        Pool& pool_;
        std::unique_ptr<Engine> engine_;
    };
};

OcrEngine::OcrEngine(std::string languages, std::size_t engines) : pool_(std::make_unique<Pool>()) {
    pool_->languages = std::move(languages);
    for (std::size_t i = 0; i < std::max<std::size_t>(engines, 1); ++i)
        pool_->idle.push_back(std::make_unique<Pool::Engine>());
    // Every unreadable upload would otherwise print leptonica's complaints;
    // the client gets its own error code instead.
    setMsgSeverity(L_SEVERITY_NONE);
}

OcrEngine::~OcrEngine() = default;

OcrResult OcrEngine::recognize(std::string_view imageBytes) {
    using Status = OcrResult::Status;
    OcrResult result;
    const auto* data = reinterpret_cast<const l_uint8*>(imageBytes.data());
    const std::size_t size = imageBytes.size();

    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
    if (size == 0 ||
        pixReadHeaderMem(data, size, &format, &width, &height, &bits, &samples, &colormap) != 0 ||
        width <= 0 || height <= 0) {
        result.status = Status::NotAnImage;
        return result;
    }
    if (static_cast<std::int64_t>(width) * height > kOcrMaxPixels) {
        result.status = Status::TooLarge;
        result.detail = std::to_string(width) + "x" + std::to_string(height) + " pixels";
        return result;
    }

    // Decoding happens under the lease too, so that no more decoded pictures
    // are held at once than there are engines.
    Pool::Lease lease(*pool_);
    Pool::Engine& engine = lease.engine();
    if (!engine.ready) {
        std::lock_guard setup(pool_->setupMutex);
        if (engine.api.Init(nullptr, pool_->languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
            engine.api.End();
            result.status = Status::EngineUnavailable;
            result.detail = "no language data for " + pool_->languages;
            return result;
        }
        // The engine's diagnostics are of no use to a client; the service's
        // own output stays its listening line and its errors.
        engine.api.SetVariable("debug_file", "/dev/null");
        engine.ready = true;
    }

    PixPtr pix(pixReadMem(data, size));
    if (!pix) {
        result.status = Status::NotAnImage;
        return result;
    }
    if (static_cast<std::int64_t>(pixGetWidth(pix.get())) * pixGetHeight(pix.get()) >
        kOcrMaxPixels) {
        result.status = Status::TooLarge;
        return result;
    }
    // Transparent parts are usually black underneath; put them on white as a
    // viewer would show them, or dark text on them disappears.
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (flat) pix = std::move(flat);
    }

    // Layout analysis finds no text in an image that holds only a word or
    // two in large type; such an image is read again as one block of text.
    for (const auto mode : {tesseract::PSM_AUTO, tesseract::PSM_SINGLE_BLOCK}) {
        engine.api.SetPageSegMode(mode);
        engine.api.SetImage(pix.get());
        const bool recognised = engine.api.Recognize(nullptr) == 0;
        if (recognised) result.lines = readLines(engine.api);
        engine.api.Clear();
        if (!recognised) {
            result.status = Status::EngineFailed;
            result.detail = "recognition failed";
            return result;
        }
        if (!result.lines.empty()) break;
    }
    return result;
}

}  // namespace wg::service
