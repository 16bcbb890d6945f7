// Where the legacy frame pages put their text: one call per piece, in the
// order the page is written. The pages read the settings under the request
// mutex into a collector, and the collected page is sent after the mutex is
// released, so a client that reads slowly holds no one out.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>

namespace web {

class PageOutput {
 public:
  virtual ~PageOutput() = default;
  virtual void put(const char* text, std::size_t count) = 0;
  void put(const char* text) { put(text, std::strlen(text)); }
  void put(const std::string& text) { put(text.data(), text.size()); }
  // One printf-formatted piece.
  void putf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Gathers the pieces into one text and counts them.
class PageCollector : public PageOutput {
 public:
  using PageOutput::put;
  void put(const char* text, std::size_t count) override {
    text_.append(text, count);
    ++pieces_;
  }
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  int pieces() const { return pieces_; }

 private:
  std::string text_;
  int pieces_ = 0;
};

}  // namespace web
