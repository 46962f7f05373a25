#include "ocr/ocr_client.h"

#include <json/value.h>

#include <algorithm>
#include <array>

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"

namespace wg {

namespace {

constexpr std::u16string_view base64Marker = u"base64,";

// The retry rule. An attempt that fails with one of these service codes
// (temporary conditions on the service's side) starts up to five more
// attempts, one straight after the other; while they run, any coded failure
// is tried again. Code 17 (the shared quota is used up) is never retried.
constexpr std::array<std::u16string_view, 6> retriedCodes = {u"1",  u"2",      u"4",
                                                             u"18", u"216634", u"282000"};
constexpr std::u16string_view quotaCode = u"17";
constexpr int maxRetries = 5;

bool isServiceError(const OcrOutcome& outcome) {
    return !outcome && outcome.error().kind == OcrError::Kind::serviceError;
}

// A service error with the quota code becomes quotaExhausted.
OcrOutcome withQuotaNamed(OcrOutcome outcome) {
    if (isServiceError(outcome) && outcome.error().code == quotaCode) {
        return Unexpected(OcrError{OcrError::Kind::quotaExhausted, std::u16string(quotaCode), {}});
    }
    return outcome;
}

}  // namespace

std::string imageTextToBytes(std::u16string_view text) {
    if (const auto first = text.find(base64Marker); first != std::u16string_view::npos) {
        text = text.substr(first + base64Marker.size());
        if (const auto second = text.find(base64Marker); second != std::u16string_view::npos) {
            text = text.substr(0, second);
        }
    }
    Base64Bytes bytes;
    for (const char16_t c : text) {
        if (bytes.atGroupStart() && (c == u'\r' || c == u'\n')) continue;
        if (c == u'=') break;
        const int digit = c == u'-' ? 62 : c == u'_' ? 63 : base64Digit(c);
        bytes.push(digit < 0 ? 0 : digit);  // other characters count as 0
    }
    return bytes.finish();
}

std::optional<std::string> ocrReadyImage(ImageCodec& codec, std::string_view bytes) {
    const auto fits = [](const std::optional<ImageCodec::Size>& size) {
        return size && size->width >= ocrMinSide && size->height >= ocrMinSide &&
               size->width <= ocrMaxSide && size->height <= ocrMaxSide;
    };
    // The size is judged from the header, before any pixel is decoded.
    if (!fits(codec.probe(bytes))) return std::nullopt;
    auto jpeg = codec.toGreyJpeg(bytes);  // undecodable counts as 0 x 0
    // The rule also holds for what is sent, whatever a format's header and
    // its decoder disagree on (a GIF's first frame against its canvas was one).
    if (!jpeg || !fits(codec.probe(*jpeg))) return std::nullopt;
    return jpeg;
}

OcrError::Unreadable unreadableReason(ImageCodec& codec, std::string_view bytes) {
    if (bytes.empty()) return OcrError::Unreadable::noData;
    const auto size = codec.probe(bytes);
    if (!size) return OcrError::Unreadable::format;
    if (size->width < ocrMinSide || size->height < ocrMinSide || size->width > ocrMaxSide ||
        size->height > ocrMaxSide)
        return OcrError::Unreadable::size;
    return OcrError::Unreadable::decode;
}

namespace {

std::optional<OcrLayout::Box> lineBox(const Json::Value& line) {
    const Json::Value& location =
        line.isObject() ? line[wire::service::ocr::location] : Json::Value::nullSingleton();
    if (!location.isObject()) return std::nullopt;
    int values[4];
    namespace ocrReply = wire::service::ocr;
    const char* names[] = {ocrReply::left, ocrReply::top, ocrReply::width, ocrReply::height};
    for (int k = 0; k < 4; ++k) {
        const Json::Value& v = location[names[k]];
        if (!v.isNumeric() || !v.isConvertibleTo(Json::intValue) || v.asDouble() < 0)
            return std::nullopt;
        values[k] = v.asInt();
    }
    if (values[2] == 0 || values[3] == 0) return std::nullopt;
    return OcrLayout::Box{values[0], values[1], values[2], values[3]};
}

}  // namespace

OcrOutcome readOcrReply(std::u16string_view replyBody, OcrLayout* layout) {
    const Json::Value reply = parseJsonText(replyBody);
    const Json::Value& words =
        reply.isObject() ? reply[wire::service::ocr::lines] : Json::Value::nullSingleton();
    OcrLines lines;
    if (layout) layout->boxes.clear();
    if (words.isArray()) {
        for (const auto& line : words) {
            lines.push_back(jsonMemberText(line, wire::service::ocr::words));
            if (layout) layout->boxes.push_back(lineBox(line));
        }
    }
    if (!lines.empty()) return lines;
    std::u16string code = jsonMemberText(reply, wire::service::ocr::errorCode);
    // Only an answer that says "no lines" means the picture has no text; an
    // empty or garbled reply read nothing.
    if (code.empty()) {
        return Unexpected(
            OcrError{words.isArray() ? OcrError::Kind::noText : OcrError::Kind::badReply, {}, {}});
    }
    return Unexpected(OcrError{OcrError::Kind::serviceError, std::move(code), {}});
}

OcrClient::OcrClient(ServiceClient& client, ImageCodec& codec,
                     std::function<std::u16string()> loginKey)
    : api_(client), codec_(codec), loginKey_(std::move(loginKey)) {}

std::u16string OcrClient::ensureOcrToken(std::stop_token stop) {
    // Two tries: a fetch that a sign-in change overtook is asked again for
    // the user now signed in.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint64_t generation;
        {
            std::lock_guard lock(tokenMutex_);
            if (!cachedOcrToken_.empty()) return cachedOcrToken_;
            generation = tokenGeneration_;
        }
        // Two threads never ask for the token at once.
        std::lock_guard fetching(fetchMutex_);
        {
            std::lock_guard lock(tokenMutex_);
            if (!cachedOcrToken_.empty()) return cachedOcrToken_;
            if (generation != tokenGeneration_) continue;
        }
        // No reply reads as no token, which is asked for again next time.
        const std::u16string reply =
            api_.getOcrToken(loginKey_ ? loginKey_() : u"", stop).value_or(std::u16string());
        std::u16string token = jsonMemberText(parseJsonText(reply), wire::service::reply::ocrToken);
        std::lock_guard lock(tokenMutex_);
        if (generation != tokenGeneration_) continue;
        cachedOcrToken_ = token;
        return token;
    }
    return {};
}

