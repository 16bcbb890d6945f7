#include "web/server/websocket.h"

#include <cryptopp/base64.h>
#include <cryptopp/sha.h>

#include <cstring>

namespace web {

void webSocketAccept(const char* key, std::size_t keyLength, char accept[kAcceptChars + 1]) {
  char joined[kHashTextChars + 1];
  std::size_t n = keyLength < kHashTextChars ? keyLength : kHashTextChars;
  std::memcpy(joined, key, n);
  std::size_t guid = std::strlen(kWebSocketGuid);
  std::size_t more = kHashTextChars - n < guid ? kHashTextChars - n : guid;
  std::memcpy(joined + n, kWebSocketGuid, more);
  n += more;

  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1 sha;
  sha.Update(reinterpret_cast<const CryptoPP::byte*>(joined), n);
  sha.Final(digest);

  // Line breaks on, 72 characters a line: 28 characters and one line break.
  CryptoPP::Base64Encoder encoder(nullptr, true, 72);
  encoder.Put(digest, sizeof digest);
  encoder.MessageEnd();
  char encoded[64] = {};
  std::size_t got = encoder.Get(reinterpret_cast<CryptoPP::byte*>(encoded), sizeof encoded - 1);
  if (got > 0 && encoded[got - 1] == '\n') --got;
  if (got > kAcceptChars) got = kAcceptChars;
  std::memcpy(accept, encoded, got);
  accept[got] = '\0';
}

std::string webSocketAccept(const std::string& key) {
  char accept[kAcceptChars + 1];
  webSocketAccept(key.data(), key.size(), accept);
  return accept;
}

std::uint8_t* writeFrameHeaderBefore(std::uint8_t* end, std::uint8_t firstByte, std::uint64_t payload) {
  std::uint8_t* p = end;
  if (payload <= 125) {
    *--p = static_cast<std::uint8_t>(payload);
  } else if (payload <= 65535) {
    *--p = static_cast<std::uint8_t>(payload);
    *--p = static_cast<std::uint8_t>(payload >> 8);
    *--p = 126;
  } else {
    for (int i = 0; i < 8; ++i) *--p = static_cast<std::uint8_t>(payload >> (8 * i));
    *--p = 127;
  }
  *--p = firstByte;
  return p;
}

}  // namespace web
