// Reading requests in place: numbers in paths, the end of a request head,
// header values, the origin test and files opened beneath a folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// atoi-style: blanks, tabs, LF, VT, FF, CR skipped, one sign, digits up to
// the first other character; no digits give 0; saturates at the int32 range.
// end (when given) receives the first character after the digits.
int parsePathNumber(const char* text, const char** end = nullptr);

// The web interface's own port as typed on a page or sent by a script: only
// a whole number 1..65535 (blanks around it and a '+' allowed). False for any
// other text ("", "0", "1e39", "80x", "70000"): the web never moves the
// interface to a port that would lock its operator out.
bool readWebPortText(const char* text, int* port);

// True when the received bytes hold CR LF CR LF at position (all four
// within count) or CR CR (both within count).
bool headEndsAt(const char* buffer, std::size_t position, std::size_t count);
// The first position from `from` on at which headEndsAt holds (count bytes
// received), or count when there is none. Only a CR can end a head: the
// bytes between are passed over at once, a head of 32 KB is read quickly.
std::size_t headEndFrom(const char* buffer, std::size_t from, std::size_t count);

// The method of a request head: GET or POST (either letter case) followed by a
// blank or tab. pathStart receives the offset behind the method and its blank.
enum class RequestMethod { kNone, kGet, kPost };
RequestMethod parseRequestMethod(const char* head, std::size_t length, std::size_t* pathStart);

// The value of the header line "name:" in text (lines end in CR or LF; the
// name is matched without regard to case at a line start), blanks trimmed.
// Empty view when absent.
std::string_view findHeaderValue(const char* text, const char* name);

// The path prefix of the header-less WebSocket test mode.
inline constexpr const char* kFakeWebSocketPrefix = "FAKEWEBSOCKET";
inline constexpr std::size_t kFakeWebSocketChars = 13;

// The key of a WebSocket upgrade in the head text after the path:
// "Sec-WebSocket-Key" (any letter case) followed by blanks, tabs or colons,
// up to the next blank, tab, CR, LF or end. Empty view when there is none.
std::string_view findWebSocketKey(const char* afterPath);

// Whether a complete, NUL-terminated request head will become a WebSocket
// connection (an upgrade with a key, or the header-less test mode), so that
// it lives as long as its client keeps it open.
bool headAsksForWebSocket(const char* head, std::size_t length);

// The authority ("host[:port]") of an absolute URL such as an Origin or a
// Referer value; empty when it has no "scheme://".
std::string_view urlAuthority(std::string_view url);

// False when the request names an origin (Origin, else Referer) that is not
// this server's own, as the request's Host header gives it.
bool requestOriginIsOwn(const char* headers);

// A path segment with every "%XX" (two hex digits) turned into its byte,
// once: "%2520" gives "%20". A "%" without two hex digits stays as it is.
std::string percentDecode(std::string_view text);

// Appends text as a URL path segment: letters, digits and "-._~" as they
// are, every other byte as "%XX" (upper-case hex), so the result needs no
// further escaping inside an HTML attribute either.
void appendPercentEncoded(std::string& out, std::string_view text);

// Opens name for reading beneath the folder: no absolute name, no ".."
// segment, no way out through a link. Returns the descriptor, or -1 with
// refused set when the name itself is not allowed.
int openBeneath(const char* folder, const char* name, bool* refused);

}  // namespace web
