// The JSON request text over the encoder's whole page: any text (URL-decoded
// first, as the route does; strings with JSON escapes, arrays, fields named
// twice) is answered from "{ " to " }\n" with one object that a JSON parser
// takes (strings closed and escaped, every error a member, no member named
// twice, valid UTF-8), and no write unless the text asks for one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/encoder_page.h"
#include "tests/support/json_check.h"
#include "web/element_kinds.h"
#include "web/exchange/json_api.h"

namespace {

class Collect final : public web::JsonAnswerSink {
 public:
  void append(const char* text) override { out += text; }
  std::string out;
};

class Services final : public web::JsonRequestServices {
 public:
  void noteSettingWritten() override { ++writes; }
  float wavePeak(Param&) override { return 12345.0f; }
  // The web port is taken or refused by its last digit, so both paths run.
  bool takeWebPort(int port) override { return port % 2 == 0; }
  int writes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzing::EncoderPage page;
  std::string text(reinterpret_cast<const char*>(data), size);
  web::urlDecodeInPlace(text.data());
  // A write needs the field "new_value", spelled out or with escapes.
  const bool asks = std::strstr(text.c_str(), "new_value") != nullptr || std::strchr(text.c_str(), '\\') != nullptr;
  Collect out;
  Services services;
  const bool wrote =
      web::answerJsonText(text.data(), *page.registry, web::elementKinds(), fuzzing::EncoderPage::kView, services, out);
  if (out.out.compare(0, 2, "{ ") != 0) std::abort();
  if (out.out.size() < 5 || out.out.compare(out.out.size() - 3, 3, " }\n") != 0) std::abort();
  // The answer parses as one JSON object, in valid UTF-8, and names no
  // member twice.
  if (!jsoncheck::validJsonUniqueNames(out.out)) std::abort();
  if (wrote != (services.writes > 0)) std::abort();
  if (wrote && !asks) std::abort();
  return 0;
}
