#include "params/param_interfaces.h"

#include <cstring>

ParamSlider* sliderOf(Param* element) { return dynamic_cast<ParamSlider*>(element); }

ParamTextfield* textfieldOf(Param* element) { return dynamic_cast<ParamTextfield*>(element); }

void conversionOfLabel(const char* label, const char* conversions, char out[32]) {
  out[0] = '\0';
  const char* start = std::strchr(label, '%');
  if (start == nullptr) return;
  const size_t end = std::strcspn(start + 1, conversions);
  // Without a conversion character the format would take no number at all:
  // the field starts empty instead.
  if (start[1 + end] == '\0') return;
  const size_t length = end + 2;
  if (length > 31) return;
  std::memcpy(out, start, length);
  out[length] = '\0';
}

int lengthAfterBar(const char* text) {
  const char* bar = static_cast<const char*>(std::memchr(text, '|', strnlen(text, 8192)));
  if (bar == nullptr) return 0;
  return static_cast<int>(strnlen(bar + 1, 8192));
}

void widenIntegerConversions(const char* format, char* out, int outSize) {
  int o = 0;
  const auto put = [&](char c) {
    if (o < outSize - 1) out[o++] = c;
  };
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      put(*p++);
      continue;
    }
    put(*p++);
    if (*p == '%') {
      put(*p++);
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) put(*p++);
    while (*p != '\0' && (std::strchr("0123456789*.", *p) != nullptr)) put(*p++);
    const bool hasLength = *p != '\0' && std::strchr("hlLqjzt", *p) != nullptr;
    if (!hasLength && (*p == 'd' || *p == 'i')) {
      put('l');
      put('l');
    }
  }
  out[o] = '\0';
}
