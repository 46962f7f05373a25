// The OCR client against a scripted OCR service, with Qt's image codec.
#include "ocr/ocr_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <deque>

#include "common/text.h"
#include "imaging/qt_image_codec.h"
#include "support/loopback_server.h"
#include "support/service_process.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

// The result depends on the size alone, so two calls with the same size give the same picture.
std::string png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The type is only a label in the URL. The bytes are not checked against it here.
std::u16string dataUrl(const std::string& bytes, const char* type = "image/png") {
    return toUtf16(std::string("data:") + type + ";base64," + base64Encode(bytes));
}

// An outcome as it compares and prints here: the lines each in brackets, or
// the error's kind with the service's code.
std::string shown(const OcrOutcome& outcome) {
    if (outcome) {
        // An empty line shows as "[]", while a result without lines shows as an empty text, so the
        // two can be told apart.
        std::string text;
        for (const auto& line : *outcome) text += "[" + toUtf8(line) + "]";
        return text;
    }
    const OcrError& e = outcome.error();
    // There is no default branch, so a compiler can warn when a new kind has no text here. The "?"
    // at the end is reached only by a value outside the enumeration.
    switch (e.kind) {
        case OcrError::Kind::unreadableImage:
            return "unreadableImage";
        case OcrError::Kind::noText:
            return "noText";
        case OcrError::Kind::badReply:
            return "badReply";
        case OcrError::Kind::requestFailed:
            return "requestFailed";
        case OcrError::Kind::serviceError:
            return "serviceError:" + toUtf8(e.code);
        case OcrError::Kind::quotaExhausted:
            return "quotaExhausted:" + toUtf8(e.code);
    }
    return "?";
}

// The application's service (token) and the OCR service in one scripted server.
class FakeOcr {
  public:
    // Guards the four containers below, which the server's threads and the test both use.
    std::mutex mutex;
    std::deque<std::string> replies;  // one per recognition; the last one repeats
    // Each entry is the access token, a '|' and the raw form body. Without a token it begins with
    // the '|'.
    std::vector<std::string> bodies;
    std::vector<std::string> tokensAsked;
    // Must not become empty, because the handler calls front() without checking. The replies may
    // be empty; they fall back to "{}".
    std::deque<std::string> tokens{"T1"};

    FakeOcr() {
        server_.http.Get(
            R"(/jxc/app/appget\.html)", [this](const httplib::Request& req, httplib::Response& r) {
                std::lock_guard lock(mutex);
                // Each request for a token is recorded with the login key it carried, even when
                // the answer holds no token.
                tokensAsked.push_back(req.get_param_value("loginkey"));
                const std::string t = tokens.front();
                // The last token is never taken out, so it serves all further requests.
                if (tokens.size() > 1) tokens.pop_front();
                // An empty string in the queue stands for a service that has no token: the reply
                // is then an object without that field.
                r.set_content(t.empty() ? "{}" : "{\"token\":\"" + t + "\"}", "application/json");
            });
        // Read through a content reader: the library's own form parsing stops at 8 KiB.
        server_.http.Post("/ocr", [this](const httplib::Request& req, httplib::Response& r,
                                         const httplib::ContentReader& content) {
            std::string body;
            // The body can arrive in several pieces. Returning true asks for the next one; false
            // would break off the request.
            content([&](const char* data, size_t n) {
                body.append(data, n);
                return true;
            });
            // The lock is taken only after the whole body is in, so a long upload does not hold up
            // other users of the lists.
            std::lock_guard lock(mutex);
            bodies.push_back(req.get_param_value("access_token") + "|" + body);
            const std::string reply = replies.empty() ? "{}" : replies.front();
            if (replies.size() > 1) replies.pop_front();
            r.set_content(reply, "application/json");
        });
        // The fatal assertions return from their function, which a constructor does not allow, so
        // this is an EXPECT.
        EXPECT_TRUE(server_.start());
    }
    // The server stops before any member is destroyed, since its handlers use the mutex and the
    // lists.
    ~FakeOcr() { server_.stop(); }
    Endpoints endpoints() const {
        // One server plays both parts: the plain origin serves the token, and /ocr serves the
        // recognition.
        const std::string origin = server_.origin();
        return resolveEndpoints(origin.c_str(), (origin + "/ocr").c_str());
    }
    // Counts recognitions only. Requests for a token are kept in tokensAsked.
    size_t requests() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }

  private:
    test::LoopbackServer server_;
};

