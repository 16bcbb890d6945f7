#include "web/exchange/update_exchange.h"

#include <cstdio>
#include <cstring>

#include "foundation/last_problem.h"
#include "params/param.h"
#include "params/param_registry.h"
#include "web/exchange/route_head.h"
#include "web/exchange/session_table.h"
#include "web/server/output_channel.h"
#include "web/server/reply_texts.h"
#include "web/server/route_services.h"

namespace web {

namespace {

constexpr const char* kUnknownWidgetFormat = "HttpServer: Got unknown widget ID: %d";

// Sends what the reply holds as one part: on a WebSocket the first part is a
// binary frame led by the status 0, later ones continuation frames.
void sendPart(RequestContext& ctx, UpdateReply& reply, bool final) {
  WorkerOutput& out = ctx.services->output->output(ctx.worker);
  out.sendBinaryFrame(ctx.upgraded, ctx.socket, reply.data(), reply.dataBytes(), final, 0);
  reply.setPosition(UpdateReply::kReserveWords);
}

bool runRecords(RequestContext& ctx, int viewBase, const char* text, UpdateReply& reply, RecordScan* scan) {
  std::int32_t* values = ctx.services->output->updateValues(ctx.worker);
  std::memset(values, 0, sizeof(std::int32_t) * kMaxRecordValues);
  bool wrote = false;
  int recordStart = reply.position();
  *scan = readUpdateRecords(text, values, [&](int count) {
    UpdateRecord r;
    r.request = &ctx;
    r.id = values[0];
    r.element = ctx.registry->getById(r.id);
    if (r.element == nullptr) {
      char line[64];
      std::snprintf(line, sizeof line, kUnknownWidgetFormat, r.id);
      LastProblem::set(LastProblem::kLevelWebRequest, line);
      return;
    }
    r.viewIndex = values[1];
    r.width = values[2];
    r.height = values[3];
    r.forced = values[4] != 0 || viewBase == SessionTable::kSessionlessViewBase;
    r.viewBase = viewBase;
    r.viewSlot = SessionTable::viewSlotOf(viewBase, r.viewIndex);
    r.values = values;
    r.valueCount = count;
    r.element->updateLive(r.viewSlot, 0);
    r.changed = r.element->takeViewChanges(r.viewSlot);
    writeElementRecord(r, reply, wrote);
    if (reply.position() > recordStart) {
      reply.word(UpdateReply::kEndWord);
      if (reply.position() > UpdateReply::kPartWords) sendPart(ctx, reply, false);
    }
    recordStart = reply.position();
  });
  return wrote;
}

}  // namespace

void reportBadRecordCharacters(RequestContext& ctx, const RecordScan& scan) {
  if (scan.badCharacters == 0 || scan.firstBad == nullptr) return;
  ctx.services->server->reportBadRequestCharacters(scan.badCharacters, scan.firstBad);
}

void serveUpdate(RequestContext& ctx) {
  RouteHead head = takeRouteHead(ctx, kUpdateRouteChars);
  if (!head.served) return;
  if (!ctx.webSocketMode) sendText(ctx.socket, kUpdateReplyHeader);
  WorkerOutput& out = ctx.services->output->output(ctx.worker);
  UpdateReply reply(out.buffer(), static_cast<int>(WorkerOutput::kBufferBytes / 2));
  RecordScan scan;
  bool wrote = runRecords(ctx, head.viewBase, updateRecordsText(ctx.path), reply, &scan);
  sendPart(ctx, reply, true);
  completeRequest(ctx, wrote);
  reportBadRecordCharacters(ctx, scan);
}

}  // namespace web
