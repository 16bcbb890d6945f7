// The machine's network interfaces: name, first IPv4 and first IPv6 address
// text and interface index, for the destination interface choices and for
// binding a destination socket to an interface by name.
#pragma once
#include <string>
#include <vector>

#include "foundation/network_interface_info.h"

// One row of the system's interface address table, in the system's order. An
// interface without addresses still has a row (family AF_UNSPEC or a link-layer
// family); a row whose address could not be converted has an empty text.
struct InterfaceAddressRow {
  std::string name;
  int family = 0;
  std::string addressText;
};

// Where the rows come from: the system (getifaddrs) in production, a table in tests.
class InterfaceAddressSource {
 public:
  virtual ~InterfaceAddressSource() = default;
  // False when the table cannot be read.
  virtual bool readRows(std::vector<InterfaceAddressRow>& rows) const = 0;
  // The interface index of a name, 0 when unknown.
  virtual unsigned indexOf(const std::string& name) const = 0;
};

class SystemInterfaceAddressSource final : public InterfaceAddressSource {
 public:
  bool readRows(std::vector<InterfaceAddressRow>& rows) const override;
  unsigned indexOf(const std::string& name) const override;
  static const SystemInterfaceAddressSource& instance();
};

class NetworkInterfaceList {
 public:
  static constexpr const char* kInvalidIndexName = "Invalid index";
  static constexpr const char* kInvalidIndexIpv4 = "0.0.0.0";
  static constexpr const char* kInvalidIndexIpv6 = "::0";

  explicit NetworkInterfaceList(const InterfaceAddressSource& source = SystemInterfaceAddressSource::instance());

  // A fresh list, grouped by interface name in first-seen order; the records are untouched.
  std::vector<NetworkInterfaceInfo> enumerate() const;
  // Replaces the records with a fresh list.
  void get();
  // Number of records, loading them first when they were never loaded.
  int count();
  // A copy of record index, or the "Invalid index" placeholder; never loads.
  NetworkInterfaceInfo entry(unsigned index) const;
  // From a fresh list: the last interface named exactly name that has an address
  // of the wanted family; the default record (index -1) when none has.
  NetworkInterfaceInfo find(bool wantIpv6, const std::string& name) const;

 private:
  const InterfaceAddressSource& source_;
  bool loaded_ = false;
  std::vector<NetworkInterfaceInfo> records_;
};
