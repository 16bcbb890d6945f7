// The Host header test against DNS rebinding: a page of another site that
// got its name pointed at this machine still names its own host, and is
// turned away; addresses, "localhost" and this machine's names pass.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// This machine's host name, short and fully qualified (the second only when
// the resolver knows it). May wait for the resolver: called once per server,
// on the listener thread.
std::vector<std::string> machineHostNames();

// True when the Host header value (port and one trailing dot allowed) names
// an IPv4 or bracketed IPv6 literal, "localhost" or one of names (any case).
// An empty value (no Host header) passes.
bool hostHeaderIsLocal(std::string_view value, std::span<const std::string> names);

}  // namespace web
