// The files built into the program: the web application's table and the
// legacy skin's table, each looked up by exact, case-sensitive name.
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

// The built-in tables, both generated at build time: the modern one from the
// web application (cmake/WebApp.cmake), the legacy one from the files of
// web/legacy (cmake/LegacyAssets.cmake).
std::span<const EmbeddedFile> modernAssetTable();
std::span<const EmbeddedFile> legacyAssetTable();
// The legacy pages' script and style pieces (web/legacy/pieces), named
// "<file>/<piece>"; never served, only written into pages.
std::span<const EmbeddedFile> legacyPieceTable();

// First entry of that name, or null.
const EmbeddedFile* findAsset(std::span<const EmbeddedFile> table, const char* name);

}  // namespace web
