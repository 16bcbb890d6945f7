#include "web/server/asset_tables.h"

#include <cstring>

namespace web {

const EmbeddedFile* findAsset(std::span<const EmbeddedFile> table, const char* name) {
  for (const EmbeddedFile& file : table) {
    if (std::strcmp(file.name, name) == 0) return &file;
  }
  return nullptr;
}

}  // namespace web
