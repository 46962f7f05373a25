/*
 * Reads a picture's size straight from its header, so that an oversized one is turned away before
 * Leptonica spends memory and time on decoding it. readDeclaredPicture picks a header reader when
 * the first bytes and Leptonica's own format detection agree; the readers fetch numbers through
 * Bytes, which yields nothing past the end of the data. readPicture decodes only what passed that
 * check and the size rule. putOnWhite is a separate step for the caller, to be run on the decoded
 * picture. The functions keep no state between calls.
 */
#include "service/ocr/picture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "service/ocr/ocr.h"

namespace wg::service {

namespace {

using Status = DeclaredPicture::Status;

// Bounds-checked reads of the header's numbers; nothing when the bytes end.
class Bytes {
  public:
    explicit Bytes(std::string_view data) : data_(data) {}
    std::size_t size() const { return data_.size(); }
    bool has(std::size_t at, std::size_t count) const {
        // Subtracting instead of adding keeps a huge offset from wrapping round. With 10 bytes, at
        // 8 and count 4, the first test passes and 4 <= 2 fails.
        return at <= data_.size() && count <= data_.size() - at;
    }
    std::optional<std::uint32_t> u8(std::size_t at) const {
        if (!has(at, 1)) return std::nullopt;
        return static_cast<unsigned char>(data_[at]);
    }
    // Lowest byte first, so the loop runs from the last byte down: 80 02 gives 0x02, then 0x0280,
    // which is 640. A count above 4 would push bits out of the 32-bit result.
    std::optional<std::uint32_t> le(std::size_t at, int count) const {
        if (!has(at, static_cast<std::size_t>(count))) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = count - 1; i >= 0; --i) v = (v << 8) | byte(at + static_cast<std::size_t>(i));
        return v;
    }
    std::optional<std::uint32_t> be(std::size_t at, int count) const {
        if (!has(at, static_cast<std::size_t>(count))) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 8) | byte(at + static_cast<std::size_t>(i));
        return v;
    }
    bool startsWith(std::size_t at, std::string_view text) const {
        return has(at, text.size()) && data_.substr(at, text.size()) == text;
    }
    std::string_view data() const { return data_; }

  private:
    // Unchecked: callers must have passed has() for this offset.
    std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }
    std::string_view data_;
};

DeclaredPicture sized(std::int64_t width, std::int64_t height) {
    DeclaredPicture out;
    out.status = Status::Ok;
    out.width = width;
    out.height = height;
    return out;
}

DeclaredPicture refused(Status status, std::string detail) {
    DeclaredPicture out;
    out.status = status;
    out.detail = std::move(detail);
    return out;
}

