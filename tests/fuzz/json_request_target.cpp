// The JSON request text over the encoder's whole page: any text (URL-decoded
// first, as the route does) is answered from "{ " to " }\n" with members whose
// strings are closed and escaped, no raw control character, and no write
// unless the text asks for one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/encoder_page.h"
#include "web/json_api.h"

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
  int writes = 0;
};

// Strings closed, escapes complete, no control character outside the final
// line feed.
bool wellFormed(const std::string& s) {
  bool inString = false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return false;
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '\\') {
      if (++i + 1 >= s.size()) return false;
      if (std::strchr("\"\\nt", s[i]) == nullptr && s[i] != 'u') return false;
    } else if (c == '"') {
      inString = false;
    }
  }
  return !inString;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzing::EncoderPage page;
  std::string text(reinterpret_cast<const char*>(data), size);
  web::urlDecodeInPlace(text.data());
  const bool asks = std::strstr(text.c_str(), "new_value") != nullptr;
  Collect out;
  Services services;
  const bool wrote = web::answerJsonText(text.data(), *page.registry, fuzzing::EncoderPage::kView, services, out);
  if (out.out.compare(0, 2, "{ ") != 0) std::abort();
  if (out.out.size() < 5 || out.out.compare(out.out.size() - 3, 3, " }\n") != 0) std::abort();
  if (!wellFormed(out.out)) std::abort();
  if (wrote != (services.writes > 0)) std::abort();
  if (wrote && !asks) std::abort();
  return 0;
}
