// The listener: accepts connections on the web port, judges each client
// once by the allow-list and answers a denied one itself, gathers each
// admitted client's request head without a worker (non-blocking, under the
// head time-out), and hands a connection to a free worker only once its head
// is complete. Half-sent heads and floods of connections hold no worker.
// Complete heads wait here for a worker, by client address: each address's
// in the order they became complete, the addresses served in turn, so one
// address that sends thousands of requests delays another's by one turn. An
// address may have kReadyPerAddress requests waiting; past that its oldest is
// closed, which is told as a flood (when it starts, in a summary, when it has
// ended). Paced requests come back here after their wait for fresh audio
// (RequestPacer) and wait again, ahead of their address's later requests
// (they came before them), so they are also the first of it closed. A
// WebSocket whose bounded pool stays full for a second is turned away with
// a 503.
// Waiting connections are held by the thousand: what bounds them is the
// memory they take (each is charged its head's bytes and a fixed share for
// its entry and its socket, within a budget of 64 MiB by default, "the
// room") and the file handles the process may open, not a count of places.
//
// Out of handles, replies sent whole that only wait for their client's close
// (in the reply sender, up to PlainReply::kLingerMs each; a flood that never
// reads nor closes keeps every handle so) give up theirs before anything here
// does: nothing of them is lost. The newcomer, or the accept, waits until the
// sender has closed them and said so (a rest, as where nothing is held here,
// that their release ends; the newcomer tried each cycle meanwhile waits
// too); asked again only after that answer. A sender that has not answered
// within a head time-out of the ask no longer holds the rule below off.
//
// When either runs short, each new connection (the newcomer) is judged at
// once by one rule, so the accept queue keeps moving. The room is shared
// equally by the addresses that hold something in it, so the address most
// over its share is the one that holds the most. Every row below judges
// addresses by one key, each address's record:
//   1. all it holds (incomplete heads and complete requests waiting for a
//      worker), the most first;
//   2. then what it did: the one more of whose connections came back at
//      once after one of them was closed or answered busy for room, kept or
//      closed at once, first, counted since a head of its last came whole
//      after part of it had waited (a client's head sent in parts; a flood's
//      idle heads never come whole, its whole requests are whole at once);
//      then, of those alike, one whose last stamp is not such a head come
//      whole (a client's: a flood spread one head per address whose
//      starved clients come back later than kCameBackMs holds as much as
//      the operator and came back no more, and the operator's head in two
//      parts would be the oldest of them);
//   3. then one that holds an incomplete head, whatever of it has arrived,
//      before one that holds only requests (a head is given up before a
//      request is refused), the one whose oldest head was accepted first;
//   4. then the one whose newest connection arrived first (a request that
//      has just come is not refused for those that were there before it).
// The newcomer counts with its own address: one more held, and its newest
// arrival, whatever it has sent (part of a head is judged as the head it
// is, its address's last), with what its address did before it came (its
// own comeback counts once it is kept or closed: a client's retry is kept,
// a flood's addresses come back again and again). The address's number
// never decides (the operator's 127.0.0.1 is the lowest there is). The
// first by that key gives up room, as the first row that holds says:
//
//   | when                                                 | then                                   |
//   |------------------------------------------------------|----------------------------------------|
//   | the newcomer has sent part of a head without its end | the newcomer is closed at once (kept,  |
//   | (or nothing yet, where it is all its address holds)  | it would be the next to go)            |
//   | and its own address, counted with it, is the first   |                                        |
//   | the first has an incomplete head accepted in an      | its oldest such head is read, and      |
//   | earlier cycle                                        | closed unless it has come whole        |
//   | the first has a complete request waiting             | its oldest is answered 503 at once     |
//   | the first holds only heads accepted in this cycle    | the newcomer waits for the next cycle  |
//   | nothing is held here (workers and the rest of the    | the newcomer waits and accepting rests |
//   | program hold it all)                                 | kNoRoomRestMs; it is answered busy at  |
//   |                                                      | the head time-out from its accept,     |
//   |                                                      | unless it finds room in that cycle     |
//
// Where the first is the newcomer's own address and it holds nothing else,
// a newcomer whose request has come whole is that address's oldest request
// (answered 503 at once, unread); one that has sent nothing yet is closed at
// once, as part of a head is (kept, the next by the key would give up its
// room for it: an address that holds one head would lose it to a flood's
// comeback). A head that has come whole since it was last read
// becomes a request waiting, and the rule is asked again. Before a newcomer
// is judged, and after such a read, a free worker takes what it can of the
// requests waiting: one a worker can take at once is never the one refused.
// Out of handles before any newcomer is accepted, the rows hold alike with
// no newcomer: the next connection waits in the accept queue, for the next
// cycle (at once) where only heads of this cycle could give up, and for a
// rest only where nothing is held here.
//
// So no address at or under its share gives up room for one over it, a
// client with one split head never loses its second while another address
// holds more (in heads or in requests), a flood spread one head per address
// over more addresses than there is room gives up its own heads once they
// come back, and so does one whose addresses keep whole requests beside
// their idle heads or whose connections have sent nothing yet (the
// operator's head, there before the flood's first heads, can be the first
// cut short; its retry is kept and ranks after the addresses that came back
// more often), the operator's one waiting request is not the one refused
// while flood addresses hold as much, and accepting never stops behind a
// connection held back while anything here could give up room. A connection
// just accepted is never dropped for room, nor is a complete head that has
// not been read yet.
//
// One handle is kept in reserve, so a connection can still be accepted and
// judged when the rest of the program has taken every other; it is taken
// back once a handle is free again. The listener never takes the process's
// last handles: it keeps no connection on a handle number among the top
// kSpareHandles + kProbeHandles below the process's limit, so the rest of
// the program (a settings save, a log file, the sound library's
// re-initialisation) still opens what it needs during a flood, at any
// moment. The system gives each new handle the lowest free number, so a
// connection accepted onto one of those numbers shows that every number
// below is taken: it is moved into the number that giving up room frees,
// and this costs nothing that grows with the handles open (no count of
// them). Running short is told as the one address's flood is (one
// condition, one board entry), whichever addresses the requests come from.
//
// Nothing of the rule depends on how fast the listener cycles: no count
// fades with time, a head is a head whatever has been read of it, and what
// an address did is one stamp, recent for kCameBackMs up to the last moment
// every connection that had arrived was accepted (a flood's comeback that
// waited in the accept queue of a loaded listener came back at once). A
// record that holds nothing goes once its stamp is old: where it is next
// settled, or by a sweep every kCameBackMs while such records are kept.
//
// The thread waits on its sockets, its wake handle and its next deadline
// (the oldest head's time-out, a refused connection's close, the end of a
// rest, a full pool's wait, the sweep): idle, with no connection, it does
// not wake.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/board_keys.h"
#include "foundation/repeating_report.h"
#include "platform/event.h"
#include "platform/handle_ceiling.h"
#include "platform/wake_handle.h"
#include "web/server/allow_list.h"
#include "web/server/request_pacer.h"
#include "web/server/slot_list.h"
#include "web/server/web_host.h"

