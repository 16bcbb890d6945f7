#include "platform/random.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {
constexpr std::uint32_t kMaxSessionNumber = 32767;

void ensureSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing safe to do
    return true;
  }();
  (void)ready;
}
}  // namespace

std::uint32_t secureRandomBelow(std::uint32_t upperBound) {
  ensureSodium();
  return randombytes_uniform(upperBound);
}

std::uint32_t secureRandom32() {
  ensureSodium();
  return randombytes_random();
}

int randomSessionNumber() { return 1 + static_cast<int>(secureRandomBelow(kMaxSessionNumber)); }

std::minstd_rand& threadRandom() {
  thread_local std::minstd_rand rng(
      static_cast<std::minstd_rand::result_type>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                                 std::hash<std::thread::id>()(std::this_thread::get_id())));
  return rng;
}

}  // namespace platform
