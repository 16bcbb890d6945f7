// Help texts of the settings, by parameter ID (0..11,999), with the flag that
// says whether a text goes to the browser. Filled by HttpServer::start, read
// by the "/objects.js" generator. Interim: the list of assignments is empty
// until the encoder's help texts land, so every ID reads as no help.
#pragma once
#include <cstdint>

namespace web {

class HelpTextTable {
 public:
  static constexpr int kEntries = 12000;

  void fill();
  // The entry's text for 0..11,999, else the shared empty text; never null.
  const char* helpText(int id) const;
  // The entry's flag for 0..11,999, else 0.
  int isShown(int id) const;

 private:
  const char* texts_[kEntries];
  std::uint8_t shown_[kEntries];
};

}  // namespace web
