#pragma once
// Decoded pictures for the OCR engines (Leptonica), shared by Tesseract and
// the PP-OCR workers' feeder, and what a picture declares before it is
// decoded.

#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wg::service {

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Sides within kOcrMinSide..kOcrMaxSide.
bool withinSizeRule(std::int64_t width, std::int64_t height);

// A progressive JPEG is decoded once per scan; encoders write about ten.
// Past this many the picture is a scan bomb, not a photo.
inline constexpr int kMaxJpegScans = 100;
// All frames of a GIF are decoded; together they may hold as many pixels
// as one picture of the largest size.
inline constexpr std::int64_t kMaxGifFramePixels = 4096LL * 4096;

// What a picture's header says, read here without any decoder: decoders
// of some formats read the whole picture even when only its size is asked.
struct DeclaredPicture {
    enum class Status {
        Ok,
        NotAPicture,   // no format this service reads, or no size in it
        TooManyScans,  // a JPEG of more than kMaxJpegScans scans
        TooLarge,      // parts beyond the size rule besides the picture's own size
    };
    Status status = Status::NotAPicture;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string detail;  // for the service's log
};

// PNG, JPEG, GIF, BMP, WebP, TIFF and PNM; other formats are not pictures
// to this service.
DeclaredPicture readDeclaredPicture(std::string_view bytes);

// The picture decoded; empty when the bytes are no picture, or when what
// they declare is beyond the size rule and the bounds above.
PixPtr readPicture(std::string_view bytes);

// Transparent parts put on white, as a viewer shows them: they are usually
// black underneath, and dark text on them would vanish.
void putOnWhite(PixPtr& pix);

}  // namespace wg::service
