// How every kind of check ends when something goes wrong: the class
// (checked, partly checked, failed) and the exact words the seller reads,
// in the head line and in the picture's place in the record.
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "capture/ocr_text.h"
#include "capture/product_record.h"
#include "check/check.h"
#include "common/json.h"
#include "common/text.h"
#include "core/app_core.h"
#include "page/check_wire.h"
#include "page/page_scripts.h"
#include "support/loopback_server.h"
#include "support/recording_page.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

// Pictures are "PIC:<w>x<h>"; "PIC:broken" has a header but no pixels.
class FakeCodec : public ImageCodec {
  public:
    // The scan must fill both numbers, so bytes such as "not a picture" give no size, while
    // "PIC:40x30" gives 40 by 30. "PIC:broken" is matched before the scan, which would otherwise
    // reject it, and gets a valid size so that it fails later, at decoding, and not at the format
    // or size check.
    std::optional<Size> probe(std::string_view bytes) override {
        if (bytes == "PIC:broken") return Size{40, 30};
        int w = 0, h = 0;
        if (std::sscanf(std::string(bytes).c_str(), "PIC:%dx%d", &w, &h) != 2) return std::nullopt;
        return Size{w, h};
    }
    // Hands the input back unchanged, so what reaches the OCR service is the same "PIC:" text.
    // Refusing "PIC:broken" here, after probe accepted it, is what produces the
    // undecodable-picture message apart from the unsupported-format one.
    std::optional<std::string> toGreyJpeg(std::string_view bytes) override {
        if (bytes == "PIC:broken" || !probe(bytes)) return std::nullopt;
        return std::string(bytes);
    }
};

// The service (token), the OCR service and a shop's pictures in one server.
class FakeShop {
  public:
    // Guards ocrReply and ocrStatus: the server's handler reads them on its own thread while a
    // test changes them between checks. Take it before writing either field, and let it go before
    // starting a check.
    std::mutex mutex;
    // By default the service reads one line, a word that the tests' general list holds, so a
    // picture that is recognised also gives a hit.
    std::string ocrReply = R"({"words_result":[{"words":"最好"}]})";
    int ocrStatus = 200;

    // All routes are registered before the server starts. The OCR handler keeps a pointer to this
    // object, so a FakeShop must stay where it was built while the server runs.
    FakeShop() {
        server_.http.Get(R"(/jxc/app/appget\.html)",
                         [](const httplib::Request&, httplib::Response& r) {
                             r.set_content(R"({"token":"T"})", "application/json");
                         });
        // Status and body are read under one lock, so a reply cannot mix the status of one case
        // with the body of another.
        server_.http.Post("/ocr", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(mutex);
            r.status = ocrStatus;
            r.set_content(ocrReply, "application/json");
        });
        // The picture's name picks the fault: "gone" fails the download with 404, "bad" arrives
        // with status 200 but is not a picture, "broken" has a size but cannot be decoded. Other
        // names, such as "a" and "b", give a good 40x30 picture. Nothing shared is read here, so
        // no lock is taken.
        server_.http.Get(R"(/img/(.+))", [](const httplib::Request& req, httplib::Response& r) {
            const std::string name = req.matches[1];
            if (name == "gone") {
                r.status = 404;
                return;
            }
            r.set_content(name == "bad"      ? "not a picture"
                          : name == "broken" ? "PIC:broken"
                                             : "PIC:40x30",
                          "image/png");
        });
        EXPECT_TRUE(server_.start());
    }
    // The server is stopped while the mutex and the reply fields still exist, since a handler that
    // is still running uses them.
    ~FakeShop() { server_.stop(); }
    std::string origin() const { return server_.origin(); }

  private:
    test::LoopbackServer server_;
};

// A product page that answers as it is told.
class FakePage : public ProductPageCapturer {
  public:
    // Set before the check starts. Each capture returns a copy, so the same answer serves repeated
    // captures until a test replaces it.
    PageCapture answer;
    // Ignores both the address and the stop token. A cancelled check therefore has to be noticed
    // by the code around the capturer, unless the answer itself says PageFailure::cancelled.
    PageCapture capture(const std::u16string&, std::stop_token) override { return answer; }
};

// A successful capture: only the record is filled in, and the failure field keeps its default.
PageCapture delivered(std::u16string json) {
    PageCapture c;
    c.recordJson = std::move(json);
    return c;
}

// A failed capture with an empty record. The status matters for PageFailure::httpStatus, the
// detail for unreachable and the seconds for timeout; with seconds left at 0 the timeout message
// speaks of a time limit without giving a number.
PageCapture failedPage(PageFailure failure, int status = 0, std::string detail = {},
                       int seconds = 0) {
    PageCapture c;
    c.failure = failure;
    c.httpStatus = status;
    c.detail = std::move(detail);
    c.waitSeconds = seconds;
    return c;
}

// Members are built in the order written, and the service client's initialiser calls
// shop.origin(), so shop has to stay first. The checks borrow codec, library and page from here,
// and GoogleTest builds a new fixture for each test.
struct OutcomeFixture : ::testing::Test {
    FakeShop shop;
    FakeCodec codec;
    ServiceClient live{resolveEndpoints(shop.origin().c_str(), (shop.origin() + "/ocr").c_str())};
    // Token and recognition on a port nobody listens on; pictures still load.
    ServiceClient down{resolveEndpoints("http://127.0.0.1:9", "http://127.0.0.1:9/ocr")};
    WordLibrary library;
    FakePage page;