namespace web {

// The workers, as the listener sees them.
class ConnectionTaker {
 public:
  enum class Handover {
    kTaken,  // a worker serves it now
    kWait,   // every worker of its kind is busy: it waits for one
    kFull,   // its kind's bounded pool is busy: it waits briefly, then gets a 503
  };
  virtual ~ConnectionTaker() = default;
  // Gives the connection, its client's IPv4 address (host order) and its
  // head to a free worker of the kind the head asks for; paced: the request
  // has had its wait for fresh audio.
  virtual Handover takeConnection(int socket, std::uint32_t client, const char* head, std::size_t headBytes,
                                  bool paced) = 0;
  // Out of handles: the replies sent whole that only wait for their
  // client's close let go of theirs. True when some will, and the listener
  // is told (HttpListener::finishedRepliesLetGo) once they have.
  virtual bool letGoFinishedReplies() { return false; }
};

class HttpListener {
 public:
  // Connections whose head is gathered or waits for a worker: each is
  // charged its head's bytes and this share (its entry, its socket).
  static constexpr std::size_t kWaitingConnectionBytes = 4096;
  static constexpr std::size_t kWaitingBudgetBytes = std::size_t{64}
                                                     << 20;  // about 16,000 short heads, 1,800 full ones
  static constexpr int kClosingSockets = 64;                 // refused connections draining before their close
  // Complete requests one address may have waiting for a worker; a browser
  // has a few at a time, several behind one address a few dozen.
  static constexpr int kReadyPerAddress = 64;
  // A flood has ended once no request was closed for this long.
  static constexpr long long kFloodQuietMs = 10000;
  static constexpr int kListenBacklog = 4096;    // a burst waits here, not in SYN retries (the kernel may cap it)
  static constexpr int kAcceptsPerCycle = 1024;  // the rest waits for the next cycle
  // File handles left to the rest of the program (see above).
  static constexpr int kSpareHandles = 8;
  // The numbers above the listener's own that it may hold for a moment when
  // every number below is taken: the connection just accepted, and its copy
  // while it is moved down. Past the spare ones, so those stay free.
  static constexpr int kProbeHandles = 2;
  // Out of room with nothing here to give it up (workers and the rest of
  // the program hold it all): the listening socket rests this long, so a
  // full backlog does not spin the thread.
  static constexpr long long kNoRoomRestMs = 100;
  // A connection of an address within this long after one of its own was
  // closed for room has come back at once (a flood's client reopening), and
  // for this long what an address did is kept (see the top of this file).
  static constexpr long long kCameBackMs = 2000;
  static constexpr long long kClosingMs = 200;  // a refused client's time to read its page
  // How long a connection of a full pool waits: a worker starting, or one
  // closing a page's socket while the page reloads.
  static constexpr long long kFullPoolWaitMs = 1000;
  static constexpr const char* kThreadName = "HTTP Server";
  static constexpr int kBoardKeyListen = board_key::kWebListen;
  static constexpr int kBoardKeyAllowList = board_key::kWebAllowList;
  static constexpr int kBoardKeyFlood = board_key::kWebFlood;

