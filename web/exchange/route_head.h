// What the update exchange and the JSON API share around their bodies: the
// head of the request (GUI index, the client's view slots, the session check,
// the pacing wait and the refresh) and its completion after the reply (the
// unsaved-changes flag, the auto-save event and the refresh/commit order).
#pragma once
#include <mutex>

#include "platform/mutex.h"
#include "web/server/request_context.h"

class ParamRegistry;

namespace web {

inline constexpr int kUpdateRouteChars = 7;  // "/update"
inline constexpr int kJsonRouteChars = 5;    // "/json"

struct RouteHead {
  bool served = false;               // false: the request ends here (its reply is a 409 or 503, or it was parked)
  int guiIndex = 0;                  // the number right after the route prefix
  int viewBase = -1;                 // the client's first view slot: 2 x session slot + 3, 29 without a session
  const char* afterIndex = nullptr;  // first character behind the GUI index's digits
};

// Reads the GUI index behind the prefix, finds the client's session (GUI
// index -1 needs none), answers a lost session with the 409 page, waits for
// fresh audio (at most 150 ms, outside the request mutex, not in the
// header-less test mode) and refreshes the parameter state for the view.
// A plain request that may park does its wait without its worker: it ends
// unserved with its wait set in the context, and is run again, paced.
// Runs inside the request step, with the request mutex held.
RouteHead takeRouteHead(RequestContext& ctx, int prefixChars);

// Held while a request applies what it writes to an element (an update
// record, a JSON element): the settings mutex, under which a settings save
// reads the elements (the request mutex, which the request holds, is not the
// save's), waited for as the walks wait for it. A write whose wait ran out
// (a save on a slow card held it) applies nothing: held() says so. Nothing
// to hold for no registry.
class SettingsWriteHold {
 public:
  explicit SettingsWriteHold(ParamRegistry* registry);
  bool held() const { return lock_.owns_lock() || noRegistry_; }

 private:
  std::unique_lock<platform::RecursiveTimedMutex> lock_;
  bool noRegistry_ = false;
};

// A setting was written by this request: the unsaved-changes flag of the
// request's instance is set and the auto-save timer restarts.
void noteSettingWritten(RequestContext& ctx);

// After the reply: refresh; when the request wrote, the status walk, the
// commit into the running encoder and one more refresh.
void completeRequest(RequestContext& ctx, bool wrote);

// The records text of an update path: what follows the first '/' after the
// "/update" prefix; empty when there is none.
const char* updateRecordsText(const char* path);

}  // namespace web
