#include "web/exchange/route_head.h"

#include <chrono>
#include <cstring>

#include "foundation/sample_history_state.h"
#include "params/param_registry.h"
#include "params/settings_model.h"
#include "web/exchange/session_table.h"
#include "web/server/output_channel.h"
#include "web/server/reply_texts.h"
#include "web/server/request_text.h"
#include "web/server/route_services.h"

namespace web {

namespace {

// Waits for the next block of processed input for the view slot with the
// request mutex released, so a paced client never holds the others up.
// False when the mutex could not be had back in time (the 503 reply is out).
bool paceOutsideRequestMutex(RequestContext& ctx, SampleHistoryState& history, int viewBase) {
  const RouteServices& services = *ctx.services;
  platform::RecursiveTimedMutex& mutex = services.server->requestMutex();
  // The request step holds the mutex once and releases it after the route;
  // it is held again before this returns, whatever happens.
  mutex.unlock();
  history.waitForView(viewBase);
  bool regained = mutex.try_lock_for(std::chrono::milliseconds(services.server->requestMutexWaitMs()));
  if (!regained) {
    services.output->sendStatusPage(ctx, kStatusBusy, kBusyTitle, kBusyText);
    mutex.lock();
  }
  return regained;
}

}  // namespace

RouteHead takeRouteHead(RequestContext& ctx, int prefixChars) {
  RouteHead head;
  const char* number = ctx.path + prefixChars;
  head.guiIndex = parsePathNumber(number, &head.afterIndex);
  if (head.guiIndex == SessionTable::kSessionlessGuiIndex) {
    head.viewBase = SessionTable::kSessionlessViewBase;  // no session is looked at or aged
  } else {
    head.viewBase = ctx.services->sessions->findSession(head.guiIndex);
    if (head.viewBase < 0) {
      ctx.services->output->sendStatusPage(ctx, kStatusSessionError, kSessionErrorTitle, kSessionErrorText);
      return head;
    }
  }
  SettingsModel* model = ctx.registry ? ctx.registry->model() : nullptr;
  SampleHistoryState* history = model ? model->processedHistory() : nullptr;
  if (!ctx.simulatedWebSocket && !ctx.paced && history != nullptr) {
    // A plain request waits without its worker: it ends here and is run
    // again once its wait is over. A WebSocket frame waits on its own worker.
    if (ctx.mayPark && head.viewBase >= 0 && head.viewBase < SampleHistoryState::kViewSlots) {
      ctx.waitFor = history;
      ctx.waitView = head.viewBase;
      return head;
    }
    if (!paceOutsideRequestMutex(ctx, *history, head.viewBase)) return head;
  }
  if (ctx.registry) ctx.registry->walks().refreshAfterApply(head.viewBase);
  head.served = true;
  return head;
}

SettingsWriteHold::SettingsWriteHold(ParamRegistry* registry) : noRegistry_(registry == nullptr) {
  if (registry == nullptr) return;
  lock_ = std::unique_lock<platform::RecursiveTimedMutex>(registry->settingsMutex(), std::defer_lock);
  (void)lock_.try_lock_for(std::chrono::milliseconds(registry->guard().waitMs()));
}

void noteSettingWritten(RequestContext& ctx) { ctx.services->server->markSettingsChanged(ctx.instanceIndex); }

void completeRequest(RequestContext& ctx, bool wrote) {
  if (ctx.registry) ctx.registry->walks().finishWebRequest(wrote);
}

const char* updateRecordsText(const char* path) {
  const char* p = path + kUpdateRouteChars;
  while (*p != '\0' && *p != '/') ++p;
  return *p == '/' ? p + 1 : p;
}

}  // namespace web