  struct Settings {
    std::uint32_t bindAddress = 0;  // IPv4, host order; 0 = every local address
    std::uint16_t port = 0;         // 0 = no listening
    long long headTimeoutMs = 10000;
    long long sendTimeoutMs = 10000;
    long long listenRetryMs = 60000;
    std::size_t waitingBudgetBytes = kWaitingBudgetBytes;
  };

  HttpListener();
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // The wake handle; false when the system has none to give.
  bool prepare();
  // Loads the allow-list from the host's text (reporting malformed entries)
  // and starts the thread. hostNames receives this machine's names before
  // the first connection is accepted.
  void start(WebHost* host, const Settings& settings, ConnectionTaker* taker, std::vector<std::string>* hostNames,
             const std::atomic<bool>* stopping);
  // Wakes the thread: a worker became free, or the server stops.
  void wake();
  void join();
  // Closes the wake handle once nothing can wake the listener any more.
  void release();
  // A paced request whose wait is over (any thread): it waits for a worker
  // again, in its address's turn. The listener owns its connection from now
  // on; once the listener has ended, it is reset.
  void returnPaced(PacedRequest&& request);
  // What letGoFinishedReplies asked is done (any thread): the handles are
  // free, and a connection waiting for one is placed at once.
  void finishedRepliesLetGo();

  bool listening() { return listeningEvent_.isSet(); }
  // A socket listening on port at the listener's address, opened on the
  // caller's thread; -1 with the errno value and the failed step when it
  // cannot be had.
  int openListeningSocket(std::uint16_t port, int* errorNumber, const char** step);
  // Takes a socket already listening on port: from its next cycle the
  // listener accepts there and closes its old listening socket (connections
  // already accepted are served on).
  void adoptListeningSocket(int socket, std::uint16_t port);
  // The port the listener accepts on (or will, once a handed-over socket is
  // taken).
  std::uint16_t port() const { return port_.load(std::memory_order_acquire); }
  bool waitUntilListening(long long timeoutMs) { return listeningEvent_.wait(timeoutMs); }
  const AllowList& allowList() const { return allowList_; }  // listener thread only after start

