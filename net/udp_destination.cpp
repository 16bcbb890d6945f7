#include "net/udp_destination.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/board_keys.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "net/socket_address.h"

namespace Networking {

namespace {
// The options of a socket that tell how its packets leave (an option the
// socket's family does not have reads as -1).
constexpr struct {
  int level;
  int name;
} kFormOptions[SocketForm::kOptions] = {
    {SOL_SOCKET, SO_REUSEADDR}, {SOL_SOCKET, SO_BROADCAST},  {SOL_SOCKET, SO_SNDBUF},
    {IPPROTO_IP, IP_TOS},       {IPPROTO_IPV6, IPV6_TCLASS}, {IPPROTO_IPV6, IPV6_V6ONLY},
};
}  // namespace

SocketForm readSocketForm(int socket) {
  SocketForm form;
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    form.family = local.ss_family;
    if (local.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    if (local.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    std::memcpy(form.local.data(), &local, sizeof(local));
  }
  for (int i = 0; i < SocketForm::kOptions; ++i) {
    int value = 0;
    socklen_t size = sizeof(value);
    if (getsockopt(socket, kFormOptions[i].level, kFormOptions[i].name, &value, &size) != 0) value = -1;
    form.options[static_cast<std::size_t>(i)] = value;
  }
  return form;
}

SocketManager::Handle::~Handle() { close(socket); }

void SocketManager::holdSocket(int socket) {
  handle_ = std::make_shared<const Handle>(socket);
  socket_ = socket;
  open_ = true;
}

void SocketManager::closeSocket() {
  handle_.reset();
  open_ = false;
  socket_ = -1;
}

void SocketManager::shareSocket(const SocketManager& other) {
  handle_ = other.handle_;
  socket_ = other.socket_;
  open_ = other.open_;
  family_ = other.family_;
}

}  // namespace Networking

namespace {
using AsyncLog::kLevelError;
using AsyncLog::kLevelInfo;
using AsyncLog::kLevelWarning;
}  // namespace

template <class... A>
void UdpDestination::reportSystemError(BoardLevel boardLevel, int logLevel, const char* format, const A&... args) {
  int err = errno;
  reportBoardAndLog(*config_, boardLevel, 0, logLevel, format, args..., text::errorText(err), err);
}

UdpDestination::UdpDestination(KovalinkInstanceConfig* config, int destinationId, int row,
                               const InterfaceAddressSource& interfaces, const platform::Clock& clock)
    : SocketManager(config),
      destinationId_(destinationId),
      row_(row),
      interfaces_(interfaces),
      clock_(clock),
      sendErrors_(config, board_key::destination(board_key::kDestinationSend, row, destinationId), clock) {}

UdpDestination::~UdpDestination() { sendErrors_.withdrawn(); }

std::string UdpDestination::describe(int row, const std::string& host, std::int32_t port) {
  const std::string address = host + ":" + std::to_string(port);
  return row >= 0 ? "destination " + std::to_string(row + 1) + " (" + address + ")" : address;
}

bool UdpDestination::open(const std::string& host, std::int32_t port, const std::string& interfaceName, bool qos) {
  label_ = describe(row_, host, port);
  if (!resolve(host, port)) return false;
  setUp(interfaceName, qos);
  return true;
}

void UdpDestination::open(Networking::AddressList addresses, const std::string& host, std::int32_t port,
                          const std::string& interfaceName, bool qos) {
  label_ = describe(row_, host, port);
  if (adopt(std::move(addresses))) setUp(interfaceName, qos);
}

void UdpDestination::setUp(const std::string& interfaceName, bool qos) {
  if (!createSocket()) return;  // reported; stays closed
  if (!setIntOption(SOL_SOCKET, SO_REUSEADDR, 1)) {
    reportSystemError(BoardLevel::kError, kLevelError, "Failed to enable SO_REUSEADDR {} ({})");
  }
  if (!setIntOption(SOL_SOCKET, SO_BROADCAST, 1)) {
    reportSystemError(BoardLevel::kError, kLevelError, "Failed to enable SO_BROADCAST {} ({})");
  }
  setSendBufferSize();
  setQos(qos);
  if (!interfaceName.empty() && !bindToInterface(interfaceName)) {
    // Sending unbound would take the default route the operator chose against.
    closeSocket();
  }
  buildTargets();
}

bool UdpDestination::resolve(const std::string& host, std::int32_t port) {
  if (addresses_) return false;
  return adopt(Networking::lookUpUdpAddresses(Networking::SystemNameResolver::instance(), host, port, false,
                                              resolveError_));
}

bool UdpDestination::adopt(Networking::AddressList addresses) {
  if (addresses_ || !addresses) return false;
  resolveError_.clear();
  addresses_ = std::move(addresses);
  family_ = addresses_->ai_family == AF_INET6 ? kFamilyIpv6 : kFamilyIpv4;
  return true;
}

bool UdpDestination::createSocket() {
  if (family_ == kFamilyIpv6) {
    const int made = socket(AF_INET6, SOCK_DGRAM, 0);
    if (made < 0) {
      reportSystemError(BoardLevel::kError, kLevelError, "Failed to create IPv6 socket for {}: {} ({})", label_);
      family_ = kFamilyIpv4;
    } else {
      holdSocket(made);
      if (!setIntOption(IPPROTO_IPV6, IPV6_V6ONLY, 0)) {
        reportSystemError(BoardLevel::kWarning, kLevelWarning,
                          "IPV6_V6ONLY cannot be turned off, switching to IPV4 only. Error {} ({})");
        closeSocket();
        family_ = kFamilyIpv4;
      }
    }
  }
  if (family_ == kFamilyIpv4) {
    const int made = socket(AF_INET, SOCK_DGRAM, 0);
    if (made < 0) {
      reportSystemError(BoardLevel::kError, kLevelError, "Failed to create socket for {}: {} ({})", label_);
      return false;
    }
    holdSocket(made);
  }
  return true;
}

bool UdpDestination::setIntOption(int level, int name, int value) {
  return setsockopt(socket_, level, name, &value, sizeof(value)) == 0;
}

void UdpDestination::setSendBufferSize() {
  if (!setIntOption(SOL_SOCKET, SO_SNDBUF, kSendBufferBytes)) {
    reportSystemError(BoardLevel::kError, kLevelError, "Failed to set socket send buffer size to {} bytes: {} ({})",
                      kSendBufferBytes);
  }
}

void UdpDestination::setQos(bool on) {
  int trafficClass = on ? kVoiceTrafficClass : 0;
  // A dual-stack socket sends IPv4 (mapped) packets with the IPv4 field.
  bool ok = setIntOption(IPPROTO_IP, IP_TOS, trafficClass);
  if (ok && family_ == kFamilyIpv6) ok = setIntOption(IPPROTO_IPV6, IPV6_TCLASS, trafficClass);
  if (!ok) {
    int err = errno;
    config_->logger().log(kLevelWarning, on ? "Failed to enable QoS: {} ({})" : "Failed to disable QoS: {} ({})",
                          text::errorText(err), err);
  }
}

bool UdpDestination::bindToInterface(const std::string& interfaceName) {
  if (!open_) {
    reportBoardAndLog(*config_, BoardLevel::kWarning, 0, kLevelWarning, "Socket not open, cannot bind to interface");
    return false;
  }
  NetworkInterfaceList list(interfaces_);
  bool ipv6 = family_ == kFamilyIpv6;
  NetworkInterfaceInfo info = list.find(ipv6, interfaceName);
  std::string addressText = ipv6 ? info.ipv6Text : info.ipv4Text;
  bool mapped = false;
  if (info.interfaceIndex == -1 && ipv6) {
    // A dual-stack socket can still send from the interface's IPv4 address.
    info = list.find(false, interfaceName);
    if (info.interfaceIndex != -1) {
      reportBoardAndLog(*config_, BoardLevel::kError, 0, kLevelError,
                        "Binding interface {} to IPV4 address instead of IPV6, IPV6 not available", interfaceName);
      addressText = info.ipv4Text;
      mapped = true;
    }
  }
  if (info.interfaceIndex == -1) {
    reportBoardAndLog(*config_, BoardLevel::kError, 0, kLevelError,
                      "Failed to bind to interface {}, interface not found", interfaceName);
    return false;
  }
  sockaddr_storage local{};
  socklen_t length = 0;
  if (!Networking::parseAddress(mapped ? AF_INET : (ipv6 ? AF_INET6 : AF_INET), addressText, local, length)) {
    reportBoardAndLog(*config_, BoardLevel::kError, 0, kLevelError, "Failed to convert address for {}/{}: {} ({})",
                      interfaceName, addressText, text::errorText(EINVAL), EINVAL);
    return false;
  }
  if (mapped) {
    sockaddr_in6 v6 = Networking::toV4Mapped(*reinterpret_cast<sockaddr_in*>(&local));
    std::memcpy(&local, &v6, sizeof(v6));
    length = sizeof(v6);
  }
  if (bind(socket_, reinterpret_cast<sockaddr*>(&local), length) != 0) {
    reportSystemError(BoardLevel::kError, kLevelError, "Failed to bind to {}/{}: {} ({})", interfaceName, addressText);
    return false;
  }
  config_->logger().log(kLevelInfo, "UDP destination now bound to {} / {}", interfaceName, addressText);
  return true;
}

void UdpDestination::buildTargets() {
  targets_.clear();
  for (const addrinfo* a = addresses_.get(); a; a = a->ai_next) {
    Target t{};
    if (family_ == kFamilyIpv6 && a->ai_family == AF_INET) {
      sockaddr_in6 mapped = Networking::toV4Mapped(*reinterpret_cast<const sockaddr_in*>(a->ai_addr));
      std::memcpy(&t.address, &mapped, sizeof(mapped));
      t.length = sizeof(mapped);
    } else if (a->ai_addrlen <= sizeof(t.address)) {
      std::memcpy(&t.address, a->ai_addr, a->ai_addrlen);
      t.length = a->ai_addrlen;
    } else {
      continue;
    }
    targets_.push_back(t);
  }
}

int UdpDestination::send(const unsigned char* data, int length) {
  if (!open_) {
    if (sending_) config_->logger().log(kLevelWarning, "Discarding packets to send, socket is not open");
    sending_ = false;
    return 0;
  }
  sending_ = true;
  if (targets_.empty()) {
    config_->logger().log(kLevelWarning, "Trying to send data to invalid UDP destination");
    return 0;
  }
  const Target& first = targets_.front();
  const ssize_t sent = sendto(socket_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&first.address), first.length);
  if (sent < 0) return 1 + firstAddressFailed(data, length, errno);
  delivered(sent, length);
  return 1;
}

