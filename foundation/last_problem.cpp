#include "foundation/last_problem.h"

#include <cstdio>
#include <mutex>

namespace LastProblem {
namespace {

struct Record {
  std::mutex mutex;
  char text[kTextBytes] = {};
  int level = 0;
  std::uint32_t count = 0;
  bool fatal = false;
};

Record& theRecord() {
  static Record record;
  return record;
}

// Runs f on the record under its lock.
template <class F>
auto withRecord(F f) {
  Record& record = theRecord();
  std::lock_guard<std::mutex> lock(record.mutex);
  return f(record);
}

}  // namespace

void set(int level, const char* text) {
  withRecord([&](Record& r) {
    std::snprintf(r.text, kTextBytes, "%s", text ? text : "");
    r.level = level;
    // Only the web-request kind is counted; the start-up reset, notes and
    // fatal reports leave the count alone.
    if (level == kLevelWebRequest) ++r.count;
  });
}

void storeReport(const char* text) {
  withRecord([&](Record& r) {
    std::snprintf(r.text, kTextBytes - 1, "%s", text ? text : "");
    r.text[kTextBytes - 1] = '\0';
  });
}

void markFatal() {
  withRecord([](Record& r) {
    r.level = kLevelFatal;
    r.fatal = true;
  });
}

void clear() {
  withRecord([](Record& r) {
    r.text[0] = '\0';
    r.level = 0;
    r.count = 0;
    r.fatal = false;
  });
}

std::string text() {
  return withRecord([](Record& r) { return std::string(r.text); });
}
int level() {
  return withRecord([](Record& r) { return r.level; });
}
bool fatal() {
  return withRecord([](Record& r) { return r.fatal; });
}
std::uint32_t count() {
  return withRecord([](Record& r) { return r.count; });
}

}  // namespace LastProblem
