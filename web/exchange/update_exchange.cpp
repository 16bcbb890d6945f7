#include "web/exchange/update_exchange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/last_problem.h"
#include "params/destination_rows.h"
#include "params/p_int.h"
#include "params/param.h"
#include "params/param_registry.h"
#include "web/exchange/route_head.h"
#include "web/exchange/session_table.h"
#include "web/exchange/typed_keys.h"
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
  out.sendBinaryFrame(ctx.upgraded, ctx.socket, reply.data(), reply.dataBytes(), final, 0, reply.shared());
  reply.setPosition(UpdateReply::kReserveWords);
}

// A record that writes a row's field, or removes or adds a row, applies
// only when it was made on the rows as they still are up to its own: the
// request names the list state the page had drawn when the change was made
// (a drawn record before it), and no row at or before the one it addresses
// has moved since. A change that names no state (a client that never drew
// the list) cannot address a row by its place. Every view is checked; the
// JSON API addresses rows by element ID.
bool refusedOnMovedRows(const UpdateRecord& r, RowsOfRequest& rows) {
  PListManager* list = rows.list;
  if (list == nullptr || !r.carriesWrite()) return false;
  long long place = 0;
  if (r.element == list) {
    const int op = r.values[5];
    if (op != kListOpRemove && op != kListOpActivate) return false;
    if (r.valueCount < kListOpValues) return true;  // it names no row
    place = r.halves(6);
  } else {
    place = DestinationRows::rowOf(r.id);
    if (place < 0) return false;
  }
  if (rows.drawn == 0) {
    rows.refusedUnnamed = true;
    return true;
  }
  return place >= list->firstRowMovedSince(rows.drawn);
}

// The list's record at the end of the reply, where the rows the page drew
// are not the rows as they are: a record of the request was refused, or it
// named a state the rows have moved on from. Not again when the reply has
// shown the rows as they are.
void showRowsAsTheyAre(RequestContext& ctx, int viewBase, std::uint64_t since, RowsOfRequest& rows, UpdateReply& reply,
                       bool& wrote) {
  PListManager* list = rows.list;
  if (list == nullptr) return;
  const bool moved = rows.drawn != 0 && rows.drawn != list->state();
  if (!rows.refused && !moved) return;
  if (rows.shownState == list->state()) return;
  UpdateRecord r;
  r.request = &ctx;
  r.element = list;
  r.id = list->id;
  r.forced = true;
  r.viewBase = viewBase;
  r.viewSlot = SessionTable::viewSlotOf(viewBase, 0);
  r.values = nullptr;
  r.valueCount = 0;
  r.rows = &rows;
  r.changed = r.element->markedSince(r.viewSlot, since);
  writeElementRecord(r, reply, wrote);
}

// What a request says of itself before its records run: the page and the
// identity it names (its first request record; 0: none), the answer the
// page had drawn when its changes were made, whether it carries a change (a
// record that writes, presses, deletes or adds: a drawn record alone does
// not), and the fingerprint of its change records (their values, drawn
// records among them, in order; 64-bit FNV-1a), by which a second arrival of
// the same identity is told from another request.
struct RequestMark {
  std::uint32_t page = 0;
  std::uint32_t identity = 0;
  SessionTable::Drawn drawn;
  bool change = false;
  std::uint64_t fingerprint = 14695981039346656037ULL;
  void fold(std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
      fingerprint ^= (v >> (8 * b)) & 0xFFu;
      fingerprint *= 1099511628211ULL;
    }
  }
};

// The request's records, read once from its text: each one's value count,
// then its values. Reading the text is the larger part of a long request's
// records; the mark and the run both go over what was read.
RecordScan readRecords(const char* text, std::int32_t* values, std::vector<std::int32_t>& records) {
  records.clear();
  return readUpdateRecords(text, values, [&](int count) {
    records.push_back(count);
    records.insert(records.end(), values, values + count);
  });
}

template <class OnRecord>
void forEachRecord(const std::vector<std::int32_t>& records, OnRecord&& onRecord) {
  for (std::size_t at = 0; at < records.size();) {
    const int count = records[at];
    onRecord(records.data() + at + 1, count);
    at += 1 + static_cast<std::size_t>(count);
  }
}

