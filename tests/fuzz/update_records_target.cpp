// The update exchange's request records over the encoder's whole page: any
// text is read into records and each goes to its element's writer, as the
// route does, on a server that is never started. Every reply record must be
// whole: the length word counts the words after the envelope, the record ends
// with 9999, and nothing is written past the reply buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/encoder_page.h"
#include "web/exchange/session_table.h"
#include "web/exchange/update_exchange.h"
#include "web/http_server.h"
#include "web/server/output_channel.h"

namespace {

struct Exchange {
  fuzzing::EncoderPage page;
  HttpServer* server = new HttpServer();  // kept for the process: no threads, no port
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(web::WorkerOutput::kBufferBytes);
  std::vector<std::int32_t> values = std::vector<std::int32_t>(web::kMaxRecordValues);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Exchange x;
  if (size == 0) return 0;
  // The first byte picks the client's first view slot (29: the sessionless
  // client); the rest is the path after "/update<GUI index>/".
  const int viewBase = data[0] % 30;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the path ends at its first NUL, as in the receive buffer

  RequestContext ctx;
  ctx.services = &x.server->routeServices();
  ctx.registry = x.page.registry.get();
  web::UpdateReply reply(x.buffer.data(), static_cast<int>(x.buffer.size() / 2));
  std::fill(x.values.begin(), x.values.end(), 0);
  bool wrote = false;
  web::readUpdateRecords(text.c_str(), x.values.data(), [&](int count) {
    web::UpdateRecord r;
    r.request = &ctx;
    r.id = x.values[0];
    r.element = ctx.registry->getById(r.id);
    if (r.element == nullptr) return;
    r.viewIndex = x.values[1];
    r.width = x.values[2];
    r.height = x.values[3];
    r.forced = x.values[4] != 0 || viewBase == web::SessionTable::kSessionlessViewBase;
    r.viewBase = viewBase;
    r.viewSlot = web::SessionTable::viewSlotOf(viewBase, r.viewIndex);
    r.values = x.values.data();
    r.valueCount = count;
    if (r.viewSlot < 0 || r.viewSlot > 30) std::abort();
    r.element->updateLive(r.viewSlot, 0);
    r.changed = r.element->markedSince(r.viewSlot, 0);
    const int start = reply.position();
    web::writeElementRecord(r, reply, wrote);
    const int end = reply.position();
    if (end < start || end > static_cast<int>(x.buffer.size() / 2)) std::abort();
    if (end == start) return;
    const auto* words = reinterpret_cast<const std::uint16_t*>(x.buffer.data());
    // The writer leaves the end word to the route: the envelope's length
    // counts it.
    if (end - start < 4 || words[start + 1] != end - start - 3) std::abort();
    if (words[start + 2] != static_cast<std::uint16_t>(r.id)) std::abort();
    reply.setPosition(web::UpdateReply::kReserveWords);  // as a part sent
  });
  (void)wrote;
  return 0;
}
