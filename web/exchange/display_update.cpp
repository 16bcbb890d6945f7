#include "web/exchange/display_update.h"

#include "web/displays/display_records.h"
#include "web/displays/display_views.h"
#include "web/server/route_services.h"

namespace web {

void writeDisplayElementRecord(const UpdateRecord& r, UpdateReply& w) {
  DisplayViews* views = r.request && r.request->services ? r.request->services->displays : nullptr;
  if (!views || w.wordsLeft() < kMaxRecordWords) return;
  DisplayRecordRequest request;
  request.element = r.element;
  request.values = r.values;
  request.valueCount = r.valueCount;
  request.viewSlot = r.viewSlot;
  request.baseViewSlot = r.viewBase;
  request.forced = r.forced;
  request.changed = r.changed;
  w.advance(writeDisplayRecord(*r.request->services->kinds, *views, request, w.wordsAt()));
}

}  // namespace web
