// The legacy pages' fixed script and style text, kept as files under
// web/legacy/pieces and embedded at build time; the page writers fetch a
// piece by "<file>/<piece>" and add only what varies around it.
#pragma once
#include <string_view>

#include "web/pages/legacy_page_output.h"

namespace web {

// The text of a piece. A name missing from the table is a fault of the build
// and ends the program with its name on standard error.
std::string_view legacyPiece(const char* name);

// Writes a piece as one output piece.
void putLegacyPiece(PageOutput& out, const char* name);

// Writes a piece one line (with its newline) per output piece.
void putLegacyPieceLines(PageOutput& out, const char* name);

}  // namespace web
