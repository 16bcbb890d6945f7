#include "net/name_resolver.h"

#include <cerrno>

#include "foundation/text.h"

namespace Networking {

const SystemNameResolver& SystemNameResolver::instance() {
  // Never destroyed: a look-up left out at the stop may still be inside it
  // while the process ends.
  static const SystemNameResolver* const resolver = new SystemNameResolver;
  return *resolver;
}

AddressList lookUpUdpAddresses(const NameResolver& resolver, const std::string& host, std::int32_t port,
                               bool numericOnly, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  if (numericOnly) hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  // The resolver takes the port as its decimal text (one it refuses fails
  // here like a host that does not resolve).
  const std::string service = std::to_string(port);
  const int result = resolver.lookUp(host.c_str(), service.c_str(), hints, &found);
  const int systemError = errno;
  AddressList list(found);
  if (result != 0 || !list) {
    error = result == EAI_SYSTEM ? text::errorText(systemError) : gai_strerror(result);
    return nullptr;
  }
  error.clear();
  return list;
}

}  // namespace Networking