// The order of the members matters: the server has to run before the client takes its addresses,
// and the OCR client needs the client and the codec. GoogleTest builds a new fixture for each
// test, so no token is carried over from another one.
struct OcrFixture : ::testing::Test {
    FakeOcr fake;
    ServiceClient client{fake.endpoints()};
    QtImageCodec codec;
    // The last argument supplies the login key. "KEY" is what the token requests must then carry.
    OcrClient ocr{client, codec, [] { return std::u16string(u"KEY"); }};
    const std::u16string image = dataUrl(png(40, 30));

    // The service answers these replies in turn (the last one repeats).
    void answer(std::deque<std::string> replies) {
        std::lock_guard lock(fake.mutex);
        fake.replies = std::move(replies);
        // Forgetting the earlier requests makes requests() count from this call on. A token the
        // client already holds is not affected.
        fake.bodies.clear();
    }
};

TEST(OcrText, LenientBase64) {
    struct Case {
        std::u16string in;
        std::string want;
    };
    // In "QU\nJD" the first group is Q, U, the break and J, so 16, 20, 0 and 9. Their 24 bits are
    // the bytes 65, 64 and 9, which are "A@" and a tab, and the D left over is dropped. "Q!JD" is
    // 16, 0, 9 and 3 and gives 64, 2 and 67. That last byte is written \x43 because a plain C
    // would be read as part of the hex escape before it.
    const Case cases[] = {
        {u"QUJD", "ABC"},
        {u"data:image/png;base64,QUJD", "ABC"},
        {u"x;base64,QUJD;base64,RUZH", "ABC"},  // up to a second marker
        {u"QUJDRA==", "ABCD"},
        {u"QUJDRA=junk", "ABCD"},
        {u"QUJDR", "ABC"},          // last group of one: dropped
        {u"\r\nQUJD\nRA", "ABCD"},  // line breaks where a group begins
        {u"QU\nJD", "A@\t"},        // inside a group a break counts as 0
        {u"-_-_", "\xFB\xFF\xBF"},  // URL-safe letters
        {u"+/+/", "\xFB\xFF\xBF"},
        {u"Q!JD", std::string("@\x02\x43", 3)},  // other characters count as 0
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(imageTextToBytes(c.in), c.want) << toUtf8(c.in);
}

TEST(OcrText, PercentEncode) {
    // Only letters and digits stay as they are.
    EXPECT_EQ(percentEncode(u"data:image/jpeg;base64,a+b/c=="),
              "data%3Aimage%2Fjpeg%3Bbase64%2Ca%2Bb%2Fc%3D%3D");
    // Even the marks that URL encoders usually leave alone are encoded. A space becomes %20, not
    // '+', and other characters go byte by byte in UTF-8.
    EXPECT_EQ(percentEncode(u"-_.~ 最"), "%2D%5F%2E%7E%20%E6%9C%80");
}

TEST_F(OcrFixture, SizeLimitsAreInclusiveAndDecidedBeforeAnyRequest) {
    fake.replies = {R"({"words_result":[{"words":"ok"}]})"};
    // The smallest and the largest side that are accepted, both in one picture.
    const std::pair<int, int> sent[] = {{15, 15}, {4096, 4096}};
    for (const auto& [w, h] : sent)
        EXPECT_EQ(shown(ocr.recognizeImageText(dataUrl(png(w, h)))), "[ok]") << w << "x" << h;
    EXPECT_EQ(fake.requests(), 2u);
    // Each picture breaks the rule on one side by a single pixel, while the other side is well
    // within it.
    const std::pair<int, int> refused[] = {{14, 100}, {100, 14}, {4097, 10}, {10, 4097}};
    for (const auto& [w, h] : refused) {
        EXPECT_EQ(shown(ocr.recognizeImageText(dataUrl(png(w, h)))), "unreadableImage")
            << w << "x" << h;
    }
    EXPECT_EQ(shown(ocr.recognizeImageText(u"")), "unreadableImage");
    EXPECT_EQ(shown(ocr.recognizeImageText(u"data:image/png;base64,bm90IGFuIGltYWdl")),
              "unreadableImage");
    // The count has not moved since the two accepted pictures, so every refusal came before a
    // request.
    EXPECT_EQ(fake.requests(), 2u);
}

TEST_F(OcrFixture, HugeDeclaredSizeIsRefusedUndecoded) {
    // A valid PNG header that declares 100,000 x 100,000 pixels, and little else.
    std::string bomb = png(20, 20);
    // Writes a number with its highest byte first, as PNG stores it: 100000 becomes 00 01 86 A0.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bomb[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    // The signature takes 8 bytes and the length and name of the first chunk 8 more, so the width
    // is at byte 16 and the height at byte 20. Decoded at four bytes a pixel, this picture would
    // need about 40 GB.
    put32(16, 100000);
    put32(20, 100000);
    EXPECT_EQ(shown(ocr.recognizeImageText(dataUrl(bomb))), "unreadableImage");
    EXPECT_EQ(fake.requests(), 0u);
}

TEST_F(OcrFixture, SizeRuleHoldsForTheDecodedCanvas) {
    // A 16 x 16 GIF frame on a larger canvas: Qt's reader gives the frame's
    // size, the decoder paints the canvas (found by fuzzing).
    auto gifOnCanvas = [](uint16_t w, uint16_t h) {
        // The length is given because the data contains zero bytes, at which a plain C string
        // would end.
        std::string gif(
            "GIF89a\x10\x00\x10\x00\xf0\x00\x00\xff\xff\xff\x00\x00\x00"
            ",\x00\x00\x00\x00\x10\x00\x10\x00\x00\x02\x0e\x84\x8f\xa9\xcb\xed\x0f"
            "\xa3\x9c\xb4\xda\x8b\xb3\x3e\x05\x00;",
            47);
        // GIF keeps the canvas size in bytes 6 to 9, low byte first: 5000 is 0x1388 and is stored
        // as 88 13. The frame inside stays 16 x 16.
        gif[6] = static_cast<char>(w & 0xFF), gif[7] = static_cast<char>(w >> 8);
        gif[8] = static_cast<char>(h & 0xFF), gif[9] = static_cast<char>(h >> 8);
        return gif;
    };
    // Counts decodes: a canvas outside the rule is refused from its header.
    struct CountingCodec : QtImageCodec {
        int decodes = 0;
        std::optional<std::string> toGreyJpeg(std::string_view bytes) override {
            // Counts the call and then leaves the work to the real codec, so the outcome is
            // unchanged.
            ++decodes;
            return QtImageCodec::toGreyJpeg(bytes);
        }
    };
    const struct {
        uint16_t w, h;
        bool sent;
    } cases[] = {{16, 16, true},
                 {4096, 16, true},
                 {5000, 16, false},
                 {16, 4097, false},
                 {65535, 65535, false}};
    fake.replies = {R"({"words_result":[{"words":"ok"}]})"};
    // Grows by one for each case that should be sent, and is compared with the server's count at
    // the end.
    size_t requests = 0;
    for (const auto& c : cases) {
        const std::string gif = gifOnCanvas(c.w, c.h);
        const auto header = codec.probe(gif);
        ASSERT_TRUE(header);
        // The probe must report the canvas. With the frame's 16 x 16, every one of these cases
        // would pass the size rule.
        EXPECT_EQ(header->width, c.w) << c.w << "x" << c.h;
        EXPECT_EQ(header->height, c.h) << c.w << "x" << c.h;
        // Checks that Qt's decoder really paints the whole canvas. The largest case is left out,
        // as it would take about 17 GB at four bytes a pixel.
        if (c.w <= 5000) {
            EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(gif)).size(), QSize(c.w, c.h));
        }
        // A new codec for each case, so the count starts at zero.
        CountingCodec counting;
        EXPECT_EQ(ocrReadyImage(counting, gif).has_value(), c.sent) << c.w << "x" << c.h;
        // No decode for a refused picture: the decision falls before any memory is spent on its
        // pixels.
        EXPECT_EQ(counting.decodes, c.sent ? 1 : 0) << c.w << "x" << c.h;
        EXPECT_EQ(shown(ocr.recognizeImageText(dataUrl(gif, "image/gif"))),
                  c.sent ? "[ok]" : "unreadableImage")
            << c.w << "x" << c.h;
        requests += c.sent;
    }
    EXPECT_EQ(fake.requests(), requests);
}

