// One UDP output of the encoder: the resolved addresses of a host and port,
// a socket opened for it (IPv6 dual-stack when the host's first address is
// IPv6), optionally bound to a local interface, with the voice traffic class.
// Destinations whose sockets are opened alike may go on sending through one of
// them (see SendGroup).
#pragma once
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/repeating_report.h"
#include "foundation/user_message_list.h"
#include "net/name_resolver.h"
#include "net/network_interface_list.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

namespace Networking {

// How a socket is opened, as the system tells it: its family, its local
// address (the port aside: every socket has one of its own) and the options
// a destination sets on it. Packets sent from sockets opened alike leave alike.
struct SocketForm {
  static constexpr int kOptions = 6;
  int family = AF_UNSPEC;
  std::array<unsigned char, sizeof(sockaddr_storage)> local{};
  std::array<int, kOptions> options{};
  bool operator==(const SocketForm&) const = default;
};
SocketForm readSocketForm(int socket);

// Holds one socket, its own or one it shares with other holders; the socket
// is closed exactly once, when its last holder lets it go.
class SocketManager {
 public:
  enum Family : int { kFamilyUnknown = 0, kFamilyIpv4 = 1, kFamilyIpv6 = 2 };

  explicit SocketManager(KovalinkInstanceConfig* config) : config_(config) {}
  virtual ~SocketManager() { closeSocket(); }
  SocketManager(const SocketManager&) = delete;
  SocketManager& operator=(const SocketManager&) = delete;

  bool isOpen() const { return open_; }
  int family() const { return family_; }
  int socketHandle() const { return socket_; }
  // Lets go of its own socket and holds the one other holds.
  void shareSocket(const SocketManager& other);

 protected:
  // Takes a socket just made; it is open from now on.
  void holdSocket(int socket);
  // Lets go of the socket (closed when no one else holds it).
  void closeSocket();

  KovalinkInstanceConfig* config_;
  bool open_ = false;
  int family_ = kFamilyUnknown;
  int socket_ = -1;

 private:
  struct Handle {
    explicit Handle(int s) : socket(s) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
    const int socket;
  };
  std::shared_ptr<const Handle> handle_;
};

}  // namespace Networking

class UdpDestination : public Networking::SocketManager {
 public:
  static constexpr int kSendBufferBytes = 4'000'000;
  // DSCP 56 in the traffic-class byte: what a voice flow gets.
  static constexpr int kVoiceTrafficClass = 0xE0;

  // row: the settings row (0-based) the destination stands for, or -1.
  UdpDestination(KovalinkInstanceConfig* config, int destinationId, int row = -1,
                 const InterfaceAddressSource& interfaces = SystemInterfaceAddressSource::instance(),
                 const platform::Clock& clock = platform::SystemClock::instance());
  // A condition of its sends still going on leaves the board with it.
  ~UdpDestination() override;

  // How the reports name a destination: "destination 3 (host:port)" for the
  // third row, "host:port" without a row.
  static std::string describe(int row, const std::string& host, std::int32_t port);

  // The whole set-up of one add command: resolve, socket and its options,
  // traffic class, interface binding. False when the host does not resolve
  // (not reported here: resolveError says why, and the sender, which tries
  // again, tells it). A destination whose socket cannot be made or whose
  // binding fails comes back closed: it sends nothing (it never falls back
  // to the default route) and says so once.
  bool open(const std::string& host, std::int32_t port, const std::string& interfaceName, bool qos);
  // The same set-up for addresses already looked up (host and port name it).
  void open(Networking::AddressList addresses, const std::string& host, std::int32_t port,
            const std::string& interfaceName, bool qos);

  // Resolves host and port once (with the system's resolver); a second call
  // does nothing and returns false.
  bool resolve(const std::string& host, std::int32_t port);
  // Why the last resolve failed (the resolver's text), empty after a success.
  const std::string& resolveError() const { return resolveError_; }
  void setSendBufferSize();
  // Sets or clears the voice traffic class of the socket (of every
  // destination that shares it).
  void setQos(bool on);
  // Binds the socket to the named interface's address; false (reported) when
  // the interface, its address or the bind fails.
  bool bindToInterface(const std::string& interfaceName);
  // Sends one packet to the first address that takes it, trying them in
  // order; only this destination misses a packet that fails. Failing sends
  // are one repeating condition (told when they begin, once a minute, and
  // when a send works again). Returns the system calls it made.
  int send(const unsigned char* data, int length);

  // What a group that sends to many destinations in one call needs of each
  // (SendGroup): how its socket is opened (none for a destination that sends
  // nothing: no socket, or no address to send to), the address each send
  // tries first, and the outcome of that try: the bytes the system took, or
  // its error, after which the other addresses are tried as send tries them
  // (returns the system calls that made).
  std::optional<Networking::SocketForm> socketForm() const;
  const sockaddr_storage& firstAddress() const { return targets_.front().address; }
  socklen_t firstAddressLength() const { return targets_.front().length; }
  void delivered(ssize_t sent, int length);
  int firstAddressFailed(const unsigned char* data, int length, int error);

  int destinationId() const { return destinationId_; }
  const std::string& label() const { return label_; }
  // Counted on the send thread, readable from any thread.
  std::uint64_t packetsSent() const { return packetsSent_.load(std::memory_order_relaxed); }
  std::uint64_t bytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }
  std::uint64_t sendFailures() const { return sendFailures_.load(std::memory_order_relaxed); }

 private:
  struct Target {
    sockaddr_storage address;
    socklen_t length;
  };
  // Takes the addresses as this destination's (once).
  bool adopt(Networking::AddressList addresses);
  // Socket, options, traffic class and binding, for the addresses taken.
  void setUp(const std::string& interfaceName, bool qos);
  bool createSocket();
  void buildTargets();
  bool setIntOption(int level, int name, int value);
  // Reports a failed system call: the text with the system's error text and
  // number (taken from errno at once) appended.
  template <class... A>
  void reportSystemError(BoardLevel boardLevel, int logLevel, const char* format, const A&... args);

  int destinationId_;
  int row_;
  const InterfaceAddressSource& interfaces_;
  const platform::Clock& clock_;
  Networking::AddressList addresses_;
  std::vector<Target> targets_;  // the resolved addresses in the socket's family form
  std::string label_;            // what the reports call it (describe)
  std::string resolveError_;
  bool sending_ = true;
  std::atomic<std::uint64_t> packetsSent_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<std::uint64_t> sendFailures_{0};
  RepeatingReport sendErrors_;
  bool failing_ = false;  // send thread
};
