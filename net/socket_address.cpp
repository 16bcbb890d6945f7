#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace Networking {

namespace {
constexpr std::size_t kMaxAddressTextChars = 100;
}

std::string socketAddressText(const sockaddr* address) {
  if (!address) return {};
  socklen_t length = 0;
  if (address->sa_family == AF_INET) {
    length = sizeof(sockaddr_in);
  } else if (address->sa_family == AF_INET6) {
    length = sizeof(sockaddr_in6);
  } else {
    return {};
  }
  char text[kMaxAddressTextChars];
  if (getnameinfo(address, length, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

std::string addressToText(int family, const void* addressBytes) {
  if (!addressBytes) return {};
  if (family == AF_INET) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, addressBytes, sizeof(sa.sin_addr));
    return socketAddressText(reinterpret_cast<const sockaddr*>(&sa));
  }
  if (family == AF_INET6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, addressBytes, sizeof(sa.sin6_addr));
    return socketAddressText(reinterpret_cast<const sockaddr*>(&sa));
  }
  return {};
}

bool parseAddress(int family, const std::string& text, sockaddr_storage& out, socklen_t& length) {
  if (family != AF_INET && family != AF_INET6) return false;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = found->ai_family == family && found->ai_addrlen <= sizeof(out);
  if (ok) {
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
  }
  freeaddrinfo(found);
  return ok;
}

sockaddr_in6 toV4Mapped(const sockaddr_in& address) {
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = address.sin_port;
  mapped.sin6_addr.s6_addr[10] = 0xFF;
  mapped.sin6_addr.s6_addr[11] = 0xFF;
  std::memcpy(&mapped.sin6_addr.s6_addr[12], &address.sin_addr, sizeof(address.sin_addr));
  return mapped;
}

}  // namespace Networking