    // The two lists hold different words, one for the general kinds and one for short-video copy.
    // They stay filled in the cases about missing lists too, so those failures come from the
    // ListsStatus passed in and not from an empty library.
    OutcomeFixture() {
        library.replace(WordListId::OfficialGeneral, parseWordList(uR"([{"jixianci":"最好"}])"));
        library.replace(WordListId::OfficialShortVideo,
                        parseWordList(uR"([{"jixianci":"家人们"}])"));
    }

    std::u16string picture(const char* name) const {
        return toUtf16(shop.origin() + "/img/" + name);
    }
    // A product record with title T and these main pictures.
    std::u16string product(std::initializer_list<const char*> pictures, bool title = true) const {
        // Addresses are joined with the record's own separator: {"a", "gone"} becomes
        // ".../img/a|@|@|.../img/gone". With title set to false the biaoti key is left out
        // altogether, so the pictures are the sole content and losing them all turns a partial
        // check into a failed one.
        std::u16string list;
        for (const char* p : pictures) list += (list.empty() ? u"" : u"|@|@|") + picture(p);
        Json::Value doc(Json::objectValue);
        if (title) doc["biaoti"] = "T";
        doc["zhutu"] = toUtf8(list);
        return toUtf16(compactJson(doc));
    }
    static std::u16string images(std::initializer_list<std::string> pictures) {
        Json::Value list(Json::arrayValue);
        // Ids follow the position, starting at p1, so for {"PIC:40x30", "not a picture"} the
        // failure must show up beside p2. The bytes travel inside the JSON as a base64 data
        // address, so these pictures need no download.
        int n = 0;
        for (const auto& p : pictures) {
            Json::Value item(Json::objectValue);
            item["id"] = "p" + std::to_string(++n);
            item["img"] = "data:image/png;base64," + base64Encode(p);
            list.append(item);
        }
        return toUtf16(compactJson(list));
    }
};

