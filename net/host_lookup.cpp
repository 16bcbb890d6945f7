#include "net/host_lookup.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace Networking {

// What the look-up's thread and its object share; the thread touches nothing else.
struct HostLookup::State {
  std::mutex mutex;
  AddressList addresses;
  std::string error;
  std::function<void()> done;  // emptied when the object goes
  std::atomic<bool> finished{false};
};

namespace {

// The threads of look-ups left out, each joined once it has come back: at
// the next look-up left out or count of them. Never destroyed: a thread
// still inside the resolver at the end of the process ends with it, and
// nothing joins it at the exit.
class LeftLookups {
 public:
  struct Left {
    std::thread thread;
    std::shared_ptr<const void> state;
    const std::atomic<bool>* finished;
  };

  void add(Left left) {
    std::lock_guard<std::mutex> lock(mutex_);
    joinFinished();
    left_.push_back(std::move(left));
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    joinFinished();
    return static_cast<int>(left_.size());
  }

 private:
  void joinFinished() {
    auto back = std::partition(left_.begin(), left_.end(), [](const Left& l) { return !l.finished->load(); });
    for (auto it = back; it != left_.end(); ++it) it->thread.join();  // it has returned or is returning
    left_.erase(back, left_.end());
  }

  std::mutex mutex_;
  std::vector<Left> left_;
};

LeftLookups& leftLookups() {
  static LeftLookups* const keeper = new LeftLookups;
  return *keeper;
}

}  // namespace

HostLookup::HostLookup(const NameResolver& resolver, const std::string& host, std::int32_t port,
                       std::function<void()> done)
    : state_(std::make_shared<State>()) {
  state_->done = std::move(done);
  thread_ = platform::startThread("Name lookup", platform::kPriorityNormal, 0, [state = state_, &resolver, host, port] {
    std::string error;
    AddressList addresses = lookUpUdpAddresses(resolver, host, port, false, error);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->addresses = std::move(addresses);
    state->error = std::move(error);
    state->finished.store(true, std::memory_order_release);
    // Under the lock: the object's end empties it first or waits for it.
    if (state->done) state->done();
  });
}

HostLookup::~HostLookup() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = nullptr;
  }
  if (finished()) {
    thread_.join();
    return;
  }
  leftLookups().add({std::move(thread_), state_, &state_->finished});
}

bool HostLookup::finished() const { return state_->finished.load(std::memory_order_acquire); }

AddressList HostLookup::take(std::string& error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  error = state_->error;
  return std::move(state_->addresses);
}

int HostLookup::leftOut() { return leftLookups().count(); }

}  // namespace Networking
