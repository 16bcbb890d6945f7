#include "web/server/content_types.h"

#include <cstring>

namespace web {

namespace {

struct ContentTypeRow {
  const char* extension;  // with its dot
  const char* type;
};

// Tested in this order; the first match wins.
constexpr ContentTypeRow kContentTypes[] = {
    {".html", "text/html; charset=UTF-8"},
    {".js", "application/javascript; charset=UTF-8"},
    {".less", "text/css; charset=UTF-8"},
    {".css", "text/css"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".woff", "application/font-woff"},
    {".ttf", "application/octet-stream"},
    {".eot", "application/vnd.ms-fontobject"},
    {".map", "application/x-navimap"},
    {".woff2", "application/font-woff2"},
};

}  // namespace

const char* contentTypeForName(const char* name) {
  std::size_t n = std::strlen(name);
  for (const ContentTypeRow& row : kContentTypes) {
    std::size_t k = std::strlen(row.extension);
    if (n > k && std::memcmp(name + n - k, row.extension, k) == 0) return row.type;
  }
  return "";
}

}  // namespace web