// One table drives the whole chain from the wire request through capture and recognition to the
// outcome text. All cases run in one test body, and the checks are EXPECTs, so one wrong case does
// not hide the ones after it.
TEST_F(OutcomeFixture, EveryKindUnderEveryFault) {
    using C = CheckOutcome::Class;
    // The table uses designated initialisers, which C++ accepts only in declaration order. Moving
    // a field here means reordering it in each case that names it, and a new field needs a default
    // so that the existing cases still describe the same situation.
    struct Case {
        const char* label;
        std::u16string kind;
        std::u16string content;
        bool serviceDown = false;
        std::string ocrReply = R"({"words_result":[{"words":"最好"}]})";
        int ocrStatus = 200;
        // Left empty for kinds that open no product page; the loop then puts a default PageCapture
        // in its place, which also clears the answer of the case before.
        std::optional<PageCapture> pageAnswer{};
        ListsStatus lists = ListsStatus::ready;
        bool cancelled = false;
        C want;
        // Compared in full, also when empty: a case that leaves it out demands that the outcome
        // has no text at all, as the checked cases do.
        std::string wantText{};     // what the head line says beside the class
        // Looked for as a part of the shown text, and skipped when empty. Product cases start at
        // "/img/" because the address before it holds the test server's own origin.
        std::string wantInShown{};  // what stands in the record, where pictures are
    };
    // A picture without text counts as read: the check ends as checked, and the record says that
    // there was nothing to read.
    const std::string noText = R"({"words_result":[],"words_result_num":0})";
    // This error and the quota one arrive with HTTP status 200, so they can be told from a good
    // reply by the body alone. Both codes, 18 and 17, must lead to the same "busy, try later"
    // wording.
    const std::string busy = R"({"error_code":18,"error_msg":"qps limit"})";
    const std::string quota = R"({"error_code":17,"error_msg":"daily limit"})";
    // What separates partial from failed is whether anything was read. With the service down, a
    // product with a title and pictures a and b is partial, and its text counts the loss as "2
    // 张图片未能识别：…"; the product without a title has nothing left, so it is failed and the text is
    // the bare reason without a count. Likewise one good upload beside an unreadable one is
    // partial, and a single unreadable upload is failed.
    const Case cases[] = {
        // pasted copy and short-video copy
        {.label = "wenan checked", .kind = u"wenan", .content = u"最好", .want = C::checked},
        {.label = "wenan lists",
         .kind = u"wenan",
         .content = u"最好",
         .lists = ListsStatus::notLoaded,
         .want = C::failed,
         .wantText = "词库未加载，无法检测"},
        {.label = "wenan signed out",
         .kind = u"wenan",
         .content = u"最好",
         .lists = ListsStatus::signedOut,
         .want = C::failed,
         .wantText = "尚未登录，词库未加载，请先登录"},
        {.label = "wenan cancelled",
         .kind = u"wenan",
         .content = u"最好",
         .cancelled = true,
         .want = C::failed,
         .wantText = "已取消检测"},
        {.label = "dyks lists",
         .kind = u"dyks",
         .content = u"家人们",
         .lists = ListsStatus::notLoaded,
         .want = C::failed,
         .wantText = "词库未加载，无法检测"},
        {.label = "dyks signed out",
         .kind = u"dyks",
         .content = u"家人们",
         .lists = ListsStatus::signedOut,
         .want = C::failed,
         .wantText = "尚未登录，词库未加载，请先登录"},
        {.label = "dyks cancelled",
         .kind = u"dyks",
         .content = u"家人们",
         .cancelled = true,
         .want = C::failed,
         .wantText = "已取消检测"},
        // uploaded pictures
        {.label = "chuantu checked",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .want = C::checked,
         .wantInShown = "p1|@@|[最好]"},
        {.label = "chuantu service down",
         .kind = u"chuantu",
         .content = images({"PIC:40x30", "PIC:40x30"}),
         .serviceDown = true,
         .want = C::failed,
         .wantText = "无法连接识别服务",
         .wantInShown = "p1|@@|识别失败：无法连接识别服务|@@@|p2|@@|识别失败：无法连接识别服务"},
        {.label = "chuantu lists",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .lists = ListsStatus::notLoaded,
         .want = C::failed,
         .wantText = "词库未加载，无法检测"},
        {.label = "chuantu signed out",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .lists = ListsStatus::signedOut,
         .want = C::failed,
         .wantText = "尚未登录，词库未加载，请先登录"},
        {.label = "chuantu one unreadable",
         .kind = u"chuantu",
         .content = images({"PIC:40x30", "not a picture"}),
         .want = C::partial,
         .wantText = "1 张图片未能识别：本机无法识别图片：不支持的图片格式或图片已损坏",
         .wantInShown = "p2|@@|识别失败：本机无法识别图片：不支持的图片格式或图片已损坏"},
        {.label = "chuantu undecodable",
         .kind = u"chuantu",
         .content = images({"PIC:broken"}),
         .want = C::failed,
         .wantText = "本机无法识别图片：图片数据无法解码"},
        {.label = "chuantu too small",
         .kind = u"chuantu",
         .content = images({"PIC:10x10"}),
         .want = C::failed,
         .wantText = "本机无法识别图片：图片宽高需在 15 至 4096 像素之间"},
        {.label = "chuantu no text",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .ocrReply = noText,
         .want = C::checked,
         .wantInShown = "p1|@@|图片中没有文字"},
        {.label = "chuantu busy",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .ocrReply = busy,
         .want = C::failed,
         .wantText = "识别服务繁忙，请稍后再试",
         .wantInShown = "p1|@@|识别失败：识别服务繁忙，请稍后再试"},
        {.label = "chuantu quota",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .ocrReply = quota,
         .want = C::failed,
         .wantText = "识别服务繁忙，请稍后再试"},
        {.label = "chuantu garbled reply",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .ocrReply = "<html>Bad Gateway</html>",
         .ocrStatus = 502,
         .want = C::failed,
         .wantText = "识别服务没有正常回复"},
        {.label = "chuantu other code",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .ocrReply = R"({"error_code":216201})",
         .want = C::failed,
         .wantText = "识别服务出错（错误码 216201）"},
        {.label = "chuantu none",
         .kind = u"chuantu",
         .content = u"[]",
         .want = C::failed,
         .wantText = "没有可检测的内容"},
        {.label = "chuantu cancelled",
         .kind = u"chuantu",
         .content = images({"PIC:40x30"}),
         .cancelled = true,
         .want = C::failed,
         .wantText = "已取消检测"},
        // a product page
        {.label = "lianjie checked",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = delivered(product({"a"})),
         .want = C::checked},
        {.label = "lianjie refused",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::unreachable, 0, "net::ERR_CONNECTION_REFUSED"),
         .want = C::failed,
         .wantText = "无法打开商品页面：连接被拒绝"},
        {.label = "lianjie unresolved",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::unreachable, 0, "-105"),
         .want = C::failed,
         .wantText = "无法打开商品页面：找不到该网址的服务器"},
        {.label = "lianjie 404",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::httpStatus, 404),
         .want = C::failed,
         .wantText = "商品页面返回错误（HTTP 404）"},
        {.label = "lianjie 503",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::httpStatus, 503),
         .want = C::failed,
         .wantText = "商品页面返回错误（HTTP 503）"},
        {.label = "lianjie error page",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::errorPage),
         .want = C::failed,
         .wantText = "无法打开商品页面：浏览器显示了错误页面"},
        {.label = "lianjie hangs",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::timeout, 0, {}, 30),
         .want = C::failed,
         .wantText = "商品页面在 30 秒内没有加载完成"},
        {.label = "lianjie hangs, bound unknown",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::timeout),
         .want = C::failed,
         .wantText = "商品页面在限定时间内没有加载完成"},
        {.label = "lianjie closed",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::closed),
         .want = C::failed,
         .wantText = "商品页面窗口已关闭，未读取到商品数据"},
        {.label = "lianjie no data",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::noData),
         .want = C::failed,
         .wantText = "商品页面没有返回商品数据"},
        {.label = "lianjie empty record",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = delivered(u"{}"),
         .want = C::failed,
         .wantText = "商品页面没有返回商品数据"},
        {.label = "lianjie page cancelled",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = failedPage(PageFailure::cancelled),
         .want = C::failed,
         .wantText = "已取消检测"},
        {.label = "lianjie cancelled",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = delivered(product({"a"})),
         .cancelled = true,
         .want = C::failed,
         .wantText = "已取消检测"},
        {.label = "lianjie lists",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = delivered(product({"a"})),
         .lists = ListsStatus::notLoaded,
         .want = C::failed,
         .wantText = "词库未加载，无法检测"},
        {.label = "lianjie service down",
         .kind = u"lianjie",
         .content = u"u",
         .serviceDown = true,
         .pageAnswer = delivered(product({"a", "b"})),
         .want = C::partial,
         .wantText = "2 张图片未能识别：无法连接识别服务",
         .wantInShown = "/img/a|@@|识别失败：无法连接识别服务"},
        {.label = "lianjie only pictures, service down",
         .kind = u"lianjie",
         .content = u"u",
         .serviceDown = true,
         .pageAnswer = delivered(product({"a"}, false)),
         .want = C::failed,
         .wantText = "无法连接识别服务"},
        {.label = "lianjie picture gone",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = delivered(product({"a", "gone"})),
         .want = C::partial,
         .wantText = "1 张图片未能识别：未能取得图片数据",
         .wantInShown = "/img/gone|@@|识别失败：未能取得图片数据"},
        {.label = "lianjie picture unreadable",
         .kind = u"lianjie",
         .content = u"u",
         .pageAnswer = delivered(product({"bad"})),
         .want = C::partial,
         .wantText = "1 张图片未能识别：本机无法识别图片：不支持的图片格式或图片已损坏"},
        {.label = "lianjie picture without text",
         .kind = u"lianjie",
         .content = u"u",
         .ocrReply = noText,
         .pageAnswer = delivered(product({"a"})),
         .want = C::checked,
         .wantInShown = "/img/a|@@|图片中没有文字"},
        {.label = "lianjie busy",
         .kind = u"lianjie",
         .content = u"u",
         .ocrReply = busy,
         .pageAnswer = delivered(product({"a"})),
         .want = C::partial,
         .wantText = "1 张图片未能识别：识别服务繁忙，请稍后再试"},
        {.label = "unknown kind",
         .kind = u"xyz",
         .content = u"最好",
         .want = C::failed,
         .wantText = "不支持的检测类型"},
    };
    for (const Case& c : cases) {
        // Adds the label to each failure message below; without it a failed EXPECT would not say
        // which case it belongs to.
        SCOPED_TRACE(c.label);
        {
            // The lock ends with this block, before the check runs. The OCR handler takes the same
            // mutex, so holding it longer would keep the service from answering the check that
            // this thread is waiting for.
            std::lock_guard lock(shop.mutex);
            shop.ocrReply = c.ocrReply;
            shop.ocrStatus = c.ocrStatus;
        }
        // Client and runner are built anew for each case, so nothing they keep carries over to the
        // next one. The service clients, the library and the page object are shared by all cases.
        OcrClient ocr(c.serviceDown ? down : live, codec, [] { return std::u16string(u"K"); });
        page.answer = c.pageAnswer.value_or(PageCapture{});
        CaptureRunner runner(ocr, library, &page);
        runner.setPrefetch(0);
        std::stop_source stop;
        // The stop is requested before the check begins, so these cases cover a check that is
        // already cancelled at its start, not one interrupted halfway.
        if (c.cancelled) stop.request_stop();
        const CheckResult result = runCheck(checkRequestFromWire(c.kind, c.content, u"all"),
                                            library, &runner, {}, stop.get_token(), c.lists);
        // Comparing the names and not the enum values makes a mismatch print readable words.
        EXPECT_EQ(toUtf8(outcomeClassName(result.outcome.kind)), toUtf8(outcomeClassName(c.want)));
        EXPECT_EQ(toUtf8(outcomeText(result.outcome)), c.wantText);
        if (!c.wantInShown.empty()) {
            EXPECT_NE(toUtf8(result.shownText).find(c.wantInShown), std::string::npos)
                << toUtf8(result.shownText);
        }
        // Whatever happened, the seller is never told "clean" about a check
        // that did not read everything.
        if (c.want != C::checked) {
            EXPECT_FALSE(result.outcome.problems.empty());
        }
    }
}

