// The reference service's OCR endpoint, over HTTP with the real Tesseract,
// and the text handling around it.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <stdlib.h>

#include <array>
#include <memory>
#include <optional>

#include "common/text.h"
#include "installed_engines.h"
#include "ocr/ocr_client.h"
#include "service/ocr/ocr.h"
#include "service/ocr/ppocr_engine.h"
#include "support/json_text.h"
#include "support/service_process.h"
#include "support/tmp_dir.h"
#include "wordlib/library_crypto.h"

namespace wg::test {
namespace {

// The program's own form encoding.
std::string formValue(std::string_view text) {
    // Base64 text holds +, / and =, and a bare + in a form body is read as a space, so values are
    // encoded before they are joined to a name.
    return wg::percentEncode(toUtf16(text));
}

constexpr const char* kOcrPath = "/rest/2.0/ocr/v1/general_basic";

// The label says JPEG whatever the bytes are. The PNG fixture is sent this way and must still be
// read, so the tests also show that the label does not decide the format.
std::string dataUrl(std::string_view bytes) {
    return "data:image/jpeg;base64," + base64Encode(bytes);
}

std::string fixture(const std::string& name) {
    const std::string bytes =
        readFile(std::string(WORDGUARD_SOURCE_DIR) + "/tests/fixtures/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// The checksum PNG puts after each chunk, worked out bit by bit without a table. With a wrong
// value a decoder could refuse the chunk for that, and the canvas cases would no longer test the
// size rule.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        // Through unsigned char, since a plain char may be signed: the byte 0x9c in the IDAT data
        // would otherwise widen to 0xFFFFFF9C and spoil the upper 24 bits.
        crc ^= static_cast<unsigned char>(ch);
        // The subtraction turns the low bit into a mask, 0 or all ones, so the constant is mixed
        // in only when a 1 is shifted out. A register of 2 becomes 1; a register of 1 becomes
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG stores its numbers; each cast keeps the low eight bits. 400
// is 0x190 and gives the bytes 00 00 01 90.
std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data together, so these two
// are joined first. An empty IEND still has twelve bytes: length 0, four letters and their
// checksum.
std::string pngChunk(std::string_view type, std::string_view data) {
    const std::string typed = std::string(type) + std::string(data);
    return bigEndian(static_cast<std::uint32_t>(data.size())) + typed + bigEndian(crc32(typed));
}

// A well-formed PNG of some seventy bytes whose header declares a canvas of
// grey pixels of any size (100000 × 100000: ten gigabytes once decoded), of
// which it holds only the start of the first line.
std::string canvasPng(std::uint32_t width, std::uint32_t height) {
    // The length 5 is given because the literal holds zero bytes; without it the string would end
    // after 0x08. With the two sizes the header data comes to the 13 bytes IHDR must have.
    const std::string ihdr =
        bigEndian(width) + bigEndian(height) + std::string("\x08\x00\x00\x00\x00", 5);
    // A zlib stream of ten zero bytes: the start of the first scan line only.
    const std::string idat("\x78\x9c\x63\x60\x80\x01\x00\x00\x0a\x00\x01", 11);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", "");
}

// Sets an environment variable for the services started in its lifetime.
class ScopedEnv {
  public:
    // Create it before the service that is to see the variable. Only the pointer to the name is
    // kept, so pass a literal or something that lives as long.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the text getenv points to.
        // An unset variable leaves old_ empty, so the destructor can tell it from one set to an
        // empty string.
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A running service with a signed-in user and the OCR token of that session. The constructor's
// steps depend on each other: start, sign in for the login key, trade the key for the token.
class OcrService {
  public:
    explicit OcrService(std::vector<std::string> args = {"--ocr-engine", "tesseract"})
        : service_(std::move(args)) {
        const auto [userId, loginKey] = service_.signIn();
        EXPECT_EQ(userId, "10001");
        auto res = client().Get("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + loginKey);
        if (res) token_ = parseJson(res->body)["token"].asString();
        EXPECT_FALSE(token_.empty());
    }

    const std::string& token() const { return token_; }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", service_.port());
        c.set_connection_timeout(10);
        c.set_read_timeout(120);
        return c;
    }

    // The reply to a form body, checked for the members every reply has.
    Json::Value recognize(const std::string& token, const std::string& body) const {
        auto res = client().Post(std::string(kOcrPath) + "?access_token=" + formValue(token), body,
                                 "application/x-www-form-urlencoded");
        // The null value returned here reads as 0, an empty string or an absent member, so callers
        // can go on with their checks.
        if (!res) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        // Refusals come with status 200 as well; callers tell them apart by error_code in the
        // body.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        const Json::Value reply = parseJson(res->body);
        EXPECT_TRUE(reply["log_id"].isIntegral()) << res->body;
        return reply;
    }

    Json::Value recognizeImage(const std::string& imageText) const {
        return recognize(token_, "image=" + formValue(imageText));
    }

  private:
    ServiceProcess service_;
    std::string token_;
};

std::string joinedWords(const Json::Value& reply) {
    std::string text;
    // A line break after each line keeps a word from being found across two lines. A reply without
    // words_result gives an empty string.
    for (const auto& line : reply["words_result"]) text += line["words"].asString() + "\n";
    return text;
}

TEST(OcrEndpoint, ReadsTheWordInTheFixtureImage) {
    for (const auto& engine : installedEngines()) {
        SCOPED_TRACE(engine[1]);
        OcrService service(engine);
        const std::string png = fixture("ocr-zuihao.png");
        auto check = [](const Json::Value& reply) {
            EXPECT_FALSE(reply.isMember("error_code")) << reply.toStyledString();
            ASSERT_TRUE(reply["words_result"].isArray());
            EXPECT_EQ(reply["words_result_num"].asUInt(), reply["words_result"].size());
            EXPECT_NE(joinedWords(reply).find("最好"), std::string::npos) << joinedWords(reply);
        };
        for (const std::string& image : {dataUrl(png), base64Encode(png)}) {
            SCOPED_TRACE(image.substr(0, 30));
            check(service.recognizeImage(image));
        }

        // The same value as a multipart form field.
        auto res = service.client().Post(
            std::string(kOcrPath) + "?access_token=" + service.token(),
            httplib::MultipartFormDataItems{{"language_type", "CHN_ENG", "", ""},
                                            {"image", dataUrl(png), "", ""}});
        ASSERT_TRUE(res);
        check(parseJson(res->body));

        // Each line says where it is, inside the picture (400 x 200).
        for (const auto& line : service.recognizeImage(dataUrl(png))["words_result"]) {
            const Json::Value& at = line["location"];
            EXPECT_GE(at["left"].asInt(), 0);
            EXPECT_GE(at["top"].asInt(), 0);
            EXPECT_GT(at["width"].asInt(), 0);
            EXPECT_GT(at["height"].asInt(), 0);
            EXPECT_LE(at["left"].asInt() + at["width"].asInt(), 400) << line.toStyledString();
            EXPECT_LE(at["top"].asInt() + at["height"].asInt(), 200) << line.toStyledString();
        }
    }
}

TEST(OcrEndpoint, AnswersBadRequestsWithTheirErrorCodes) {
    for (const auto& engine : installedEngines()) {
        SCOPED_TRACE(engine[1]);
        OcrService service(engine);
        const std::string png = fixture("ocr-zuihao.png");
        const std::string good = "image=" + formValue(dataUrl(png));
        // 4194304 bytes, the largest size let through. The limit is on the decoded bytes: as
        // Base64 this is 5592408 characters, which still get as far as being refused as no image;
        // one byte more gives the size error instead.
        const std::string max(4u << 20, 'x');
        // 110 is for the token, 216100 for absent or empty image text, 216201 for what cannot be
        // read as an image and 216202 for a size out of bounds. The canvases hold almost no
        // pixels, so their size must be judged from the header: 5000 by 5000 is too large and 14
        // high too low, while 4096 by 4096 passes.
        const struct {
            const char* what;
            std::string token;
            std::string body;
            int code;
            const char* message;
        } cases[] = {
            {"no token", "", good, 110, "Access token invalid or no longer valid"},
            {"unknown token", std::string(64, 'a'), good, 110,
             "Access token invalid or no longer valid"},
            {"SQL as token", "' OR '1'='1", good, 110, "Access token invalid or no longer valid"},
            {"no image", service.token(), "language_type=CHN_ENG", 216100, "invalid param"},
            {"empty image", service.token(), "image=", 216100, "invalid param"},
            {"data URL without data", service.token(),
             "image=" + formValue("data:image/jpeg;base64,"), 216100, "invalid param"},
            {"not Base64", service.token(), "image=" + formValue("data:image/png;base64,@@@@"),
             216201, "image format error"},
            {"data URL not in Base64", service.token(), "image=" + formValue("data:image/png,abcd"),
             216201, "image format error"},
            {"not an image", service.token(), "image=" + formValue(dataUrl("just some text")),
             216201, "image format error"},
            {"truncated PNG", service.token(), "image=" + formValue(dataUrl(png.substr(0, 40))),
             216201, "image format error"},
            {"4 MiB, no image", service.token(), "image=" + formValue(dataUrl(max)), 216201,
             "image format error"},
            {"one byte over 4 MiB", service.token(), "image=" + formValue(dataUrl(max + "x")),
             216202, "image size error"},
            {"huge canvas", service.token(),
             "image=" + formValue(dataUrl(canvasPng(100000, 100000))), 216202, "image size error"},
            {"5000 x 5000 canvas", service.token(),
             "image=" + formValue(dataUrl(canvasPng(5000, 5000))), 216202, "image size error"},
            {"14 px high", service.token(), "image=" + formValue(dataUrl(canvasPng(400, 14))),
             216202, "image size error"},
            // Within the size rule, so it is decoded, and found to be cut short.
            {"4096 x 4096 canvas", service.token(),
             "image=" + formValue(dataUrl(canvasPng(4096, 4096))), 216201, "image format error"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const Json::Value reply = service.recognize(c.token, c.body);
            EXPECT_EQ(reply["error_code"].asInt(), c.code);
            EXPECT_EQ(reply["error_msg"].asString(), c.message);
            EXPECT_FALSE(reply.isMember("words_result"));
        }
        // Still serving, and the engine still works after the refusals.
        EXPECT_NE(joinedWords(service.recognizeImage(dataUrl(png))).find("最好"),
                  std::string::npos);
    }
}

TEST(OcrEndpoint, MissingLanguageDataIsAnInternalError) {
    // An empty directory stands for missing language data. The three objects go in reverse order:
    // the service ends, the variable is restored, then noData goes.
    TempDir noData;
    ScopedEnv env("TESSDATA_PREFIX", noData.path().string() + "/");
    OcrService service;
    const Json::Value reply = service.recognizeImage(dataUrl(fixture("ocr-zuihao.png")));
    EXPECT_EQ(reply["error_code"].asInt(), 282000);
    EXPECT_EQ(reply["error_msg"].asString(), "internal error");
    // The token is still checked first.
    EXPECT_EQ(service.recognize("", "image=")["error_code"].asInt(), 110);
}

TEST(OcrText, LinesLoseOnlyTheSpacesBetweenCjkCharacters) {
    // A space goes when both its neighbours are CJK characters and stays beside a digit, a Latin
    // letter or ASCII punctuation; space at the ends goes in any case. 到 ! keeps its space because
    // this ! is the ASCII one.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" 最 好 \n", "最好"},
        {"品质  最好，  第一！", "品质最好，第一！"},  // full-width punctuation is CJK too
        {"特价 99 元", "特价 99 元"},
        {"Best quality 100%", "Best quality 100%"},
        {"最好 Best 品质", "最好 Best 品质"},
        {"到 !", "到 !"},
        {"\xff \xe5\xa5\xbd", "\xff \xe5\xa5\xbd"},  // a malformed byte is no CJK character
        {"  \t\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(service::tidyOcrLine(c.in), c.out);
    }
}

TEST(OcrText, ImageTextGivesTheBytesOfDataUrlsAndBareBase64) {
    using Status = service::ImageBytes::Status;
    // Chosen because its Base64 has both + and /, the characters the URL-safe alphabet replaces.
    // The length is given because of the zero byte in the middle.
    const std::string bytes("\xfb\xff\x00\x01\x02", 5);  // "+/8AAQI=" in Base64
    // Empty means that nothing is left after the prefix or the white space; a prefix without its
    // comma or without ;base64 is Malformed. In +/8AA the fifth character carries six bits, too
    // few for a byte.
    const struct {
        std::string in;
        Status status;
    } cases[] = {
        {"data:image/jpeg;base64,+/8AAQI=", Status::Ok},
        {"DATA:image/png;BASE64,+/8AAQI=", Status::Ok},
        {"+/8AAQI=", Status::Ok},
        {"+/8AAQI", Status::Ok},           // fill left off
        {"-_8AAQI=", Status::Ok},          // URL-safe alphabet
        {" /8A\r\nAQI=\n", Status::Ok},    // a "+" that became a space, a line break
        {"+/8AAQI=A", Status::Malformed},  // data after the fill
        {"+/8AAQI==", Status::Malformed},  // more fill than the data needs
        {"+/8AA", Status::Malformed},      // a lone last character
        {"+/8A AQ*", Status::Malformed},
        {"data:image/png,+/8AAQI=", Status::Malformed},
        {"data:image/png;base64", Status::Malformed},
        {"data:image/png;base64,", Status::Empty},
        {"\r\n\t", Status::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto decoded = service::decodeImageText(c.in);
        EXPECT_EQ(decoded.status, c.status);
        EXPECT_EQ(decoded.bytes, c.status == Status::Ok ? bytes : "");
    }
    // The limit counts decoded bytes and is itself allowed: AAAA gives three bytes, AAAAAA== four.
    EXPECT_EQ(service::decodeImageText("AAAA", 3).status, Status::Ok);
    EXPECT_EQ(service::decodeImageText("AAAAAA==", 3).status, Status::TooLarge);
}

}  // namespace
}  // namespace wg::test