std::string sides(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

DeclaredPicture readPng(const Bytes& b) {
    // The eight signature bytes and the chunk's four length bytes come first, so the chunk name is
    // at 12 and its data, width then height, at 16.
    if (!b.startsWith(12, "IHDR")) return {};
    const auto width = b.be(16, 4);
    const auto height = b.be(20, 4);
    if (!width || !height) return {};
    return sized(*width, *height);
}

bool isStartOfFrame(std::uint32_t marker) {
    // 0xC4, 0xC8 and 0xCC lie in the range but are not frame headers: taking 0xC4, the Huffman
    // tables, for one would read table bytes as a size.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers to the end of the picture: the size from the first
// frame header, and the scans counted, skipping their coded data.
DeclaredPicture readJpeg(const Bytes& b) {
    const std::string_view data = b.data();
    std::optional<DeclaredPicture> frame;
    int scans = 0;
    std::size_t at = 2;
    for (;;) {
        // Markers may be preceded by any number of fill bytes.
        if (!b.has(at, 2) || b.u8(at) != 0xFFu) break;
        while (b.u8(at + 1) == 0xFFu) ++at;
        const auto marker = b.u8(at + 1);
        if (!marker) break;
        at += 2;
        if (*marker == 0xD9) break;                                             // end of image
        if ((*marker >= 0xD0 && *marker <= 0xD7) || *marker == 0x01) continue;  // no length
        const auto length = b.be(at, 2);
        // The length counts its own two bytes, so less than 2 is malformed.
        if (!length || *length < 2) break;
        if (isStartOfFrame(*marker)) {
            // Counted from the length field: two bytes of length, one of sample precision, then
            // height before width.
            const auto height = b.be(at + 3, 2);
            const auto width = b.be(at + 5, 2);
            if (!height || !width) break;
            if (!frame) frame = sized(*width, *height);
        }
        at += *length;
        // Only a scan header, 0xDA, is followed by coded data without a length; other segments end
        // where the next marker starts.
        if (*marker != 0xDA) continue;
        if (++scans > kMaxJpegScans)
            return refused(Status::TooManyScans,
                           "a JPEG of more than " + std::to_string(kMaxJpegScans) + " scans");
        // Coded data ends at a marker other than a stuffed byte or a restart.
        for (;;) {
            const std::size_t ff =
                at < data.size() ? data.find('\xFF', at) : std::string_view::npos;
            if (ff == std::string_view::npos || ff + 1 >= data.size()) {
                at = data.size();
                break;
            }
            const auto next = static_cast<unsigned char>(data[ff + 1]);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                // A doubled 0xFF moves on by one only, as the second may itself begin a marker; FF
                // 00 and restarts are passed whole.
                at = ff + (next == 0xFF ? 1 : 2);
                continue;
            }
            at = ff;
            break;
        }
    }
    // A walk cut short keeps the size if a frame header was seen before.
    return frame ? *frame : DeclaredPicture{};
}

void skipSubBlocks(const Bytes& b, std::size_t& at) {
    // The condition tests for a byte being there, not for its value: a size of 0 still enters the
    // body, is stepped over and ends the chain.
    while (const auto size = b.u8(at)) {
        at += 1 + *size;
        if (*size == 0) return;
    }
    // No closing zero was found: standing at the end of the data makes the caller's next read
    // empty and ends its walk.
    at = b.size();
}

// The logical screen's size; every frame is decoded, so the frames are
// walked too and bounded one by one and together.
DeclaredPicture readGif(const Bytes& b) {
    const auto width = b.le(6, 2);
    const auto height = b.le(8, 2);
    const auto flags = b.u8(10);
    if (!width || !height || !flags) return {};
    std::size_t at = 13;
    // The low three bits give the colour table's size, 3 bytes for each of 2^(n+1) colours: n = 7
    // gives 3 << 8 = 768 bytes.
    if (*flags & 0x80) at += 3u << ((*flags & 7) + 1);
    std::int64_t framePixels = 0;
    while (const auto block = b.u8(at)) {
        if (*block == 0x3B) break;  // trailer
        if (*block == 0x21) {       // extension: its label, then sub-blocks
            at += 2;
            skipSubBlocks(b, at);
            continue;
        }
        if (*block != 0x2C) break;
        const auto frameWidth = b.le(at + 5, 2);
        const auto frameHeight = b.le(at + 7, 2);
        const auto frameFlags = b.u8(at + 9);
        if (!frameWidth || !frameHeight || !frameFlags) break;
        if (*frameWidth > kOcrMaxSide || *frameHeight > kOcrMaxSide)
            return refused(Status::TooLarge, "a GIF frame of " + sides(*frameWidth, *frameHeight));
        framePixels += std::int64_t{*frameWidth} * *frameHeight;
        if (framePixels > kMaxGifFramePixels)
            return refused(Status::TooLarge, "GIF frames of more than " +
                                                 std::to_string(kMaxGifFramePixels) + " pixels");
        at += 10;
        if (*frameFlags & 0x80) at += 3u << ((*frameFlags & 7) + 1);
        at += 1;  // the code size
        skipSubBlocks(b, at);
    }
    return sized(*width, *height);
}

DeclaredPicture readBmp(const Bytes& b) {
    const auto infoSize = b.le(14, 4);
    if (!infoSize) return {};
    if (*infoSize == 12) {
        const auto width = b.le(18, 2);
        const auto height = b.le(20, 2);
        if (!width || !height) return {};
        return sized(*width, *height);
    }
    const auto width = b.le(18, 4);
    const auto height = b.le(22, 4);
    if (!width || !height) return {};
    // Signed; a negative height stands for rows top to bottom.
    const std::int64_t w = static_cast<std::int32_t>(*width);
    // Widened to 64 bits before the sign is turned, so the lowest 32-bit value can be negated as
    // well. 0xFFFFFE20 is -480 and gives 480; a negative width is kept and refused by
    // readDeclaredPicture.
    const std::int64_t h = static_cast<std::int32_t>(*height);
    return sized(w, h < 0 ? -h : h);
}

// The canvas of an extended file and the size of every bitstream in it:
// the largest counts.
DeclaredPicture readWebp(const Bytes& b) {
    if (!b.startsWith(8, "WEBP")) return {};
    std::optional<DeclaredPicture> found;
    auto take = [&found](std::int64_t width, std::int64_t height) {
        if (!found) found = sized(width, height);
        found->width = std::max(found->width, width);
        found->height = std::max(found->height, height);
    };
    std::size_t at = 12;
    while (b.has(at, 8)) {
        const auto size = *b.le(at + 4, 4);
        const std::size_t payload = at + 8;
        if (b.startsWith(at, "VP8X")) {
            const auto width = b.le(payload + 4, 3);
            const auto height = b.le(payload + 7, 3);
            if (!width || !height) return {};
            // Stored as the side minus one in 24 bits: 639 means 640.
            take(*width + 1LL, *height + 1LL);
        } else if (b.startsWith(at, "VP8 ")) {
            if (!b.startsWith(payload + 3, "\x9D\x01\x2A")) return {};
            const auto width = b.le(payload + 6, 2);
            const auto height = b.le(payload + 8, 2);
            if (!width || !height) return {};
            // The side is in the low 14 bits; the two above it are a scaling hint: 0x4280 gives
            // 0x0280, 640.
            take(*width & 0x3FFF, *height & 0x3FFF);
        } else if (b.startsWith(at, "VP8L")) {
            const auto bits = b.le(payload + 1, 4);
            if (b.u8(payload) != 0x2Fu || !bits) return {};
            // Both sides minus one, packed in 14 bits each with the width lowest: 639 | 479 << 14
            // gives 640 and 480.
            take((*bits & 0x3FFF) + 1LL, ((*bits >> 14) & 0x3FFF) + 1LL);
        }
        // Chunks are padded to an even length and the padding is not in the size: a size of 5
        // steps over 6 bytes.
        at = payload + size + (size & 1);
        if (at < payload) break;  // wrapped round
    }
    return found ? *found : DeclaredPicture{};
}

// The first page, which is the one decoded. Compressions that hand the
// strips to a JPEG decoder are not read: their scans could not be counted.
DeclaredPicture readTiff(const Bytes& b) {
    const bool little = b.startsWith(0, "II");
    auto number = [&](std::size_t at, int count) {
        return little ? b.le(at, count) : b.be(at, count);
    };
    const auto directory = number(4, 4);
    if (!directory) return {};
    const auto entries = number(*directory, 2);
    if (!entries) return {};
    std::optional<std::uint32_t> width, height;
    std::uint32_t compression = 1;
    for (std::uint32_t i = 0; i < *entries; ++i) {
        // Entries are 12 bytes each after the two-byte count: tag at 0, type at 2, value at 8.
        const std::size_t entry = *directory + 2 + std::size_t{i} * 12;
        const auto tag = number(entry, 2);
        const auto type = number(entry + 2, 2);
        if (!tag || !type) return {};
        // SHORT or LONG, one value, kept in the entry itself.
        const auto value = *type == 3 ? number(entry + 8, 2) : number(entry + 8, 4);
        // A SHORT fills the first two bytes of its field, so the number of bytes read matters in
        // big-endian files: 02 80 00 00 is 640 as a SHORT but 41943040 read as four bytes.
        if (*tag == 256) width = value;
        if (*tag == 257) height = value;
        if (*tag == 259 && value) compression = *value;
    }
    if (!width || !height) return {};
    if (compression == 6 || compression == 7)
        return refused(Status::NotAPicture, "a TIFF of JPEG strips");
    return sized(*width, *height);
}

// P1 to P6: the magic number, then width and height, with comments.
DeclaredPicture readPnm(const Bytes& b) {
    const auto kind = b.u8(1);
    if (!kind || *kind < '1' || *kind > '6') return {};
    const std::string_view data = b.data();
    std::size_t at = 2;
    std::int64_t numbers[2] = {0, 0};
    for (std::int64_t& n : numbers) {
        for (;;) {
            if (at >= data.size()) return {};
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n' && data[at] != '\r') ++at;
            } else if (std::strchr(" \t\r\n\v\f", data[at]) && data[at] != '\0') {
                // strchr also matches the terminating NUL, hence the extra test: a zero byte ends
                // the skipping and then fails the digit test.
                ++at;
            } else {
                break;
            }
        }
        if (data[at] < '0' || data[at] > '9') return {};
        while (at < data.size() && data[at] >= '0' && data[at] <= '9') {
            // Anything this long is far beyond the size rule.
            n = std::min<std::int64_t>(n * 10 + (data[at] - '0'), 1LL << 40);
            // The cap lets a very long run of digits go on without overflow: 2^40 * 10 + 9 still
            // fits 64 bits.
            ++at;
        }
    }
    return sized(numbers[0], numbers[1]);
}

}  // namespace

