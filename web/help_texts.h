// The help texts of the encoder's elements, and the list that gives each
// element ID its text and the flag that says whether the browser gets it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace web {

struct HelpAssignment {
  int id;
  std::uint8_t shown;  // 1: the text goes to the browser
  const char* text;    // constant, never null
};

// Destinations 0..9 carry the help of their switch, address and port.
inline constexpr int kDestinationsWithHelp = 10;

// Every assignment except the web port's, whose text names this machine's
// addresses (formatWebPortHelp). No ID occurs twice.
std::span<const HelpAssignment> encoderHelpAssignments();

// The web port's help: where the page is reached, one address of this
// machine after the other with the port, then the loopback example. Written
// into out (capacity bytes, always terminated); an address that no longer
// fits is left out whole.
void formatWebPortHelp(char* out, std::size_t capacity, int port, std::span<const std::string> addresses);

// This machine's IPv4 addresses, loopback excepted, of the interfaces that are
// up, in the system's order.
std::vector<std::string> machineAddressTexts();

}  // namespace web
