// The extraction script that the program runs in product pages, and a few
// demo product pages to run it on: their images hold real text, so a link
// check on them goes through the OCR endpoint as well.

#include <httplib.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <span>

#include "html.h"
#include "http_util.h"
#include "service.h"

namespace wg::service {

namespace {

// The charset is named so that a browser decodes the script as UTF-8 whatever the encoding of the
// page that loads it.
constexpr const char* kScriptType = "application/javascript; charset=utf-8";
constexpr const char* kPngType = "image/png";
// A plain file name, joined to webDir; kScriptPattern repeats it as a regular expression, with the
// dot escaped, so a new name has to be changed in both.
constexpr const char* kScriptFile = "waibu.js";
// Where the program fetches the script from, as a route pattern.
constexpr const char* kScriptPattern = R"(/application/jxc/view/default/cssjs/waibu\.js)";

// One variant of a product, with a picture of its own. Both members point to string literals,
// which lets the tables below be constexpr.
struct Sku {
    const char* name;
    const char* image;  // a name under /demo/img/, without ".png"
};

// The spans own nothing: they refer to the arrays below, which live as long as the program. Any of
// them may be empty; productPage then leaves out the SKU block or the lazy script.
struct DemoProduct {
    const char* title;
    const char* price;
    std::span<const char* const> mainImages;
    std::span<const char* const> description;  // one paragraph each
    std::span<const char* const> descriptionImages;
    std::span<const Sku> skus;
};

// Picture names have to fit the image route's pattern, lower-case letters, digits and hyphens, at
// most 64 characters, and need a PNG of that name in demoImagesDir. A picture may serve several
// products, as plain-blue does here and in kTowelMain.
constexpr const char* kCupMain[] = {"pinzhi-zuihao", "quanwang-diyi", "plain-blue"};
// Plain text, one string to a paragraph: productPage escapes it, so markup written here would show
// up as characters.
constexpr const char* kCupText[] = {
    "采用 304 不锈钢内胆，真空断热，24 小时长效保温保冷，行业第一的真空工艺。",
    "食品级材质，绝对安全无毒，杯盖密封不漏水，是送礼首选。",
};
constexpr const char* kCupDetail[] = {"guojiaji-chanpin", "dingji-pinzhi"};
// The label is shown beside its picture: the first entry puts 曜石黑 500ml next to
// /demo/img/xiaoliang-guanjun.png.
constexpr Sku kCupSkus[] = {{"曜石黑 500ml", "xiaoliang-guanjun"},
                            {"珍珠白 500ml", "zhongshen-zhibao"}};

constexpr const char* kCreamMain[] = {"zhuanjia-tuijian", "chuntianran"};
constexpr const char* kCreamText[] = {
    "精选保加利亚玫瑰精华，深层滋润肌肤，七天美白，效果立竿见影。",
    "纯天然配方，温和不刺激，万人好评。",
};
constexpr const char* kCreamDetail[] = {"yisheng-tuijian", "wu-fuzuoyong"};
constexpr Sku kCreamSkus[] = {{"滋润型 50g", "shuirun-baoshi"}, {"清爽型 50g", "songli-shouxuan"}};

// A page without a single prohibited word, nor description images or SKUs.
constexpr const char* kTowelMain[] = {"rouruan-xishui", "plain-blue"};
// Only measurable facts such as 34×76 厘米 and 110 克 belong here; a superlative would end this
// page's use as the clean case.
constexpr const char* kTowelText[] = {
    "精选新疆长绒棉，柔软亲肤，吸水快干，适合全家日常使用。",
    "尺寸 34×76 厘米，每条约 110 克，可机洗。",
};

// Products 4 and later make a whole shop to check at once. Their pictures are
// styled as shops style them (red banners, type over photos, outlined type,
// price tags) and drawn by tools/demo_images (wordguard-demo-images).
constexpr const char* kMaskMain[] = {"mianmo-qiban", "mianmo-kangshuai"};
constexpr const char* kMaskText[] = {
    "每片含 25ml 精华液，敷一次就能除皱，细纹一扫而光。",
    "独家配方，敏感肌也能放心使用。",
};
constexpr const char* kMaskDetail[] = {"mianmo-yaozhuang"};
constexpr Sku kMaskSkus[] = {{"补水款 10片", "mianmo-jiage"}, {"紧致款 10片", "mianmo-meibai"}};

constexpr const char* kEarbudsMain[] = {"erji-shoufa", "erji-xiaoliang"};
constexpr const char* kEarbudsText[] = {
    "自研降噪芯片，降噪深度 45dB，国际领先水平。",
    "通话清晰，续航持久，通勤和运动都适合。",
};
constexpr const char* kEarbudsDetail[] = {"erji-wudi"};
constexpr Sku kEarbudsSkus[] = {{"曜夜黑", "erji-jiage"}, {"冰川白", "erji-yongjiu"}};

constexpr const char* kMilkMain[] = {"naifen-tuijian", "naifen-zenggao"};
constexpr const char* kMilkText[] = {
    "添加 DHA 和益生菌，宝宝喝得放心，零风险。",
    "荷兰奶源，国家免检产品，宝妈放心选。",
};
constexpr const char* kMilkDetail[] = {"naifen-guoji"};
constexpr Sku kMilkSkus[] = {{"800g 单罐", "naifen-jiage"}, {"800g 两罐", "naifen-tegong"}};

constexpr const char* kShoesMain[] = {"xie-xiaoguan", "xie-lingxian"};
constexpr const char* kShoesText[] = {
    "全掌气垫，每一步都轻盈回弹，鞋底耐磨度提升三倍。",
    "工厂严格质检，每一双都零缺陷，支持七天无理由退换。",
};
constexpr const char* kShoesDetail[] = {"xie-dianfeng"};
constexpr Sku kShoesSkus[] = {{"黑白 42码", "xie-jiage"}, {"灰蓝 42码", "xie-wangzhe"}};

constexpr const char* kNutsMain[] = {"jianguo-guoli", "jianguo-fengqiang"};
constexpr const char* kNutsText[] = {
    "精选巴旦木、碧根果、腰果等八种坚果，每日一袋，营养均衡。",
    "日期新鲜，好评如潮，回购率100%。",
};
constexpr const char* kNutsDetail[] = {"jianguo-jipin"};
constexpr Sku kNutsSkus[] = {{"750g 礼盒装", "jianguo-jiage"}, {"1.5kg 家庭装", "jianguo-guoyan"}};

constexpr const char* kCookerMain[] = {"fanbao-shijieji", "fanbao-jizhi"};
constexpr const char* kCookerText[] = {
    "IH 电磁立体加热，铁釜内胆，米粒受热均匀。",
    "中国名牌，十二年质保，一劳永逸。",
};
constexpr const char* kCookerDetail[] = {"fanbao-shouchuang"};
constexpr Sku kCookerSkus[] = {{"4L 曜石黑", "fanbao-jiage"}, {"4L 珍珠白", "fanbao-quanneng"}};

// Clean again, with styled pictures and a lazily loaded detail picture.
constexpr const char* kMugMain[] = {"beizi-shouhui", "beizi-jiage"};
constexpr const char* kMugText[] = {
    "高温烧制，釉面光滑，可用于微波炉和洗碗机。",
    "每只容量约 350 毫升，适合咖啡、牛奶和茶。",
};
// A single detail picture is enough to bring the lazy script into the page, while the product's
// empty SKU span leaves out the 规格 block.
constexpr const char* kMugDetail[] = {"beizi-xijie"};

// Words in disguise, as sellers write them to slip past a plain search: a
// look-alike character in the title, traditional characters in the details
// and in the picture, a digit for 一; and 最近, which is no claim at all.
constexpr const char* kHoneyMain[] = {"fengmi-guojiaji"};
// 國家級 has to stay in traditional characters: written as 国家级 it would match a plain search, and the
// disguise this page is for would be gone.
constexpr const char* kHoneyText[] = {
    "國家級蜂场直供，最近新采的春蜜，口感醇厚。",
    "每天早晚各一勺，温水冲服，不宜用开水。",
};

// /demo/item/1 is the first entry.
constexpr DemoProduct kProducts[] = {
    {"304不锈钢真空保温杯 500ml 全网最低价 品质最好", "59.00", kCupMain, kCupText, kCupDetail,
     kCupSkus},
    {"玫瑰精华修护面霜 50g 最好用的国货面霜", "128.00", kCreamMain, kCreamText, kCreamDetail,
     kCreamSkus},
    {"新疆长绒棉毛巾 两条装", "35.00", kTowelMain, kTowelText, {}, {}},
    {"玻尿酸补水面膜 10片装 医用级修护 立即见效", "89.00", kMaskMain, kMaskText, kMaskDetail,
     kMaskSkus},
    {"真无线蓝牙耳机 主动降噪 音质吊打大牌", "199.00", kEarbudsMain, kEarbudsText, kEarbudsDetail,
     kEarbudsSkus},
    {"儿童成长配方奶粉 800g 3-7岁 增强免疫力", "268.00", kMilkMain, kMilkText, kMilkDetail,
     kMilkSkus},
    {"气垫缓震跑步鞋 男女同款 永不变形", "399.00", kShoesMain, kShoesText, kShoesDetail,
     kShoesSkus},
    {"每日坚果礼盒 750g 30袋 宫廷秘方烘焙", "129.00", kNutsMain, kNutsText, kNutsDetail, kNutsSkus},
    {"IH电磁加热电饭煲 4L 米饭口感完胜柴火灶", "499.00", kCookerMain, kCookerText, kCookerDetail,
     kCookerSkus},
    {"手绘陶瓷马克杯 350ml 两只装", "49.00", kMugMain, kMugText, kMugDetail, {}},
    {"农家土蜂蜜 500g 蕞好的百花蜜", "68.00", kHoneyMain, kHoneyText, {}, {}},
};

// Builds the path that the image route below matches, such as /demo/img/plain-blue.png. The name
// is not escaped, so it may hold only what that route accepts.
std::string imagePath(const char* name) {
    return "/demo/img/" + std::string(name) + ".png";
}

// The aspect ratio gives a picture 480 pixels wide its height of 240 before the file has arrived.
// The lazy script goes by positions on the page, which would shift if the pictures had no height
// until they loaded.
constexpr const char* kShopStyle = R"(
  html, body { margin: 0; font-family: "Noto Sans CJK SC", "Noto Sans SC", "Microsoft YaHei", sans-serif; }
  body { background: #f5f5f5; color: #333; }
  header { background: #ff5000; color: #fff; padding: 12px 24px; font-size: 18px; }
  header a { color: #fff; text-decoration: none; }
  main { max-width: 1000px; margin: 20px auto; padding: 0 16px; }
  .panel { background: #fff; border-radius: 8px; padding: 20px 24px; margin-bottom: 16px; }
  .item { display: flex; gap: 24px; flex-wrap: wrap; }
  #main-images { display: flex; flex-direction: column; gap: 8px; width: 480px; max-width: 100%; }
  #main-images img, #description img { display: block; width: 480px; max-width: 100%; height: auto; aspect-ratio: 2 / 1; border: 1px solid #eee; }
  .info { flex: 1; min-width: 260px; }
  #title { font-size: 20px; line-height: 1.5; margin: 0 0 12px; }
  .price { color: #ff5000; font-size: 26px; margin: 0 0 16px; }
  .skus { display: flex; gap: 10px; flex-wrap: wrap; }
  .sku { display: flex; align-items: center; gap: 8px; border: 1px solid #ddd; border-radius: 6px; padding: 6px 10px 6px 6px; background: #fff; }
  .sku img { width: 96px; height: 48px; border: 1px solid #eee; }
  h2 { font-size: 16px; margin: 0 0 12px; }
  #description p { line-height: 1.8; margin: 0 0 8px; }
  #description img { margin: 12px auto; background: #eee; }
  ul.products { list-style: none; padding: 0; margin: 0; }
  ul.products li { margin: 10px 0; }
)";

// Description images arrive late and only near the screen, as on real shop
// pages; the extraction script has to cope with that.
constexpr const char* kLazyScript = R"(
(function () {
  function load(all) {
    var imgs = document.querySelectorAll('img[data-src]');
    for (var i = 0; i < imgs.length; i++) {
      var img = imgs[i];
      if (img.getAttribute('src')) continue;
      if (all || img.getBoundingClientRect().top < window.innerHeight + 200)
        img.setAttribute('src', img.getAttribute('data-src'));
    }
  }
  window.addEventListener('scroll', function () { load(false); });
  setTimeout(function () { load(true); }, 1500);
})();
)";

// The frame around the index and the product pages. The title is escaped here and must be passed
// raw; body and script are inserted as they are, so the caller escapes whatever text it puts into
// the body.
std::string shopPage(std::string_view title, const std::string& body, bool demoProduct,
                     std::string_view script = {}) {
    // The charset line stands before the Chinese title and has to stay within the first 1024
    // bytes, where browsers look for it.
    std::string page = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";
    // The index passes false, so this marker tells a product page from the list of products.
    if (demoProduct) page += "<meta name=\"wordguard-demo\" content=\"product\">\n";
    page += "<title>" + escapeHtml(title) + "</title>\n<style>" + kShopStyle +
            "</style>\n</head>\n<body>\n<header><a href=\"/demo/\">演示商城</a></header>\n" + body;
    // Placed after the body, so that the elements are already parsed when the script runs.
    if (!script.empty()) page += "<script>" + std::string(script) + "</script>\n";
    page += "</body>\n</html>\n";
    return page;
}

// Builds the body from top to bottom and hands it to shopPage. The ids and classes are those
// kShopStyle selects by, so renaming one here alone loses its layout.
std::string productPage(const DemoProduct& p) {
    std::string body = "<main>\n<div class=\"panel item\">\n<div id=\"main-images\">\n";
    int n = 0;
    for (const char* image : p.mainImages) {
        // Main pictures carry src and load at once, unlike the detail pictures. Counting before
        // use makes the cup's three alt texts 主图1 to 主图3.
        body += "<img src=\"" + imagePath(image) + "\" width=\"480\" height=\"240\" alt=\"主图" +
                std::to_string(++n) + "\">\n";
    }
    // The currency sign is added here, so the table holds bare numbers: "59.00" is shown as
    // ¥59.00.
    body += "</div>\n<div class=\"info\">\n<h1 id=\"title\">" + escapeHtml(p.title) +
            "</h1>\n<p class=\"price\">¥" + escapeHtml(p.price) + "</p>\n";
    // Without this test the towel page would show the heading 规格 above an empty box.
    if (!p.skus.empty()) {
        body += "<h2>规格</h2>\n<div class=\"skus\">\n";
        for (const Sku& sku : p.skus) {
            body += "<label class=\"sku\"><img src=\"" + imagePath(sku.image) +
                    "\" width=\"96\" height=\"48\" alt=\"\"><span class=\"sku-name\">" +
                    escapeHtml(sku.name) + "</span></label>\n";
        }
        body += "</div>\n";
    }
    body += "</div>\n</div>\n<div class=\"panel\">\n<h2>商品详情</h2>\n<div id=\"description\">\n";
    for (const char* paragraph : p.description) body += "<p>" + escapeHtml(paragraph) + "</p>\n";
    for (const char* image : p.descriptionImages) {
        body += "<img data-src=\"" + imagePath(image) +
                "\" width=\"480\" height=\"240\" alt=\"详情图\">\n";
    }
    body += "</div>\n</div>\n</main>\n";
    // Products 3 and 11 have no detail pictures: they pass an empty script, and shopPage then
    // writes no script element.
    return shopPage(p.title, body, true, p.descriptionImages.empty() ? "" : kLazyScript);
}

std::string indexPage() {
    std::string body =
        "<main>\n<div class=\"panel\">\n<h2>演示商品</h2>\n<ul class=\"products\">\n";
    // Links count from 1 and the array from 0; the item route takes the 1 off again. Since the
    // position is the address, a product inserted in the middle would renumber those after it, so
    // new ones go at the end.
    for (std::size_t i = 0; i < std::size(kProducts); ++i) {
        body += "<li><a href=\"/demo/item/" + std::to_string(i + 1) + "\">" +
                escapeHtml(kProducts[i].title) + "</a></li>\n";
    }
    body += "</ul>\n</div>\n</main>\n";
    return shopPage("演示商城", body, false);
}

}  // namespace

// The script and image handlers keep a reference to the context and run long after this function
// has returned, so the context must live as long as the server answers requests.
void registerDemoRoutes(HttpServer& server, ServiceContext& context) {
    std::error_code ec;
    // The overload with an error code returns false instead of throwing when the path cannot be
    // examined, so ec needs no look of its own. This is only a warning: the handler reads the file
    // at each request, and one put in place later is served without a restart.
    if (!std::filesystem::is_regular_file(context.webDir / kScriptFile, ec)) {
        std::cerr << "wordguard-service: no " << (context.webDir / kScriptFile).string()
                  << "; the extraction script will not be served" << std::endl;
    }

    server.Get(kScriptPattern, [&context](const httplib::Request&, httplib::Response& res) {
        auto script = readWholeFile(context.webDir / kScriptFile);
        if (!script) {
            res.status = 404;
            return;
        }
        sendFile(res, std::move(*script), kScriptType);
    });

    // The pattern makes the last slash optional, so /demo answers as well; the links on the page
    // are absolute and work from both.
    server.Get("/demo/?",
               [](const httplib::Request&, httplib::Response& res) { sendHtml(res, indexPage()); });

    // Three digits at most keep std::stoi from overflowing, and leading zeros do no harm:
    // /demo/item/007 is product 7.
    server.Get(R"(/demo/item/(\d{1,3}))", [](const httplib::Request& req, httplib::Response& res) {
        const int number = std::stoi(req.matches[1].str());
        // The pattern lets through 0 and numbers past the table. With eleven products, 0 and 12
        // both end here; without the first test, 0 would index the array at -1.
        if (number < 1 || static_cast<std::size_t>(number) > std::size(kProducts)) {
            res.status = 404;
            return;
        }
        sendHtml(res, productPage(kProducts[number - 1]));
    });

    // The name cannot hold a "/" or "..", so it never leaves the directory.
    server.Get(R"(/demo/img/([a-z0-9-]{1,64})\.png)", [&context](const httplib::Request& req,
                                                                 httplib::Response& res) {
        // Read anew at each request, so a replaced picture shows at once; a name that fits the
        // pattern but has no file gets the 404.
        auto bytes = readWholeFile(context.demoImagesDir / (req.matches[1].str() + ".png"));
        if (!bytes) {
            res.status = 404;
            return;
        }
        sendFile(res, std::move(*bytes), kPngType);
    });
}

}  // namespace wg::service
