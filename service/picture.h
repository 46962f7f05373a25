#pragma once
// Decoded pictures for the OCR engines (Leptonica), shared by Tesseract and
// the PP-OCR workers' feeder.

#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace wg::service {

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Sides within kOcrMinSide..kOcrMaxSide.
bool withinSizeRule(std::int64_t width, std::int64_t height);

// The picture decoded; empty when the bytes are no picture.
PixPtr readPicture(std::string_view bytes);

// Transparent parts put on white, as a viewer shows them: they are usually
// black underneath, and dark text on them would vanish.
void putOnWhite(PixPtr& pix);

}  // namespace wg::service