 private:
  // A connection whose head is being gathered. Held in a slot of its own
  // (its number stays while it waits) and linked into two lists in accept
  // order: all heads (the head time-out is the same for each, so the front
  // is the first to expire) and its address's (the oldest of an address is
  // its front).
  struct Waiting {
    int socket = -1;               // -1: the slot is free
    std::uint32_t generation = 0;  // told apart from the slot's earlier heads in a poll's events
    std::int64_t acceptedNanos = 0;
    std::uint64_t acceptCycle = 0;  // the accept cycle that took it: not dropped for room in that cycle
    std::uint64_t order = 0;        // accept order
    std::uint32_t address = 0;      // the client's IPv4 address, host order
    SlotLinks all;                  // all heads
    SlotLinks ofAddress;            // its address's heads
    std::size_t charged = 0;        // of the budget
    std::string head;               // what has arrived of it
  };
  // A complete head (or one whose client ended its side) waiting for a worker.
  struct Ready {
    int socket = -1;
    std::uint32_t address = 0;
    bool paced = false;       // back from its wait for fresh audio
    std::uint64_t order = 0;  // when it became ready, across kinds: the oldest is closed first
    std::int64_t readyNanos = 0;
    std::size_t charged = 0;
    std::string head;
  };
  using AllHeads = SlotList<Waiting, &Waiting::all>;
  using AddressHeads = SlotList<Waiting, &Waiting::ofAddress>;
  enum Kind { kPlain, kWebSocket, kKinds };
  // An address's record in the ranking (the key of the rule at the top of
  // this file): the first gives up room. The stamp of its newest arrival is
  // the listener's own count, given to one address only, so two records
  // never tie and the address is never compared.
  struct Key {
    int held = 0;                                  // incomplete heads and complete requests waiting
    int cameBack = 0;                              // its comebacks (see AddressRequests)
    bool client = false;                           // what it did last: a head of its came whole after it waited
    std::uint64_t oldestHead = ~std::uint64_t{0};  // its oldest head's accept order (see oldestHead())
    std::uint64_t arrival = 0;                     // the stamp of its newest connection
    std::uint32_t address = 0;                     // which address, not compared
    bool operator<(const Key& o) const {
      if (held != o.held) return held > o.held;
      if (cameBack != o.cameBack) return cameBack > o.cameBack;
      if (client != o.client) return o.client;
      if (oldestHead != o.oldestHead) return oldestHead < o.oldestHead;
      return arrival < o.arrival;
    }
    bool operator==(const Key&) const = default;
  };
  // What an address last did, and when: a connection of its closed or
  // answered busy for room, or a head of its come whole after it waited.
  struct Stamp {
    enum Kind { kNothing, kGaveUp, kCompleted } kind = kNothing;
    std::int64_t at = 0;
  };
  // What one address has waiting: complete requests per kind, oldest first,
  // and its incomplete heads, oldest first. Kept while it has any, or while
  // its stamp is recent.
  struct AddressRequests {
    std::deque<Ready> requests[kKinds];
    bool inTurn[kKinds] = {};  // the address is in that kind's turns
    int heads = 0;             // incomplete
    AddressHeads headList;
    int cameBack = 0;  // its comebacks at once since a head of its came whole after it waited
    Stamp did;
    std::uint64_t arrival = 0;  // see Key
    Key ranked;                 // its record in ranking_ (held 0: none)
    std::size_t count() const { return requests[kPlain].size() + requests[kWebSocket].size(); }
    int held() const { return heads + static_cast<int>(count()); }
    bool holdsNothing() const { return count() == 0 && !inTurn[kPlain] && !inTurn[kWebSocket] && heads == 0; }
  };
  struct Closing {
    int socket = -1;
    std::int64_t untilNanos = 0;
  };
  struct HeldBack {  // the newcomer: accepted, no room found for it yet
    int socket = -1;
    std::int64_t acceptedNanos = 0;
    std::uint32_t address = 0;
    bool admitted = false;   // judged by the allow-list already
    bool onReserve = false;  // accepted onto the reserve's number: no handle was free
  };