TEST_F(OcrFixture, DataUrlAndBareBase64SendTheSameGreyJpeg) {
    fake.replies = {R"({"words_result":[]})"};
    const std::string bytes = png(64, 48);
    (void)ocr.recognizeImageText(dataUrl(bytes));
    (void)ocr.recognizeImageText(toUtf16(base64Encode(bytes)));
    // Both calls have returned, and the handler stores the body before it replies, so the list can
    // be read without the lock.
    ASSERT_EQ(fake.bodies.size(), 2u);
    EXPECT_EQ(fake.bodies[0], fake.bodies[1]);
    // Drops the token and the first '|', which leaves the form body.
    const std::string body = fake.bodies[0].substr(fake.bodies[0].find('|') + 1);
    // Searching backwards from position 0 can match only there, so this tests how the body begins.
    EXPECT_EQ(body.rfind("image=data%3Aimage%2Fjpeg%3Bbase64%2C", 0), 0u);
    // In a form body a bare '+' would be read as a space and damage the picture, so the Base64 has
    // to be percent-encoded.
    EXPECT_EQ(body.find_first_of("+/"), std::string::npos);
    // The search starts at 6, just past "image=".
    EXPECT_EQ(body.find('=', 6), std::string::npos) << "the only '=' follows image";
    // What was sent is a JPEG (FF D8) in grey.
    const std::string jpeg =
        imageTextToBytes(toUtf16(httplib::detail::decode_url(body.substr(6), false)));
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    // The input was an RGB picture, so the grey comes from the client's preparation.
    EXPECT_TRUE(QImage::fromData(QByteArray::fromStdString(jpeg)).isGrayscale());
}

