// The application stand-in with the encoder's whole page over a test model
// (two network interfaces and two sound cards, so every choice has entries),
// and the form a client gives a JSON request in a path.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "tests/params/settings_test_support.h"
#include "tests/web/web_test_support.h"

namespace webtest {

class PageHost : public TestHost {
 public:
  PageHost() {
    model.adapters = testAdapters();
    page = std::make_unique<ParamRegistry>(&model, &owner, soundcards);
    owner.registry = page.get();
    owner.registryReady = true;
  }
  ParamRegistry* webRegistry() override { return page.get(); }

  template <class T>
  T* element(int id) {
    return dynamic_cast<T*>(page->getById(id));
  }

  ParamOwner owner;
  FakeSettingsModel model;
  FixedSoundcardList soundcards{testSoundcards()};
  std::unique_ptr<ParamRegistry> page;
};

// Every byte but letters and digits as %hh, as a client puts JSON into a
// path.
inline std::string urlEncoded(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace webtest
