#include "ocr/ocr_client.h"

#include <fcntl.h>
#include <json/reader.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/json.h"
#include "common/text.h"

namespace wg {

namespace {

bool contains(std::u16string_view text, std::u16string_view part) {
    return text.find(part) != std::u16string_view::npos;
}

bool isRetryCode(std::u16string_view code) {
    for (std::u16string_view c : {u"1", u"2", u"4", u"18", u"216634", u"282000"}) {
        if (code == c) return true;
    }
    return false;
}

constexpr std::u16string_view base64Marker = u"base64,";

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

std::string percentEncode(std::u16string_view text) {
    static const char* hex = "0123456789ABCDEF";
    const std::string bytes = toUtf8(text);
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const unsigned char b : bytes) {
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::u16string textBetween(std::u16string_view text, std::u16string_view start,
                           std::u16string_view end) {
    const auto a = text.find(start);
    if (a == std::u16string_view::npos) return {};
    const auto from = a + start.size();
    const auto b = text.find(end, from);
    if (b == std::u16string_view::npos) return {};
    return std::u16string(text.substr(from, b - from));
}

OcrClient::OcrClient(ServiceClient& client, ImageCodec& codec, std::filesystem::path tempDir,
                     std::function<std::u16string()> loginKey)
    : client_(client),
      codec_(codec),
      tempDir_(std::move(tempDir)),
      loginKey_(std::move(loginKey)) {}

std::u16string OcrClient::ensureOcrToken() {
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
        const std::u16string token = jsonMemberText(
            parseJsonText(client_.getOcrToken(loginKey_ ? loginKey_() : u"")), "token");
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

std::u16string OcrClient::imageUrlToDataUrl(std::u16string_view address) {
    return u"data:image/jpeg;base64," + toUtf16(base64Encode(client_.fetchBytes(address)));
}

std::string OcrClient::greyJpegThroughTempFile(const std::string& jpeg) {
    // A file of its own for each recognition, so checks side by side never
    // read each other's image; it goes once read back.
    std::string path = (tempDir_ / "ocrtmp-XXXXXX.jpg").string();
    const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) return {};
    bool ok = true;
    for (size_t off = 0; ok && off < jpeg.size();) {
        const ssize_t n = ::write(fd, jpeg.data() + off, jpeg.size() - off);
        ok = n > 0;
        if (ok) off += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string back;
    if (ok) {
        std::ifstream in(path, std::ios::binary);
        back.assign(std::istreambuf_iterator<char>(in), {});
    }
    ::unlink(path.c_str());
    return back;
}

std::u16string OcrClient::recognizeImageText(std::u16string_view imageText) {
    const std::u16string token = ensureOcrToken();
    const std::u16string address =
        toUtf16(client_.endpoints().ocrEndpointUrl) + u"?access_token=" + token;
    const auto jpeg = ocrReadyImage(codec_, imageTextToBytes(imageText));
    if (!jpeg) return std::u16string(ocrSizeFailure);

    const std::string sent = greyJpegThroughTempFile(*jpeg);
    const std::u16string dataUrl = u"data:image/jpeg;base64," + toUtf16(base64Encode(sent));
    const std::u16string body = u"image=" + toUtf16(percentEncode(dataUrl));
    return ocrReplyText(client_.fetchText(address, true, body));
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

std::u16string ocrReplyText(std::u16string_view replyBody) {
    const Json::Value reply = parseJsonText(replyBody);
    std::u16string result;
    const Json::Value& lines =
        reply.isObject() ? reply["words_result"] : Json::Value::nullSingleton();
    if (lines.isArray()) {
        for (const auto& line : lines) {
            result += u'[';
            result += jsonMemberText(line, "words");
            result += u']';
        }
    }
    if (!result.empty()) return result;
    const std::u16string code = jsonMemberText(reply, "error_code");
    if (!code.empty()) return std::u16string(ocrCodedFailurePrefix) + code + u".!";
    return std::u16string(ocrNoTextFailure);
}

std::u16string OcrClient::recognizeImageTextWithRetry(std::u16string_view imageText) {
    std::u16string result = recognizeImageText(imageText);
    if (!contains(result, u"识别失败") || !contains(result, u"code:")) return result;
    std::u16string code = textBetween(result, u"code:", u".!");
    if (code == u"17") return std::u16string(ocrQuotaFailure);
    if (!isRetryCode(code)) return result;
    for (int n = 0; contains(result, u"识别失败") && contains(result, u"code:") && n < 5; ++n) {
        result = recognizeImageText(imageText);
        code = textBetween(result, u"code:", u".!");
        if (code == u"17") result = std::u16string(ocrQuotaFailure);
    }
    return result;
}

}  // namespace wg