TEST_F(OcrFixture, RepliesBecomeLinesOrErrors) {
    // Lines win over an error code: with both in the reply, the text is returned. An element
    // without "words" becomes an empty line and keeps its place. An empty error code counts as no
    // error, so an empty result then means there was no text.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"words_result":[{"words":"A"},{"words":"B"}]})", "[A][B]"},
        {R"({"words_result":[{"words":""},{"x":1},5]})", "[][][]"},
        {R"({"words_result":[{"words":"最好[1]"}]})", "[最好[1]]"},
        {R"({"words_result":[],"error_code":216201})", "serviceError:216201"},
        {R"({"error_code":"110"})", "serviceError:110"},
        {R"({"words_result":[{"words":"x"}],"error_code":110})", "[x]"},
        {R"({"words_result":[],"error_code":""})", "noText"},
        {R"({"words_result":[],"words_result_num":0})", "noText"},
        // No answer at all is not a picture without text.
        {"not json", "badReply"},
        {"", "badReply"},
        {"{}", "badReply"},
        {R"({"words_result":"none"})", "badReply"},
    };
    for (const auto& [reply, want] : cases) {
        answer({reply});
        EXPECT_EQ(shown(ocr.recognizeImageText(image)), want) << reply;
        // The same reply is also read directly, without a server, and must give the same outcome.
        EXPECT_EQ(shown(readOcrReply(toUtf16(reply))), want) << reply;
    }
}