RequestMark markOf(RequestContext& ctx, const std::vector<std::int32_t>& records, PListManager* list) {
  RequestMark mark;
  bool named = false;
  forEachRecord(records, [&](const std::int32_t* values, int count) {
    const Param* element = ctx.registry->getById(values[0]);
    if (element == nullptr || count <= kRecordHeadValues) return;
    if (element == list && values[5] == kListOpRequest) {
      if (!named) {
        mark.identity = count >= kListRequestValues ? static_cast<std::uint32_t>(values[6]) : 0;
        mark.page = count >= kListRequestPageValues ? static_cast<std::uint32_t>(values[7]) : 0;
        if (count >= kListRequestDrawnValues) mark.drawn = {true, static_cast<std::uint32_t>(values[8])};
      }
      named = true;
      return;
    }
    if (element != list || values[5] != kListOpDrawn) mark.change = true;
    mark.fold(static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) mark.fold(static_cast<std::uint32_t>(values[i]));
  });
  return mark;
}

// An element's value as the settings file keeps it.
std::string valueOf(Param& element) {
  const char* text = element.valueText(0);
  return text != nullptr ? text : "";
}

bool runRecords(RequestContext& ctx, int viewBase, const char* text, UpdateReply& reply, RecordScan* scan) {
  std::int32_t* values = ctx.services->output->updateValues(ctx.worker);
  std::vector<std::int32_t>& records = ctx.services->output->updateRecords(ctx.worker);
  *scan = readRecords(text, values, records);
  // Each record's values are copied here in turn, the rest 0.
  std::memset(values, 0, sizeof(std::int32_t) * kMaxRecordValues);
  bool wrote = false;
  int recordStart = reply.position();
  RowsOfRequest rows;
  rows.list = ctx.registry->rows().list();
  KeysOfRequest keys;
  BoardOfRequest board;
  SessionTable& sessions = *ctx.services->sessions;
  // A request of a session's page that carries a change and names its
  // identity: the outcome of its first arrival (this one is a second:
  // nothing applies again, every record that carried a change answers with
  // its value as it is, marked as a second arrival, refused where the first
  // one's was, a press with the words the first one's said); a late copy of
  // one the page has given up, one far past what the page sent, or a
  // request of a page the session does not know (refused, marked so,
  // nothing applied); or the outcome kept of this one. Its records are
  // counted in their order. Every request reads the elements marked since
  // what its page was last answered.
  const RequestMark mark = markOf(ctx, records, rows.list);
  ParamOwner* owner = ctx.registry->owner();
  const SessionTable::Arrived arrived =
      sessions.arrive(viewBase, mark.page, mark.identity, mark.change, mark.fingerprint,
                      owner != nullptr ? owner->takeAnswerTime() : 0, mark.drawn);
  const SessionTable::RequestOutcome* earlier = arrived.earlier;
  SessionTable::RequestOutcome* kept = arrived.kept;
  using Arrival = SessionTable::Arrival;
  const int refusedWhole = arrived.arrival == Arrival::kForgotten     ? kRecordFlagForgotten
                           : arrived.arrival == Arrival::kImplausible ? kRecordFlagImplausible
                           : arrived.arrival == Arrival::kUnknownPage ? kRecordFlagUnknownPage
                                                                      : 0;
  int ordinal = 0;
  auto finishRecord = [&] {
    if (reply.position() > recordStart) {
      reply.word(UpdateReply::kEndWord);
      if (reply.position() > UpdateReply::kPartWords) sendPart(ctx, reply, false);
    }
    recordStart = reply.position();
  };
  // What every record of the request begins with: copied, not built anew
  // and cleared for each.
  UpdateRecord first;
  first.request = &ctx;
  first.viewBase = viewBase;
  first.values = values;
  first.rows = &rows;
  first.keys = &keys;
  first.board = &board;
  auto runRecord = [&](int count) {
    UpdateRecord r = first;
    r.id = values[0];
    r.element = ctx.registry->getById(r.id);
    if (r.element == nullptr) {
      char line[64];
      std::snprintf(line, sizeof line, kUnknownWidgetFormat, r.id);
      LastProblem::set(LastProblem::kLevelWebRequest, line);
      return;
    }
    if (r.element == rows.list && count > kRecordHeadValues && values[5] == kListOpDrawn) {
      // What the page drew, for the records after it: no write, no record.
      rows.drawn = count >= kListDrawnValues ? static_cast<std::uint32_t>(values[6]) : 0;
      return;
    }
    if (r.element == rows.list && count > kRecordHeadValues && values[5] == kListOpRequest) return;
    r.viewIndex = values[1];
    r.width = values[2];
    r.height = values[3];
    r.forced = values[4] != 0 || viewBase == SessionTable::kSessionlessViewBase;
    r.viewSlot = SessionTable::viewSlotOf(viewBase, r.viewIndex);
    r.valueCount = count;
    // (A record refused below keeps its head alone, yet carried a change.)
    const bool carries = r.carriesWrite();
    const int record = ordinal++;
    const bool again = earlier != nullptr;
    const bool late = refusedWhole != 0 && carries;
    const int earlierFlags = again ? earlier->flagsOf(record) : 0;
    const bool refused =
        again ? (earlierFlags & kRecordFlagRefusedOnRows) != 0 : !late && refusedOnMovedRows(r, rows);
    // A value written by another page or client since what the page had
    // drawn when it made the change stays (the list's operations are
    // judged by its rows).
    const bool newer = again ? (earlierFlags & kRecordFlagNewerInPlace) != 0
                             : !late && !refused && arrived.drawn && carries && r.element != rows.list &&
                                   sessions.writesOverNewer(r.id, viewBase, mark.page, arrived.drawnBefore);
    if (again || refused || newer || late) {
      // Nothing of it is applied: the element answers with its value as it is.
      r.arrivedAgain = again && carries;
      r.refusedWhole = late ? refusedWhole : 0;
      r.valueCount = std::min(count, kRecordHeadValues);
      r.forced = true;
      r.earlierRefusal = earlierFlags & ~(kRecordFlagRefusedOnRows | kRecordFlagNewerInPlace);
      if (again) r.earlierPress = earlier->pressAnswerOf(record, &r.earlierPressDone);
    }
    if (refused) {
      r.refusedOnRows = true;
      rows.refused = true;
      if (r.element == rows.list) rows.listOpRefused = true;
    }
    r.refusedForNewer = newer;
    // What the element held before a write that applies, to tell whether it wrote a value.
    const bool writes = r.carriesWrite() && r.element != rows.list;
    const std::string before = writes ? valueOf(*r.element) : std::string();
    r.element->updateLive(r.viewSlot, 0);
    r.changed = r.element->markedSince(r.viewSlot, arrived.since);
    writeElementRecord(r, reply, wrote);
    if (writes && owner != nullptr && valueOf(*r.element) != before)
      sessions.noteWrite(r.id, viewBase, mark.page, owner->markClock.load());
    if (kept != nullptr && carries) {
      kept->refuse(record, (refused ? kRecordFlagRefusedOnRows : 0) | (newer ? kRecordFlagNewerInPlace : 0) |
                               r.toldRefusal);
      kept->answerPress(record, r.toldPress, r.toldPressDone);
    }
    // A secret text a press acts on: the press acts only on what this view typed.
    if (r.carriesWrite() && r.element->isEditableInView(viewBase))
      noteTypedText(r.id, keys, &sessions, viewBase, r.viewSlot);
    finishRecord();
  };
  forEachRecord(records, [&](const std::int32_t* read, int count) {
    std::copy(read, read + count, values);
    runRecord(count);
    std::fill(values, values + count, 0);
  });
  showRowsAsTheyAre(ctx, viewBase, arrived.since, rows, reply, wrote);
  finishRecord();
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
  // A reply past one part is written part by part under the settings mutex
  // into the request's reply, which never waits on its reader.
  WorkerOutput& out = ctx.services->output->output(ctx.worker);
  UpdateReply reply(out.buffer(), static_cast<int>(WorkerOutput::kBufferBytes / 2));
  RecordScan scan;
  bool wrote = false;
  {
    // The records run under the settings mutex, had once for them all: a
    // request that does not get it within the wait (a save on a slow card
    // holds it) gets the busy answer the page retries, nothing of it applied.
    const SettingsWriteHold settings(ctx.registry);
    if (!settings.held()) {
      ctx.services->output->sendStatusPage(ctx, kStatusBusy, kBusyTitle, kBusyText);
      return;
    }
    if (!ctx.webSocketMode) sendText(ctx.socket, kUpdateReplyHeader);
    wrote = runRecords(ctx, head.viewBase, updateRecordsText(ctx.path), reply, &scan);
  }
  sendPart(ctx, reply, true);
  completeRequest(ctx, wrote);
  reportBadRecordCharacters(ctx, scan);
}

}  // namespace web
