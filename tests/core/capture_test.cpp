// Product records: image fields, the record text and the image-check record.
#include "capture/fetch_rules.h"
#include "capture/product_record.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "capture/ocr_text.h"
#include "common/text.h"

namespace wg {
namespace {

// Images are their own addresses; recognition looks the address up.
struct FakeImages {
    std::map<std::u16string, std::u16string> texts;
    // Filled in call order without a lock, so recognition has to stay on one thread at a time;
    // downloads may overlap, hence their atomic counter.
    std::vector<std::u16string> recognised;
    std::atomic<int> downloads{0};
    // The callbacks hold a pointer to this object, so it must outlive the reader and stay where it
    // is.
    ImageReader reader() {
        ImageReader r;
        r.download = [this](const std::u16string& a) {
            ++downloads;
            return u"img:" + a;
        };
        r.recognise = [this](const std::u16string& image) {
            recognised.push_back(image);
            // Drops the four characters of img: again, so img:a finds the entry for a.
            auto it = texts.find(image.substr(4));
            return it == texts.end() ? std::u16string(u"[?]") : it->second;
        };
        return r;
    }
};

TEST(ImageField, Table) {
    struct Case {
        std::u16string list;
        std::u16string want;
    };
    // Addresses are split at |@|@|, trimmed, and dropped when blank; each one left gives
    // address|@@|text, and |@@@| joins these pairs. So the second list loses its blank middle
    // entry and gives two pairs, not three.
    const Case cases[] = {
        {u"a|@|@|b", u"a|@@|[x]|@@@|b|@@|[y]"},
        {u" a |@|@| |@|@|b", u"a|@@|[x]|@@@|b|@@|[y]"},
        {u"\t\n a\r\n", u"a|@@|[x]"},
        {u"   ", u""},
        {u"|@|@||@|@|", u""},
        {u"", u""},
        {u"a|@|@|a", u"a|@@|[x]|@@@|a|@@|[x]"},  // repeated addresses stay
        {u"odd", u"odd|@@|[has  inside]"},       // the end marker goes wherever it stands
    };
    for (const auto& c : cases) {
        FakeImages images;
        // The text for odd holds |||@@ between two spaces; taking the marker out leaves both,
        // hence the double space in the wanted field.
        images.texts = {{u"a", u"[x]"}, {u"b", u"[y]"}, {u"odd", u"[has |||@@ inside]"}};
        const std::u16string got = buildImageField(c.list, images.reader());
        EXPECT_EQ(toUtf8(got), toUtf8(c.want)) << toUtf8(c.list);
        if (c.want.empty()) {
            EXPECT_EQ(images.downloads.load(), 0) << toUtf8(c.list);
        }
    }
}

TEST(ImageField, DownloadsAheadButRecognisesInOrder) {
    std::u16string list;
    std::map<std::u16string, std::u16string> texts;
    for (int i = 0; i < 12; ++i) {
        const std::u16string a = u"i" + toUtf16(std::to_string(i));
        list += (i ? u"|@|@|" : u"") + a;
        texts[a] = u"[" + a + u"]";
    }
    std::u16string sequential;
    // Covers no prefetch (-1 and 0), fewer downloads ahead than there are images (1 and 4), and
    // more than the twelve in the list (20).
    for (const int prefetch : {-1, 0, 1, 4, 20}) {
        FakeImages images;
        images.texts = texts;
        int started = 0;
        std::mutex lock;
        std::set<std::thread::id> downloaders;
        ImageReader reader = images.reader();
        // Copied before the member is replaced: a wrapper that called reader.download would call
        // itself without end.
        const auto fake = reader.download;
        reader.download = [&](const std::u16string& a) {
            std::lock_guard guard(lock);
            downloaders.insert(std::this_thread::get_id());
            return fake(a);
        };
        reader.onImageStart = [&] { ++started; };
        reader.prefetch = prefetch;
        const std::u16string field = buildImageField(list, reader);
        EXPECT_EQ(started, 12) << prefetch;
        ASSERT_EQ(images.recognised.size(), 12u) << prefetch;
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(images.recognised[static_cast<size_t>(i)],
                      u"img:i" + toUtf16(std::to_string(i)))
                << prefetch;
        // Fourteen characters: i0 (2), the inner separator (4), [i0] (4) and the first four of the
        // five characters in |@@@|.
        EXPECT_EQ(field.substr(0, 14), u"i0|@@|[i0]|@@@") << prefetch;
        // However many run ahead, the field is the same.
        if (sequential.empty()) sequential = field;
        EXPECT_EQ(field, sequential) << prefetch;
        // Nothing ahead means every download ran on the caller's thread.
        if (prefetch <= 0) {
            EXPECT_EQ(downloaders, std::set{std::this_thread::get_id()}) << prefetch;
        } else {
            EXPECT_FALSE(downloaders.contains(std::this_thread::get_id())) << prefetch;
        }
    }
}

TEST(RecordText, SixFieldsFiveSeparators) {
    // Missing trailing fields count as empty, so even an empty list gives all five separators of
    // five bars, 25 in total.
    EXPECT_EQ(recordText({}), u"|||||||||||||||||||||||||");
    EXPECT_EQ(recordText({u"T"}), u"T|||||||||||||||||||||||||");
    FakeImages images;
    images.texts = {{u"a", u"[p]"}};
    // The empty second field leaves ten bars in a row between T and D, and the empty last field
    // leaves the record ending in five.
    const std::u16string record =
        recordText({u"T", u"", u"D", buildImageField(u"a", images.reader()), u"S", u""});
    EXPECT_EQ(record, u"T||||||||||D|||||a|@@|[p]|||||S|||||");
}

TEST(RecordText, FromCapturedJson) {
    FakeImages images;
    images.texts = {{u"m", u"[main]"}, {u"d", u"[desc]"}, {u"s", u"[sku]"}};
    // Main images go through their own recognition (the retrying one).
    auto main = [](const std::u16string& image) { return u"<" + image + u">"; };
    // Only recognition differs for zhutu: its image still comes from the reader's download, hence
    // <img:m> and not [main]. Null members and blank image lists leave their fields empty, and
    // input that is no JSON object gives the empty record.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {uR"({"biaoti":"T","zhutu":"m","mswenben":"D","msimgall":"d","skutxt":"S","skuimgall":"s"})",
         u"T|||||m|@@|<img:m>|||||D|||||d|@@|[desc]|||||S|||||s|@@|[sku]"},
        {uR"({"biaoti":5,"zhutu":null,"skutxt":true,"msimgall":" |@|@| "})",
         u"5||||||||||||||||||||true|||||"},
        {u"[1,2]", u"|||||||||||||||||||||||||"},
        {u"not json", u"|||||||||||||||||||||||||"},
    };
    for (const auto& [json, want] : cases)
        EXPECT_EQ(toUtf8(productRecordText(json, images.reader(), main)), toUtf8(want))
            << toUtf8(json);
}

