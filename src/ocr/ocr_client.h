#pragma once
// Reading the text in an image through the OCR service: the access token,
// preparing the image, the request, its answer and the retry rule. Every
// outcome is the recognised lines or an OcrError; the page layer words it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "net/service_api.h"

namespace wg {

inline constexpr int ocrMinSide = 15;
inline constexpr int ocrMaxSide = 4096;

// Decoding and re-encoding images, behind an interface so the core needs no
// imaging library of its own.
class ImageCodec {
  public:
    struct Size {
        int width = 0;
        int height = 0;
    };
    virtual ~ImageCodec() = default;
    // The size from the image's header, without decoding pixels; nullopt for
    // data that is no image the codec reads.
    virtual std::optional<Size> probe(std::string_view bytes) = 0;
    // Decodes (the first frame), converts to grey and encodes as JPEG at the
    // codec's default quality; nullopt when the pixels cannot be decoded.
    virtual std::optional<std::string> toGreyJpeg(std::string_view bytes) = 0;
};

// The part after "base64," (up to a second one) decoded leniently: "-" and "_"
// stand for "+" and "/", CR and LF are skipped where a group begins, "=" ends
// it, a last group of one character is dropped, other characters count as 0.
std::string imageTextToBytes(std::u16string_view imageText);

// The image as sent for recognition (grey JPEG), or nullopt when its pixels
// cannot be decoded or the size rule fails for its header (checked before
// decoding) or for the decoded image.
std::optional<std::string> ocrReadyImage(ImageCodec& codec, std::string_view bytes);

// The "words" of each element of "words_result", in order; an element
// without words is an empty line.
using OcrLines = std::vector<std::u16string>;

struct OcrError {
    enum class Kind {
        unreadableImage,  // undecodable, or outside the size rule: nothing was sent
        noText,           // an answer of no lines: the picture holds no text
        badReply,         // a reply that is no answer (not JSON, no words_result, no code)
        requestFailed,    // no reply at all (see `transfer`)
        serviceError,     // a reply without lines, with the service's error code
        quotaExhausted,   // the service's code 17, as the retry rule reports it
    };
    // unreadableImage: what kept it from being read here.
    enum class Unreadable {
        noData,  // no bytes (a download that failed, an empty image text)
        format,  // not a picture this computer decodes
        size,    // outside the size rule
        decode,  // the header was fine, the pixels were not
    };
    Kind kind = Kind::noText;
    std::u16string code;                    // serviceError, quotaExhausted: "error_code" as text
    std::optional<TransferError> transfer;  // requestFailed
    Unreadable unreadable = Unreadable::format;
};

// Why ocrReadyImage refused these bytes (they are taken to be refused).
OcrError::Unreadable unreadableReason(ImageCodec& codec, std::string_view bytes);

using OcrOutcome = Expected<OcrLines, OcrError>;

// Where the recognised lines stand in the picture that was read, for showing
// them: the picture's size in pixels and, per line in reply order, its box
// (none when the reply did not say).
struct OcrLayout {
    struct Box {
        int left = 0, top = 0, width = 0, height = 0;
    };
    int width = 0, height = 0;
    std::vector<std::optional<Box>> boxes;
};

// The OCR service's reply body → its lines, or noText / serviceError when it
// has none. With `layout`, also each line's "location" (left, top, width,
// height; a box with a negative or missing value, or without area, is none).
OcrOutcome readOcrReply(std::u16string_view replyBody, OcrLayout* layout = nullptr);

class OcrClient {
  public:
    OcrClient(ServiceClient& client, ImageCodec& codec, std::function<std::u16string()> loginKey);

    // The cached token, fetched while it is empty; any thread.
    std::u16string ensureOcrToken(std::stop_token stop = {});
    // Forgets the token: it was handed out for a user who has left. A fetch
    // under way for that user is not kept. Any thread.
    void dropToken();
    // The downloaded image as a JPEG data URL (whatever its format); without
    // data when the download failed, which then reads as an unreadable image.
    std::u16string imageUrlToDataUrl(std::u16string_view address, std::stop_token stop = {});
    // One attempt. The image text is a data URL or bare Base64. `layout`, when
    // given, receives where the lines stand (the last attempt's).
    OcrOutcome recognizeImageText(std::u16string_view imageText, std::stop_token stop = {},
                                  OcrLayout* layout = nullptr);
    // Attempts again while the service reports a passing failure (see
    // ocr_client.cpp for which codes and how often); code 17 becomes
    // quotaExhausted.
    OcrOutcome recognizeImageTextWithRetry(std::u16string_view imageText, std::stop_token stop = {},
                                           OcrLayout* layout = nullptr);

  private:
    ServiceApi api_;
    ImageCodec& codec_;
    std::function<std::u16string()> loginKey_;
    // One fetch at a time; the token and its generation under their own
    // lock, so dropping the token never waits for a fetch.
    std::mutex fetchMutex_;
    std::mutex tokenMutex_;
    std::u16string cachedOcrToken_;
    std::uint64_t tokenGeneration_ = 0;
};

}  // namespace wg
