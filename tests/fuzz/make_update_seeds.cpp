// Writes the update-record target's seed inputs: for every element kind on
// the encoder's page a read record and a write record of its first element,
// and one request that asks every element at once. Run once by hand:
// make_update_seeds <folder>.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "params/param.h"
#include "params/param_ids.h"
#include "tests/fuzz/encoder_page.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fuzzing::EncoderPage page;
  std::set<int> kinds;
  std::string all(1, '\x1d');  // view base 29: the sessionless client
  int written = 0;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << text;
    ++written;
  };
  for (int id = 0; id < ID_IDCOUNT; ++id) {
    Param* element = page.registry->getById(id);
    if (element == nullptr) continue;
    const std::string read = std::to_string(id) + ",0,400,300,1/";
    all += read;
    if (!kinds.insert(element->typeCode).second) continue;
    const std::string kind = "type" + std::to_string(element->typeCode);
    write(kind + "_read", std::string(1, '\x03') + read);
    // A write carries its value from the sixth number on: a number, then the
    // character codes of "9000" for the kinds that take a text.
    write(kind + "_write", std::string(1, '\x1d') + std::to_string(id) + ",0,400,300,0,1,57,48,48,48/");
  }
  write("every_element", all);
  std::printf("%d seeds\n", written);
  return 0;
}
