// Image bytes → the image sent for recognition, through Qt's readers and the
// size rule: nothing is decoded whose header is outside 15..4096 a side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "imaging/qt_image_codec.h"
#include "ocr/ocr_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static wg::QtImageCodec codec;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto header = codec.probe(bytes);
    const auto ready = wg::ocrReadyImage(codec, bytes);
    if (ready) {
        // Both the header and what is sent keep to the size rule.
        for (const auto& s : {header, codec.probe(*ready)}) {
            if (!s || s->width < wg::ocrMinSide || s->height < wg::ocrMinSide ||
                s->width > wg::ocrMaxSide || s->height > wg::ocrMaxSide) {
                std::fprintf(stderr, "sent although %d x %d\n", s ? s->width : -1,
                             s ? s->height : -1);
                std::abort();
            }
        }
    }
    return 0;
}
