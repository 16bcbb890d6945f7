// Stream keys: 16 bytes written as 32 hexadecimal digits, typed by the operator
// or derived from a password with Argon2i so every decoder can derive the same.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace StreamKey {

constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kKeyTextChars = 2 * kKeyBytes;
constexpr std::size_t kMaxPasswordChars = 128;

// Fixed, shared with every decoder: changing any of these changes every derived key.
constexpr std::array<std::uint8_t, 16> kPasswordSalt = {0x5c, 0x19, 0xa0, 0x8e, 0x4d, 0x7b, 0x36, 0xf2,
                                                        0xc0, 0xe1, 0x5a, 0x9d, 0x82, 0xb4, 0xf6, 0x73};
constexpr unsigned long long kPasswordOpsLimit = 4;
constexpr std::size_t kPasswordMemLimitBytes = 33'554'432;

using KeyBytes = std::array<std::uint8_t, kKeyBytes>;

// Starts libsodium; call once at start-up, before any thread uses it. False when
// the library cannot start (the caller logs and ends the process).
bool startCryptoLibrary();
constexpr const char* kCryptoStartFailedText = "Failed to initialize sodium - cannot proceed!";

// Exactly 32 hexadecimal digits (either case) decode; anything else does not.
bool decodeKeyText(const std::string& text, KeyBytes& key);

// Argon2i version 1.3 of the password bytes with the fixed salt and limits.
// False when the derivation fails (for example for lack of memory).
bool deriveKeyBytes(const std::string& password, KeyBytes& key);

// 32 lowercase hexadecimal digits.
std::string keyToText(const KeyBytes& key);

}  // namespace StreamKey
