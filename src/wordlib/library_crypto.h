#pragma once
// The word-library cipher, shared by the program and the reference service:
// the key and IV derived from the user id and the date, AES-256-CBC without
// padding, Base64 on the wire.

#include <ctime>
#include <string>
#include <string_view>

#include "common/text.h"  // base64Encode, which the list cipher uses too

namespace wg {

// The local calendar date as "%u-%u-%u" (no zero padding).
std::string todayText(const std::tm& date);
std::string todayText();  // now, local time

struct LibraryKey {
    std::string material;  // user id + MD5 hex digits (upper case)
    std::string key;       // 32 bytes
    std::string iv;        // 16 bytes
};

std::string md5UpperHex(std::string_view bytes);
LibraryKey deriveLibraryKey(std::string_view userId, std::string_view today);

// Base64 as the lists arrive: skips CR and LF and ends at the first "=" or
// at any other character outside the alphabet.
std::string base64DecodeLibrary(std::string_view text);

// AES-256-CBC with padding off: every whole block is decrypted and kept, a
// trailing partial block is dropped. Empty on any failure.
std::string aesDecryptBlocks(std::string_view cipher, const LibraryKey& key);
// Zero-pads the plain text to whole blocks and encrypts it.
std::string aesEncryptZeroPadded(std::string_view plain, const LibraryKey& key);

// Cache-file text (Base64) → list text, decoded up to the first zero byte.
std::u16string decryptLibraryText(std::u16string_view cacheText, const LibraryKey& key);
// List text → the Base64 member text the service sends.
std::string encryptLibraryText(std::string_view utf8Json, const LibraryKey& key);

}  // namespace wg
