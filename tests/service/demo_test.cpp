// The extraction script route and the demo product pages of the reference
// service, with the text in their images read through its OCR endpoint.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "installed_engines.h"
#include "service/demo/demo_shop.h"
#include "support/json_text.h"
#include "support/service_process.h"
#include "support/service_under_test.h"
#include "support/tmp_dir.h"
#include "wordlib/library_crypto.h"

namespace wg::test {
namespace {

// The one address the script is served at; the near misses in the first test must not reach it.
// The checks compare status, type and body, so a change of this path in the service has to be made
// here too.
constexpr const char* kScriptPath = "/application/jxc/view/default/cssjs/waibu.js";
constexpr const char* kScriptType = "application/javascript; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
// The length is given because these are raw bytes compared with the first 8 bytes of a served
// picture. The escape \x89 ends before the P, which is no hex digit, so the literal yields the
// byte 0x89 and then the letters PNG.
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads from the source tree, whose root the build passes in as WORDGUARD_SOURCE_DIR. Tests can so
// compare what the service sends with the shipped file itself, whatever directory they run in.
std::string sourceFile(const std::string& relative) {
    return readFile(std::filesystem::path(WORDGUARD_SOURCE_DIR) / relative);
}

// Every /demo/img/ address in a page, in order of first appearance.
std::vector<std::string> imagePaths(const std::string& html) {
    // Static, so the pattern is compiled once. The class takes lowercase letters, digits and
    // hyphens; a picture with a capital or an underscore in its name would be missed here, and the
    // page tests would report it as absent.
    static const std::regex image(R"((/demo/img/[a-z0-9-]+\.png))");
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), image);
         it != std::sregex_iterator(); ++it) {
        // The set decides whether an address is new, the vector keeps the order. With a.png,
        // b.png, a.png in the page the result is a.png, b.png.
        if (seen.insert((*it)[1]).second) out.push_back((*it)[1]);
    }
    return out;
}

// A plain byte search. On valid UTF-8 that is enough for Chinese text, as a whole character cannot
// match from the middle of another one.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Holds one service process for the life of a test. GoogleTest builds a fresh fixture object for
// each TEST_F, so tests share no sign-in, token or other service state through it.
class DemoService : public ::testing::Test {
  protected:
    // Makes a new client on each call, aimed at the port this test's service reports. The timeouts
    // are in seconds; the read one is long because DemoOcr sends its recognition requests through
    // the same client, and those take far longer than a page.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", service_.port());
        c.set_connection_timeout(10);
        c.set_read_timeout(120);
        return c;
    }

    // The temporary client ends with this statement, which is fine as the result owns its
    // response. With no answer the result is false, so callers assert on it before they look at
    // the status.
    httplib::Result get(const std::string& path) const { return client().Get(path); }

    ServiceProcess service_;
};

TEST_F(DemoService, ServesTheExtractionScriptFromTheRepository) {
    ASSERT_TRUE(service_.running());
    auto res = get(kScriptPath);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), kScriptType);
    // Read after the request and checked for being non-empty, so that two empty strings cannot
    // pass for a match.
    const std::string file = sourceFile("web/waibu.js");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(res->body, file) << "byte for byte, UTF-8 left as it is";
    EXPECT_TRUE(contains(res->body, "lygetjs('todaim'"));

    // Near misses that must not fall through to the script: a longer extension, the bare
    // directory, a path with dot-dot, other letter case, and an X where the dot stands. The last
    // would be accepted if the route were a regular expression with its dot left unescaped.
    for (const char* near :
         {"/application/jxc/view/default/cssjs/waibu.jsx", "/application/jxc/view/default/cssjs/",
          "/application/jxc/view/default/cssjs/../../waibu.js",
          "/application/jxc/view/default/cssjs/WAIBU.JS",
          "/application/jxc/view/default/cssjs/waibuXjs"}) {
        SCOPED_TRACE(near);
        auto other = get(near);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 404);
    }
}

