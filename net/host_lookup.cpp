#include "net/host_lookup.h"

#include <utility>

#include "platform/thread.h"

namespace Networking {

HostLookup::HostLookup(const NameResolver& resolver, const std::string& host, std::int32_t port,
                       std::function<void()> done) {
  thread_ = platform::startThread("Name lookup", platform::kPriorityNormal, 0,
                                  [this, &resolver, host, port, done = std::move(done)] {
                                    addresses_ = lookUpUdpAddresses(resolver, host, port, false, error_);
                                    finished_.store(true, std::memory_order_release);
                                    if (done) done();
                                  });
}

HostLookup::~HostLookup() {
  if (thread_.joinable()) thread_.join();
}

AddressList HostLookup::take(std::string& error) {
  error = error_;
  return std::move(addresses_);
}

}  // namespace Networking