// The page reads the outcome from a call of its own, beside an unchanged showjxc.
TEST(OutcomeScript, NamesClassReasonsAndPictures) {
    // The result is filled in by hand, so the test covers the script alone. Its numbers agree with
    // each other: two pictures, one read and one problem, which is what "1 张图片未能识别" in the
    // expected text says.
    CheckResult r;
    r.kind = CheckKind::productLink;
    r.outcome.kind = CheckOutcome::Class::partial;
    r.outcome.imagesTotal = 2;
    r.outcome.imagesRead = 1;
    CheckProblem p;
    p.reason = CheckProblem::Reason::ocrUnreachable;
    p.field = CheckProblem::Field::descriptionImages;
    p.index = 2;
    // The backticks are deliberate. The document is sent inside a template literal, where an
    // unescaped backtick would end the argument early; the last check expects them to come back
    // intact.
    p.subject = u"http://x/`a`";
    r.outcome.problems.push_back(p);
    const std::u16string script = outcomeScript(r);
    const std::u16string head = u"window.dizevuz&&dizevuz.jianceztai&&dizevuz.jianceztai(`";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It must stop the test on failure, because the loop below begins reading at head.size().
    ASSERT_EQ(script.rfind(head, 0), 0u) << toUtf8(script);
    std::u16string json;
    // Undoes the template-literal escaping: a backslash is dropped and the character after it
    // kept, so \" turns into ". The bound leaves out the last three characters of the script,
    // which close the call and are not part of the JSON.
    for (size_t i = head.size(); i + 3 < script.size(); ++i) {
        if (script[i] == u'\\') ++i;
        json += script[i];
    }
    const Json::Value doc = parseJsonText(json);
    EXPECT_EQ(doc["kind"].asString(), "lianjie");
    EXPECT_EQ(doc["outcome"].asString(), "partial");
    EXPECT_EQ(doc["title"].asString(), "部分内容未能检测");
    EXPECT_EQ(doc["text"].asString(), "1 张图片未能识别：无法连接识别服务");
    ASSERT_EQ(doc["problems"].size(), 1u);
    EXPECT_EQ(doc["problems"][0]["reason"].asString(), "ocrUnreachable");
    // The document carries wire names, not the enum's: productLink travels as "lianjie" and
    // descriptionImages as "msimgall". The page depends on these strings, so renaming an enum
    // value must not change them.
    EXPECT_EQ(doc["problems"][0]["field"].asString(), "msimgall");
    EXPECT_EQ(doc["problems"][0]["index"].asInt(), 2);
    EXPECT_EQ(doc["problems"][0]["subject"].asString(), "http://x/`a`");
}

