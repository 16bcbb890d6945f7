#include "web/pages/help_texts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace web {

namespace {

constexpr const char* kWebPortHelpStart =
    "Web interface port number.\n\n"
    "The port number at which the web interface can be reached. To access it, go to ";
constexpr const char* kWebPortHelpNoAddress = "the address of this pc with this port";
constexpr const char* kWebPortHelpEnd =
    "\n\nSo for example, on a local pc with the web host configured at port 8080 you can use "
    "http://127.0.0.1:8080 .";

// Appends text when all of it fits (with the end still to come); false otherwise.
bool appendWhole(char* out, std::size_t capacity, std::size_t reserve, const char* text) {
  std::size_t used = std::strlen(out);
  std::size_t n = std::strlen(text);
  if (used + n + reserve >= capacity) return false;
  std::memcpy(out + used, text, n + 1);
  return true;
}

}  // namespace

void formatWebPortHelp(char* out, std::size_t capacity, int port, std::span<const std::string> addresses) {
  if (capacity == 0) return;
  out[0] = '\0';
  const std::size_t reserve = std::strlen(kWebPortHelpEnd);
  if (!appendWhole(out, capacity, reserve, kWebPortHelpStart)) return;
  int written = 0;
  for (const std::string& address : addresses) {
    char piece[96];
    std::snprintf(piece, sizeof piece, "%shttp://%.45s:%d", written > 0 ? " or " : "", address.c_str(), port);
    if (!appendWhole(out, capacity, reserve, piece)) break;
    ++written;
  }
  if (written == 0) appendWhole(out, capacity, reserve, kWebPortHelpNoAddress);
  appendWhole(out, capacity, 0, kWebPortHelpEnd);
}

std::vector<std::string> machineAddressTexts() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace web
