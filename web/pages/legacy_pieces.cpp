#include "web/pages/legacy_pieces.h"

#include <cstdio>
#include <cstdlib>

#include "web/pages/asset_files.h"

namespace web {

std::string_view legacyPiece(const char* name) {
  const EmbeddedFile* file = findAsset(legacyPieceTable(), name);
  if (file == nullptr) {
    std::fprintf(stderr, "legacy page piece \"%s\" is not built in\n", name);
    std::abort();
  }
  return {reinterpret_cast<const char*>(file->data), file->size};
}

void putLegacyPiece(PageOutput& out, const char* name) {
  std::string_view text = legacyPiece(name);
  out.put(text.data(), text.size());
}

void putLegacyPieceLines(PageOutput& out, const char* name) {
  std::string_view text = legacyPiece(name);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    out.put(text.data(), end);
    text.remove_prefix(end);
  }
}

}  // namespace web