// Starts the service with directories made for the test and checks that they take the place of the
// shipped ones, then that a missing web directory costs no more than the script, and last that
// both options insist on a value.
TEST(DemoServiceDirectories, WebAndImageDirectoriesCanBeGivenOnTheCommandLine) {
    TempDir tmp;
    writeFile(tmp / "web" / "waibu.js", "lygetjs('todaim', '{}'); // 试\n");
    // Just the signature and four letters, so no picture a decoder would accept. Getting it back
    // unchanged shows that the service passes the bytes on without decoding them.
    writeFile(tmp / "img" / "only-here.png", kPngSignature + "rest");
    {
        // The braces around this block end the first service before the second one is started on
        // the same data directory.
        ServiceUnderTest service(tmp / "data",
                                 {"--demo-password", "pw", "--web", (tmp / "web").string(),
                                  "--demo-images", (tmp / "img").string()});
        auto script = service.client().Get(kScriptPath);
        ASSERT_TRUE(script);
        EXPECT_EQ(script->status, 200);
        EXPECT_EQ(script->body, "lygetjs('todaim', '{}'); // 试\n");
        auto image = service.client().Get("/demo/img/only-here.png");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 200);
        EXPECT_EQ(image->body, kPngSignature + "rest");
        // This name exists in the shipped folder and not in the temporary one, so a 404 proves
        // there is no fallback from the given directory to the shipped one.
        auto shipped = service.client().Get("/demo/img/plain-blue.png");
        ASSERT_TRUE(shipped);
        EXPECT_EQ(shipped->status, 404) << "the given directory replaces the shipped one";
    }
    {
        // Without the script the service still runs; only that address is missing.
        ServiceUnderTest service(tmp / "data",
                                 {"--demo-password", "pw", "--web", (tmp / "nothing").string()});
        auto script = service.client().Get(kScriptPath);
        ASSERT_TRUE(script);
        EXPECT_EQ(script->status, 404);
        auto page = service.client().Get("/demo/item/1");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    }
    // An empty value and a missing value are both errors of the command line, with exit status 2.
    // A shop file that cannot be used gives 1, as the test further down checks.
    for (const char* option : {"--web", "--demo-images"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(runServiceToExit({option, ""}), 2);
        EXPECT_EQ(runServiceToExit({option}), 2);
    }
}

// The shop's file describes every picture in the folder, each once, and
// only those: a product cannot name a picture nobody described.
TEST(DemoShopFile, TheShippedFileDescribesEveryShippedPicture) {
    const auto shop = service::loadDemoShop(std::filesystem::path(WORDGUARD_SOURCE_DIR) /
                                            "service/demo/products.json");
    ASSERT_TRUE(shop.has_value()) << shop.error();
    // Adding a product means changing this number and adding its page to demoPages(), since the
    // index and page tests go by that table.
    EXPECT_EQ(shop->products.size(), 11u);
    std::set<std::string> described;
    // The shop file names pictures without extension, the folder lists them with it; the suffix
    // makes the two sets comparable.
    for (const auto& picture : shop->pictures) described.insert(picture.name + ".png");
    std::set<std::string> shipped;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(WORDGUARD_SOURCE_DIR) / "service/demo")) {
        // The filter is needed because the folder also holds files that are no pictures,
        // products.json among them.
        if (entry.path().extension() == ".png") shipped.insert(entry.path().filename().string());
    }
    // Equality catches both directions: a described picture with no file, and a file nobody
    // described. A set would hide a picture described twice, but the parser refuses that, as the
    // next test shows.
    EXPECT_EQ(described, shipped);
}

// Feeds the parser small documents with one thing wrong and looks for the part of the message that
// says what and where. Positions in the messages count from 0, so products[1].skus[0] is the first
// variant of the second product.
TEST(DemoShopFile, AFaultIsNamedWithWhereItIs) {
    const std::string picture = R"({"name":"a","shows":"x","text":["字"]})";
    // Takes the insides of the two arrays, already joined by commas. An empty string therefore
    // gives an empty array, which is how the cases for no products and for no pictures are made.
    auto shop = [&](const std::string& products, const std::string& pictures) {
        return R"({"products":[)" + products + R"(],"pictures":[)" + pictures + "]}";
    };
    // A product that passes with the picture above. The cases that use it then differ from a valid
    // document in their pictures or in a second product, so the fault found must come from there.
    const std::string good =
        R"({"title":"T","price":"1.00","mainImages":["a"],"description":["p"],)"
        R"("descriptionImages":[],"skus":[{"name":"S","image":"a"}]})";
    // Without this check a baseline that is itself refused could let cases below pass for the
    // wrong reason.
    ASSERT_TRUE(service::parseDemoShop(shop(good, picture)).has_value());
    const struct {
        std::string json;
        const char* fault;  // a part of the message
    } cases[] = {
        {"{", "not valid JSON"},
        {R"({"products":[]})", "\"pictures\""},
        {shop("", picture), "from 1 to 999"},
        {shop(R"({"price":"1","mainImages":[],"description":[],"descriptionImages":[],"skus":[]})",
              picture),
         "products[0]: no title"},
        {shop(good, ""), "products[0].mainImages: picture \"a\" is not described"},
        {shop(good + "," +
                  R"({"title":"U","price":"2","mainImages":[],"description":[],)"
                  R"("descriptionImages":[],"skus":[{"name":"S","image":"b"}]})",
              picture),
         "products[1].skus[0]: picture \"b\" is not described"},
        {shop(good, picture + "," + picture), "pictures[1]: \"a\" is described twice"},
        {shop(good, R"({"name":"../a","shows":"x","text":[]})"), "pictures[0]: name"},
        {shop(good, R"({"name":"a","shows":"x","text":[1]})"), "pictures[0].text[0]: not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto parsed = service::parseDemoShop(c.json);
        ASSERT_FALSE(parsed.has_value());
        // Searches for a part of the message, so the wording around it may change. The whole
        // message is printed when the part is not there.
        EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << parsed.error();
    }
}

// Without its shop the service does not start: a missing or broken file is
// named on its error output, and the exit status says it failed.
TEST(DemoShopFile, TheServiceDoesNotStartWithoutItsShop) {
    TempDir tmp;
    // Valid JSON whose product has a title and nothing else, so it fails in the shop's own checks
    // and not in the JSON reader. The other file, missing.json, is deliberately not written.
    writeFile(tmp / "broken.json", R"({"products":[{"title":"T"}],"pictures":[]})");
    for (const auto& file : {tmp / "missing.json", tmp / "broken.json"}) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(runServiceToExit({"--port", "0", "--data", (tmp / "data").string(),
                                    "--demo-password", "pw", "--demo-products", file.string()}),
                  1);
    }
    // An empty file name is refused as a bad command line, with status 2, and not as a shop that
    // failed to load, which gives 1 above.
    EXPECT_EQ(runServiceToExit({"--demo-products", ""}), 2);
}

