// A table of files built into the program, looked up by exact,
// case-sensitive name. The server serves the tables it is handed
// (HttpServerOptions); the program's own are built above it
// (web/pages/asset_files.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace web {

struct EmbeddedFile {
  const char* name;
  const std::uint8_t* data;
  std::uint32_t size;
};

// First entry of that name, or null.
const EmbeddedFile* findAsset(std::span<const EmbeddedFile> table, const char* name);

}  // namespace web
