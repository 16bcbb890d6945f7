// Writes the browser application's layout document while building:
// app_layout_json <output file>. A placement or table entry that does not fit
// ends it with status 1 and one line saying which, so the build stops. The
// file is rewritten only when its text changes, so what is built from it is
// not built again for nothing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "params/encoder_page.h"
#include "web/pages/app_layout.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_layout_json <output file>\n");
    return 2;
  }
  const std::string path = argv[1];
  std::string text;
  std::string error;
  if (!web::writeAppLayout(encoderPage(), web::appLayoutTable(), text, error)) {
    std::fprintf(stderr, "app_layout_json: %s\n", error.c_str());
    return 1;
  }
  {
    std::ifstream current(path, std::ios::binary);
    if (current && std::string(std::istreambuf_iterator<char>(current), {}) == text) return 0;
  }
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "app_layout_json: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "app_layout_json: cannot replace %s\n", path.c_str());
    return 1;
  }
  return 0;
}
