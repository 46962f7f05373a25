#pragma once
// Reading the text in an image through the OCR service: the access token,
// preparing the image, the request, its answer and the retry rule. Every
// outcome is one text: "[line][line]..." or a failure text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/service_client.h"

namespace wg {

inline constexpr std::u16string_view ocrSizeFailure =
    u"识别失败：图片大小不超过4M，图片宽高要求大余15px小余4096px";
inline constexpr std::u16string_view ocrNoTextFailure = u"识别失败：未从图片中识别到文字!";
inline constexpr std::u16string_view ocrCodedFailurePrefix =
    u"识别失败：未从图片中识别到文字,code:";
inline constexpr std::u16string_view ocrQuotaFailure =
    u"识别失败：公共识别总配额识别失败，您可以更换成自己的密钥再进行查询哦。";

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
// Form-value encoding: ASCII letters and digits stay, every other UTF-8 byte
// becomes %XX (upper case).
std::string percentEncode(std::u16string_view text);
// What lies between the first start and the first end after it; empty when
// either is missing.
std::u16string textBetween(std::u16string_view text, std::u16string_view start,
                           std::u16string_view end);

// The image as sent for recognition (grey JPEG), or nullopt when its pixels
// cannot be decoded or the size rule fails for its header (checked before
// decoding) or for the decoded image.
std::optional<std::string> ocrReadyImage(ImageCodec& codec, std::string_view bytes);
// The OCR service's reply body → "[line][line]..." or a failure text.
std::u16string ocrReplyText(std::u16string_view replyBody);

class OcrClient {
  public:
    OcrClient(ServiceClient& client, ImageCodec& codec, std::filesystem::path tempDir,
              std::function<std::u16string()> loginKey);

    // The cached token, fetched while it is empty; any thread.
    std::u16string ensureOcrToken();
    // Forgets the token: it was handed out for a user who has left. A fetch
    // under way for that user is not kept. Any thread.
    void dropToken();
    std::u16string imageUrlToDataUrl(std::u16string_view address);
    std::u16string recognizeImageText(std::u16string_view imageText);
    std::u16string recognizeImageTextWithRetry(std::u16string_view imageText);

  private:
    std::string greyJpegThroughTempFile(const std::string& jpeg);

    ServiceClient& client_;
    ImageCodec& codec_;
    std::filesystem::path tempDir_;
    std::function<std::u16string()> loginKey_;
    // One fetch at a time; the token and its generation under their own
    // lock, so dropping the token never waits for a fetch.
    std::mutex fetchMutex_;
    std::mutex tokenMutex_;
    std::u16string cachedOcrToken_;
    std::uint64_t tokenGeneration_ = 0;
};

}  // namespace wg
