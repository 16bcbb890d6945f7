#include "web/exchange/update_exchange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/last_problem.h"
#include "params/destination_rows.h"
#include "params/p_int.h"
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

// A record that writes a row's field or deletes or adds a row, from a page
// whose view of the list is older than a row added or removed since (by
// another page, the JSON API, or an earlier record of this request): its
// row is no longer where the operator saw it. A client that was never shown
// the list (the sessionless view, a session that never asked for it) has no
// view of it to be older, like the JSON API: its records are taken as
// addressed.
bool refusedOnMovedRows(const UpdateRecord& r, const SessionTable& sessions) {
  PListManager* list = r.rows->list;
  if (list == nullptr || !r.carriesWrite()) return false;
  if (r.element != list && DestinationRows::rowOf(r.id) < 0) return false;
  const std::uint64_t shown = sessions.listShown(r.viewBase);
  return shown != SessionTable::kNeverShown && shown != list->moves();
}

bool runRecords(RequestContext& ctx, int viewBase, const char* text, UpdateReply& reply, RecordScan* scan) {
  std::int32_t* values = ctx.services->output->updateValues(ctx.worker);
  std::memset(values, 0, sizeof(std::int32_t) * kMaxRecordValues);
  bool wrote = false;
  int recordStart = reply.position();
  RowsOfRequest rows;
  if (viewBase != SessionTable::kSessionlessViewBase) rows.list = ctx.registry->rows().list();
  auto finishRecord = [&] {
    if (reply.position() > recordStart) {
      reply.word(UpdateReply::kEndWord);
      if (reply.position() > UpdateReply::kPartWords) sendPart(ctx, reply, false);
    }
    recordStart = reply.position();
  };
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
    r.rows = &rows;
    if (refusedOnMovedRows(r, *ctx.services->sessions)) {
      // Nothing of it is applied: the element answers with its value as it is.
      r.valueCount = std::min(count, kRecordHeadValues);
      r.forced = true;
      rows.refused = true;
    }
    r.element->updateLive(r.viewSlot, 0);
    r.changed = r.element->takeViewChanges(r.viewSlot);
    writeElementRecord(r, reply, wrote);
    finishRecord();
  });
  if (rows.refused) {
    // The list's record ends the reply and says so; the page shows the rows
    // as they are.
    UpdateRecord r;
    r.request = &ctx;
    r.element = rows.list;
    r.id = rows.list->id;
    r.forced = true;
    r.viewBase = viewBase;
    r.viewSlot = SessionTable::viewSlotOf(viewBase, 0);
    r.values = values;
    r.valueCount = 0;
    r.rows = &rows;
    r.changed = r.element->takeViewChanges(r.viewSlot);
    writeElementRecord(r, reply, wrote);
    finishRecord();
  }
  // The page is shown the rows as they stood when the list's record was
  // written; a move made later in the request is still news to it.
  if (rows.shown) ctx.services->sessions->setListShown(viewBase, rows.shownMove);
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
