// How many file handles the process may still open: the numbers below its
// limit that no handle holds. Counted by reading the process's own handle
// folder through a handle opened once, so counting takes none: a count made
// by opening copies until they fail would itself hold, for that moment, the
// very handles another thread may need then.
#pragma once

#include <dirent.h>

namespace platform {

// The lowest handle number a holder of many handles (the web listener)
// keeps none at or above, so that kept numbers below the process's limit
// stay free for the rest of the program. The system gives every new handle
// the lowest number free, so a handle given a number at or above the
// ceiling shows, at no cost, that every number below it is taken: no count
// of the handles open is needed. One call to read the limit.
int handleCeiling(int kept);

class FreeHandles {
 public:
  FreeHandles() = default;
  ~FreeHandles() { close(); }
  FreeHandles(const FreeHandles&) = delete;
  FreeHandles& operator=(const FreeHandles&) = delete;

  // False without the handle folder (no /proc): count() then cannot tell
  // and says atMost.
  bool open();
  void close();
  // The free handles, counting no further than atMost. One thread at a time.
  int count(int atMost);

 private:
  DIR* folder_ = nullptr;
};

}  // namespace platform
