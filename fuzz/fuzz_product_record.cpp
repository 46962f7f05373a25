// Captured product JSON → the record text, with a stub image reader (no
// network), and the image check's JSON array of {img, id}. The first byte
// picks which.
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

    // Downloads stay on this thread: a thread per image would cost far more
    // than the parse. That the record does not depend on downloads running
    // ahead is the unit tests' part.
    wg::ImageReader reader;
    reader.download = stubDownload;
    reader.recognise = stubRecognise;
    reader.onImageStart = [] {};
    reader.prefetch = 0;
    const std::u16string record = wg::productRecordText(
        json, reader, [](const std::u16string& image) { return u"<" + image + u">"; });
    // Six fields: at least five separators, more only when the texts hold some.
    if (count(record, u"|||||") < 5) std::abort();
    return 0;
}