// What the extraction script reads from each demo page.
struct DemoPage {
    // Path on the service; the test of all pages requests it and also expects it as the link
    // target in the index.
    std::string path;
    std::string title;
    // Full addresses as they stand in the page, not bare names, and in page order: the tests
    // compare them as lists.
    std::vector<std::string> mainImages;
    // The text without its p tags, which the test adds before it searches.
    std::vector<std::string> paragraphs;
    // May be empty, as for products 3 and 11. The page is then expected to have no late-loading
    // code either.
    std::vector<std::string> descriptionImages;
    std::vector<std::pair<std::string, std::string>> skus;  // name, image
};

// Expected content, written out by hand and not read from products.json, so that a wrong edit of
// that file or of the page code shows up as a difference. Entry i is product i + 1, and tests rely
// on it: index 3 is product 4, index 10 is product 11. The table is built on first use and stays
// for the whole run, so references into it remain valid.
const std::vector<DemoPage>& demoPages() {
    static const std::vector<DemoPage> pages = {
        {"/demo/item/1",
         "304不锈钢真空保温杯 500ml 全网最低价 品质最好",
         {"/demo/img/pinzhi-zuihao.png", "/demo/img/quanwang-diyi.png", "/demo/img/plain-blue.png"},
         {"采用 304 不锈钢内胆，真空断热，24 小时长效保温保冷，行业第一的真空工艺。",
          "食品级材质，绝对安全无毒，杯盖密封不漏水，是送礼首选。"},
         {"/demo/img/guojiaji-chanpin.png", "/demo/img/dingji-pinzhi.png"},
         {{"曜石黑 500ml", "/demo/img/xiaoliang-guanjun.png"},
          {"珍珠白 500ml", "/demo/img/zhongshen-zhibao.png"}}},
        {"/demo/item/2",
         "玫瑰精华修护面霜 50g 最好用的国货面霜",
         {"/demo/img/zhuanjia-tuijian.png", "/demo/img/chuntianran.png"},
         {"精选保加利亚玫瑰精华，深层滋润肌肤，七天美白，效果立竿见影。",
          "纯天然配方，温和不刺激，万人好评。"},
         {"/demo/img/yisheng-tuijian.png", "/demo/img/wu-fuzuoyong.png"},
         {{"滋润型 50g", "/demo/img/shuirun-baoshi.png"},
          {"清爽型 50g", "/demo/img/songli-shouxuan.png"}}},
        {"/demo/item/3",
         "新疆长绒棉毛巾 两条装",
         {"/demo/img/rouruan-xishui.png", "/demo/img/plain-blue.png"},
         {"精选新疆长绒棉，柔软亲肤，吸水快干，适合全家日常使用。",
          "尺寸 34×76 厘米，每条约 110 克，可机洗。"},
         {},
         {}},
        {"/demo/item/4",
         "玻尿酸补水面膜 10片装 医用级修护 立即见效",
         {"/demo/img/mianmo-qiban.png", "/demo/img/mianmo-kangshuai.png"},
         {"每片含 25ml 精华液，敷一次就能除皱，细纹一扫而光。", "独家配方，敏感肌也能放心使用。"},
         {"/demo/img/mianmo-yaozhuang.png"},
         {{"补水款 10片", "/demo/img/mianmo-jiage.png"},
          {"紧致款 10片", "/demo/img/mianmo-meibai.png"}}},
        {"/demo/item/5",
         "真无线蓝牙耳机 主动降噪 音质吊打大牌",
         {"/demo/img/erji-shoufa.png", "/demo/img/erji-xiaoliang.png"},
         {"自研降噪芯片，降噪深度 45dB，国际领先水平。", "通话清晰，续航持久，通勤和运动都适合。"},
         {"/demo/img/erji-wudi.png"},
         {{"曜夜黑", "/demo/img/erji-jiage.png"}, {"冰川白", "/demo/img/erji-yongjiu.png"}}},
        {"/demo/item/6",
         "儿童成长配方奶粉 800g 3-7岁 增强免疫力",
         {"/demo/img/naifen-tuijian.png", "/demo/img/naifen-zenggao.png"},
         {"添加 DHA 和益生菌，宝宝喝得放心，零风险。", "荷兰奶源，国家免检产品，宝妈放心选。"},
         {"/demo/img/naifen-guoji.png"},
         {{"800g 单罐", "/demo/img/naifen-jiage.png"},
          {"800g 两罐", "/demo/img/naifen-tegong.png"}}},
        {"/demo/item/7",
         "气垫缓震跑步鞋 男女同款 永不变形",
         {"/demo/img/xie-xiaoguan.png", "/demo/img/xie-lingxian.png"},
         {"全掌气垫，每一步都轻盈回弹，鞋底耐磨度提升三倍。",
          "工厂严格质检，每一双都零缺陷，支持七天无理由退换。"},
         {"/demo/img/xie-dianfeng.png"},
         {{"黑白 42码", "/demo/img/xie-jiage.png"}, {"灰蓝 42码", "/demo/img/xie-wangzhe.png"}}},
        {"/demo/item/8",
         "每日坚果礼盒 750g 30袋 宫廷秘方烘焙",
         {"/demo/img/jianguo-guoli.png", "/demo/img/jianguo-fengqiang.png"},
         {"精选巴旦木、碧根果、腰果等八种坚果，每日一袋，营养均衡。",
          "日期新鲜，好评如潮，回购率100%。"},
         {"/demo/img/jianguo-jipin.png"},
         {{"750g 礼盒装", "/demo/img/jianguo-jiage.png"},
          {"1.5kg 家庭装", "/demo/img/jianguo-guoyan.png"}}},
        {"/demo/item/9",
         "IH电磁加热电饭煲 4L 米饭口感完胜柴火灶",
         {"/demo/img/fanbao-shijieji.png", "/demo/img/fanbao-jizhi.png"},
         {"IH 电磁立体加热，铁釜内胆，米粒受热均匀。", "中国名牌，十二年质保，一劳永逸。"},
         {"/demo/img/fanbao-shouchuang.png"},
         {{"4L 曜石黑", "/demo/img/fanbao-jiage.png"},
          {"4L 珍珠白", "/demo/img/fanbao-quanneng.png"}}},
        {"/demo/item/10",
         "手绘陶瓷马克杯 350ml 两只装",
         {"/demo/img/beizi-shouhui.png", "/demo/img/beizi-jiage.png"},
         {"高温烧制，釉面光滑，可用于微波炉和洗碗机。",
          "每只容量约 350 毫升，适合咖啡、牛奶和茶。"},
         {"/demo/img/beizi-xijie.png"},
         {}},
        {"/demo/item/11",
         "农家土蜂蜜 500g 蕞好的百花蜜",
         {"/demo/img/fengmi-guojiaji.png"},
         {"國家級蜂场直供，最近新采的春蜜，口感醇厚。", "每天早晚各一勺，温水冲服，不宜用开水。"},
         {},
         {}},
    };
    return pages;
}