// The code is pasted in as it is, so the caller chooses its JSON type: 18 gives a number, and "18
// " in quotes gives a string.
std::string coded(const std::string& code) {
    return R"({"words_result":[],"error_code":)" + code + "}";
}

// Which codes start the retries, how often, and what ends them.
TEST_F(OcrFixture, RetryRule) {
    const std::string ok = R"({"words_result":[{"words":"ok"}]})";
    struct Case {
        std::deque<std::string> replies;
        // Counts every request, the first included, so five retries make 6.
        size_t attempts;
        std::string want;
    };
    // The first failure decides whether retries start. 999 in second place is tried again because
    // 18 came before it, which makes 4 requests up to "ok". In the same way 110 alone is sent
    // once, but after a 4 it uses up all six attempts, and the last failure is the one reported.
    const Case cases[] = {
        // Every code that is retried: five more attempts, the last one reported.
        {{coded("1")}, 6, "serviceError:1"},
        {{coded("2")}, 6, "serviceError:2"},
        {{coded("4")}, 6, "serviceError:4"},
        {{coded("18")}, 6, "serviceError:18"},
        {{coded("216634")}, 6, "serviceError:216634"},
        {{coded("282000")}, 6, "serviceError:282000"},
        {{coded("\"282000\"")}, 6, "serviceError:282000"},  // as text too
        // The quota: never retried.
        {{coded("17")}, 1, "quotaExhausted:17"},
        // Codes that are not retried, near misses included.
        {{coded("0")}, 1, "serviceError:0"},
        {{coded("3")}, 1, "serviceError:3"},
        {{coded("19")}, 1, "serviceError:19"},
        {{coded("110")}, 1, "serviceError:110"},
        {{coded("216633")}, 1, "serviceError:216633"},
        {{coded("2820000")}, 1, "serviceError:2820000"},
        {{coded("\"18 \"")}, 1, "serviceError:18 "},
        {{coded("-18")}, 1, "serviceError:-18"},
        // Once retrying, any coded failure is tried again ...
        {{coded("18"), coded("999"), coded("999"), ok}, 4, "[ok]"},
        {{coded("4"), coded("110")}, 6, "serviceError:110"},
        // ... and the quota, no text or no reply ends the retries.
        {{coded("2"), coded("17")}, 2, "quotaExhausted:17"},
        {{coded("1"), "{}"}, 2, "badReply"},
        {{coded("1"), R"({"words_result":[]})"}, 2, "noText"},
        {{coded("216634"), ok}, 2, "[ok]"},
        {{"{}"}, 1, "badReply"},
        {{ok}, 1, "[ok]"},
    };
    for (const auto& c : cases) {
        // Also clears the recorded requests, so each case counts its own attempts.
        answer(c.replies);
        EXPECT_EQ(shown(ocr.recognizeImageTextWithRetry(image)), c.want) << c.replies.front();
        EXPECT_EQ(fake.requests(), c.attempts) << c.replies.front();
    }
}

