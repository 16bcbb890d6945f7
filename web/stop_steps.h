// The web server's stop, step by step: how long each step took, so the log
// can say which one a slow stop waited on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace web {

class StopSteps {
 public:
  // The stop begins now; whatever was recorded before is dropped.
  void begin();
  // The time since the previous step (or the beginning) was step's.
  void end(const char* step);
  bool empty() const { return steps_.empty(); }
  std::int64_t totalNanos() const;
  // The longest step; null when none was recorded.
  const char* slowestStep(std::int64_t* nanos = nullptr) const;
  // "12.3 ms, the slowest step joining the workers (10.1 ms): waking the
  // threads 0.1 ms, ...": every step in its order.
  std::string text() const;

 private:
  struct Step {
    const char* name;
    std::int64_t nanos;
  };
  std::int64_t beganNanos_ = 0;
  std::int64_t lastNanos_ = 0;
  std::vector<Step> steps_;
};

}  // namespace web