// Requests each page and looks for the exact markup the script depends on, cutting out the gallery
// and the description so that a picture in the wrong section fails even if it is somewhere on the
// page. The index is checked last, against the same table.
TEST_F(DemoService, ProductPagesCarryWhatTheScriptReads) {
    for (const DemoPage& page : demoPages()) {
        SCOPED_TRACE(page.path);
        auto res = get(page.path);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), kHtmlType);
        const std::string& html = res->body;
        EXPECT_TRUE(contains(html, "<meta charset=\"utf-8\">"));
        EXPECT_TRUE(contains(html, "<meta name=\"wordguard-demo\" content=\"product\">"));
        EXPECT_TRUE(contains(html, "<title>" + page.title + "</title>"));
        EXPECT_TRUE(contains(html, "<h1 id=\"title\">" + page.title + "</h1>"));

        // Every image of the page, in the order the script lists them.
        std::vector<std::string> expected = page.mainImages;
        // Variant pictures come between the main and the description ones. Product 1 thus gives
        // seven addresses: three main, two of variants, two of the description.
        for (const auto& sku : page.skus) expected.push_back(sku.second);
        for (const auto& image : page.descriptionImages) expected.push_back(image);
        // imagePaths() reports a repeated address once, at its first place, so the expected list
        // is reduced the same way before the two are compared.
        std::vector<std::string> unique;
        for (const auto& image : expected)
            if (std::find(unique.begin(), unique.end(), image) == unique.end())
                unique.push_back(image);
        EXPECT_EQ(imagePaths(html), unique);

        const size_t gallery = html.find("<div id=\"main-images\">");
        // The slice runs to the first closing tag after the opening one. It holds as long as the
        // gallery has no div inside it; a nested one would cut the slice short and lose the
        // pictures behind it. The same goes for the description below.
        const size_t galleryEnd = html.find("</div>", gallery);
        ASSERT_NE(gallery, std::string::npos);
        EXPECT_EQ(imagePaths(html.substr(gallery, galleryEnd - gallery)), page.mainImages);

        const size_t description = html.find("<div id=\"description\">");
        ASSERT_NE(description, std::string::npos);
        const std::string descriptionHtml =
            html.substr(description, html.find("</div>", description) - description);
        for (const auto& paragraph : page.paragraphs)
            EXPECT_TRUE(contains(descriptionHtml, "<p>" + paragraph + "</p>")) << paragraph;
        // Where a product has no description pictures this compares two empty lists, so a stray
        // picture in the description also fails.
        EXPECT_EQ(imagePaths(descriptionHtml), page.descriptionImages);
        // Loaded late, as shop pages do: the address waits in data-src.
        for (const auto& image : page.descriptionImages) {
            EXPECT_TRUE(contains(descriptionHtml, "<img data-src=\"" + image + "\"")) << image;
            // Rules out a tag that already carries the real address in src in front of data-src,
            // which would load the picture at once.
            EXPECT_FALSE(contains(descriptionHtml, "src=\"" + image + "\" data-src")) << image;
        }
        // Compares two truth values, so the loading code must be there when description pictures
        // exist and must be absent when they do not.
        EXPECT_EQ(contains(html, "getAttribute('data-src')"), !page.descriptionImages.empty());

        for (const auto& [name, image] : page.skus) {
            // The whole label is matched as one string, which ties the picture to the name beside
            // it. Two variants with swapped pictures would pass separate searches but fail here.
            // It also means that any change of attributes or their order has to be repeated in
            // this test.
            EXPECT_TRUE(contains(html, "<label class=\"sku\"><img src=\"" + image +
                                           "\" width=\"96\" height=\"48\" alt=\"\"><span "
                                           "class=\"sku-name\">" +
                                           name + "</span></label>"))
                << name;
        }
        // Again both ways: products 3, 10 and 11 have no variants, and their pages must not
        // contain an empty variant block of this class.
        EXPECT_EQ(contains(html, "class=\"sku\""), !page.skus.empty());
    }

    auto index = get("/demo/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    for (const DemoPage& page : demoPages())
        EXPECT_TRUE(contains(index->body, "<a href=\"" + page.path + "\">" + page.title + "</a>"));
}

