// Numeric socket-address texts and conversions shared by the interface list and
// the UDP destinations.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace Networking {

// Numeric text of an IPv4 or IPv6 socket address; a link-local IPv6 address
// keeps its scope as "%interface". Empty for another family or on failure.
std::string socketAddressText(const sockaddr* address);

// Numeric text of raw address bytes: 4 bytes for AF_INET, 16 for AF_INET6.
// Empty for another family or on failure.
std::string addressToText(int family, const void* addressBytes);

// Converts a numeric address text of the family (AF_INET or AF_INET6; an IPv6
// text may carry "%interface" or "%index") into a socket address with port 0.
// Returns false and leaves out untouched when the text is not such an address.
bool parseAddress(int family, const std::string& text, sockaddr_storage& out, socklen_t& length);

// The IPv4-mapped IPv6 form (::ffff:a.b.c.d) of an IPv4 socket address, for
// dual-stack sockets.
sockaddr_in6 toV4Mapped(const sockaddr_in& address);

}  // namespace Networking