// Recognised text is the picture's, whatever it reads like: lines that spell
// a failure with a retried code (or the quota code) are sent once.
TEST_F(OcrFixture, LinesThatReadLikeAFailureAreNotRetried) {
    // Two lines name codes that are retried and one names the quota code. The decision has to rest
    // on the kind of the outcome, never on the text of a line.
    const std::string cases[] = {
        "识别失败：未从图片中识别到文字,code:18.!",
        "识别失败：未从图片中识别到文字,code:17.!",
        "识别失败,code:282000.!",
    };
    for (const auto& line : cases) {
        // The line is put into the JSON unescaped, so it must not contain a quote or a backslash.
        answer({R"({"words_result":[{"words":")" + line + R"("}]})"});
        EXPECT_EQ(shown(ocr.recognizeImageTextWithRetry(image)), "[" + line + "]");
        EXPECT_EQ(fake.requests(), 1u) << line;
    }
}

// A job asked to stop sends nothing, not even for the token.
TEST_F(OcrFixture, StoppedRecognitionSendsNothing) {
    // This code would be retried, so a client that ignored the stop would leave several requests
    // behind.
    answer({coded("18")});
    std::stop_source source;
    // The stop is requested before the call, so the very first check has to see it.
    source.request_stop();
    const OcrOutcome outcome = ocr.recognizeImageTextWithRetry(image, source.get_token());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, OcrError::Kind::requestFailed);
    // The transfer error is optional and must be there before its kind is read. The kind is what
    // tells a cancelled job from a broken connection.
    ASSERT_TRUE(outcome.error().transfer);
    EXPECT_EQ(outcome.error().transfer->kind, TransferError::Kind::cancelled);
    EXPECT_EQ(fake.requests(), 0u);
    EXPECT_TRUE(fake.tokensAsked.empty());
}

TEST_F(OcrFixture, TokenFetchedWhileEmptyThenKept) {
    // The first recognition and the first ensureOcrToken call each receive an empty token, so the
    // client asks again. The second ensureOcrToken call receives T2, which is kept, and T3 is
    // never handed out.
    fake.tokens = {"", "", "T2", "T3"};
    fake.replies = {R"({"words_result":[{"words":"x"}]})"};
    (void)ocr.recognizeImageText(image);  // empty token: sent without one
    EXPECT_EQ(ocr.ensureOcrToken(), u"");
    EXPECT_EQ(ocr.ensureOcrToken(), u"T2");
    (void)ocr.recognizeImageText(image);
    EXPECT_EQ(ocr.ensureOcrToken(), u"T2");
    // Three requests in all: an empty token is not remembered, and a real one is not fetched
    // again.
    EXPECT_EQ(fake.tokensAsked, (std::vector<std::string>{"KEY", "KEY", "KEY"}));
    ASSERT_EQ(fake.bodies.size(), 2u);
    // The first picture was sent without a token instead of being held back.
    EXPECT_EQ(fake.bodies[0].substr(0, 1), "|");
    EXPECT_EQ(fake.bodies[1].substr(0, 3), "T2|");
}

TEST_F(OcrFixture, DownloadedImagesBecomeJpegDataUrls) {
    // Nothing can be downloaded from this address, and the result is the bare prefix with no data
    // after it. A caller can therefore not take a non-empty result as a sign of success.
    EXPECT_EQ(ocr.imageUrlToDataUrl(u"127.0.0.1:1/nothing"), u"data:image/jpeg;base64,");
}

TEST(OcrService, UnreachableIsAFailedRequestNotRetried) {
    // Nothing is expected to listen on port 1, so the connection itself fails and no reply
    // arrives.
    ServiceClient client(resolveEndpoints("http://127.0.0.1:1", "http://127.0.0.1:1/ocr"));
    QtImageCodec codec;
    // There is no function for the login key here, and the client has to cope with that on its way
    // to the request.
    OcrClient ocr(client, codec, nullptr);
    const OcrOutcome outcome = ocr.recognizeImageTextWithRetry(dataUrl(png(20, 20)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, OcrError::Kind::requestFailed);
    ASSERT_TRUE(outcome.error().transfer);
    // A refused connection has its own kind, apart from the cancelled job above.
    EXPECT_EQ(outcome.error().transfer->kind, TransferError::Kind::connect);
}

}  // namespace
}  // namespace wg

