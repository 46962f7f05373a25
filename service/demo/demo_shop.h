#pragma once
// The demo shop: products whose pages and pictures hold prohibited words (and
// a few that hold none), read from demo/products.json, and the pages the
// service shows for them. Every picture a product names is described in the
// same file: what it shows and the text planted in it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace wg::service {

struct DemoSku {
    std::string name;
    std::string image;  // a picture's name: served as /demo/img/<name>.png
};

struct DemoProduct {
    std::string title;
    std::string price;
    std::vector<std::string> mainImages;
    std::vector<std::string> description;  // one paragraph each
    std::vector<std::string> descriptionImages;
    std::vector<DemoSku> skus;
};

struct DemoPicture {
    std::string name;
    std::string shows;              // what it looks like
    std::vector<std::string> text;  // the lines drawn in it; none for a plain picture
};

struct DemoShop {
    std::vector<DemoProduct> products;  // /demo/item/1 is the first
    std::vector<DemoPicture> pictures;
};

// The shop in `json`, or what is wrong with it (the first fault, with where
// it is: "products[2].skus[0]: no image").
Expected<DemoShop, std::string> parseDemoShop(std::string_view json);
// The shop in `file`; the error names the file.
Expected<DemoShop, std::string> loadDemoShop(const std::filesystem::path& file);

// The shop's front page: every product's title with its link.
std::string demoIndexPage(const DemoShop& shop);
// One product's page.
std::string demoProductPage(const DemoProduct& product);

}  // namespace wg::service
