#include "wordlib/library_crypto.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

#include "common/text.h"

namespace wg {

std::string todayText(const std::tm& date) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%u-%u-%u", static_cast<unsigned>(date.tm_year + 1900),
                  static_cast<unsigned>(date.tm_mon + 1), static_cast<unsigned>(date.tm_mday));
    return buf;
}

std::string todayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return todayText(local);
}

std::string md5UpperHex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

LibraryKey deriveLibraryKey(std::string_view userId, std::string_view today) {
    LibraryKey k;
    std::string joined(userId);
    joined += today;
    k.material = std::string(userId) + md5UpperHex(joined);
    auto lower = [](std::string s) {
        for (auto& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return s;
    };
    k.key = lower(k.material.substr(0, 32));
    k.iv = lower(k.material.substr(k.material.size() >= 16 ? k.material.size() - 16 : 0));
    return k;
}

std::string base64DecodeLibrary(std::string_view text) {
    Base64Bytes bytes;
    for (const char c : text) {
        if (c == '\r' || c == '\n') continue;
        const int digit = base64Digit(static_cast<unsigned char>(c));
        if (digit < 0) break;  // "=" or anything that is not Base64
        bytes.push(digit);
    }
    return bytes.finish();
}

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string aesRun(std::string_view input, const LibraryKey& key, bool encrypt) {
    if (key.key.size() != 32 || key.iv.size() != 16) return {};
    const size_t whole = input.size() / 16 * 16;
    if (whole == 0) return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return {};
    const auto* k = reinterpret_cast<const unsigned char*>(key.key.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(key.iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, iv, encrypt ? 1 : 0) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(whole + 16, '\0');
    int len = 0;
    int fin = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(whole)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) !=
            1) {
        return {};
    }
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

}  // namespace

std::string aesDecryptBlocks(std::string_view cipher, const LibraryKey& key) {
    return aesRun(cipher, key, false);
}

std::string aesEncryptZeroPadded(std::string_view plain, const LibraryKey& key) {
    std::string padded(plain);
    padded.resize((padded.size() + 15) / 16 * 16, '\0');
    return aesRun(padded, key, true);
}

std::u16string decryptLibraryText(std::u16string_view cacheText, const LibraryKey& key) {
    std::string ascii;
    ascii.reserve(cacheText.size());
    for (char16_t c : cacheText) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '\x01');
    return decodeUtf8Lenient(aesDecryptBlocks(base64DecodeLibrary(ascii), key));
}

std::string encryptLibraryText(std::string_view utf8Json, const LibraryKey& key) {
    return base64Encode(aesEncryptZeroPadded(utf8Json, key));
}

}  // namespace wg
