#include "net/service_api.h"

#include "common/text.h"

namespace wg {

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

HttpResult<std::u16string> ServiceApi::getWordLibraries(std::u16string_view loginKey,
                                                        std::stop_token stop) {
    return client_.fetchText(toUtf16(client_.endpoints().serviceBaseUrl) +
                                 u"appget.html?typs=getciku&loginkey=" + std::u16string(loginKey),
                             false, {}, std::move(stop));
}

HttpResult<std::u16string> ServiceApi::getOcrToken(std::u16string_view loginKey,
                                                   std::stop_token stop) {
    return client_.fetchText(toUtf16(client_.endpoints().serviceBaseUrl) +
                                 u"appget.html?typs=getocrtoken&loginkey=" +
                                 std::u16string(loginKey),
                             false, {}, std::move(stop));
}

HttpResult<std::u16string> ServiceApi::getExtractionScript(std::stop_token stop) {
    auto reply =
        client_.fetchBytes(toUtf16(client_.endpoints().extractionScriptUrl), std::move(stop));
    if (!reply) return Unexpected(std::move(reply).error());
    return decodeUtf8Lenient(*reply);
}

HttpResult<std::u16string> ServiceApi::recognizeImage(std::u16string_view ocrToken,
                                                      std::string_view jpeg, std::stop_token stop) {
    const std::u16string address =
        toUtf16(client_.endpoints().ocrEndpointUrl) + u"?access_token=" + std::u16string(ocrToken);
    const std::u16string dataUrl = u"data:image/jpeg;base64," + toUtf16(base64Encode(jpeg));
    return client_.fetchText(address, true, u"image=" + toUtf16(percentEncode(dataUrl)),
                             std::move(stop));
}

HttpResult<std::string> ServiceApi::getImage(std::u16string_view address, std::stop_token stop) {
    return client_.fetchBytes(address, std::move(stop));
}

}  // namespace wg
