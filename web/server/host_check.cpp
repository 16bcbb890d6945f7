#include "web/server/host_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace web {

namespace {

constexpr std::size_t kMaxHostChars = 255;

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> machineHostNames() {
  std::vector<std::string> names;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return names;
  names.emplace_back(name);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
    if (found->ai_canonname && std::strcmp(found->ai_canonname, name) != 0) names.emplace_back(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  return names;
}

bool hostHeaderIsLocal(std::string_view value, std::span<const std::string> names) {
  if (value.empty()) return true;
  if (value.size() > kMaxHostChars) return false;
  std::string_view host = value;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !allDigits(rest.substr(1)))) return false;
    std::string literal(host.substr(1, close - 1));
    in6_addr a6;
    return ::inet_pton(AF_INET6, literal.c_str(), &a6) == 1;
  }
  std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!allDigits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  std::string text(host);
  in_addr a4;
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return true;
  if (sameNoCase(host, "localhost")) return true;
  for (const std::string& name : names) {
    if (sameNoCase(host, name)) return true;
  }
  return false;
}

}  // namespace web
