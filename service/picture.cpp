/*
 * Decodes picture bytes with Leptonica, checks side lengths and flattens transparency.
 */
#include "picture.h"

#include "ocr.h"

namespace wg::service {

bool withinSizeRule(std::int64_t width, std::int64_t height) {
    return width >= kOcrMinSide && height >= kOcrMinSide && width <= kOcrMaxSide &&
           height <= kOcrMaxSide;
}

PixPtr readPicture(std::string_view bytes) {
    return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
}

void putOnWhite(PixPtr& pix) {
    // Only 32-bit pictures with four samples per pixel carry alpha.
    if (!pix || pixGetDepth(pix.get()) != 32 || pixGetSpp(pix.get()) != 4) return;
    PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    // When blending fails, the picture stays as it was.
    if (flat) pix = std::move(flat);
}

}  // namespace wg::service
