// One look-up of a destination's host name on a thread of its own, so a name
// server that does not answer holds up no destination change and no other
// row's look-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "net/name_resolver.h"

namespace Networking {

class HostLookup {
 public:
  // Starts the look-up of host and port; done is called on its thread once
  // the answer is in.
  HostLookup(const NameResolver& resolver, const std::string& host, std::int32_t port, std::function<void()> done);
  // Joins the look-up's thread: at once when it has finished, else when the
  // resolver returns.
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Once finished: the addresses, or null with error saying why.
  AddressList take(std::string& error);

 private:
  AddressList addresses_;
  std::string error_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace Networking
