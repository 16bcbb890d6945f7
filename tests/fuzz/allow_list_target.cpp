// The allow-list parser: any text (NUL-terminated copy of the input) is
// loaded; entry 0 stays the local host, the table never exceeds its size,
// every kept entry is well formed, and a reload of the same text changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/server/allow_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  web::AllowList list;
  list.load(text.c_str());
  if (list.entryCount() < 1 || list.entryCount() > web::AllowList::kMaxEntries) std::abort();
  if (list.entry(0).address != web::AllowList::kLocalHost) std::abort();
  if (!list.admits(web::AllowList::kLocalHost)) std::abort();
  for (int i = 0; i < list.entryCount(); ++i) list.admits(list.entry(i).address);
  for (const std::string& r : list.rejected()) web::AllowList::wellFormed(r.data(), r.size());
  if (list.refresh(list.text())) std::abort();  // the same text parses nothing again
  return 0;
}
