// The OCR endpoint: general text recognition of one image, for the access
// token that appget.html hands out. Every answer is a JSON object with status
// 200; failures carry "error_code" and "error_msg", as clients of this
// protocol expect.

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <thread>

#include "common/wire_names.h"
#include "service/http/http_util.h"
#include "service/ocr/ocr.h"
#include "service/routes/service.h"
#include "service/store/secrets.h"

namespace wg::service {

namespace {

struct OcrError {
    int code;
    const char* message;
};

constexpr OcrError kRequestLimit{18, "Open api qps request limit reached"};
constexpr OcrError kTokenInvalid{110, "Access token invalid or no longer valid"};
constexpr OcrError kInvalidParam{216100, "invalid param"};
constexpr OcrError kImageFormat{216201, "image format error"};
constexpr OcrError kImageSize{216202, "image size error"};
constexpr OcrError kInternal{282000, "internal error"};

// A number to find one request in the log by; random, below 2^63 so that
// every JSON reader takes it as an integer.
Json::UInt64 newLogId() {
    const std::string bytes = randomBytes(8);
    std::uint64_t id = 0;
    std::memcpy(&id, bytes.data(), sizeof id);
    return id & 0x7FFF'FFFF'FFFF'FFFFull;
}

void sendOcrError(httplib::Response& res, const OcrError& error, Json::UInt64 logId) {
    Json::Value reply(Json::objectValue);
    reply[wire::service::ocr::errorCode] = error.code;
    reply[wire::service::ocr::errorMessage] = error.message;
    reply[wire::service::ocr::logId] = logId;
    sendJson(res, reply);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string formDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
                   hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The first value of `name` in an application/x-www-form-urlencoded body.
std::optional<std::string> formValue(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (formDecode(pair.substr(0, eq)) != name) continue;
        return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// The "image" value of the request, from a form body or a multipart one.
// Returns false when the body was too large or could not be read.
bool readImageField(const httplib::Request& req, const httplib::ContentReader& reader,
                    std::string& image, bool& tooLarge) {
    auto append = [&tooLarge](std::string& to, const char* data, std::size_t length) {
        if (to.size() + length > kOcrMaxBodyBytes) {
            tooLarge = true;
            return false;
        }
        to.append(data, length);
        return true;
    };
    if (req.is_multipart_form_data()) {
        bool inImage = false;
        bool seen = false;
        return reader(
            [&](const httplib::MultipartFormData& part) {
                inImage = part.name == wire::service::param::image && !seen;
                seen = seen || inImage;
                return true;
            },
            [&](const char* data, std::size_t length) {
                return !inImage || append(image, data, length);
            });
    }
    std::string body;
    if (!reader([&](const char* data, std::size_t length) { return append(body, data, length); }))
        return false;
    image = formValue(body, wire::service::param::image).value_or(std::string());
    return true;
}

void answer(ServiceContext& context, OcrEngine& engine, const httplib::Request& req,
            httplib::Response& res, const httplib::ContentReader& reader, Json::UInt64 logId) {
    // The token is in the query string, so it is checked before the body is
    // read: an upload without a valid one is never held in memory.
    const std::string token = param(req, wire::service::param::accessToken);
    const auto user = userForOcrToken(context, token);
    if (!user) {
        std::cerr << "wordguard-service: OCR log_id " << logId
                  << " failed: " << user.error().message << std::endl;
        requestBodyLeftUnread();
        res.set_header("Connection", "close");
        sendOcrError(res, kInternal, logId);
        return;
    }
    if (token.empty() || !*user) {
        requestBodyLeftUnread();
        res.set_header("Connection", "close");
        sendOcrError(res, kTokenInvalid, logId);
        return;
    }

    // Otherwise the body is read in full before anything is answered: a
    // client whose upload is cut off mid-way would not see the reply.
    std::string imageText;
    bool tooLarge = false;
    const bool bodyRead = readImageField(req, reader, imageText, tooLarge);
    requestBodyRead();
    tooLarge = tooLarge || res.status == 413;  // refused by the server's own limit

    if (!bodyRead) {
        sendOcrError(res, tooLarge ? kImageSize : kInvalidParam, logId);
        return;
    }

    ImageBytes image = decodeImageText(imageText);
    imageText.clear();
    imageText.shrink_to_fit();
    switch (image.status) {
        case ImageBytes::Status::Empty:
            sendOcrError(res, kInvalidParam, logId);
            return;
        case ImageBytes::Status::Malformed:
            sendOcrError(res, kImageFormat, logId);
            return;
        case ImageBytes::Status::TooLarge:
            sendOcrError(res, kImageSize, logId);
            return;
        case ImageBytes::Status::Ok:
            break;
    }

    // The client may leave while its request waits or is read, and the
    // service may stop: either ends the recognition.
    const OcrResult result = engine.recognize(image.bytes, [] { return requestCancelled(); });
    switch (result.status) {
        case OcrResult::Status::NotAnImage:
            sendOcrError(res, kImageFormat, logId);
            return;
        case OcrResult::Status::WrongSize:
            sendOcrError(res, kImageSize, logId);
            return;
        case OcrResult::Status::Busy:
            sendOcrError(res, kRequestLimit, logId);
            return;
        case OcrResult::Status::Cancelled:
            // Most likely nobody reads this any more.
            sendOcrError(res, kInternal, logId);
            return;
        case OcrResult::Status::TimedOut:
        case OcrResult::Status::EngineUnavailable:
        case OcrResult::Status::EngineFailed:
            std::cerr << "wordguard-service: OCR log_id " << logId << ": " << result.detail
                      << std::endl;
            sendOcrError(res, kInternal, logId);
            return;
        case OcrResult::Status::Ok:
            break;
    }

    Json::Value lines(Json::arrayValue);
    for (const auto& line : result.lines) {
        Json::Value item(Json::objectValue);
        item[wire::service::ocr::words] = line.words;
        if (line.location) {
            // As the located variant of this API gives it.
            Json::Value location(Json::objectValue);
            location[wire::service::ocr::left] = line.location->left;
            location[wire::service::ocr::top] = line.location->top;
            location[wire::service::ocr::width] = line.location->width;
            location[wire::service::ocr::height] = line.location->height;
            item[wire::service::ocr::location] = std::move(location);
        }
        lines.append(std::move(item));
    }
    Json::Value reply(Json::objectValue);
    reply[wire::service::ocr::lines] = std::move(lines);
    reply[wire::service::ocr::lineCount] = static_cast<Json::UInt>(result.lines.size());
    reply[wire::service::ocr::logId] = logId;
    sendJson(res, reply);
}

}  // namespace

void registerOcrRoutes(HttpServer& server, ServiceContext& context) {
    registerOcrRoutes(
        server, context,
        context.ocr ? context.ocr : std::make_shared<OcrEngine>(kOcrLanguages, defaultOcrLimits()));
}

void registerOcrRoutes(HttpServer& server, ServiceContext& context,
                       std::shared_ptr<OcrEngine> engine) {
    server.Post(patternOf(kOcrPath),
                [&context, engine](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
                    Json::UInt64 logId = 0;
                    try {
                        logId = newLogId();
                        answer(context, *engine, req, res, reader, logId);
                    } catch (const std::exception& e) {
                        std::cerr << "wordguard-service: OCR log_id " << logId
                                  << " failed: " << e.what() << std::endl;
                        res.headers.clear();
                        sendOcrError(res, kInternal, logId);
                    }
                });
}

}  // namespace wg::service
