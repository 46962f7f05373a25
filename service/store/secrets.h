#pragma once
// Random tokens, password hashing and digests for the service. Every random
// value comes from OpenSSL's CSPRNG; a failing generator ends the request
// with an exception rather than handing out a weak token.

#include <cstddef>
#include <string>
#include <string_view>

namespace wg::service {

std::string randomBytes(std::size_t count);
// Lower-case hex of `byteCount` random bytes.
std::string randomHex(std::size_t byteCount);
// A password of `length` characters from an alphabet without look-alikes
// (no 0/O, 1/l/I).
std::string randomPassword(std::size_t length);

std::string toHex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// Comparison whose time depends only on the lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

struct PasswordHash {
    std::string salt;  // raw bytes
    std::string hash;  // raw bytes
    int iterations = 0;
};

// PBKDF2-HMAC-SHA256 with a fresh 16-byte salt.
inline constexpr int kPasswordIterations = 600000;
PasswordHash hashPassword(std::string_view password, int iterations = kPasswordIterations);
bool verifyPassword(std::string_view password, const PasswordHash& stored);

}  // namespace wg::service