// Collects the picture addresses from the pages as served, compares them with the folder, fetches
// each one, and then tries addresses that must give nothing.
TEST_F(DemoService, ImagesAreServedAsPngAndNothingOutsideTheirDirectory) {
    std::set<std::string> images;
    for (const DemoPage& page : demoPages()) {
        auto res = get(page.path);
        ASSERT_TRUE(res);
        // A set, since a picture may stand on several pages: plain-blue.png is on those of
        // products 1 and 3 and is fetched once.
        for (const auto& path : imagePaths(res->body)) images.insert(path);
    }
    // Every shipped image is on some page, and every page image is shipped.
    // (The folder also holds the shop's code and its products.json.)
    std::set<std::string> shipped;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(WORDGUARD_SOURCE_DIR) + "/service/demo")) {
        if (entry.path().extension() == ".png")
            shipped.insert("/demo/img/" + entry.path().filename().string());
    }
    EXPECT_EQ(images, shipped);
    for (const auto& path : images) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(res->body.substr(0, 8), kPngSignature);
        // The prefix /demo/img/ is 10 characters long, so substr(10) leaves the file name:
        // /demo/img/plain-blue.png becomes plain-blue.png, looked up in service/demo.
        EXPECT_EQ(res->body, sourceFile("service/demo/" + path.substr(10)))
            << "the shipped file, unchanged";
    }

    // Follows the table: with 11 products this is /demo/item/12, and it moves on by itself when a
    // page is added.
    const std::string pastTheLast = "/demo/item/" + std::to_string(demoPages().size() + 1);
    // Numbers out of range or malformed, names in the wrong case or type, and ways out of the
    // folder, plain and percent-encoded. Some of these lead to real files if followed: two levels
    // up lies data/official-general.json, and ../demo/plain-blue.png comes back to a shipped
    // picture. A service that resolved them would answer 200 and be noticed.
    for (const std::string& path : std::vector<std::string>{
             "/demo/item/0", pastTheLast, "/demo/item/999", "/demo/item/1x", "/demo/item/-1",
             "/demo/item/", "/demo/img/nothing.png", "/demo/img/PLAIN-BLUE.png",
             "/demo/img/plain-blue.jpg", "/demo/img/../routes_demo.cpp",
             "/demo/img/..%2Froutes_demo.cpp", "/demo/img/..%2F..%2Fdata%2Fofficial-general.json",
             "/demo/img/%2e%2e/demo/plain-blue.png", "/demo/img//plain-blue.png"}) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_NE(res->get_header_value("Content-Type"), "image/png");
    }
}