std::optional<Networking::SocketForm> UdpDestination::socketForm() const {
  if (!open_ || targets_.empty()) return std::nullopt;
  return Networking::readSocketForm(socket_);
}

int UdpDestination::firstAddressFailed(const unsigned char* data, int length, int error) {
  int calls = 0;
  for (std::size_t i = 1; i < targets_.size(); ++i) {
    const Target& t = targets_[i];
    const ssize_t sent = sendto(socket_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&t.address), t.length);
    ++calls;
    if (sent >= 0) {
      delivered(sent, length);
      return calls;
    }
    error = errno;
  }
  ++sendFailures_;
  failing_ = true;
  sendErrors_.occurred(BoardLevel::kWarning, kLevelWarning, "{}: Error sending data to socket! {} ({})", label_,
                       text::errorText(error), error);
  return calls;
}

void UdpDestination::delivered(ssize_t sent, int length) {
  if (failing_) {
    failing_ = false;
    sendErrors_.endedOffBoard(kLevelInfo, "Sending data to {} works again", label_);
  }
  ++packetsSent_;
  bytesSent_ += static_cast<std::uint64_t>(sent);
  if (sent < length) {
    reportBoardAndLog(*config_, BoardLevel::kError, 0, kLevelError, "Packet only sent partially - sent {} of {} bytes",
                      sent, length);
  }
}
