/*
 * Wraps OpenSSL for random values, password hashes and digests, and turns each failing OpenSSL
 * call into an exception. Results are raw bytes until toHex makes them printable; salts and
 * password hashes stay raw. A password is checked by running PBKDF2 again with the stored salt and
 * iteration count and comparing the two results in constant time.
 */
#include "service/store/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace wg::service {

namespace {

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
    std::string out(32, '\0');
    // The count is tested first, so a count of zero or less throws without reaching OpenSSL.
    if (iterations <= 0 || PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                             reinterpret_cast<const unsigned char*>(salt.data()),
                                             static_cast<int>(salt.size()), iterations,
                                             EVP_sha256(), static_cast<int>(out.size()),
                                             reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return out;
}

}  // namespace

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string randomHex(std::size_t byteCount) {
    return toHex(randomBytes(byteCount));
}

std::string randomPassword(std::size_t length) {
    static constexpr std::string_view alphabet =
        "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Bytes at or above the largest multiple of the alphabet size are
    // dropped, so every symbol is equally likely.
    constexpr unsigned limit = 256 / alphabet.size() * alphabet.size();
    std::string out;
    out.reserve(length);
    // The alphabet has 55 symbols, so limit is 4 * 55 = 220. Byte 57 gives 57 % 55 = 2, the letter
    // c; byte 230 is dropped. Dropped bytes leave the password short, so further rounds are drawn
    // until it is full.
    while (out.size() < length) {
        for (const char b : randomBytes(length)) {
            const auto v = static_cast<unsigned char>(b);
            if (v < limit && out.size() < length) out += alphabet[v % alphabet.size()];
        }
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be signed, and a negative value would index outside digits. The byte
        // 0xAF gives 10 and 15, so "af".
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
             &len) == nullptr) {
        throw std::runtime_error("hmac failed");
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(mac), len));
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both
    // sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordHash hashPassword(std::string_view password, int iterations) {
    PasswordHash h;
    h.salt = randomBytes(16);
    h.iterations = iterations;
    h.hash = pbkdf2(password, h.salt, iterations);
    return h;
}

bool verifyPassword(std::string_view password, const PasswordHash& stored) {
    // An unset record is a plain mismatch; without this test pbkdf2 would throw on its count of 0.
    if (stored.iterations <= 0 || stored.hash.empty()) return false;
    // The stored count is used and not the current default, so hashes made with another count
    // still verify.
    return constantTimeEquals(pbkdf2(password, stored.salt, stored.iterations), stored.hash);
}

}  // namespace wg::service