TEST(CapturedValue, OneRuleForEveryMember) {
    Json::Value v;
    Json::Reader().parse(
        R"({"s":"文字","n":12,"f":1.5,"r":0.1,"t":true,"z":false,"null":null,"a":[1,"x"],"o":{"k":"值"}})",
        v);
    // Null and missing members both give empty text; arrays and objects give compact JSON with
    // characters such as 值 left unescaped. A fraction keeps its short form: 0.1 must not turn into
    // a long run of digits.
    const std::pair<const char*, std::u16string> cases[] = {
        {"s", u"文字"},      {"n", u"12"},
        {"f", u"1.5"},       {"r", u"0.1"},
        {"t", u"true"},      {"z", u"false"},
        {"null", u""},       {"missing", u""},
        {"a", u"[1,\"x\"]"}, {"o", u"{\"k\":\"值\"}"},
    };
    for (const auto& [key, want] : cases)
        EXPECT_EQ(toUtf8(capturedValue(v, key)), toUtf8(want)) << key;
    EXPECT_EQ(capturedValue(Json::Value("text"), "s"), u"");
}

TEST(ImageListRecord, Table) {
    auto recognise = [](const std::u16string& image) {
        return image.empty()
                   ? std::u16string(u"识别失败：图片大小不超过4M，图片宽高要求大余15px小余4096px")
                   : u"[" + image + u"]";
    };
    // An entry without img reaches recognise as an empty image, and one without id gives an empty
    // left side, so [5] still yields one pair with the failure text. A top-level object is not a
    // list and gives nothing.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"[]", u""},
        {u"not json", u""},
        {u"{\"img\":\"x\",\"id\":\"1\"}", u""},
        {u"[{\"img\":\"A\",\"id\":\"p1\"},{\"img\":\"B\",\"id\":7}]", u"p1|@@|[A]|@@@|7|@@|[B]"},
        {u"[5]", u"|@@|识别失败：图片大小不超过4M，图片宽高要求大余15px小余4096px"},
    };
    for (const auto& [content, want] : cases) {
        EXPECT_EQ(toUtf8(imageListRecord(content, recognise)), toUtf8(want)) << toUtf8(content);
    }
}

}  // namespace
}  // namespace wg

namespace wg {
namespace {

TEST(FetchRules, NoLibraryOnTheTwoItemHosts) {
    const Endpoints e = resolveEndpoints(nullptr, nullptr);
    // Built from the resolved hosts, so the cases hold whichever hosts those are. The third
    // address shows that a match in the query string is enough.
    const std::pair<std::string, bool> cases[] = {
        {"https://" + e.itemHost1688 + "/offer/1.html", false},
        {"https://" + e.itemHostJd + "/100.html", false},
        {"https://shop.example.com/?from=" + e.itemHostJd, false},  // anywhere in the address
        {"https://www.example.com/item/1", true},
        {"", true},
    };
    for (const auto& [address, want] : cases)
        EXPECT_EQ(wantsPageLibrary(address, e), want) << address;
    EXPECT_EQ(userAgentInfoUrl(e), "http://" + e.userAgentPageHost + "/Tools/ua/");
}

TEST(FetchRules, InjectedLibraryCarriesTheHostsAsPlainStrings) {
    Endpoints e = resolveEndpoints(nullptr, nullptr);
    // Without library text there is nothing to inject, not even the wrapper.
    EXPECT_EQ(pageLibraryInjection("", e), "");
    e.itemHost1688 = "a\"];alert(1);//</script>";
    e.itemHostJd = "item.jd.com";
    const std::string script = pageLibraryInjection("LIB//end", e);
    EXPECT_NE(script.find(R"(["a\u0022];alert(1);//\u003c/script\u003e", "item.jd.com"])"),
              std::string::npos)
        << script;
    // The library's last line comment does not swallow the closing code.
    EXPECT_NE(script.find("LIB//end\n  };"), std::string::npos) << script;
}

}  // namespace
}  // namespace wg
