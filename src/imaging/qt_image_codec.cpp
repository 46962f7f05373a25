#include "imaging/qt_image_codec.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <algorithm>

namespace wg {

namespace {

// Never more than the largest image the size rule lets through, in case a
// format's header understates what its data holds.
constexpr int allocationLimitMiB = 4096 * 4096 * 4 / (1 << 20);

}  // namespace

std::optional<ImageCodec::Size> QtImageCodec::probe(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    Size result{size.width(), size.height()};
    // Qt reports a GIF's first frame, but decodes its whole logical screen,
    // whose size the header gives too: judge by the larger of the two, so a
    // huge canvas is turned away before it is allocated and painted.
    if (bytes.size() >= 10 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) {
        const auto le16 = [&](size_t at) {
            return static_cast<int>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        result.width = std::max(result.width, le16(6));
        result.height = std::max(result.height, le16(8));
    }
    return result;
}

std::optional<std::string> QtImageCodec::toGreyJpeg(std::string_view bytes) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(allocationLimitMiB);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    image = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "JPEG")) return std::string();
    return jpeg.toStdString();
}

}  // namespace wg