// The core decides whether there are lists, says how a check ended before
// its analysis and result, and leaves the result call as it always was.
TEST(OutcomeFromTheCore, ListsDecideBeforeAnythingIsRead) {
    // Declared before the core, so the folder and the page outlive it. The service address leads
    // to a port where nothing is expected to answer, so lists can come only from the
    // replaceWordList call further down.
    test::TempDir prog;
    auto page = std::make_shared<test::RecordingPage>();
    AppCore core([&] {
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints("http://127.0.0.1:9", nullptr);
        o.page = page;
        return o;
    }());
    // Runs one pasted-copy check and returns its outcome script. Four scripts are expected, with
    // the outcome at index 1, the analysis at 2 and the plain result at 3. A wrong count returns
    // an empty string, so the caller's search fails without reading past the end; ASSERT cannot be
    // used here because it returns nothing from a lambda that returns a string.
    const auto check = [&] {
        core.startCheck(checkRequestFromWire(u"wenan", u"最好", u"all"));
        // The check runs on the core's workers, so the scripts are complete only once these are
        // idle.
        EXPECT_TRUE(core.workers().waitIdle(30s));
        const auto scripts = page->take();
        EXPECT_EQ(scripts.size(), 4u);
        if (scripts.size() != 4u) return std::string();
        EXPECT_EQ(scripts[2].rfind(u"window.dizevuz&&dizevuz.jiancefenxi", 0), 0u);
        EXPECT_EQ(scripts[3].rfind(u"dizevuz.showjxc(`wenan`", 0), 0u);
        return toUtf8(scripts[1]);
    };
    // Nobody signed in, no lists.
    EXPECT_NE(check().find("signedOut"), std::string::npos);
    // A user whose lists are not there (the service is not either).
    core.pageReady(u"7", u"key");
    // Signing in starts work of its own. Waiting for it and throwing away its scripts keeps the
    // next check at the four scripts that are counted above.
    ASSERT_TRUE(core.workers().waitIdle(30s));
    page->take();
    // The same missing lists now give another reason: with a user signed in it is listsNotLoaded,
    // where before it was signedOut.
    EXPECT_NE(check().find("listsNotLoaded"), std::string::npos);
    // Lists the page hands over count.
    core.replaceWordList(WordListId::OfficialGeneral, uR"([{"jixianci":"最好"}])");
    // The search runs on the raw script, where the JSON's quotes are still escaped, hence the
    // backslashes in the pattern.
    EXPECT_NE(check().find(R"(\"outcome\":\"checked\")"), std::string::npos);
}

// The arguments of a page call the program wrote (template literals).
std::vector<std::u16string> callArguments(std::u16string_view script) {
    // Walks the script once, switching between outside and inside a literal at each unescaped
    // backtick. For f(`a`,`b\`c`) it gives "a" and "b`c". Arguments that are not template literals
    // are skipped, so the positions count literals only.
    std::vector<std::u16string> args;
    bool inside = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char16_t c = script[i];
        if (!inside) {
            if (c == u'`') {
                inside = true;
                args.emplace_back();
            }
            continue;
        }
        // Takes the character after a backslash as it stands, so an escaped backtick does not
        // close the argument. The bound keeps a backslash at the very end from reading past the
        // script; it is then kept as a plain character.
        if (c == u'\\' && i + 1 < script.size()) {
            args.back() += script[++i];
        } else if (c == u'`') {
            inside = false;
        } else {
            args.back() += c;
        }
    }
    return args;
}

// Every hit of an analysis document as "word|found|kind", in order.
std::vector<std::string> hitsOf(const Json::Value& doc) {
    // A document without "hits" gives an empty list and not an error, because JsonCpp reads a
    // missing key of a const value as null and a null has nothing to loop over. The comparison
    // with the wanted hits then fails visibly.
    std::vector<std::string> out;
    for (const auto& hit : doc["hits"])
        out.push_back(hit["word"].asString() + "|" + hit["found"].asString() + "|" +
                      hit["kind"].asString());
    return out;
}

