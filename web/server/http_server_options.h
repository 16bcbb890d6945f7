// How a web server is started: where it listens, where it finds files, the
// route bodies it runs and its time limits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "web/server/asset_tables.h"
#include "web/server/route_bodies.h"

struct HttpServerOptions {
  std::uint32_t bindAddress = 0;     // IPv4, host order; 0 = every local address
  std::string workingFolder = ".";   // holds the ".web" override folder and the "/html/" files
  std::string developerImageFolder;  // "/orbeckimages/"; empty = none
  // The files served from tables: the application's and the legacy pages'.
  // None given: the web interface's own (web/pages/asset_files.h).
  std::optional<std::span<const web::EmbeddedFile>> modernAssets;
  std::optional<std::span<const web::EmbeddedFile>> legacyAssets;
  RouteBodies* routeBodies = nullptr;   // null: the web interface's own (builtInRouteBodies)
  long long requestMutexWaitMs = 2000;  // then the request gets 503
  long long headTimeoutMs = 10000;      // request head, and a connection that sends nothing
  long long webSocketIdleTimeoutMs = 120000;
  long long sendTimeoutMs = 10000;  // each send of a WebSocket
  // A plain reply's deadline: this floor, plus its bytes at this rate.
  long long replyFloorMs = 10000;
  long long replyBytesPerSecond = 65536;
  // Replies whose client has not taken them all that the reply sender holds,
  // and the bytes the program keeps of such replies (the workers' replies
  // being written counted too); past either, the client address holding the
  // most (replies, or bytes) loses its oldest.
  int pendingReplies = 256;
  std::size_t pendingReplyBytes = std::size_t{64} << 20;
  std::size_t waitingHeadBytes = 0;     // the listener's budget for waiting heads; 0: its own (64 MiB)
  long long autoSaveDelayMs = 30000;    // after the last change...
  long long autoSaveLatestMs = 300000;  // ...and at the latest after the first unsaved one
  long long listenRetryMs = 60000;
  // The application's server moves to the port a web client writes to the
  // web port element, once it has bound it; a test server stays where it
  // was started.
  bool followsWebPortSetting = false;
};
