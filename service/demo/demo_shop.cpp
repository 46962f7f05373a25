/*
 * Turns JSON text or a file into a demo shop and writes the shop's HTML pages. Pictures are parsed
 * before products, because an image named by a product must be among the pictures already read.
 * One reader object holds the first fault, which ends the parsing loops and is returned in place
 * of a shop. The page functions escape titles, prices and other text but put picture names into
 * addresses as they are, which rests on the name check made while parsing. Both kinds of page go
 * through one common frame.
 */
#include "service/demo/demo_shop.h"

#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/settings.h"
#include "service/http/html.h"

namespace wg::service {

namespace {

// The picture route takes these names only, so any other could not be served.
bool servablePictureName(std::string_view name) {
    // From 1 to 64 characters: "mug-1" passes, "Mug" and "a.b" do not. A name that passes holds no
    // slash, dot, quote or angle bracket, so it can go into a path or an attribute unchanged.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Reads the parts of the file; the first fault stops it and says where.
class ShopReader {
  public:
    // Empty as long as nothing has failed. parseDemoShop tests it in its loop conditions and
    // decides by it at the end.
    std::string fault;

    // `object` must be a JSON object, as JsonCpp's operator[] with a name does not accept arrays,
    // strings or numbers. A missing member reads as null and so gives the same fault as one of the
    // wrong type; on a fault `out` stays as it was.
    bool text(const Json::Value& object, const char* member, const std::string& where,
              std::string& out, bool mayBeEmpty = false) {
        const Json::Value& value = object[member];
        if (!value.isString() || (!mayBeEmpty && value.asString().empty()))
            return fail(where + ": no " + member);
        out = value.asString();
        return true;
    }

    // An empty list is accepted, a missing one is not. Entries are appended one by one, so after a
    // fault `out` holds those before the bad one. A number in third place gives
    // "products[0].mainImages[2]: not a text".
    bool texts(const Json::Value& object, const char* member, const std::string& where,
               std::vector<std::string>& out) {
        const Json::Value& value = object[member];
        if (!value.isArray()) return fail(where + ": no " + member + " list");
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (!value[i].isString() || value[i].asString().empty())
                return fail(where + "." + member + "[" + std::to_string(i) + "]: not a text");
            out.push_back(value[i].asString());
        }
        return true;
    }

    // The result is always false, so a check can record its fault and leave in one statement. A
    // later message never replaces the first.
    bool fail(std::string message) {
        if (fault.empty()) fault = std::move(message);
        return false;
    }
};

// The name goes in unescaped. That holds because parseDemoShop accepts an image name in a product
// only if it is in `described`, and only servable names get in there.
std::string imagePath(const std::string& name) {
    return "/demo/img/" + name + ".png";
}

// The 2 / 1 ratio matches the 480 by 240 of the large img tags, and 96 by 48 that of the SKU
// pictures; change them together.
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

// Only the title is escaped here; `body` and `script` go in as they stand, so the callers escape
// what they put into them.
std::string shopPage(std::string_view title, const std::string& body, bool demoProduct,
                     std::string_view script = {}) {
    std::string page = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";
    if (demoProduct) page += "<meta name=\"wordguard-demo\" content=\"product\">\n";
    page += "<title>" + escapeHtml(title) + "</title>\n<style>" + kShopStyle +
            "</style>\n</head>\n<body>\n<header><a href=\"/demo/\">演示商城</a></header>\n" + body;
    // Placed after the body, so the elements the script looks for are already parsed. An empty
    // script leaves no script element at all.
    if (!script.empty()) page += "<script>" + std::string(script) + "</script>\n";
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace

Expected<DemoShop, std::string> parseDemoShop(std::string_view json) {
    Json::CharReaderBuilder builder;
    // Strict mode turns away comments, duplicate keys and anything after the root value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors))
        return Unexpected("not valid JSON: " + errors);
    // isObject has to come first: looking up a member by name in a root that is an array or a
    // number is an error in JsonCpp.
    if (!root.isObject() || !root["products"].isArray() || !root["pictures"].isArray())
        return Unexpected(std::string("not an object with \"products\" and \"pictures\" lists"));

    DemoShop shop;
    ShopReader read;
    // Names of the pictures read so far, for finding duplicates here and for checking the
    // products' references below.
    std::set<std::string> described;
    const Json::Value& pictures = root["pictures"];
    for (Json::ArrayIndex i = 0; i < pictures.size() && read.fault.empty(); ++i) {
        const std::string where = "pictures[" + std::to_string(i) + "]";
        DemoPicture picture;
        if (!pictures[i].isObject()) {
            read.fail(where + ": not an object");
        } else if (read.text(pictures[i], "name", where, picture.name) &&
                   read.text(pictures[i], "shows", where, picture.shows) &&
                   read.texts(pictures[i], "text", where, picture.text)) {
            // Only a servable name reaches the insert, whose `second` is false when the name is
            // already in the set.
            if (!servablePictureName(picture.name))
                read.fail(where + ": name \"" + picture.name + "\" is not of a-z, 0-9 and -");
            else if (!described.insert(picture.name).second)
                read.fail(where + ": \"" + picture.name + "\" is described twice");
            // The move must come after the insert, which still needs the name. A picture with a
            // fault is added too, but the shop is then dropped at the end.
            shop.pictures.push_back(std::move(picture));
        }
    }

    // The product route takes numbers of up to three digits.
    const Json::Value& products = root["products"];
    // Skipped after a picture fault, which is the one to report. An empty list and one of 1000
    // both fail, and the loop below then does not run.
    if (read.fault.empty() && (products.empty() || products.size() > 999))
        read.fail("products: from 1 to 999 of them");
    // True for an empty list; otherwise the first name without a picture becomes the fault.
    auto knownPictures = [&](const std::vector<std::string>& names, const std::string& where) {
        for (const auto& name : names) {
            if (!described.count(name))
                return read.fail(where + ": picture \"" + name + "\" is not described");
        }
        return true;
    };
    for (Json::ArrayIndex i = 0; i < products.size() && read.fault.empty(); ++i) {
        const std::string where = "products[" + std::to_string(i) + "]";
        const Json::Value& item = products[i];
        DemoProduct product;
        if (!item.isObject()) {
            read.fail(where + ": not an object");
            break;
        }
        // The chain stops at the first failure, so its order decides which fault is reported. The
        // picture checks come last because they need the lists filled by the reads before them.
        if (!read.text(item, "title", where, product.title) ||
            !read.text(item, "price", where, product.price) ||
            !read.texts(item, "mainImages", where, product.mainImages) ||
            !read.texts(item, "description", where, product.description) ||
            !read.texts(item, "descriptionImages", where, product.descriptionImages) ||
            !knownPictures(product.mainImages, where + ".mainImages") ||
            !knownPictures(product.descriptionImages, where + ".descriptionImages")) {
            break;
        }
        // The list must be there but may be empty; demoProductPage then leaves out the whole
        // section.
        const Json::Value& skus = item["skus"];
        if (!skus.isArray()) {
            read.fail(where + ": no skus list");
            break;
        }
        for (Json::ArrayIndex s = 0; s < skus.size() && read.fault.empty(); ++s) {
            const std::string skuWhere = where + ".skus[" + std::to_string(s) + "]";
            DemoSku sku;
            if (!skus[s].isObject()) {
                read.fail(skuWhere + ": not an object");
            } else if (read.text(skus[s], "name", skuWhere, sku.name) &&
                       read.text(skus[s], "image", skuWhere, sku.image) &&
                       knownPictures({sku.image}, skuWhere)) {
                // Reached only when name, image and picture reference all hold; any failure above
                // has set the fault, which ends this loop and the outer one.
                product.skus.push_back(std::move(sku));
            }
        }
        shop.products.push_back(std::move(product));
    }
    // The one exit for faults found in pictures and products; whatever was gathered in `shop`
    // until then is discarded.
    if (!read.fault.empty()) return Unexpected(std::move(read.fault));
    return shop;
}

// A parse fault gets the file's path in front, as in "demo/products.json: products[0]: no title".
Expected<DemoShop, std::string> loadDemoShop(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file);
    if (!bytes) return Unexpected("cannot read the demo shop " + file.string());
    auto shop = parseDemoShop(*bytes);
    if (!shop) return Unexpected(file.string() + ": " + shop.error());
    return shop;
}

// Main and SKU images get a `src` and load with the page, while description images get only
// `data-src` and wait for the script.
std::string demoProductPage(const DemoProduct& p) {
    std::string body = "<main>\n<div class=\"panel item\">\n<div id=\"main-images\">\n";
    int n = 0;
    for (const auto& image : p.mainImages) {
        // The count goes up before it is used, so the alt texts are numbered from 1.
        body += "<img src=\"" + imagePath(image) + "\" width=\"480\" height=\"240\" alt=\"主图" +
                std::to_string(++n) + "\">\n";
    }
    body += "</div>\n<div class=\"info\">\n<h1 id=\"title\">" + escapeHtml(p.title) +
            "</h1>\n<p class=\"price\">¥" + escapeHtml(p.price) + "</p>\n";
    if (!p.skus.empty()) {
        body += "<h2>规格</h2>\n<div class=\"skus\">\n";
        for (const DemoSku& sku : p.skus) {
            body += "<label class=\"sku\"><img src=\"" + imagePath(sku.image) +
                    "\" width=\"96\" height=\"48\" alt=\"\"><span class=\"sku-name\">" +
                    escapeHtml(sku.name) + "</span></label>\n";
        }
        body += "</div>\n";
    }
    body += "</div>\n</div>\n<div class=\"panel\">\n<h2>商品详情</h2>\n<div id=\"description\">\n";
    for (const auto& paragraph : p.description) body += "<p>" + escapeHtml(paragraph) + "</p>\n";
    for (const auto& image : p.descriptionImages) {
        body += "<img data-src=\"" + imagePath(image) +
                "\" width=\"480\" height=\"240\" alt=\"详情图\">\n";
    }
    body += "</div>\n</div>\n</main>\n";
    // Without description images there is nothing to load late, and the empty string makes
    // shopPage leave the script out.
    return shopPage(p.title, body, true, p.descriptionImages.empty() ? "" : kLazyScript);
}

std::string demoIndexPage(const DemoShop& shop) {
    std::string body =
        "<main>\n<div class=\"panel\">\n<h2>演示商品</h2>\n<ul class=\"products\">\n";
    for (std::size_t i = 0; i < shop.products.size(); ++i) {
        // Link numbers start at 1 while the vector starts at 0, so products[0] is /demo/item/1 and
        // the last of 999 is /demo/item/999, still three digits.
        body += "<li><a href=\"/demo/item/" + std::to_string(i + 1) + "\">" +
                escapeHtml(shop.products[i].title) + "</a></li>\n";
    }
    body += "</ul>\n</div>\n</main>\n";
    // Passing false keeps the product meta tag off this page.
    return shopPage("演示商城", body, false);
}

}  // namespace wg::service
