// The destinations whose sockets are opened alike (the same family, local
// address and options: SocketForm), sending through one socket: each packet
// goes to all of them with one sendmmsg, each to its first address, in the
// group's order (the newest first, as the sender's list). The system ends a
// call at the first message it cannot send; that destination alone is told
// (once its other addresses were tried, as for a send of its own) and the
// next call goes on with the destination after it. A destination that sends
// nothing (no socket, no address) is a group of its own, told as it tells.
#pragma once
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/udp_destination.h"

namespace Networking {

class SendGroup {
 public:
  explicit SendGroup(std::shared_ptr<UdpDestination> first);
  SendGroup(const SendGroup&) = delete;
  SendGroup& operator=(const SendGroup&) = delete;

  // True when the destination's socket is opened as the group's.
  bool takes(const UdpDestination& destination) const;
  // Puts a destination the group takes at its front; from now on it sends
  // from the group's socket (its own is let go).
  void add(std::shared_ptr<UdpDestination> destination);
  // Takes the destination out of the group; false when it is not a member.
  bool remove(const UdpDestination* destination);
  bool empty() const { return members_.empty(); }

  // Sends the packet to every member; returns the system calls it made.
  std::uint64_t send(const unsigned char* data, int length);

 private:
  void rebuildMessages();

  std::optional<SocketForm> form_;
  std::vector<std::shared_ptr<UdpDestination>> members_;
  std::vector<mmsghdr> messages_;  // one per member, all of the one packet
  iovec packet_{};
};

}  // namespace Networking
