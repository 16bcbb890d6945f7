#include "net/stream_key.h"

#include <sodium.h>

namespace StreamKey {

bool startCryptoLibrary() { return sodium_init() >= 0; }

bool decodeKeyText(const std::string& text, KeyBytes& key) {
  KeyBytes decoded{};
  std::size_t decodedLength = 0;
  int result =
      sodium_hex2bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &decodedLength, nullptr);
  bool ok = result == 0 && decodedLength == kKeyBytes;
  if (ok) key = decoded;
  sodium_memzero(decoded.data(), decoded.size());
  return ok;
}

bool deriveKeyBytes(const std::string& password, KeyBytes& key) {
  static_assert(kPasswordSalt.size() == crypto_pwhash_SALTBYTES);
  return crypto_pwhash(key.data(), key.size(), password.data(), password.size(), kPasswordSalt.data(),
                       kPasswordOpsLimit, kPasswordMemLimitBytes, crypto_pwhash_ALG_ARGON2I13) == 0;
}

std::string keyToText(const KeyBytes& key) {
  char text[kKeyTextChars + 1];
  sodium_bin2hex(text, sizeof(text), key.data(), key.size());
  std::string result(text, kKeyTextChars);
  sodium_memzero(text, sizeof(text));
  return result;
}

}  // namespace StreamKey
