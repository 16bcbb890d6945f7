// The web port's help text, made at start-up from this machine's addresses.
// The other help texts are fields of the encoder page's rows.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace web {

// The web port's help: where the page is reached, one address of this
// machine after the other with the port, then the loopback example. Written
// into out (capacity bytes, always terminated); an address that no longer
// fits is left out whole.
void formatWebPortHelp(char* out, std::size_t capacity, int port, std::span<const std::string> addresses);

// This machine's IPv4 addresses, loopback excepted, of the interfaces that are
// up, in the system's order.
std::vector<std::string> machineAddressTexts();

}  // namespace web