bool withinSizeRule(std::int64_t width, std::int64_t height) {
    return width >= kOcrMinSide && height >= kOcrMinSide && width <= kOcrMaxSide &&
           height <= kOcrMaxSide;
}

DeclaredPicture readDeclaredPicture(std::string_view bytes) {
    const Bytes b(bytes);
    // The decoder is chosen by leptonica from the same first bytes; both
    // must agree, or the size read here would be of another format's header.
    // It looks at twelve bytes without knowing the length.
    if (bytes.size() < 12) return {};
    l_int32 format = IFF_UNKNOWN;
    findFileFormatBuffer(reinterpret_cast<const l_uint8*>(bytes.data()), &format);
    DeclaredPicture out;
    if (b.startsWith(0, "\x89PNG\r\n\x1A\n") && format == IFF_PNG) {
        out = readPng(b);
    } else if (b.startsWith(0, "\xFF\xD8") && format == IFF_JFIF_JPEG) {
        out = readJpeg(b);
    } else if ((b.startsWith(0, "GIF87a") || b.startsWith(0, "GIF89a")) && format == IFF_GIF) {
        out = readGif(b);
    } else if (b.startsWith(0, "BM") && format == IFF_BMP) {
        out = readBmp(b);
    } else if (b.startsWith(0, "RIFF") && format == IFF_WEBP) {
        out = readWebp(b);
    } else if ((b.startsWith(0, std::string_view("II*\0", 4)) ||
                b.startsWith(0, std::string_view("MM\0*", 4))) &&
               L_FORMAT_IS_TIFF(format)) {
        // The signatures hold a zero byte, so their length is given; without it they would end at
        // the zero and match less.
        out = readTiff(b);
    } else if (b.startsWith(0, "P") && format == IFF_PNM) {
        out = readPnm(b);
    }
    // Zero and negative sides become NotAPicture. A refusal keeps its status and detail.
    if (out.status == Status::Ok && (out.width <= 0 || out.height <= 0)) return {};
    return out;
}

PixPtr readPicture(std::string_view bytes) {
    const DeclaredPicture declared = readDeclaredPicture(bytes);
    if (declared.status != Status::Ok || !withinSizeRule(declared.width, declared.height))
        return nullptr;
    return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
}

void putOnWhite(PixPtr& pix) {
    // Only 32-bit pixels with four samples carry an alpha channel to blend; others are left as
    // they are, so a palette has to be removed first.
    if (!pix || pixGetDepth(pix.get()) != 32 || pixGetSpp(pix.get()) != 4) return;
    PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (flat) pix = std::move(flat);
}

}  // namespace wg::service