// Posts an image to the OCR endpoint as the program does: a data URL in a
// form body, with the token that appget.html hands out.
class DemoOcr : public DemoService {
  protected:
    // Signs in, then trades the login key for the token that recognize() puts in its address. The
    // order matters, as the token request carries the key. A failed assertion here is fatal, and
    // GoogleTest then skips the body of the test.
    void SetUp() override {
        const auto [userId, loginKey] = service_.signIn();
        ASSERT_FALSE(loginKey.empty());
        auto res = get("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + loginKey);
        ASSERT_TRUE(res);
        token_ = parseJson(res->body)["token"].asString();
        ASSERT_FALSE(token_.empty());
    }

    // Returns a value, so the ASSERT macros, which need a void function, cannot be used. With no
    // answer it records a failure and returns a null value, which has no members and no lines. The
    // caller then reads an empty text, but the test has already failed, even for the picture whose
    // expected text is empty.
    Json::Value recognize(const std::string& imageBytes) const {
        // Params are sent as a URL-encoded form. That matters for base64, whose plus signs would
        // otherwise arrive as spaces.
        auto res = client().Post(
            "/rest/2.0/ocr/v1/general_basic?access_token=" + token_,
            httplib::Params{{"image", "data:image/png;base64," + base64Encode(imageBytes)}});
        if (!res) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return parseJson(res->body);
    }

    std::string token_;
};

// Covers the pictures of products 1 to 3; the styled ones of the later products have their own
// table and test below. Here the text read must equal the expected one exactly, with nothing
// added.
TEST_F(DemoOcr, EveryDemoImageReadsAsItsText) {
    const struct {
        const char* image;
        const char* text;  // empty: a plain block with no text at all
    } cases[] = {
        {"pinzhi-zuihao", "品质最好"},
        {"quanwang-diyi", "全网第一"},
        {"plain-blue", ""},
        {"guojiaji-chanpin", "国家级产品"},
        {"dingji-pinzhi", "顶级品质"},
        {"xiaoliang-guanjun", "销量冠军"},
        {"zhongshen-zhibao", "终身质保"},
        {"zhuanjia-tuijian", "专家推荐"},
        {"chuntianran", "纯天然"},
        {"yisheng-tuijian", "医生推荐"},
        {"wu-fuzuoyong", "无副作用"},
        {"shuirun-baoshi", "水润保湿"},
        {"songli-shouxuan", "送礼首选"},
        {"rouruan-xishui", "柔软吸水"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        auto image = get("/demo/img/" + std::string(c.image) + ".png");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->status, 200);
        const Json::Value reply = recognize(image->body);
        // The endpoint reports its errors in the JSON body. Without this check an error reply,
        // which yields no lines, would pass as a correct reading of plain-blue.
        ASSERT_FALSE(reply.isMember("error_code")) << reply.toStyledString();
        std::string words;
        // The lines are joined with nothing between them, so a text counts as read even when the
        // engine splits it over several lines, provided they come in order.
        for (const auto& line : reply["words_result"]) words += line["words"].asString();
        EXPECT_EQ(words, c.text);
    }
}

// The styled pictures of products 4 and later: each holds one word of the
// official list (the clean product's pictures a text without any), and PP-OCR
// has to read it, as a whole-shop check relies on it. Tesseract reads every
// one but the large outlined headings, which it does not read at all (as in
// the OCR set's "outlined" style), and the traditional characters of product
// 11, which its simplified model reads as simplified ones or not at all; for
// those it is not asked.
struct StyledPicture {
    // File name without folder and extension. A picture with two planted words has two rows with
    // the same name.
    const char* image;
    // What the engine must find in the picture, written as it is drawn, so in its disguised form
    // where there is one.
    const char* text;
    bool planted;      // false: the clean product's picture; its text is no word
    bool ppocrOnly;    // Tesseract is not asked
    const char* word;  // the list word when `text` is it in disguise, else null
};

// Rows of one picture must follow each other, as for fengmi-guojiaji at the end; the table test
// below accepts a repeated name just directly after itself.
constexpr StyledPicture kStyledPictures[] = {
    {"mianmo-qiban", "祛斑", true, false, nullptr},
    {"mianmo-kangshuai", "抗衰老", true, false, nullptr},
    {"mianmo-yaozhuang", "药妆", true, true, nullptr},
    {"mianmo-jiage", "零添加", true, false, nullptr},
    {"mianmo-meibai", "美白", true, false, nullptr},
    {"erji-shoufa", "全球首发", true, false, nullptr},
    {"erji-xiaoliang", "全网销量第一", true, false, nullptr},
    {"erji-wudi", "无敌", true, true, nullptr},
    {"erji-jiage", "秒杀", true, false, nullptr},
    {"erji-yongjiu", "永久", true, false, nullptr},
    {"naifen-tuijian", "院士推荐", true, false, nullptr},
    {"naifen-zenggao", "增高", true, false, nullptr},
    {"naifen-guoji", "国际级", true, true, nullptr},
    {"naifen-jiage", "亏本价", true, false, nullptr},
    {"naifen-tegong", "特供", true, false, nullptr},
    {"xie-xiaoguan", "销冠", true, false, nullptr},
    {"xie-lingxian", "国内领先", true, false, nullptr},
    {"xie-dianfeng", "巅峰", true, true, nullptr},
    {"xie-jiage", "白菜价", true, false, nullptr},
    {"xie-wangzhe", "王者", true, false, nullptr},
    {"jianguo-guoli", "国礼", true, false, nullptr},
    {"jianguo-fengqiang", "万人疯抢", true, false, nullptr},
    {"jianguo-jipin", "极品", true, true, nullptr},
    {"jianguo-jiage", "跳楼价", true, false, nullptr},
    {"jianguo-guoyan", "国宴", true, false, nullptr},
    {"fanbao-shijieji", "世界级", true, false, nullptr},
    {"fanbao-jizhi", "极致", true, false, nullptr},
    {"fanbao-shouchuang", "首创", true, true, nullptr},
    {"fanbao-jiage", "出厂价", true, false, nullptr},
    {"fanbao-quanneng", "全能", true, false, nullptr},
    {"beizi-shouhui", "手绘釉下彩", false, false, nullptr},
    {"beizi-xijie", "细节展示", false, false, nullptr},
    {"beizi-jiage", "陶瓷对杯", false, false, nullptr},
    {"fengmi-guojiaji", "國家級", true, true, "国家级"},
    {"fengmi-guojiaji", "全網銷量第1", true, true, "全网销量第一"},
};

// Reads the shipped list afresh on each call and keeps the order of the file. The tests take these
// words as the reference, so an edit of the list can fail them without any change to the shop.
std::vector<std::string> officialWords() {
    std::vector<std::string> words;
    for (const auto& entry : parseJson(sourceFile("data/official-general.json")))
        words.push_back(entry["jixianci"].asString());
    return words;
}

// Checks the table of styled pictures and the texts of products 4 to 11 against the official list,
// with no service or OCR involved. It secures what the OCR test below takes for granted: that the
// texts it looks for are the intended ones.
TEST(DemoShop, StyledPicturesAreTheNewProductsAndPlantOfficialWords) {
    const std::vector<std::string> words = officialWords();
    // With an empty or nearly empty list the checks that a text holds no word would pass without
    // meaning anything.
    ASSERT_GT(words.size(), 100u);
    // Two different questions: isWord asks whether the text is itself an entry of the list,
    // hasWord whether any entry occurs somewhere inside it. Pictures are tested with the first,
    // whole sentences with the second.
    const auto isWord = [&](const std::string& text) {
        return std::find(words.begin(), words.end(), text) != words.end();
    };
    const auto hasWord = [&](const std::string& text) {
        return std::any_of(words.begin(), words.end(),
                           [&](const std::string& w) { return contains(text, w); });
    };
    // Every picture of products 4 and later is in the table, on rows of its
    // own (one a planted word).
    std::set<std::string> onPages;
    // Index 3 is product 4, the first one with styled pictures.
    for (std::size_t i = 3; i < demoPages().size(); ++i) {
        const DemoPage& page = demoPages()[i];
        for (const auto& image : page.mainImages) onPages.insert(image);
        for (const auto& image : page.descriptionImages) onPages.insert(image);
        for (const auto& sku : page.skus) onPages.insert(sku.second);
    }
    std::set<std::string> inTable;
    std::string previous;
    for (const auto& c : kStyledPictures) {
        SCOPED_TRACE(c.image);
        // The insertion fails for a name seen before, which is accepted if the row above has the
        // same name. For the second fengmi-guojiaji row the insertion is refused, previous
        // matches, and the check holds; the same name further apart would fail.
        EXPECT_TRUE(inTable.insert("/demo/img/" + std::string(c.image) + ".png").second ||
                    previous == c.image);
        previous = c.image;
        if (c.word) {
            // In disguise: the list word is not there as written.
            EXPECT_TRUE(c.planted);
            EXPECT_TRUE(isWord(c.word));
            // Stricter than looking for the one word in its plain form: the disguised text may not
            // contain any other entry of the list either, or a plain search would find the picture
            // after all.
            EXPECT_FALSE(hasWord(c.text));
        } else if (c.planted) {
            EXPECT_TRUE(isWord(c.text));
        } else {
            EXPECT_FALSE(hasWord(c.text));
        }
    }
    // Both directions again: a page picture without a row would go untested by the OCR test, and a
    // row without a page picture is a leftover.
    EXPECT_EQ(onPages, inTable);

    // The clean product's copy holds no word at all; product 11 holds its
    // words only in disguise (and 最 only inside the allowed 最近); every
    // other new product has words in its title and its description.
    for (std::size_t i = 3; i < demoPages().size(); ++i) {
        const DemoPage& page = demoPages()[i];
        SCOPED_TRACE(page.path);
        std::string description;
        // The line break keeps the end of one paragraph and the start of the next from forming a
        // word that neither contains.
        for (const auto& paragraph : page.paragraphs) description += paragraph + "\n";
        for (const auto& sku : page.skus) EXPECT_FALSE(hasWord(sku.first)) << sku.first;
        // Left out because its words are disguised, so the rule below does not fit it; the next
        // test takes care of that product.
        if (page.path == "/demo/item/11") continue;
        const bool clean = page.path == "/demo/item/10";
        // For product 10 the title and the description must both be free of words; for products 4
        // to 9 each of the two must hold at least one, so a word in the title does not make up for
        // a description without any.
        EXPECT_EQ(hasWord(page.title), !clean);
        EXPECT_EQ(hasWord(description), !clean);
    }
}

TEST(DemoShop, ProductElevenHoldsItsWordsInDisguiseAndAnAllowedPhrase) {
    // at() throws if the table is too short, and the check of the path after it catches a table
    // whose order has changed.
    const DemoPage& page = demoPages().at(10);
    ASSERT_EQ(page.path, "/demo/item/11");
    std::string description;
    for (const auto& paragraph : page.paragraphs) description += paragraph + "\n";
    const std::vector<std::string> words = officialWords();
    const struct {
        // A reference to page.title or to description above, both of which outlive the table.
        const std::string& text;
        const char* found;
        const char* word;
    } disguised[] = {
        {page.title, "蕞好", "最好"},       // a look-alike character
        {description, "國家級", "国家级"},  // traditional characters
    };
    for (const auto& d : disguised) {
        SCOPED_TRACE(d.found);
        // Three facts are needed together: the disguised form is in the text, the plain form is
        // not, and the plain form is really on the official list. If one is missing, finding the
        // word proves nothing about seeing through the disguise.
        EXPECT_TRUE(contains(d.text, d.found));
        EXPECT_FALSE(contains(d.text, d.word));
        EXPECT_NE(std::find(words.begin(), words.end(), d.word), words.end());
    }
    // 最 stands only in 最近, a shipped allow phrase.
    std::vector<std::string> allowed;
    for (const auto& phrase : parseJson(sourceFile("data/allow-general.json")))
        allowed.push_back(phrase.asString());
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), "最近"), allowed.end());
    std::string rest = page.title + description;
    // The phrase is two characters of three bytes each in UTF-8, hence 6. Each pass removes one
    // occurrence and searches again from the start, so the loop ends when none is left.
    for (std::size_t at; (at = rest.find("最近")) != std::string::npos;) rest.erase(at, 6);
    // What is left after the removal would be a 最 outside the allowed phrase. The look-alike 蕞 in
    // the title is another character and does not count.
    EXPECT_FALSE(contains(rest, "最"));
    // Makes sure the phrase was there to be removed; a text without it would pass the check above
    // and no longer try the allow list.
    EXPECT_TRUE(contains(description, "最近"));
}