void OcrClient::dropToken() {
    std::lock_guard lock(tokenMutex_);
    cachedOcrToken_.clear();
    ++tokenGeneration_;
}

std::u16string OcrClient::imageUrlToDataUrl(std::u16string_view address, std::stop_token stop) {
    const std::string bytes = api_.getImage(address, std::move(stop)).value_or(std::string());
    return u"data:image/jpeg;base64," + toUtf16(base64Encode(bytes));
}

OcrOutcome OcrClient::recognizeImageText(std::u16string_view imageText, std::stop_token stop,
                                         OcrLayout* layout) {
    if (layout) *layout = OcrLayout();
    const std::u16string token = ensureOcrToken(stop);
    const std::string bytes = imageTextToBytes(imageText);
    const auto jpeg = ocrReadyImage(codec_, bytes);
    if (!jpeg) {
        return Unexpected(
            OcrError{OcrError::Kind::unreadableImage, {}, {}, unreadableReason(codec_, bytes)});
    }
    if (layout) {
        if (const auto size = codec_.probe(*jpeg)) {
            layout->width = size->width;
            layout->height = size->height;
        }
    }
    auto reply = api_.recognizeImage(token, *jpeg, std::move(stop));
    if (!reply) {
        return Unexpected(OcrError{OcrError::Kind::requestFailed, {}, std::move(reply).error()});
    }
    return readOcrReply(*reply, layout);
}

OcrOutcome OcrClient::recognizeImageTextWithRetry(std::u16string_view imageText,
                                                  std::stop_token stop, OcrLayout* layout) {
    OcrOutcome outcome = withQuotaNamed(recognizeImageText(imageText, stop, layout));
    if (!isServiceError(outcome) || std::find(retriedCodes.begin(), retriedCodes.end(),
                                              outcome.error().code) == retriedCodes.end()) {
        return outcome;
    }
    for (int n = 0; n < maxRetries && isServiceError(outcome) && !stop.stop_requested(); ++n) {
        outcome = withQuotaNamed(recognizeImageText(imageText, stop, layout));
    }
    return outcome;
}

}  // namespace wg
