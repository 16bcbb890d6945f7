#include "web/stop_steps.h"

#include <cstdio>

#include "platform/clock.h"

namespace web {

namespace {
std::string milliseconds(std::int64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(nanos) / 1e6);
  return text;
}
}  // namespace

void StopSteps::begin() {
  steps_.clear();
  beganNanos_ = lastNanos_ = platform::steadyNanos();
}

void StopSteps::end(const char* step) {
  const std::int64_t now = platform::steadyNanos();
  steps_.push_back(Step{step, now - lastNanos_});
  lastNanos_ = now;
}

std::int64_t StopSteps::totalNanos() const { return lastNanos_ - beganNanos_; }

const char* StopSteps::slowestStep(std::int64_t* nanos) const {
  const Step* slowest = nullptr;
  for (const Step& s : steps_) {
    if (!slowest || s.nanos > slowest->nanos) slowest = &s;
  }
  if (nanos) *nanos = slowest ? slowest->nanos : 0;
  return slowest ? slowest->name : nullptr;
}

std::string StopSteps::text() const {
  std::int64_t slowestNanos = 0;
  const char* slowest = slowestStep(&slowestNanos);
  std::string out = milliseconds(totalNanos());
  if (!slowest) return out;
  out += ", the slowest step ";
  out += slowest;
  out += " (" + milliseconds(slowestNanos) + "):";
  const char* separator = " ";
  for (const Step& s : steps_) {
    out += separator;
    out += s.name;
    out += ' ';
    out += milliseconds(s.nanos);
    separator = ", ";
  }
  return out;
}

}  // namespace web