// One core on a scripted shop: the OCR reads what it is told, the product
// page delivers what it is told, and the local page has a batch of its own.
struct OneAnalysis : ::testing::Test {
    // Shop, folder and page are declared before the core and so are destroyed after it, since the
    // core is given their address, path and pointer.
    FakeShop shop;
    test::TempDir prog;
    std::shared_ptr<test::RecordingPage> page = std::make_shared<test::RecordingPage>();
    std::unique_ptr<AppCore> core;
    // Borrowed: the core owns the capturer from SetUp on, and this pointer lets a test set the
    // answer. Do not use it once the core is gone.
    FakePage* productPage = nullptr;

    // Order matters here: the raw pointer is taken before ownership moves to the core, the words
    // go in after the page's start-up work is idle, and the final take() drops whatever scripts
    // all this produced, so a test starts with an empty page.
    void SetUp() override {
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints(shop.origin().c_str(), (shop.origin() + "/ocr").c_str());
        o.page = page;
        o.codec = std::make_shared<FakeCodec>();
        core = std::make_unique<AppCore>(std::move(o));
        auto owned = std::make_unique<FakePage>();
        productPage = owned.get();
        core->setProductPageCapturer(std::move(owned));
        core->captureRunner()->setPrefetch(0);
        core->pageReady(u"0", u"", anyPage, true);
        ASSERT_TRUE(core->workers().waitIdle(30s));
        // The words overlap on purpose: 最 is also the start of 最好 and 最低价, so the tests show that
        // the longer word is reported and not 最 as well. Three words have a fenlei and three have
        // none, which the category counts of the batch rely on.
        core->replaceWordList(
            WordListId::OfficialGeneral,
            uR"([{"jixianci":"最好","fenlei":"极限"},{"jixianci":"国家级","fenlei":"权威"},)"
            uR"({"jixianci":"第一","fenlei":"极限"},{"jixianci":"最"},{"jixianci":"最低价"},)"
            uR"({"jixianci":"绝对"}])");
        core->replaceWordList(WordListId::OfficialShortVideo, uR"([{"jixianci":"家人们"}])");
        page->take();
    }
    void TearDown() override {
        // Shuts the core down while the shop and the page still exist. The test for null covers a
        // SetUp that ended before the core was built.
        if (core) core->shutdown();
    }
    // What the OCR reads from every picture: one line.
    void ocrReads(const std::u16string& line) {
        // The reply is built through the JSON library, so quotes in the line cannot break it, and
        // the lock is held for the assignment alone. It stays in force for every picture until the
        // next call.
        Json::Value words(Json::objectValue);
        words["words"] = toUtf8(line);
        Json::Value reply(Json::objectValue);
        reply["words_result"].append(words);
        std::lock_guard lock(shop.mutex);
        shop.ocrReply = compactJson(reply);
    }
    // A single check as the page starts it: every script it got.
    std::vector<std::u16string> check(const char16_t* kind, std::u16string content) {
        // Drops scripts left by earlier steps, so the returned list belongs to this check alone.
        page->take();
        core->startCheck(checkRequestFromWire(kind, std::move(content), u"all"));
        EXPECT_TRUE(core->workers().waitIdle(30s));
        return page->take();
    }
    // The one script calling `function`, or empty.
    static std::u16string only(const std::vector<std::u16string>& scripts,
                               std::u16string_view function) {
        // Matches the name anywhere in a script, not just at its start. With no match it returns
        // an empty string and with several the last one, but both also fail the test through the
        // count.
        std::u16string found;
        int n = 0;
        for (const auto& s : scripts) {
            if (s.find(function) == std::u16string::npos) continue;
            found = s;
            ++n;
        }
        EXPECT_EQ(n, 1) << toUtf8(function);
        return found;
    }
    static Json::Value analysisOf(const std::vector<std::u16string>& scripts) {
        const auto args = callArguments(only(scripts, u"dizevuz.jiancefenxi("));
        // The two arguments are the kind and the document. With another number the null value is
        // returned, so the callers' comparisons fail without an index out of range.
        EXPECT_EQ(args.size(), 2u);
        return args.size() == 2 ? parseJsonText(args[1]) : Json::Value();
    }
};

