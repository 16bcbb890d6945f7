// What the web server needs of the application: the shared context record
// through which requests reach the registry and the model, and the narrow
// host interface that the application record implements.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

class ParamRegistry;           // params/
class ModelCommon;             // app/
class KovalinkInstanceConfig;  // foundation/

// One process-wide record, all zero at program start. HttpServer::start fills
// the registry and model pointers (and the value) from the host; the use count
// outlives every server. Requests and the automatic save touch the settings
// only while both pointers are set.
struct WebContext {
  std::atomic<ParamRegistry*> registry{nullptr};
  std::atomic<ModelCommon*> model{nullptr};
  std::atomic<int> appValue{0};
  std::atomic<int> useCount{0};  // raised around every request step and every automatic save
};

// Implemented by the application record (AppState). Every call comes from a
// server thread except where noted; implementations must be thread-safe.
class WebHost {
 public:
  virtual ~WebHost() = default;

  // Read by HttpServer::start on the caller's thread.
  virtual ParamRegistry* webRegistry() = 0;
  virtual ModelCommon* webModel() = 0;
  virtual int webContextValue() { return 0; }
  // The value of "Enable web interface"; it changes nothing (port 0 turns the
  // server off), the server only says so in the log when it is off.
  virtual bool webInterfaceEnableSetting() { return true; }

  // A consistent copy of the model's allow-list text (at most capacity - 1
  // characters and a NUL), taken at every accepted connection. Returns its length.
  virtual std::size_t copyAllowListText(char* out, std::size_t capacity) = 0;

  // The automatic save: true once the settings file has been imported at start.
  virtual bool settingsLoaded() = 0;
  // Writes the whole settings file; false when it failed (the server reports
  // it and keeps the save pending).
  virtual bool saveSettings() = 0;

  // The folder of the log files (no trailing separator); fixed after start-up.
  // Empty: no log folder, the log pages list nothing.
  virtual std::string webLogFolder() { return {}; }

  // Logger and message board for the server's own reports; may be null.
  virtual KovalinkInstanceConfig* webInstanceConfig() = 0;
};
