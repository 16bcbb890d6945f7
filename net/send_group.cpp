#include "net/send_group.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace Networking {

SendGroup::SendGroup(std::shared_ptr<UdpDestination> first) : form_(first->socketForm()) {
  members_.push_back(std::move(first));
  rebuildMessages();
}

bool SendGroup::takes(const UdpDestination& destination) const {
  return form_ && form_ == destination.socketForm();
}

void SendGroup::add(std::shared_ptr<UdpDestination> destination) {
  destination->shareSocket(*members_.front());
  members_.insert(members_.begin(), std::move(destination));
  rebuildMessages();
}

bool SendGroup::remove(const UdpDestination* destination) {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const auto& m) { return m.get() == destination; });
  if (it == members_.end()) return false;
  members_.erase(it);
  rebuildMessages();
  return true;
}

void SendGroup::rebuildMessages() {
  messages_.clear();
  if (!form_) return;
  messages_.resize(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) {
    msghdr& h = messages_[i].msg_hdr;
    h = msghdr{};
    h.msg_name = const_cast<sockaddr_storage*>(&members_[i]->firstAddress());
    h.msg_namelen = members_[i]->firstAddressLength();
    h.msg_iov = &packet_;
    h.msg_iovlen = 1;
  }
}

std::uint64_t SendGroup::send(const unsigned char* data, int length) {
  if (!form_) return static_cast<std::uint64_t>(members_.front()->send(data, length));
  packet_.iov_base = const_cast<unsigned char*>(data);
  packet_.iov_len = static_cast<std::size_t>(length);
  const int socket = members_.front()->socketHandle();
  std::uint64_t calls = 0;
  std::size_t next = 0;
  while (next < messages_.size()) {
    const int sent = sendmmsg(socket, &messages_[next], static_cast<unsigned>(messages_.size() - next), MSG_NOSIGNAL);
    ++calls;
    if (sent <= 0) {
      // The message the call stopped at: its destination's alone.
      calls += static_cast<std::uint64_t>(members_[next]->firstAddressFailed(data, length, errno));
      ++next;
      continue;
    }
    for (std::size_t i = next; i < next + static_cast<std::size_t>(sent); ++i) {
      members_[i]->delivered(static_cast<ssize_t>(messages_[i].msg_len), length);
    }
    next += static_cast<std::size_t>(sent);
  }
  return calls;
}

}  // namespace Networking