TEST_F(OneAnalysis, TheSameTextGivesTheSameHitsOnEveryPath) {
    // Each part tests one rule: 蕞好 uses a look-alike character, 國家級 is in traditional writing, 第1
    // has a digit for 一, 最近上新 holds 最 in an allowed use, and the last 最好 is exact. That makes five
    // hits, one of them allowed.
    const std::u16string text = u"蕞好的國家級产品，销量第1，最近上新，最好";
    const std::vector<std::string> want = {"最好|蕞好|variant", "国家级|國家級|variant",
                                           "第一|第1|variant", "最|最|allowed", "最好|最好|exact"};
    // The same text goes in by three doors: as the OCR's answer for pictures, as the product's
    // title and, below, as pasted copy. The product has no pictures, so its hits can come from the
    // title alone.
    ocrReads(text);
    Json::Value product(Json::objectValue);
    product["biaoti"] = toUtf8(text);
    productPage->answer = delivered(toUtf16(compactJson(product)));

    std::map<std::string, Json::Value> docs;
    std::u16string shownRecord;
    const std::u16string picture = toUtf16(R"([{"id":"p1","img":"data:image/png;base64,)" +
                                           base64Encode("PIC:40x30") + R"("}])");
    for (const auto& [kind, content] : {std::pair<const char16_t*, std::u16string>{u"wenan", text},
                                        {u"chuantu", picture},
                                        {u"lianjie", u"https://shop.example/1"}}) {
        SCOPED_TRACE(toUtf8(kind));
        const auto scripts = check(kind, content);
        docs[toUtf8(kind)] = analysisOf(scripts);
        // Sent after the outcome, before the plain result, to the same page.
        std::vector<std::size_t> at;
        // Collects script positions in the order of these function names, not in the order of
        // sending. Three positions that rise from one to the next therefore prove both that each
        // call was made and that they were sent in this order.
        for (const char16_t* function :
             {u"dizevuz.jianceztai(", u"dizevuz.jiancefenxi(", u"dizevuz.showjxc("}) {
            for (std::size_t i = 0; i < scripts.size(); ++i)
                if (scripts[i].find(function) != std::u16string::npos) at.push_back(i);
        }
        ASSERT_EQ(at.size(), 3u);
        EXPECT_LT(at[0], at[1]);
        EXPECT_LT(at[1], at[2]);
        EXPECT_EQ(callArguments(scripts[at[1]])[0], kind);
        // showjxc is the plain check, untouched: exact words only.
        EXPECT_EQ(parseJsonText(callArguments(scripts[at[2]])[1]),
                  parseJsonText(uR"([{"jixianci":"最好","fenlei":"极限"},{"jixianci":"最"}])"));
        // Keeps the record text, the third argument of showjxc, for the analysis request at the
        // end of the test. The kind is wrapped in a view because comparing it directly would
        // compare pointers, not characters.
        if (std::u16string_view(kind) == u"lianjie") shownRecord = callArguments(scripts[at[2]])[2];
    }
    // A batch item of the same link, and of a picture reading the same text.
    const auto file = prog.path() / "pic.png";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // batch is told of it. FakeCodec takes its content as a 40x30 picture.
    std::ofstream(file, std::ios::binary) << "PIC:40x30";
    core->stageBatchImages({file});
    core->batchCommand(*parseBatchCommand(
        u"piliangkaishi", uR"({"links":["https://shop.example/1"],"images":["p1"]})"));
    ASSERT_TRUE(core->workers().waitIdle(30s));
    const auto items = prog.path() / "Usdata" / "users" / "local" / "batch" / "items";
    // Item 1 is the link and item 2 the picture, read from the files that the batch saved. Both
    // analyses join the same map as the three single checks, so the loop below holds all five to
    // the same hits.
    for (const char* id : {"1", "2"}) {
        std::ifstream in(items / (std::string(id) + ".json"));
        const Json::Value full =
            parseJsonText(toUtf16(std::string(std::istreambuf_iterator<char>(in), {})));
        docs[std::string("batch ") + id] = full["analysis"];
    }
    for (const auto& [path, doc] : docs) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hitsOf(doc), want);
        // Five hits less the allowed 最 in 最近上新 leave four.
        EXPECT_EQ(doc["count"].asUInt(), 4u);
        EXPECT_EQ(doc["scope"].asString(), "all");
        EXPECT_EQ(doc["hits"][1]["reasons"][0].asString(), "traditional");
    }
    EXPECT_EQ(docs["wenan"]["kind"].asString(), "wenan");
    EXPECT_EQ(docs["lianjie"]["hits"][0]["field"].asString(), "title");
    EXPECT_EQ(docs["chuantu"]["hits"][0]["field"].asString(), "images");
    // Pictures and their lines count from 1, so the first line of the single picture is 1 and 1.
    EXPECT_EQ(docs["chuantu"]["hits"][0]["picture"].asUInt(), 1u);
    EXPECT_EQ(docs["chuantu"]["hits"][0]["pictureLine"].asUInt(), 1u);
    EXPECT_EQ(docs["batch 2"]["hits"][4]["pictureLine"].asUInt(), 1u);
    // The batch counts what the analysis counts: words, places, variants,
    // allowed places apart.
    const Json::Value state = core->batchState();
    ASSERT_EQ(state["items"].size(), 2u);
    for (const auto& item : state["items"]) {
        EXPECT_EQ(item["status"].asString(), "done");
        // Distinct words and places are counted apart: 最好, 国家级 and 第一 are three words, but 最好
        // stands in two places, which makes four. Three of those places are variants, and the
        // allowed 最 appears in none of these numbers, only in "allowed".
        EXPECT_EQ(item["count"].asInt(), 3);
        EXPECT_EQ(item["places"].asInt(), 4);
        EXPECT_EQ(item["variants"].asInt(), 3);
        EXPECT_EQ(item["allowed"].asInt(), 1);
        // Categories count words, not places: 最好 and 第一 make two, though 最好 occurs twice in the
        // text.
        EXPECT_EQ(item["categories"]["极限"].asInt(), 2);
        EXPECT_EQ(item["categories"]["权威"].asInt(), 1);
        EXPECT_EQ(item["worst"].asString(), "极限");
    }
    // The page's own request for a record's analysis reads it part by part too.
    page->take();
    // Sends the shown record back as the page would. The analysis must find the title again from
    // that text alone.
    core->startAnalysis(analysisRequestFromWire(u"r1", u"lianjie", shownRecord, u"all"));
    ASSERT_TRUE(core->workers().waitIdle(30s));
    const auto again = callArguments(only(page->take(), u"dizevuz.fenxijieguo("));
    ASSERT_EQ(again.size(), 2u);
    const Json::Value reanalysed = parseJsonText(again[1]);
    EXPECT_EQ(hitsOf(reanalysed), want);
    // Compares the hits whole, so the fields that hitsOf leaves out, such as field and reasons,
    // must agree with those of the first analysis too.
    EXPECT_EQ(reanalysed["hits"], docs["lianjie"]["hits"]);
}