  bool stopping() const { return stopping_->load(std::memory_order_acquire); }
  void threadProc();
  void loop();
  // The handed-over listening socket, if one waits; it replaces the current one.
  bool takeAdoptedSocket();
  void reportListenFailure(const char* step, int errorNumber);
  bool serveListeningSocket();
  void acceptConnections();
  // What ran short when room had to be made.
  enum class Shortage { kBudget, kHandles };
  // The rows of the table at the top of this file.
  enum class Room {
    kClosed,  // the newcomer was closed, or answered busy, at once
    kMade,    // the first in the ranking gave up a head or a request
    kNotYet,  // the first holds only heads accepted in this cycle
    kNone,    // nothing is held here
    kLettingGo,  // out of handles: finished replies elsewhere let go of theirs, the listener is told
  };
  // The one rule; forNewcomer: room for the connection held back (else for
  // a connection not accepted yet, for want of a handle).
  Room makeRoom(Shortage shortage, bool forNewcomer);
  // The handle kept in reserve, opened again once one is free below the
  // ceiling.
  void reopenReserve();
  // No room: accepting rests a moment (the held-back connection is tried
  // again every cycle meanwhile).
  void rest(Shortage shortage);
  // A connection kept waiting or a head closed for room: told as a flood.
  void reportShortage(Shortage shortage);
  // True when a new connection fits the budget beside those held.
  bool roomForOneMore() const;
  // Places the connection held back: below the handle ceiling, judged by
  // the allow-list (a denied client is answered), within the budget. False
  // when it waits for the next cycle. justAccepted: accepted in this cycle
  // (not held back from an earlier one).
  bool placeHeldBack(bool justAccepted);
  // Room for the connection held back: true when it was made; false when
  // the connection waits, or ended (closed at once, or answered busy once
  // it has waited the head time-out from its accept with nothing to give up).
  bool roomForHeldBack(Shortage shortage, bool& ended);
  // A connection closed or answered for room: its address's next ones have
  // come back at once while that is recent. Its record follows.
  void gaveUp(std::uint32_t address);
  // Within kCameBackMs of the last moment every connection that had arrived
  // was accepted (now, unless the accept queue may hold more).
  bool recent(const Stamp& stamp) const;
  bool forgotten(const AddressRequests& a) const { return a.holdsNothing() && !recent(a.did); }
  // A connection of its arriving now has come back at once.
  bool comesBack(const AddressRequests& a) const { return a.did.kind == Stamp::kGaveUp && recent(a.did); }
  using Addresses = std::unordered_map<std::uint32_t, AddressRequests>;
  // The address's record, made anew where it was forgotten (holds nothing,
  // its stamp old) but not yet erased.
  Addresses::iterator recordOf(std::uint32_t address);
  // The one key, of a record as it stands, or with the newcomer counted
  // (one more held, its comeback counted, the newest arrival).
  Key keyOf(const AddressRequests& a, std::uint32_t address, bool withNewcomer) const;
  // A connection of the address arrived, kept or closed at once.
  void countArrival(AddressRequests& a);
  // Records forgotten go; another sweep is due while any that hold nothing stay.
  void sweepAddresses();
  // The connection moved onto a number below the ceiling (into the one a
  // dropped head has just freed); -1 when none is free.
  int moveBelowCeiling(int socket);
  void keepWaiting(int socket, std::int64_t acceptedNanos, std::uint32_t address);
  // After any change of what an address holds or did: its record in the
  // ranking follows it, and one forgotten goes.
  void settle(Addresses::iterator at);
  // The accept order of its oldest head (whatever of it has arrived: what
  // the listener has read of a head so far depends on how fast it cycles);
  // none (the largest) when it holds only requests.
  std::uint64_t oldestHead(const AddressRequests& a) const;
  // Row 1: the newcomer counted with its own address against the first of
  // the others. True when it was closed or answered at once; else giver is
  // the record that gives up room (end: none).
  bool closedAtOnce(Shortage shortage, Addresses::iterator& giver);
  // Rows 2-5 for the giver; cameWhole: its oldest head, read first, had
  // come whole (a request now; the rule is asked again).
  Room giveUpRoom(Addresses::iterator giver, Shortage shortage, bool& cameWhole);
  // Its oldest complete request of either kind, taken out (the address
  // keeps its turns: an empty queue is passed over when its turn comes).
  Ready takeOldest(AddressRequests& a);
  // A 503 for a complete request, closed now: its handle and its room are
  // free at once.
  void answerBusy(Ready& ready);
  bool watch(int socket, std::uint64_t tag, std::uint32_t events);
  void watchListenSocket();
  void gatherHead(Waiting& w);
  // The head is complete: the connection waits for a worker from now on;
  // waited: part of it had arrived in an earlier read.
  void becomeReady(Waiting& w, bool waited);
  void charge(Waiting& w);
  // Queues a request in its address's turn; closes that address's oldest
  // when it has more than kReadyPerAddress waiting.
  void enqueueReady(Ready&& ready, bool webSocket);
  void takeReturnedPaced();
  void handOverReady();
  // A full pool's front request sets when it gets its 503.
  void handOverKind(Kind kind, std::int64_t now);
  // How long the cycle may wait for its sockets: until the next deadline,
  // -1 when there is none.
  int waitMs(std::int64_t now) const;
  void closeReady(Ready& ready);
  void reportFlood(std::uint32_t address);
  void refuse(int socket, const std::string& reply);
  // Lets a waiting connection go: its socket closed (or left to its new
  // owner), no longer watched, its share of the budget given back, its slot
  // free.
  void dropWaiting(Waiting& w, bool close);
  void removeClosing(int index);
  void closeSockets();
  // Closes the paced requests back from their wait that no worker took yet;
  // forGood: none is taken back any more (the listener has ended).
  void closeReturned(bool forGood);
  bool pause(long long ms);
  void reportAllowListProblems();