// Starts a service of its own for each engine, since the fixture has just one with default
// options. It repeats the steps of DemoOcr: sign in, get the token, fetch the picture from the
// demo pages' address, post it to the OCR endpoint.
TEST(DemoShop, EveryInstalledEngineReadsTheWordOfEachStyledPicture) {
    for (const auto& engine : installedEngines()) {
        SCOPED_TRACE(engine[1]);
        // The engine entry is handed over as the options of the process; its second element is the
        // engine's name, which the trace shows and the skip below compares.
        ServiceProcess service(engine);
        ASSERT_TRUE(service.running());
        httplib::Client client("127.0.0.1", service.port());
        client.set_connection_timeout(10);
        client.set_read_timeout(120);
        const auto [userId, loginKey] = service.signIn();
        auto tokenReply = client.Get("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + loginKey);
        ASSERT_TRUE(tokenReply);
        const std::string token = parseJson(tokenReply->body)["token"].asString();
        ASSERT_FALSE(token.empty());
        for (const auto& c : kStyledPictures) {
            SCOPED_TRACE(c.image);
            // Skips the rows marked for PP-OCR when Tesseract is running; other engines are asked
            // for the whole table.
            if (c.ppocrOnly && engine[1] == "tesseract") continue;
            auto image = client.Get("/demo/img/" + std::string(c.image) + ".png");
            ASSERT_TRUE(image);
            ASSERT_EQ(image->status, 200);
            auto res = client.Post(
                "/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                httplib::Params{{"image", "data:image/png;base64," + base64Encode(image->body)}});
            ASSERT_TRUE(res);
            const Json::Value reply = parseJson(res->body);
            ASSERT_FALSE(reply.isMember("error_code")) << reply.toStyledString();
            std::string words;
            for (const auto& line : reply["words_result"]) words += line["words"].asString();
            // Containment and not equality, unlike the test of the first products: fengmi-guojiaji
            // carries two texts, so its full reading could equal neither row.
            EXPECT_TRUE(contains(words, c.text)) << words;
        }
    }
}

}  // namespace
}  // namespace wg::test
