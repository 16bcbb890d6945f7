// One network interface as the settings page lists it and a destination binds
// to it: name, first IPv4 and first IPv6 address text, interface index. Here,
// not beside the interface list, so the settings code can name it without the
// network code.
#pragma once
#include <string>

struct NetworkInterfaceInfo {
  std::string friendlyName;
  std::string ipv4Text;
  std::string ipv6Text;
  int interfaceIndex = -1;
};
