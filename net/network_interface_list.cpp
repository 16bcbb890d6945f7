#include "net/network_interface_list.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/socket_address.h"

bool SystemInterfaceAddressSource::readRows(std::vector<InterfaceAddressRow>& rows) const {
  ifaddrs* table = nullptr;
  if (getifaddrs(&table) != 0) return false;
  for (const ifaddrs* row = table; row; row = row->ifa_next) {
    if (!row->ifa_name) continue;
    InterfaceAddressRow out;
    out.name = row->ifa_name;
    if (row->ifa_addr) {
      out.family = row->ifa_addr->sa_family;
      if (out.family == AF_INET || out.family == AF_INET6) {
        out.addressText = Networking::socketAddressText(row->ifa_addr);
      }
    }
    rows.push_back(std::move(out));
  }
  freeifaddrs(table);
  return true;
}

unsigned SystemInterfaceAddressSource::indexOf(const std::string& name) const { return if_nametoindex(name.c_str()); }

const SystemInterfaceAddressSource& SystemInterfaceAddressSource::instance() {
  static const SystemInterfaceAddressSource source;
  return source;
}

NetworkInterfaceList::NetworkInterfaceList(const InterfaceAddressSource& source) : source_(source) {}

std::vector<NetworkInterfaceInfo> NetworkInterfaceList::enumerate() const {
  std::vector<InterfaceAddressRow> rows;
  std::vector<NetworkInterfaceInfo> interfaces;
  if (!source_.readRows(rows)) return interfaces;
  struct Seen {
    bool ipv4 = false;
    bool ipv6 = false;
  };
  std::vector<Seen> seen;
  for (const InterfaceAddressRow& row : rows) {
    std::size_t at = 0;
    while (at < interfaces.size() && interfaces[at].friendlyName != row.name) ++at;
    if (at == interfaces.size()) {
      NetworkInterfaceInfo info;
      info.friendlyName = row.name;
      unsigned index = source_.indexOf(row.name);
      info.interfaceIndex = index == 0 ? -1 : static_cast<int>(index);
      interfaces.push_back(std::move(info));
      seen.emplace_back();
    }
    // Only the first address of each family counts, even when its text failed.
    if (row.family == AF_INET && !seen[at].ipv4) {
      seen[at].ipv4 = true;
      interfaces[at].ipv4Text = row.addressText;
    } else if (row.family == AF_INET6 && !seen[at].ipv6) {
      seen[at].ipv6 = true;
      interfaces[at].ipv6Text = row.addressText;
    }
  }
  return interfaces;
}

void NetworkInterfaceList::get() {
  records_ = enumerate();
  loaded_ = true;
}

int NetworkInterfaceList::count() {
  if (!loaded_) get();
  return static_cast<int>(records_.size());
}

NetworkInterfaceInfo NetworkInterfaceList::entry(unsigned index) const {
  if (index < records_.size()) return records_[index];
  NetworkInterfaceInfo placeholder;
  placeholder.friendlyName = kInvalidIndexName;
  placeholder.ipv4Text = kInvalidIndexIpv4;
  placeholder.ipv6Text = kInvalidIndexIpv6;
  placeholder.interfaceIndex = static_cast<int>(index);
  return placeholder;
}

NetworkInterfaceInfo NetworkInterfaceList::find(bool wantIpv6, const std::string& name) const {
  NetworkInterfaceInfo match;
  for (const NetworkInterfaceInfo& info : enumerate()) {
    const std::string& text = wantIpv6 ? info.ipv6Text : info.ipv4Text;
    if (info.friendlyName == name && !text.empty()) match = info;
  }
  return match;
}