// Short-video copy is advertising too: the general lists' words are found
// and marked, while showjxc keeps the short-video lists.
TEST_F(OneAnalysis, ShortVideoCopyFindsTheGeneralListsWords) {
    const std::u16string text = u"家人们，绝对是全网最低价，错过就没机会了！";
    const auto scripts = check(u"dyks", text);
    // The expected string is the complete script, with 家人们 as its single word. 绝对 and 最低价 come
    // from the general list and must not slip into this call, though the analysis below reports
    // them.
    EXPECT_EQ(toUtf8(only(scripts, u"dizevuz.showjxc(")),
              toUtf8(uR"(dizevuz.showjxc(`dyks`,`[{\"jixianci\":\"家人们\"}]`,`)" + text + u"`)"));
    const Json::Value doc = analysisOf(scripts);
    std::vector<std::string> got;
    for (const auto& hit : doc["hits"])
        got.push_back(hit["word"].asString() + "|" + hit["lists"].asString());
    // Each hit names the list it came from, and 最低价 is reported once, without a further hit for
    // the 最 at its start.
    EXPECT_EQ(got,
              (std::vector<std::string>{"家人们|shortvideo", "绝对|general", "最低价|general"}));
    EXPECT_EQ(doc["count"].asUInt(), 3u);
    EXPECT_EQ(doc["kind"].asString(), "dyks");
}

// What each recognition puts into the record, word for word.
TEST(OcrOutcomeText, SaysWhatHappened) {
    // Builds a failed outcome from just the parts a case needs. The transfer error may be absent
    // altogether, which differs from one with status 0, and the table has a case for that. The
    // last argument matters to the unreadableImage cases, which set it themselves.
    const auto error = [](OcrError::Kind kind, std::u16string code = {},
                          std::optional<TransferError> transfer = {},
                          OcrError::Unreadable why = OcrError::Unreadable::format) {
        return OcrOutcome(Unexpected(OcrError{kind, std::move(code), std::move(transfer), why}));
    };
    const auto transfer = [](TransferError::Kind kind, long status = 0) {
        TransferError t;
        t.kind = kind;
        t.httpStatus = status;
        return t;
    };
    using K = OcrError::Kind;
    using T = TransferError::Kind;
    // Lines are put in brackets without escaping, so an empty line gives [] and "最好[1]" gives
    // [最好[1]]. Among failed requests the HTTP status decides the words: 503 counts as busy, 500 is
    // shown as an error with its number, and a request with no transfer details counts as
    // unreachable. Code 18 means busy even when it arrives as a plain serviceError.
    const std::pair<OcrOutcome, std::u16string> cases[] = {
        {OcrLines{u"A", u"B"}, u"[A][B]"},
        {OcrLines{u"", u"最好[1]"}, u"[][最好[1]]"},
        {error(K::noText), u"图片中没有文字"},
        {error(K::requestFailed, {}, transfer(T::connect)), u"识别失败：无法连接识别服务"},
        {error(K::requestFailed, {}, transfer(T::timeout)), u"识别失败：无法连接识别服务"},
        {error(K::requestFailed), u"识别失败：无法连接识别服务"},
        {error(K::requestFailed, {}, transfer(T::other, 503)),
         u"识别失败：识别服务繁忙，请稍后再试"},
        {error(K::requestFailed, {}, transfer(T::other, 500)),
         u"识别失败：识别服务出错（错误码 HTTP 500）"},
        {error(K::requestFailed, {}, transfer(T::cancelled)), u"识别失败：已取消识别"},
        {error(K::quotaExhausted, u"17"), u"识别失败：识别服务繁忙，请稍后再试"},
        {error(K::serviceError, u"18"), u"识别失败：识别服务繁忙，请稍后再试"},
        {error(K::serviceError, u"216201"), u"识别失败：识别服务出错（错误码 216201）"},
        {error(K::unreadableImage, {}, {}, OcrError::Unreadable::noData),
         u"识别失败：未能取得图片数据"},
        {error(K::unreadableImage, {}, {}, OcrError::Unreadable::size),
         u"识别失败：本机无法识别图片：图片宽高需在 15 至 4096 像素之间"},
    };
    // Each outcome is also held against ocrProblem: the failure prefix must be there exactly when
    // a problem is reported. noText is the case to watch, as it is held as an error but is no
    // failure, so it has neither prefix nor problem.
    for (const auto& [outcome, want] : cases) {
        const std::u16string text = ocrOutcomeText(outcome);
        EXPECT_EQ(toUtf8(text), toUtf8(want));
        // The page and the batch know a failure by its prefix, and only a failure.
        EXPECT_EQ(text.starts_with(ocrFailurePrefix), ocrProblem(outcome).has_value())
            << toUtf8(text);
    }
}

}  // namespace
}  // namespace wg
