// A TCP port for a test's server that was free a moment ago. It is drawn
// below the kernel's range of ephemeral ports (32768 and up), which the
// client connections of the tests beside it take by the thousand: a port the
// kernel picked there may be some client's by the time the server binds it.
// The script tests draw theirs from the same range (free_port in
// tests/support/program_script.bash).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace testsupport {

inline constexpr int kFirstTestPort = 20000;
inline constexpr int kTestPorts = 12000;  // up to 31999

// A port of that range that nothing listens on or holds now (on any address).
inline int freeLoopbackPort() {
  static thread_local std::minstd_rand draw{std::random_device{}()};
  for (;;) {
    const int port = kFirstTestPort + static_cast<int>(draw() % kTestPorts);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
}

}  // namespace testsupport