namespace wg {
namespace {

// The whole way: token from the reference service, the fixture image through
// the client's preparation, and real recognition on the service's OCR endpoint.
TEST(OcrService, ReadsTheFixtureThroughTheReferenceService) {
    test::ServiceProcess service;
    // Everything below needs the running service, so the test ends here without it.
    ASSERT_TRUE(service.running());
    const auto [userId, loginKey] = service.signIn();
    ASSERT_FALSE(loginKey.empty());
    // Here the two addresses share a host and differ in the path, as the token and the recognition
    // come from the same service.
    ServiceClient client(resolveEndpoints(
        service.origin().c_str(), (service.origin() + "/rest/2.0/ocr/v1/general_basic").c_str()));
    QtImageCodec codec;
    // The key is converted once and held by the function itself.
    OcrClient ocr(client, codec, [key = toUtf16(loginKey)] { return key; });
    // The path starts at the source directory, so the test does not depend on where it is run
    // from.
    const std::string fixture =
        test::readFile(std::string(WORDGUARD_SOURCE_DIR) + "/tests/fixtures/ocr-zuihao.png");
    // A missing picture is reported here and not later as an unreadable image.
    ASSERT_FALSE(fixture.empty());
    const std::string text = shown(ocr.recognizeImageTextWithRetry(dataUrl(fixture)));
    // Real recognition may return other text around the word, so it is searched for and not
    // compared whole.
    EXPECT_NE(text.find("最好"), std::string::npos) << text;
    // A bracket means recognised lines, while the name of an error starts with a letter.
    EXPECT_EQ(text.front(), '[') << text;
}

}  // namespace
}  // namespace wg

namespace wg {
namespace {

TEST(QtCodec, ReadsTheWebsFormatsAndRefusesTheRest) {
    // Width and height differ, so a codec that swapped them would be noticed.
    QImage image(30, 20, QImage::Format_RGB32);
    // A colour, because a white picture would count as grey even if nothing had been converted.
    image.fill(Qt::red);
    QtImageCodec codec;
    // Qt writes no GIF: a one-pixel GIF stands in for it.
    const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
        43);
    const auto gifSize = codec.probe(gif);
    ASSERT_TRUE(gifSize);
    EXPECT_EQ(gifSize->width, 1);
    EXPECT_TRUE(codec.toGreyJpeg(gif));
    for (const char* format : {"PNG", "JPEG", "BMP", "WEBP"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Which formats Qt can write depends on its installed plugins. A missing one ends the test
        // with its name and does not pass unnoticed.
        ASSERT_TRUE(image.save(&buffer, format)) << format << " cannot be written here";
        // The view is given the length, since image data contains zero bytes.
        const auto size =
            codec.probe(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        ASSERT_TRUE(size) << format;
        EXPECT_EQ(size->width, 30) << format;
        EXPECT_EQ(size->height, 20) << format;
        const auto jpeg = codec.toGreyJpeg(
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        ASSERT_TRUE(jpeg) << format;
        // Naming the format makes Qt read the data as JPEG, so this checks the kind of file as
        // well as the grey.
        EXPECT_TRUE(QImage::fromData(QByteArray::fromStdString(*jpeg), "JPEG").isGrayscale())
            << format;
    }
    EXPECT_FALSE(codec.probe(""));
    // The signature is right, but what follows is no usable header, so recognising the first bytes
    // is not enough.
    EXPECT_FALSE(codec.probe("GIF89a but nothing more"));
    // A header that promises more than the data holds decodes to nothing.
    const std::string cut = png(200, 200).substr(0, 60);
    // The codec may refuse such data at the probe or at the decode. Either is accepted, as long as
    // no picture comes out.
    if (codec.probe(cut)) {
        EXPECT_FALSE(codec.toGreyJpeg(cut));
    }
}

}  // namespace
}  // namespace wg
