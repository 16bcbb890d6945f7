// Host names to UDP addresses through one narrow seam, so tests can give a
// resolver that is slow or fails, while the program asks the system's.
#pragma once
#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Networking {

struct AddressListFree {
  void operator()(addrinfo* list) const {
    if (list) freeaddrinfo(list);
  }
};
// A resolver's answer, freed with it.
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // getaddrinfo's contract: 0 with the list (freed by freeaddrinfo) in
  // *found, or an EAI_ code (errno says why for EAI_SYSTEM). May take as
  // long as the name servers do; called from any thread. A resolver outlives
  // every call into it: a look-up left out at a stop is not waited for.
  virtual int lookUp(const char* host, const char* service, const addrinfo& hints, addrinfo** found) const = 0;
};

class SystemNameResolver final : public NameResolver {
 public:
  int lookUp(const char* host, const char* service, const addrinfo& hints, addrinfo** found) const override {
    return getaddrinfo(host, service, &hints, found);
  }
  static const SystemNameResolver& instance();
};

// The datagram addresses of host and port, or null with error set to the
// resolver's text. numericOnly takes only an address written out: a name
// fails at once without a question to any name server.
AddressList lookUpUdpAddresses(const NameResolver& resolver, const std::string& host, std::int32_t port,
                               bool numericOnly, std::string& error);

}  // namespace Networking
