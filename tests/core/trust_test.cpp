#include "page/trust.h"

#include <gtest/gtest.h>

#include "support/tmp_dir.h"

namespace wg {
namespace {

TEST(BridgeTrust, ServiceOriginOnly) {
    const Endpoints https = resolveEndpoints(nullptr, nullptr);
    const Endpoints local = resolveEndpoints("http://127.0.0.1:8765", nullptr);
    struct Case {
        const Endpoints* e;
        PageLocation page;
        bool want;
    };
    const std::string host = https.serviceHost;
    const Case cases[] = {
        {&https, {"https", host, -1, {}}, true},
        {&https, {"https", host, 443, {}}, true},
        {&https, {"http", host, -1, {}}, false},
        {&https, {"https", host, 8443, {}}, false},
        {&https, {"https", "evil." + host, -1, {}}, false},
        {&https, {"https", host + ".evil.com", -1, {}}, false},
        {&local, {"http", "127.0.0.1", 8765, {}}, true},
        {&local, {"http", "127.0.0.1", 8766, {}}, false},
        {&local, {"http", "localhost", 8765, {}}, false},
        {&local, {"http", "127.0.0.1", -1, {}}, false},
        {&local, {"data", "", -1, {}}, false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(isTrustedPage(c.page, *c.e, dir.path()), c.want)
            << c.page.scheme << "://" << c.page.host << ":" << c.page.port;
    }
}

TEST(BridgeTrust, LocalPageDirectoryOnly) {
    test::TempDir prog;
    const auto weblod = prog / "Usdata/weblod";
    test::writeFile(weblod / "index.html", "x");
    test::writeFile(prog / "Usdata/other.html", "x");
    std::filesystem::create_symlink(prog / "Usdata/other.html", weblod / "link.html");
    const Endpoints e = resolveEndpoints(nullptr, nullptr);
    auto file = [](std::filesystem::path p) { return PageLocation{"file", "", -1, std::move(p)}; };
    EXPECT_TRUE(isTrustedPage(file(weblod / "index.html"), e, weblod));
    EXPECT_TRUE(isTrustedPage(file(weblod / "sub/page.html"), e, weblod));
    EXPECT_FALSE(isTrustedPage(file(prog / "Usdata/other.html"), e, weblod));
    EXPECT_FALSE(isTrustedPage(file(weblod / "../other.html"), e, weblod));
    EXPECT_FALSE(isTrustedPage(file(weblod / "link.html"), e, weblod));  // leads outside
    EXPECT_FALSE(isTrustedPage(file(prog / "Usdata/weblod2/index.html"), e, weblod));
    EXPECT_FALSE(isTrustedPage(file(weblod), e, weblod));
    EXPECT_FALSE(isTrustedPage(file(""), e, weblod));
}

TEST(Endpoints, OverridesApplyOnlyWhenValid) {
    const Endpoints o =
        resolveEndpoints("http://127.0.0.1:8765/ignored/path", "http://127.0.0.1:9/ocr");
    EXPECT_EQ(o.serviceBaseUrl, "http://127.0.0.1:8765/jxc/app/");
    EXPECT_EQ(o.interfacePageUrl, "http://127.0.0.1:8765/jxc/app/init?app=lychaciapp&bb=v1.2");
    EXPECT_EQ(o.extractionScriptUrl,
              "http://127.0.0.1:8765/application/jxc/view/default/cssjs/waibu.js");
    EXPECT_EQ(o.ocrEndpointUrl, "http://127.0.0.1:9/ocr");
    EXPECT_EQ(o.serviceOrigin(), "http://127.0.0.1:8765");

    const Endpoints d = resolveEndpoints(nullptr, nullptr);
    for (const char* bad : {"ftp://x", "127.0.0.1:8765", "http://", "http://user@evil.com", ""}) {
        const Endpoints b = resolveEndpoints(bad, bad);
        EXPECT_EQ(b.serviceBaseUrl, d.serviceBaseUrl) << bad;
        EXPECT_EQ(b.ocrEndpointUrl, d.ocrEndpointUrl) << bad;
    }
    EXPECT_EQ(d.serviceBaseUrl.rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace wg
