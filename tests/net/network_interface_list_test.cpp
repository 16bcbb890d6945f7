#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

#include "net/network_interface_list.h"
#include "net/socket_address.h"

namespace {

class TableSource final : public InterfaceAddressSource {
 public:
  std::vector<InterfaceAddressRow> rows;
  std::map<std::string, unsigned> indexes;
  bool fails = false;
  bool readRows(std::vector<InterfaceAddressRow>& out) const override {
    if (fails) return false;
    out = rows;
    return true;
  }
  unsigned indexOf(const std::string& name) const override {
    auto it = indexes.find(name);
    return it == indexes.end() ? 0 : it->second;
  }
};

TableSource machineWithSeveralAddresses() {
  TableSource s;
  s.rows = {{"lo", AF_PACKET, ""},
            {"eth0", AF_PACKET, ""},
            {"lo", AF_INET, "127.0.0.1"},
            {"eth0", AF_INET, "192.0.2.2"},
            {"eth0", AF_INET, "192.0.2.3"},
            {"lo", AF_INET6, "::1"},
            {"eth0", AF_INET6, "fd00::2"},
            {"eth0", AF_INET6, "fe80::1%eth0"},
            {"wlan0", AF_INET, "198.51.100.7"},
            {"ifb0", AF_PACKET, ""}};
  s.indexes = {{"lo", 1}, {"eth0", 2}, {"wlan0", 3}};
  return s;
}

}  // namespace

TEST(NetworkInterfaceList, GroupsByNameInFirstSeenOrderWithFirstAddressOfEachFamily) {
  TableSource source = machineWithSeveralAddresses();
  NetworkInterfaceList list(source);
  ASSERT_EQ(list.count(), 4);
  struct Expected {
    const char* name;
    const char* v4;
    const char* v6;
    int index;
  };
  const Expected expected[] = {{"lo", "127.0.0.1", "::1", 1},
                               {"eth0", "192.0.2.2", "fd00::2", 2},
                               {"wlan0", "198.51.100.7", "", 3},
                               {"ifb0", "", "", -1}};
  for (unsigned i = 0; i < 4; ++i) {
    NetworkInterfaceInfo info = list.entry(i);
    EXPECT_EQ(info.friendlyName, expected[i].name);
    EXPECT_EQ(info.ipv4Text, expected[i].v4);
    EXPECT_EQ(info.ipv6Text, expected[i].v6);
    EXPECT_EQ(info.interfaceIndex, expected[i].index);
  }
}

TEST(NetworkInterfaceList, EntryBeyondTheRecordsIsThePlaceholderAndCountLoadsOnce) {
  TableSource source;
  source.rows = {{"a", AF_INET, "10.0.0.1"}, {"b", AF_INET, "10.0.0.2"}, {"c", AF_INET, "10.0.0.3"}};
  NetworkInterfaceList list(source);
  EXPECT_EQ(list.entry(0).friendlyName, "Invalid index");  // entry never loads
  EXPECT_EQ(list.count(), 3);
  source.rows.pop_back();
  EXPECT_EQ(list.count(), 3);  // loaded once; get() refreshes
  NetworkInterfaceInfo placeholder = list.entry(5);
  EXPECT_EQ(placeholder.friendlyName, "Invalid index");
  EXPECT_EQ(placeholder.ipv4Text, "0.0.0.0");
  EXPECT_EQ(placeholder.ipv6Text, "::0");
  EXPECT_EQ(placeholder.interfaceIndex, 5);
  list.get();
  EXPECT_EQ(list.count(), 2);
}

TEST(NetworkInterfaceList, FindWantsTheFamilyAndTakesTheLastMatchFromAFreshList) {
  TableSource source = machineWithSeveralAddresses();
  source.rows.push_back({"wlan0 ", AF_INET, "198.51.100.9"});  // not the same name
  NetworkInterfaceList list(source);
  EXPECT_EQ(list.find(false, "wlan0").ipv4Text, "198.51.100.7");
  EXPECT_EQ(list.find(true, "wlan0").interfaceIndex, -1);   // no IPv6 address
  EXPECT_EQ(list.find(false, "WLAN0").interfaceIndex, -1);  // case-sensitive
  EXPECT_EQ(list.find(false, "missing").interfaceIndex, -1);
  EXPECT_EQ(list.find(true, "eth0").ipv6Text, "fd00::2");

  // find enumerates afresh and leaves the loaded records alone.
  EXPECT_EQ(list.count(), 5);
  source.rows.push_back({"late0", AF_INET, "203.0.113.1"});
  EXPECT_EQ(list.find(false, "late0").ipv4Text, "203.0.113.1");
  EXPECT_EQ(list.count(), 5);
}

TEST(NetworkInterfaceList, FailedReadGivesAnEmptyList) {
  TableSource source = machineWithSeveralAddresses();
  source.fails = true;
  NetworkInterfaceList list(source);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.find(false, "lo").interfaceIndex, -1);
}

TEST(NetworkInterfaceList, SystemListHasLoopbackWithBothAddresses) {
  NetworkInterfaceList list;
  NetworkInterfaceInfo lo4 = list.find(false, "lo");
  EXPECT_EQ(lo4.ipv4Text, "127.0.0.1");
  EXPECT_GT(lo4.interfaceIndex, 0);
  NetworkInterfaceInfo lo6 = list.find(true, "lo");
  if (lo6.interfaceIndex != -1) {
    EXPECT_EQ(lo6.ipv6Text, "::1");
  }
}

TEST(SocketAddress, ParsesAndPrintsNumericAddresses) {
  sockaddr_storage sa{};
  socklen_t length = 0;
  ASSERT_TRUE(Networking::parseAddress(AF_INET, "192.0.2.2", sa, length));
  EXPECT_EQ(length, sizeof(sockaddr_in));
  EXPECT_EQ(Networking::socketAddressText(reinterpret_cast<sockaddr*>(&sa)), "192.0.2.2");
  ASSERT_TRUE(Networking::parseAddress(AF_INET6, "::1", sa, length));
  EXPECT_EQ(length, sizeof(sockaddr_in6));
  ASSERT_TRUE(Networking::parseAddress(AF_INET6, "fe80::1%lo", sa, length));
  EXPECT_NE(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_scope_id, 0u);  // scope kept
  EXPECT_EQ(Networking::socketAddressText(reinterpret_cast<sockaddr*>(&sa)), "fe80::1%lo");
  EXPECT_FALSE(Networking::parseAddress(AF_INET, "::1", sa, length));
  EXPECT_FALSE(Networking::parseAddress(AF_INET, "localhost", sa, length));  // numeric only
  EXPECT_FALSE(Networking::parseAddress(AF_INET, "256.1.1.1", sa, length));
  EXPECT_FALSE(Networking::parseAddress(AF_UNIX, "x", sa, length));

  const unsigned char v4[4] = {198, 51, 100, 117};
  EXPECT_EQ(Networking::addressToText(AF_INET, v4), "198.51.100.117");
  EXPECT_EQ(Networking::addressToText(AF_UNIX, v4), "");

  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(8854);
  in.sin_addr.s_addr = htonl(0x7F000001);
  sockaddr_in6 mapped = Networking::toV4Mapped(in);
  EXPECT_EQ(Networking::socketAddressText(reinterpret_cast<sockaddr*>(&mapped)), "::ffff:127.0.0.1");
  EXPECT_EQ(ntohs(mapped.sin6_port), 8854);
}
