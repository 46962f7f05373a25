// Captured product JSON → the record text, with a stub image reader (no
// network), and the image check's JSON array of {img, id}. The first byte
// picks which, and whether downloads also run ahead on threads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/product_record.h"
#include "common/text.h"

namespace {

std::u16string stubDownload(const std::u16string& address) {
    return u"data:image/png;base64," + address.substr(0, 16);
}

std::u16string stubRecognise(const std::u16string& image) {
    return u"[" + image + u"]";
}

size_t count(std::u16string_view text, std::u16string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::u16string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::u16string json =
        wg::toUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    if (mode & 1) {
        (void)wg::imageListRecord(json, stubRecognise, [] {});
        return 0;
    }

    wg::ImageReader reader;
    reader.download = stubDownload;
    reader.recognise = stubRecognise;
    reader.onImageStart = [] {};
    reader.prefetch = 0;
    const auto cover = [](const std::u16string& image) { return u"<" + image + u">"; };
    const std::u16string record = wg::productRecordText(json, reader, cover);
    // Six fields: at least five separators, more only when the texts hold some.
    if (count(record, u"|||||") < 5) std::abort();
    // Downloads run ahead on threads only when the mode asks: a thread per
    // image costs more than the parse, and the record must not depend on it.
    if (((mode >> 1) & 7) == 7) {
        reader.prefetch = 1 + (mode >> 4) % 5;
        if (wg::productRecordText(json, reader, cover) != record) std::abort();
    }
    return 0;
}
