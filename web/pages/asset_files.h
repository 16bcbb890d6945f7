// The files built into the program, as tables the server is handed
// (HttpServerOptions) and the page writers read: the web application's, the
// legacy skin's and the legacy pages' script and style pieces. Each is
// generated at build time and compiled here, above the server, so a change
// of the application rebuilds its table and not the transport.
#pragma once
#include <span>

#include "web/server/asset_tables.h"

namespace web {

// From the built web application (cmake/WebApp.cmake).
std::span<const EmbeddedFile> modernAssetTable();
// From the files of web/legacy (cmake/LegacyAssets.cmake).
std::span<const EmbeddedFile> legacyAssetTable();
// The legacy pages' script and style pieces (web/legacy/pieces), named
// "<file>/<piece>"; never served, only written into pages.
std::span<const EmbeddedFile> legacyPieceTable();

}  // namespace web
