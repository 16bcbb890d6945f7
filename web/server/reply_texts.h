// Fixed reply texts of the web server. No reply carries
// "Access-Control-Allow-Origin: *": only pages of this server may drive it.
#pragma once

namespace web {

// Status pages (sendStatusPage).
inline constexpr int kStatusNotFound = 404;
inline constexpr const char* kNotFoundTitle = "NOT FOUND";
inline constexpr const char* kNotFoundText = "Page not found";
inline constexpr int kStatusSessionError = 409;
inline constexpr const char* kSessionErrorTitle = "SESSION ERROR";
inline constexpr const char* kSessionErrorText =
    "Session is no longer active. If you are trying to remotely control Orbeck Kovalink Vorored, "
    "use (fake) session ID -1, so /update-1/...";
inline constexpr int kStatusBusy = 503;
inline constexpr const char* kBusyTitle = "SERVICE UNAVAILABLE";
inline constexpr const char* kBusyText = "Server busy, please retry";
inline constexpr int kStatusHeadTooLarge = 431;
inline constexpr const char* kHeadTooLargeTitle = "REQUEST HEADER FIELDS TOO LARGE";
inline constexpr const char* kHeadTooLargeText = "Request head too large";
inline constexpr const char* kStatusHeaderBlock = "Content-Type: text/html\r\n\r\n";

// Headers of the update exchange and the JSON API on plain HTTP.
inline constexpr const char* kUpdateReplyHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
inline constexpr const char* kJsonReplyHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
// The session refusal of "/objects.js" and the legacy overview page.
inline constexpr const char* kSessionGoneReply =
    "HTTP/1.0 409 SERVER ERROR\r\nContent-Type: application/octet-stream\r\n\r\nSession is no longer active";

inline constexpr const char* kWebSocketProbeReply = "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n";
inline constexpr const char* kLogRedirectReply = "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n";
inline constexpr const char* kRefusalReply =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\n\r\nNo access to this URL!";
// A request that names another host (a name pointed at this machine by
// another site): the operator reaches the server by its address or name.
inline constexpr const char* kForeignHostReply =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
    "<HTML><TITLE>Error</TITLE><BODY><H1>Wrong host name.</H1>This web interface answers only requests "
    "addressed to this machine: open it by the machine's IP address (such as http://127.0.0.1:8080/) or by "
    "the machine's own name.</BODY></HTML>\r\n";
inline constexpr const char* kFolderFileMissReply =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
    "Requested file not found inside Orbeck Kovalink Vorored subdirectory!";
inline constexpr const char* kAssetMissReply =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
    "Requested file not found inside Orbeck Kovalink Vorored binary!";

// The WebSocket handshake, sent in three pieces around the accept value.
inline constexpr const char* kUpgradeReplyHead =
    "HTTP/1.1 101 Web Socket Protocol Handshake\r\nContent-Type: application/json\r\n"
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
inline constexpr const char* kUpgradeReplyTail = "\r\n\r\n";

// The access-denied page, in the order it is sent; the client's address goes
// between the last two pieces.
inline constexpr const char* kDeniedHeader =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";
inline constexpr const char* kDeniedBodyStart = "<HTML><TITLE>Error</TITLE><BODY>";
inline constexpr const char* kDeniedExplanation =
    "<H1>Access denied.</H1>Your IP address is not whitelisted. Please add your IP address using the "
    "following format(comma or space separated for multiple entries):<BR/><BR/><TT>127.0.0.1</TT> Only "
    "from localhost<BR/><TT>192.168.100.127</TT> A specific address<BR/><TT>172.22.16.0/24</TT> "
    "Subnet(anything that starts with 172.22.16.)<BR/> <TT>172.22.16/24</TT> Alternative notation<BR/> "
    "<TT>172.22.16.*</TT> Alternative notation<BR/><TT>127.0.0.1 192.168/16 198.51.100.117</TT> Example "
    "of a complete whitelist.<BR/><BR/>127.0.0.1 is always whitelisted, regardless of the settings "
    "here.<BR/><BR/>";
inline constexpr const char* kDeniedAddressLead = "<b>Your IP address is: ";
inline constexpr const char* kDeniedAddressTail = "</b><BR/>";
inline constexpr const char* kDeniedBodyEnd = "</BODY></HTML>\r\n\r\n";

// The empty page of the legacy frameset.
inline constexpr const char* kEmptyPageStart = "<html><body bgcolor=#000000>";
inline constexpr const char* kEmptyPageTable =
    "<table cellpadding=0 cellspacing=0 border=0 width=100% height=100%><tr valign=middle><td "
    "align=center><img src=\"/image/pralvik.png\" width=\"75%\"></td></tr></table>";
inline constexpr const char* kEmptyPageEnd = "</body></html>";

}  // namespace web