  WebHost* host_ = nullptr;
  Settings settings_;
  ConnectionTaker* taker_ = nullptr;
  std::vector<std::string>* hostNames_ = nullptr;
  const std::atomic<bool>* stopping_ = nullptr;
  AllowList allowList_;
  platform::Event listeningEvent_{true};
  platform::WakeHandle wake_;  // stop and freed workers wake the listener
  int ceiling_ = 0;            // no connection is kept on a handle number at or above it (read each cycle)
  int listenSocket_ = -1;
  int poll_ = -1;                   // the epoll handle: each socket is registered once, only the ready ones come back
  std::uint32_t listenEvents_ = 0;  // what the listening socket is watched for (none while resting)
  std::vector<Waiting> waiting_;    // slots
  std::vector<int> freeSlots_;
  AllHeads allHeads_;  // oldest first
  std::size_t waitingCount_ = 0;
  std::size_t readyCount_ = 0;  // complete requests waiting for a worker
  std::uint64_t nextWaitingOrder_ = 0;
  std::unique_ptr<char[]> scratch_;          // kHeadLimit bytes: what a head read peeks at
  std::size_t waitingCharged_ = 0;           // of the budget, by every waiting entry
  Addresses addresses_;                      // with heads or requests waiting, or a recent stamp
  std::set<Key> ranking_;                    // each address that holds something here, by the key
  std::uint64_t nextArrival_ = 1;            // the stamps of arrivals
  std::int64_t sweepAtNanos_ = 0;            // the next sweep of addresses_ (0: none is due)
  std::int64_t caughtUpAtNanos_ = 0;         // the last moment the accept queue held nothing the listener had not taken
  bool behind_ = false;                      // the accept queue may hold more since then
  std::int64_t fullPoolUntilNanos_ = 0;      // a full pool's front request gets its 503 then (0: none waits)
  std::deque<std::uint32_t> turns_[kKinds];  // those addresses, per kind, in turn
  std::uint64_t nextReadyOrder_ = 1;         // 0: back from its wait, older than any
  std::unique_ptr<RepeatingReport> flood_;   // from start to join
  std::mutex returnedMutex_;
  std::vector<PacedRequest> returned_;  // under returnedMutex_, back from their wait
  bool returnsClosed_ = false;          // under returnedMutex_: the listener has ended
  std::int64_t restUntilNanos_ = 0;     // out of room: accepting rests until then
  // When finished replies were asked to let go of their handles; 0: not
  // asked, or they have (the steady clock counts from boot, never 0 here).
  std::int64_t askedToLetGoAtNanos_ = 0;
  std::atomic<bool> letGone_{false};    // they have: the rest ends
  std::uint64_t acceptCycle_ = 0;
  HeldBack heldBack_;  // accepted, found no room: kept first in the next cycle (socket -1: none)
  int reserve_ = -1;   // /dev/null, closed to accept one connection when no handle is free
  std::array<Closing, kClosingSockets> closing_;
  int closingCount_ = 0;
  int listenErrorReported_ = 0;
  std::atomic<std::uint16_t> port_{0};
  std::mutex adoptMutex_;
  int adoptedSocket_ = -1;  // under adoptMutex_
  std::uint16_t adoptedPort_ = 0;
  std::thread thread_;
};

}  // namespace web
