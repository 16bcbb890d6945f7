// RFC 6455 pieces of the web server: the accept value of the handshake and
// the header of a server frame (never masked, shortest length form).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace web {

inline constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr std::size_t kHashTextChars = 127;  // key and GUID are cut here
inline constexpr std::size_t kAcceptChars = 28;

// Base64 of the SHA-1 of key + GUID (the joined text cut after 127 characters);
// accept receives 28 characters and a NUL.
void webSocketAccept(const char* key, std::size_t keyLength, char accept[kAcceptChars + 1]);
std::string webSocketAccept(const std::string& key);

// Opcodes and first bytes.
inline constexpr std::uint8_t kOpContinuation = 0x0;
inline constexpr std::uint8_t kOpText = 0x1;
inline constexpr std::uint8_t kOpBinary = 0x2;
inline constexpr std::uint8_t kOpClose = 0x8;
inline constexpr std::uint8_t kOpPing = 0x9;
inline constexpr std::uint8_t kOpPong = 0xA;
inline constexpr std::uint8_t kFin = 0x80;
inline constexpr std::uint8_t kMaskBit = 0x80;
inline constexpr std::size_t kMaxControlPayload = 125;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidData = 1007;  // e.g. a close reason that is not UTF-8
inline constexpr std::uint16_t kCloseTooBig = 1009;

// Writes first byte and length form so that they end right before end;
// returns the header's first byte address. end must have 10 writable bytes
// in front of it.
std::uint8_t* writeFrameHeaderBefore(std::uint8_t* end, std::uint8_t firstByte, std::uint64_t payload);

}  // namespace web
