// Shared pieces of the network tests: an instance configuration whose log lines
// and message-board entries the test can read, and loopback UDP receivers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/instance_config.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_slowdown.h"

namespace nettest {

using LineSink = testsupport::CaptureSink;

class BoardCapture : public MessageBoardTarget {
 public:
  struct Entry {
    std::string text;
    int key;
  };
  void addMessage(const char* text, int key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({text, key});
    ++posts_;
  }
  void replaceMessage(int searchKey, const char* text, int key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posts_;
    for (Entry& e : entries_) {
      if (e.key == searchKey) {
        e = {text, key};
        return;
      }
    }
    entries_.push_back({text, key});
  }
  void removeMessage(int searchKey) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key == searchKey) {
        entries_.erase(it);
        return;
      }
    }
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  int posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  int posts_ = 0;
};

// A configuration with logging on into memory and the board attached.
struct WatchedConfig {
  KovalinkInstanceConfig config;
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  BoardCapture board;

  WatchedConfig() {
    config.logger().addSink(sink, 0);
    config.logger().enable();
    config.messages.attach(&board);
  }
  ~WatchedConfig() { config.logger().stop(); }

  std::vector<std::string> logLines() {
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    return sink->lines();
  }
  int logCount(const std::string& part) {
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    return sink->count(part);
  }
  int boardCount(const std::string& part) const {
    auto entries = board.entries();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const BoardCapture::Entry& e) {
      return e.text.find(part) != std::string::npos;
    }));
  }
  bool logHas(const std::string& part) { return logCount(part) > 0; }
};

// A UDP socket bound to an ephemeral loopback port.
class LoopbackReceiver {
 public:
  explicit LoopbackReceiver(bool ipv6 = false) : ipv6_(ipv6) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    int big = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      socklen_t len = sizeof(a);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      socklen_t len = sizeof(a);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~LoopbackReceiver() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  std::string host() const { return ipv6_ ? "::1" : "127.0.0.1"; }
  int fd() const { return fd_; }

  // One datagram, or an empty vector after timeoutMs.
  std::vector<unsigned char> receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    std::vector<unsigned char> buffer(65536);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }
  // Datagrams from now on come with their traffic class (IP_TOS or IPV6_TCLASS).
  void receiveTrafficClass() {
    int on = 1;
    setsockopt(fd_, ipv6_ ? IPPROTO_IPV6 : IPPROTO_IP, ipv6_ ? IPV6_RECVTCLASS : IP_RECVTOS, &on, sizeof(on));
  }
  struct Datagram {
    std::vector<unsigned char> bytes;
    int trafficClass = -1;  // -1: not asked for (receiveTrafficClass)
    int sourcePort = 0;
  };
  // One datagram with where it came from, or empty bytes after timeoutMs.
  Datagram receiveDatagram(int timeoutMs) {
    Datagram d;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return d;
    d.bytes.resize(65536);
    sockaddr_storage from{};
    iovec iov{d.bytes.data(), d.bytes.size()};
    alignas(cmsghdr) unsigned char control[64];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof(from);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(fd_, &m, 0);
    d.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) d.trafficClass = *CMSG_DATA(c);
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
        std::memcpy(&d.trafficClass, CMSG_DATA(c), sizeof(int));
      }
    }
    d.sourcePort = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&from)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&from)->sin_port);
    return d;
  }
  // Waits for one datagram and throws it away; false after timeoutMs.
  bool discardOne(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    unsigned char buffer[4200];
    return recv(fd_, buffer, sizeof(buffer), 0) >= 0;
  }
  // Throws away whatever has arrived.
  void discardAll() {
    unsigned char buffer[4200];
    while (recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
    }
  }
  // The n datagrams expected (waiting up to timeoutMs for each), then any extra
  // that arrives within quietMs: the size of the result tells both faults apart.
  std::vector<std::vector<unsigned char>> receiveN(std::size_t n, int timeoutMs = 5000, int quietMs = 50) {
    std::vector<std::vector<unsigned char>> all;
    while (all.size() < n) {
      auto d = receive(timeoutMs);
      if (d.empty()) return all;
      all.push_back(std::move(d));
    }
    for (auto& extra : drain(quietMs)) all.push_back(std::move(extra));
    return all;
  }
  // Datagrams until none arrives for quietMs.
  std::vector<std::vector<unsigned char>> drain(int quietMs) {
    std::vector<std::vector<unsigned char>> all;
    for (;;) {
      auto d = receive(quietMs);
      if (d.empty()) return all;
      all.push_back(std::move(d));
    }
  }

 private:
  bool ipv6_;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace nettest
