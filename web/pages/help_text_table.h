// Help texts of the settings, by parameter ID (0..11,999), with the flag that
// says whether a text goes to the browser. Filled by HttpServer::start, read
// by the "/objects.js" generator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace web {

class HelpTextTable {
 public:
  static constexpr int kEntries = 12000;
  static constexpr std::size_t kWebPortHelpChars = 1023;
  static constexpr int kDefaultWebPort = 8080;

  // Every entry empty and not shown, then the encoder's assignments; the web
  // port's text names the given addresses of this machine with the port.
  void fill(int webPort, std::span<const std::string> machineAddresses);
  void fill() { fill(kDefaultWebPort, {}); }
  // The entry's text for 0..11,999, else the shared empty text; never null.
  const char* helpText(int id) const;
  // The entry's flag for 0..11,999, else 0.
  int isShown(int id) const;

 private:
  const char* texts_[kEntries];
  std::uint8_t shown_[kEntries];
  char webPortHelp_[kWebPortHelpChars + 1];  // the one text made at fill time
};

}  // namespace web
