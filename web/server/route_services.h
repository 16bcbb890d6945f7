// What a route reaches of the server that runs it, and nothing more: the
// worker's output and buffers, the sessions, the help texts, the display
// views, the table of element kinds, the legacy frame pages' shared state and
// the few things only the server itself can do. The server fills one record
// before its workers start.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/mutex.h"
#include "web/server/output_channel.h"
#include "web/server/request_context.h"
#include "web/server/worker_buffers.h"

namespace web {

class DisplayViews;
class ElementKinds;
class HelpTextTable;
class SessionTable;

// The worker's side of a reply: its output state and buffers, and the status
// pages sent through them. A worker's buffers only on its own thread.
class WorkerOutputs {
 public:
  explicit WorkerOutputs(std::span<WorkerBuffers* const> workers) : workers_(workers) {}

  WorkerOutput& output(int worker) const { return workers_[worker]->output; }
  // The request's text as the worker received it.
  const char* receiveBuffer(int worker) const { return workers_[worker]->receiveBuffer.get(); }
  // Room for an update request's record values (WorkerBuffers::kUpdateValueCount).
  std::int32_t* updateValues(int worker) const { return workers_[worker]->updateValues.get(); }
  // Where an update request's records are kept once read from its text.
  std::vector<std::int32_t>& updateRecords(int worker) const { return workers_[worker]->updateRecords; }
  // The "/objects.js" script area (WorkerBuffers::kScriptBufferBytes).
  char* scriptArea(int worker) const { return workers_[worker]->scriptBuffer.get(); }
  long sendStatusPage(const RequestContext& ctx, int code, const char* title, const char* text) const;
  long sendNotFound(const RequestContext& ctx) const;

 private:
  std::span<WorkerBuffers* const> workers_;
};

// What every client of the legacy frame pages shares: the page the index
// frame shows and the overview's last column width.
class LegacyFrameState {
 public:
  static constexpr int kMainPageId = 10178;  // ID_SUBLEVEL_GLOBAL

  int pageId() const { return pageId_.load(); }
  void setPageId(int id) { pageId_.store(id); }
  int columnWidth() const { return columnWidth_.load(); }
  void setColumnWidth(int width) { columnWidth_.store(width); }
  void reset() {
    pageId_.store(kMainPageId);
    columnWidth_.store(0);
  }

 private:
  std::atomic<int> pageId_{kMainPageId};
  std::atomic<int> columnWidth_{0};
};

// What only the server can do for a route.
class ServerControl {
 public:
  virtual bool stopping() const = 0;
  // A setting was written through the web (update exchange, JSON API).
  virtual void markSettingsChanged(int instance) = 0;
  // A web client's new web port: true when the server listens there (see HttpServer::takeWebPort).
  virtual bool takeWebPort(int port) = 0;
  // A request whose text held count bad characters, the first at from.
  virtual void reportBadRequestCharacters(std::size_t count, const char* from) = 0;
  // What the operator is told of a request that did nothing (a press with
  // nothing of its own to act on): a board notice and a log line.
  virtual void tellOperator(const char* text) = 0;
  // Released by a paced request around its wait for fresh audio, and had
  // back within requestMutexWaitMs.
  virtual platform::RecursiveTimedMutex& requestMutex() = 0;
  virtual long long requestMutexWaitMs() const = 0;
  // The folder of the log files; empty: none.
  virtual std::string logFolder() = 0;

 protected:
  ~ServerControl() = default;
};

// Sessions, legacy frame state and display views only under the request mutex.
struct RouteServices {
  const WorkerOutputs* output = nullptr;
  SessionTable* sessions = nullptr;
  const HelpTextTable* helpTexts = nullptr;
  DisplayViews* displays = nullptr;     // null while the server is not started or its display buffers are missing
  const ElementKinds* kinds = nullptr;  // what each output writes for an element, by its type code
  LegacyFrameState* legacyFrames = nullptr;
  ServerControl* server = nullptr;
};

}  // namespace web
