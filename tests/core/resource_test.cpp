// The injected jQuery, as the build takes it from npm, must be the exact
// minified 2.1.4 bytes without banner and source-map comment.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <iomanip>
#include <sstream>

#include "support/tmp_dir.h"

namespace {

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::ostringstream out;
    for (unsigned i = 0; i < len; ++i)
        out << std::hex << std::setw(2) << std::setfill('0') << int(digest[i]);
    return out.str();
}

TEST(Resources, JqueryIsExact) {
    const std::string js = wg::test::readFile(WORDGUARD_JQUERY_FILE);
    EXPECT_EQ(js.size(), 84261u);
    EXPECT_EQ(sha256Hex(js), "3eeeb135a5d976929543e9b31efabbf5ca037c5e0b6e869f85c87865f9b8138e");
    EXPECT_EQ(js.rfind("/*!", 0), std::string::npos);
    EXPECT_EQ(js.find("sourceMappingURL"), std::string::npos);
}

}  // namespace
