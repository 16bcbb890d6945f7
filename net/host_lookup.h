// One look-up of a destination's host name on a thread of its own, so a name
// server that does not answer holds up no destination change, no other row's
// look-up and no stop. The thread shares its state with the object (shared
// ownership): the object may go while the resolver has not answered, and the
// thread then comes back to state of its own only.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/name_resolver.h"

namespace Networking {

class HostLookup {
 public:
  // Starts the look-up of host and port; done is called on its thread once
  // the answer is in (not once the object has gone). The resolver outlives
  // every call into it, also one of a look-up left out.
  HostLookup(const NameResolver& resolver, const std::string& host, std::int32_t port, std::function<void()> done);
  // Joins the look-up's thread when it has come back. One still out is left
  // without waiting (a stop never waits on a name server): its answer and done
  // are dropped, and its thread is joined once it has come back (see leftOut),
  // or ends with the process.
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  bool finished() const;
  // Once finished: the addresses, or null with error saying why.
  AddressList take(std::string& error);

  // Look-ups left out that have not come back yet; those that have are
  // joined first. The process ends without waiting for the rest.
  static int leftOut();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace Networking
