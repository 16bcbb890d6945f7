// The element kinds' table against the outputs' kinds as the web interface
// has always served them: which type codes get an update record, display
// record words, a JSON answer, their own declaration and which legacy widget
// box. Real elements reach only some codes; this holds the others too.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web/element_kinds.h"

namespace {

using Codes = std::set<int>;

constexpr int kCodeLimit = 64;

Codes codesWith(bool (*has)(const web::ElementKind&)) {
  Codes codes;
  for (int code = -1; code <= kCodeLimit; ++code) {
    if (has(web::elementKind(code))) codes.insert(code);
  }
  return codes;
}

TEST(ElementKinds, EachOutputServesTheCodesItAlwaysServed) {
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.record != nullptr; }),
            (Codes{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 19, 20, 21, 22, 23, 30, 40, 46, 50, 51, 54}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.display != nullptr; }),
            (Codes{18, 19, 20, 21, 22, 23, 51}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.json != nullptr; }),
            (Codes{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 21, 30, 50, 54}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.declare != nullptr; }),
            (Codes{2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 16, 17, 18,
                   19, 20, 21, 22, 23, 26, 30, 40, 45, 46, 48, 50, 51, 53, 54}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.legacy.call != nullptr; }),
            (Codes{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19, 21,
                   22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 40, 45, 48, 49, 51, 53, 54}));
}

// The legacy box of each code: style, text alignment, whether the entry text
// comes from the label line, and the choices' and the list's particulars.
TEST(ElementKinds, LegacyBoxesAreTheOnesThePagesAlwaysDrew) {
  auto box = [](int code) {
    const web::LegacyLook& l = web::elementKind(code).legacy;
    return std::string(l.style ? l.style : "(own piece)") + " " + std::to_string(l.textAlign) +
           (l.describes ? " label" : "") + (l.settingsCommands ? " commands" : "") + (l.rowsFollow ? " rows" : "");
  };
  const struct {
    int code;
    const char* box;
  } cases[] = {
      {1, "panel2 0"},
      {2, "panel2 2 label"},
      {3, "panel2 -2 label"},
      {7, "panel2 -2 label"},
      {8, "panel2 -2 label"},
      {9, "panel2 0 label"},
      {10, "panel2 0 label"},
      {11, "panel2 -1 label commands"},
      {12, "panel2 -1 label commands"},
      {13, "panel2 -1 label commands"},
      {49, "panel2 -1 label commands"},
      {14, "empty 0"},
      {16, "panel2 -1 label"},
      {20, "empty 0"},
      {21, "panel2 0"},
      {32, "panel2 0"},
      {30, "panel2 3 label"},
      {40, "closed 0 label"},
      {46, "empty 0"},
      {50, "empty 0"},
      {52, "empty 0"},
      {53, "(own piece) 0 label"},
      {54, "panel2 0 label rows"},
      {99, "empty 0"},
      {-5, "empty 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(box(c.code), c.box) << "type code " << c.code;
}

TEST(ElementKinds, EveryDescriptorIsTheOneOfItsCode) {
  for (int code = 0; code < kCodeLimit; ++code) {
    const int found = web::elementKind(code).typeCode;
    EXPECT_TRUE(found == code || found == 0) << "type code " << code << " finds " << found;
  }
}

}  // namespace
