// The rows' exchange at the server, randomized. Three simulated clients drive
// the real "/update" route body (the encoder's whole page with its list
// manager, the server's session table) on the test's thread, each drawing
// the rows it was last answered with and deleting, adding and writing rows
// on them; the order of their steps makes the delays, and answers are lost:
// - like the application: an edit is stamped with the state drawn when it
//   began; after a lost answer it builds a new request (its edits not
//   answered go again with their stamps, and it asks for the list);
// - like the legacy pages: an answer rewrites the rows' fields in place at
//   once and the list is drawn a step later (the slow link), and an edit is
//   stamped with the state of the last list record drawn; after a lost
//   answer it sends the same request text again;
// - one that sends the same request text again after a lost answer.
// Every destination has an address no client writes: its identity. Around
// every request the rows before and after are compared: a port that changed
// took the value of a write made on that destination (each value is written
// once in a schedule; it acts again only when sent again after its answer
// was lost), a destination that went was removed by a delete made on it that
// had not acted before, the others keep their order, and a row that came is
// blank where an add made it that had not acted before. Seeded (KOVALINK_ROWS_SEED,
// KOVALINK_ROWS_SCHEDULES); a failure prints its schedule's seed and steps.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "params/p_int.h"
#include "params/p_string.h"
#include "params/param_ids.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/web/page_host.h"
#include "tests/web/web_test_support.h"
#include "web/exchange/session_table.h"
#include "web/exchange/update_exchange.h"
#include "web/server/reply_texts.h"

namespace {

constexpr int kList = PARAM_KVLK_OUTPUTCOUNT;
constexpr int kMaxRows = 7;
constexpr int kStepsPerSchedule = 28;
constexpr double kLossChance = 0.25;

struct Row {
  std::string address;  // the destination's identity
  long long port = 0;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& r, std::ostream* os) { *os << r.address << ":" << r.port; }
};
using Rows = std::vector<Row>;

std::string rowsText(const Rows& rows) {
  std::string out;
  for (const Row& r : rows) out += (out.empty() ? "" : " ") + (r.address.empty() ? "-" : r.address) + ":" + std::to_string(r.port);
  return "[" + out + "]";
}

enum class EditKind { kWrite, kDelete, kAdd };

struct Edit {
  EditKind kind = EditKind::kWrite;
  int place = 0;         // the row (from 0) as the page shows it; an add's place
  std::string intended;  // the destination shown there when the edit began (write, delete)
  std::uint32_t stamp = 0;
  long long value = 0;  // a write's port: each written once in a schedule
  int acted = 0;        // how often it was applied
  bool answerLost = false;  // a request that carried it lost its answer
};

struct Drawing {
  std::uint32_t state = 0;
  Rows rows;
};

enum class Style { kApplication, kLegacy, kResender };
const char* styleName(Style s) {
  return s == Style::kApplication ? "application" : s == Style::kLegacy ? "legacy" : "resender";
}

struct Client {
  Client(Style s, int g) : style(s), gui(g) {}
  Style style = Style::kApplication;
  int gui = 0;
  Drawing drawn;                 // the list it draws; its stamps name this state
  Rows shown;                    // the fields as the page shows them
  std::optional<Drawing> toDraw;  // legacy: an answer's list, not drawn yet
  std::vector<int> pending;       // edits to send
  bool requestOut = false;
  std::string text;                // the request out (or to send again)
  std::vector<int> sent;           // its edits
  std::vector<std::vector<int>> answer;  // its answer's records, held until delivered or lost
  Drawing answered;                // the rows the answer's list record shows
  bool answerHasList = false;
  bool sendAgain = false;  // legacy, resender: the answer was lost
  bool askList = false;    // application: the answer was lost
};

std::vector<std::vector<int>> recordsOf(const std::string& body) {
  std::vector<int> words;
  for (std::size_t i = 0; i + 1 < body.size(); i += 2)
    words.push_back(static_cast<std::uint8_t>(body[i]) | (static_cast<std::uint8_t>(body[i + 1]) << 8));
  std::vector<std::vector<int>> records;
  for (std::size_t i = 0; i + 4 <= words.size();) {
    const std::size_t end = i + 4 + static_cast<std::size_t>(words[i + 1]);
    if (end > words.size()) break;
    records.emplace_back(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(end));
    i = end;
  }
  return records;
}

class RowsExchange : public ::testing::Test {
 public:
  template <class F>
  auto locked(F f) {
    std::lock_guard<platform::RecursiveTimedMutex> lock(server_->requestMutex());
    return f();
  }

  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    server_ = platform::makeAligned<HttpServer>();
    // The rows in their packed form from the start, as after a first list edit.
    locked([&] {
      list()->activateListItem(web::SessionTable::kSessionlessViewBase, 1);
      list()->removeListItem(web::SessionTable::kSessionlessViewBase, 1);
    });
  }
  void TearDown() override {
    ::close(pair_[0]);
    ::close(pair_[1]);
  }

  PListManager* list() { return dynamic_cast<PListManager*>(host_.page->getById(kList)); }
  PString* address(int row) { return dynamic_cast<PString*>(host_.page->getById(PARAM_KVLK_IP_0 + row)); }
  PDec* port(int row) { return dynamic_cast<PDec*>(host_.page->getById(PARAM_KVLK_Port_0 + row)); }

  Rows rows() {
    return locked([&] {
      Rows out;
      for (long long k = 0; k < list()->get(); ++k)
        out.push_back({address(static_cast<int>(k))->get(), port(static_cast<int>(k))->get()});
      return out;
    });
  }
  void setRow(int k, const std::string& a, long long p) {
    locked([&] {
      address(k)->setValue(a.c_str());
      port(k)->setValue(p);
    });
  }

  // One request through the route body, as a worker runs it after its wait
  // for fresh audio; the reply's body (after its header).
  std::string serve(int gui, const std::string& records) {
    std::string path = "/update" + std::to_string(gui) + "/" + records;
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    RequestContext ctx;
    ctx.services = &server_->routeServices();
    ctx.worker = 0;
    ctx.socket = web::ClientSocket(pair_[1]);
    ctx.path = text.data();
    ctx.paced = true;
    ctx.registry = host_.page.get();
    locked([&] { web::serveUpdate(ctx); });
    std::string reply;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(pair_[0], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string header = web::kUpdateReplyHeader;
    if (reply.compare(0, header.size(), header) != 0) {
      ADD_FAILURE() << "no update reply to " << path;
      return {};
    }
    return reply.substr(header.size());
  }

  int newSession(int draw) { return locked([&] { return server_->sessions().newSessionWithDraw(draw); }); }
  // The mark clock's time of a new answer (its declarations' for a new page).
  std::uint64_t answerTime() {
    ParamOwner* owner = host_.page->owner();
    return owner != nullptr ? owner->takeAnswerTime() : 0;
  }
  // A page of the session, as "/objects.js" hands it out.
  std::uint32_t newPage(int gui) {
    return locked([&] { return server_->sessions().newPage(server_->sessions().findSession(gui), answerTime()); });
  }

  // The encoder's page over a test model, behind a server that is never
  // started: its route services serve requests on the caller's thread.
  webtest::PageHost host_;
  platform::AlignedUnique<HttpServer> server_;
  int pair_[2] = {-1, -1};
};

std::string drawnRecord(std::uint32_t state) { return webtest::drawnRowsRecord(state); }

// A typed text as a record's values: its character codes.
std::string typedCodes(const std::string& text) {
  std::string out;
  for (char ch : text) out += "," + std::to_string(static_cast<unsigned char>(ch));
  return out;
}

// The figures of a run.
struct Figures {
  long requests = 0;
  long lost = 0;
  long sentAgain = 0;
  long edits[3] = {};
  long acted[3] = {};
  long refused[3] = {};
  long writesActedAgain = 0;  // a write sent again acted again on its own destination
};

class Schedule {
 public:
  Schedule(RowsExchange& t, std::uint64_t seed, std::vector<Client>& clients, Figures& figures)
      : t_(t), random_(seed), clients_(clients), figures_(figures) {}

  // False with a failure reported.
  bool run();

 private:
  bool step();
  void begin(Client& c);
  bool send(Client& c);
  void deliver(Client& c);
  void lose(Client& c);
  bool check(const Client& c, const std::vector<std::vector<int>>& answer, const Rows& before, const Rows& after,
             std::uint32_t stateAfter);
  std::string freshAddress() {
    const int n = ++nextIdentity_;
    return "10.0." + std::to_string(n >> 8) + "." + std::to_string(n & 0xFF);
  }
  bool fail(const std::string& what) {
    failure_ = what;
    return false;
  }
  bool fail(const Client& c, const std::string& what) { return fail(std::string(styleName(c.style)) + ": " + what); }
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  void note(const std::string& line) { steps_.push_back(line); }

  RowsExchange& t_;
  std::mt19937_64 random_;
  std::vector<Client>& clients_;
  Figures& figures_;
  int nextIdentity_ = 0;
  std::vector<Edit> edits_;
  long long nextValue_ = 20000;
  std::vector<std::string> steps_;
  std::string failure_;

 public:
  const std::string& failure() const { return failure_; }
  const std::vector<std::string>& steps() const { return steps_; }
};

bool Schedule::run() {
  // Three to five destinations, each with an identity of its own.
  const int count = 3 + below(3);
  t_.locked([&] {
    t_.list()->setValue(1);
    t_.list()->setValue(count);
  });
  for (int k = 0; k < count; ++k) t_.setRow(k, freshAddress(), 10000 + k);
  note("rows " + rowsText(t_.rows()));
  // Each page loads: it draws the rows as its answer shows them.
  for (Client& c : clients_) {
    c = Client{c.style, c.gui};
    const auto answer = recordsOf(t_.serve(c.gui, std::to_string(kList) + ",0,0,0,1/"));
    c.drawn.rows = t_.rows();
    for (const auto& r : answer)
      if (r.size() >= 10 && r[2] == kList) c.drawn.state = static_cast<std::uint32_t>(r[8] | (r[9] << 16));
    if (c.drawn.state == 0) return fail("the list's record gave no state");
    c.shown = c.drawn.rows;
  }
  for (int i = 0; i < kStepsPerSchedule; ++i)
    if (!step()) return false;
  // The answers still out arrive, and what is left is sent.
  for (int round = 0; round < 3; ++round) {
    for (Client& c : clients_) {
      if (c.requestOut) deliver(c);
      if (c.toDraw) {
        c.drawn = *c.toDraw;
        c.shown = c.drawn.rows;
        c.toDraw.reset();
      }
      if ((!c.pending.empty() || c.sendAgain) && !send(c)) return false;
      if (c.requestOut) deliver(c);
    }
  }
  return true;
}

bool Schedule::step() {
  Client& c = clients_[static_cast<std::size_t>(below(static_cast<int>(clients_.size())))];
  const double what = uniform();
  if (what < 0.3) {
    const std::size_t most = c.style == Style::kApplication ? 2 : 1;
    if (c.pending.size() < most && !c.sendAgain) begin(c);
  } else if (what < 0.6) {
    if (!c.requestOut) return send(c);
  } else if (what < 0.85) {
    if (c.requestOut) {
      if (uniform() < kLossChance)
        lose(c);
      else
        deliver(c);
    }
  } else if (c.toDraw) {
    note(std::string(styleName(c.style)) + " draws the list of state " + std::to_string(c.toDraw->state));
    c.drawn = *c.toDraw;
    c.shown = c.drawn.rows;
    c.toDraw.reset();
  }
  return true;
}

void Schedule::begin(Client& c) {
  Edit e;
  const int shown = static_cast<int>(std::min(c.shown.size(), c.drawn.rows.size()));
  const double kind = uniform();
  if (kind < 0.25 && shown > 1) {
    e.kind = EditKind::kDelete;
  } else if (kind < 0.45 && c.drawn.rows.size() < static_cast<std::size_t>(kMaxRows)) {
    e.kind = EditKind::kAdd;
  } else {
    e.kind = EditKind::kWrite;
  }
  if (e.kind == EditKind::kAdd) {
    e.place = static_cast<int>(c.drawn.rows.size());  // "Add item" opens a row at the end of the list drawn
  } else {
    if (shown == 0) return;
    e.place = below(shown);
    e.intended = c.shown[static_cast<std::size_t>(e.place)].address;
  }
  e.stamp = c.drawn.state;
  if (e.kind == EditKind::kWrite) e.value = nextValue_++;
  edits_.push_back(e);
  const int id = static_cast<int>(edits_.size()) - 1;
  c.pending.push_back(id);
  ++figures_.edits[static_cast<int>(e.kind)];
  note(std::string(styleName(c.style)) + " begins edit " + std::to_string(id) + ": " +
       (e.kind == EditKind::kWrite ? "port " + std::to_string(e.value) + " in row " : e.kind == EditKind::kDelete ? "delete row " : "add at ") +
       std::to_string(e.place) + (e.intended.empty() ? "" : " (" + e.intended + ")") + " on state " +
       std::to_string(e.stamp) + ", shown " + rowsText(c.shown));
}

bool Schedule::send(Client& c) {
  if (!c.sendAgain) {
    // A new request: the edits to send, each led by the state it was made on.
    std::string text;
    std::uint32_t named = 0;
    std::vector<int> keep;
    bool listOperation = false;
    c.sent.clear();
    for (int id : c.pending) {
      const Edit& e = edits_[static_cast<std::size_t>(id)];
      // One delete or add a request: its answer tells which rows it moved.
      if (e.kind != EditKind::kWrite) {
        if (listOperation) {
          keep.push_back(id);
          continue;
        }
        listOperation = true;
      }
      if (e.stamp != named) text += drawnRecord(named = e.stamp);
      if (e.kind == EditKind::kWrite)
        text += std::to_string(PARAM_KVLK_Port_0 + e.place) + ",0,0,0,0,0" + typedCodes(std::to_string(e.value)) + "/";
      else
        text += std::to_string(kList) + ",0,0,0,0," + (e.kind == EditKind::kDelete ? "1," : "2,") +
                std::to_string(e.place) + ",0/";
      c.sent.push_back(id);
    }
    c.pending = keep;
    text += std::to_string(kList) + ",0,0,0," + (c.askList ? "1" : "0") + "/";
    c.askList = false;
    c.text = text;
  } else {
    ++figures_.sentAgain;
  }
  c.sendAgain = false;
  const Rows before = t_.rows();
  const auto answer = recordsOf(t_.serve(c.gui, c.text));
  const Rows after = t_.rows();
  const std::uint32_t stateAfter = t_.locked([&] { return t_.list()->state(); });
  ++figures_.requests;
  note(std::string(styleName(c.style)) + " sends " + c.text + " -> rows " + rowsText(after) + ", state " +
       std::to_string(stateAfter));
  if (!check(c, answer, before, after, stateAfter)) return false;
  c.requestOut = true;
  c.answer = answer;
  c.answerHasList = false;
  for (const auto& r : answer) {
    if (r.size() >= 10 && r[2] == kList) {
      c.answerHasList = true;
      c.answered.state = static_cast<std::uint32_t>(r[8] | (r[9] << 16));
    }
  }
  c.answered.rows = t_.rows();  // with the identities of rows just added
  return true;
}

bool Schedule::check(const Client& c, const std::vector<std::vector<int>>& answer, const Rows& before,
                     const Rows& after, std::uint32_t stateAfter) {
  // The edits' answers come first, one record each, in order: flags bit 4
  // says it was refused.
  if (answer.size() < c.sent.size()) return fail(c, "fewer records in the answer than edits sent");
  std::vector<bool> refused;
  for (std::size_t i = 0; i < c.sent.size(); ++i) {
    const auto& r = answer[i];
    const Edit& e = edits_[static_cast<std::size_t>(c.sent[i])];
    const int id = e.kind == EditKind::kWrite ? PARAM_KVLK_Port_0 + e.place : kList;
    if (r.size() < 8 || r[2] != id) return fail(c, "the answer's record " + std::to_string(i) + " is not its edit's");
    refused.push_back((r[7] & 4) != 0);
  }

  const auto sentEdit = [&](auto matches) -> int {
    for (std::size_t i = 0; i < c.sent.size(); ++i)
      if (matches(edits_[static_cast<std::size_t>(c.sent[i])])) return static_cast<int>(i);
    return -1;
  };
  // Destinations that went: each by a delete of this request made on it,
  // that had not acted before.
  Rows kept;
  for (const Row& b : before) {
    const bool stays = std::any_of(after.begin(), after.end(), [&](const Row& a) { return a.address == b.address; });
    if (stays) {
      kept.push_back(b);
      continue;
    }
    const int i = sentEdit([&](const Edit& e) { return e.kind == EditKind::kDelete && e.intended == b.address; });
    if (i < 0) return fail(c, "destination " + b.address + " was removed by no delete made on it");
    Edit& e = edits_[static_cast<std::size_t>(c.sent[static_cast<std::size_t>(i)])];
    if (e.acted > 0) return fail(c, "delete " + std::to_string(c.sent[static_cast<std::size_t>(i)]) + " acted twice");
    if (refused[static_cast<std::size_t>(i)]) return fail(c, "a delete answered as refused acted");
    ++e.acted;
    ++figures_.acted[static_cast<int>(EditKind::kDelete)];
  }
  // The others keep their order; a new row is blank at its add's place.
  std::size_t k = 0;
  for (std::size_t j = 0; j < after.size(); ++j) {
    const Row& a = after[j];
    if (a.address.empty()) {
      const int i = sentEdit([&](const Edit& e) { return e.kind == EditKind::kAdd && e.place == static_cast<int>(j); });
      if (i < 0) return fail(c, "a row came at " + std::to_string(j) + " where no add was made");
      Edit& e = edits_[static_cast<std::size_t>(c.sent[static_cast<std::size_t>(i)])];
      if (e.acted > 0) return fail(c, "add " + std::to_string(c.sent[static_cast<std::size_t>(i)]) + " acted twice");
      if (refused[static_cast<std::size_t>(i)]) return fail(c, "an add answered as refused acted");
      ++e.acted;
      ++figures_.acted[static_cast<int>(EditKind::kAdd)];
      // The destination it makes gets its identity.
      t_.setRow(static_cast<int>(j), freshAddress(), 15000 + nextIdentity_);
      continue;
    }
    if (k >= kept.size() || kept[k].address != a.address) return fail(c, "the destinations left are out of order");
    // A port that changed: a write of this request made on this destination.
    if (a.port != kept[k].port) {
      const int i = sentEdit([&](const Edit& e) { return e.kind == EditKind::kWrite && e.value == a.port; });
      if (i < 0) return fail(c, "port " + std::to_string(a.port) + " of " + a.address + " is no write of the request");
      Edit& e = edits_[static_cast<std::size_t>(c.sent[static_cast<std::size_t>(i)])];
      if (e.intended != a.address)
        return fail(c, "write " + std::to_string(c.sent[static_cast<std::size_t>(i)]) + " made on " + e.intended +
                    " landed on " + a.address);
      if (refused[static_cast<std::size_t>(i)]) return fail(c, "a write answered as refused acted");
      // Only a write whose answer was lost goes again, and lands on its own
      // destination with its own value.
      if (e.acted > 0 && !e.answerLost)
        return fail(c, "write " + std::to_string(c.sent[static_cast<std::size_t>(i)]) + " acted twice");
      if (e.acted > 0) ++figures_.writesActedAgain;
      if (e.acted == 0) ++figures_.acted[static_cast<int>(EditKind::kWrite)];
      ++e.acted;
    }
    ++k;
  }
  if (k != kept.size()) return fail(c, "a destination went missing");
  // The last list record shows the rows as they are at the end.
  for (auto r = answer.rbegin(); r != answer.rend(); ++r) {
    if (r->size() < 10 || (*r)[2] != kList) continue;
    if (static_cast<std::uint32_t>((*r)[8] | ((*r)[9] << 16)) != stateAfter)
      return fail(c, "the last list record's state is not the list's state");
    break;
  }
  for (std::size_t i = 0; i < c.sent.size(); ++i)
    if (refused[i]) ++figures_.refused[static_cast<int>(edits_[static_cast<std::size_t>(c.sent[i])].kind)];
  return true;
}

void Schedule::deliver(Client& c) {
  c.requestOut = false;
  note(std::string(styleName(c.style)) + " gets its answer" +
       (!c.answerHasList                ? ""
        : c.style == Style::kLegacy ? ": the fields rewritten in place to " + rowsText(c.answered.rows)
                                        : ": draws the list of state " + std::to_string(c.answered.state)));
  if (!c.answerHasList) return;
  if (c.style == Style::kLegacy) {
    // The fields are rewritten in place; the list is drawn later.
    c.shown = c.answered.rows;
    c.toDraw = c.answered;
  } else {
    c.drawn = c.answered;
    c.shown = c.drawn.rows;
  }
}

void Schedule::lose(Client& c) {
  ++figures_.lost;
  note(std::string(styleName(c.style)) + " loses its answer");
  c.requestOut = false;
  for (int id : c.sent) edits_[static_cast<std::size_t>(id)].answerLost = true;
  if (c.style == Style::kApplication) {
    // A new request: the edits not answered go again, with their stamps.
    c.pending.insert(c.pending.begin(), c.sent.begin(), c.sent.end());
    c.askList = true;
  } else {
    c.sendAgain = true;
  }
}

std::uint64_t environmentNumber(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

// Over 10,000 schedules (a sanitizer's build fewer, as it runs slower): no
// write lands on a destination other than the one its page showed at that
// place when it was made, nor acts twice unless sent again after a lost
// answer; no delete removes another or acts twice, no add acts twice.
TEST_F(RowsExchange, ChangesActWhereTheyWereMadeAndOnce) {
  const std::uint64_t seed = environmentNumber("KOVALINK_ROWS_SEED", 65065);
  const std::uint64_t schedules =
      environmentNumber("KOVALINK_ROWS_SCHEDULES", 10000 / static_cast<std::uint64_t>(testsupport::kSlowdown));
  std::vector<Client> clients{{Style::kApplication, newSession(101)},
                              {Style::kLegacy, newSession(202)},
                              {Style::kResender, newSession(303)}};
  Figures figures;
  for (std::uint64_t i = 0; i < schedules; ++i) {
    Schedule schedule(*this, seed + i, clients, figures);
    if (!schedule.run()) {
      std::string steps;
      for (const std::string& s : schedule.steps()) steps += "  " + s + "\n";
      FAIL() << "schedule " << i << " (KOVALINK_ROWS_SEED=" << seed + i << " KOVALINK_ROWS_SCHEDULES=1): "
             << schedule.failure() << "\n"
             << steps;
    }
  }
  std::printf(
      "%llu schedules, %ld requests (%ld answers lost, %ld sent again): writes %ld made, %ld acted, %ld refused, "
      "%ld acted again on their own destination; deletes %ld made, %ld acted, %ld refused; adds %ld made, %ld "
      "acted, %ld refused\n",
      static_cast<unsigned long long>(schedules), figures.requests, figures.lost, figures.sentAgain, figures.edits[0],
      figures.acted[0], figures.refused[0], figures.writesActedAgain, figures.edits[1], figures.acted[1],
      figures.refused[1], figures.edits[2], figures.acted[2], figures.refused[2]);
  // Each kind of change both acted and was refused: the schedules reach the check's both sides.
  for (int kind = 0; kind < 3; ++kind) {
    EXPECT_GT(figures.acted[kind], 0) << kind;
    EXPECT_GT(figures.refused[kind], 0) << kind;
  }
}

// A request that names its identity and reaches the server twice is one
// request: the second arrival gets the first one's outcome (applied, or
// refused, with the refusal the first answer told, such as a text that is
// no number) with the rows as they are now, and applies nothing again,
// whatever moved between; another identity, the same identity from another
// session, or one the session's memory has given up is judged afresh.
enum class Between { kNothing, kRow1Deleted, kPort2Written };

struct Arrival {
  const char* name;
  std::string change;           // the change's records after the drawn record
  Between between;              // what another client does between the two arrivals
  std::vector<Row> afterFirst;  // rows A B C before
  std::vector<Row> afterSecond;
  int changedId;  // the element whose record answers the change
  int refusal = 0;  // the refusal flag both answers to the change carry, besides the rows'
};

std::vector<Row> rowsOf(std::initializer_list<Row> r) { return r; }

class RequestArrivals : public RowsExchange {
 public:
  const Row A{"127.0.0.1", 45001}, B{"127.0.0.2", 45002}, C{"127.0.0.3", 45003};

  // Rows A, B and C; returns the list's state.
  std::uint32_t threeRows() {
    locked([&] {
      while (list()->get() < 3) list()->activateListItem(web::SessionTable::kSessionlessViewBase, list()->get());
      while (list()->get() > 3) list()->removeListItem(web::SessionTable::kSessionlessViewBase, 3);
    });
    setRow(0, A.address, A.port);
    setRow(1, B.address, B.port);
    setRow(2, C.address, C.port);
    return state();
  }
  std::uint32_t state() {
    return locked([&] { return list()->state(); });
  }
  void deleteRow1Elsewhere() {
    locked([&] { list()->removeListItem(web::SessionTable::kSessionlessViewBase, 0); });
  }

  // The flags of the answer's record of element id, and the list's state
  // and flags as the answer shows them (-1: no such record).
  struct Answer {
    int flags = -1;
    int listFlags = -1;
    long long listState = -1;
  };
  Answer answerOf(const std::string& body, int id) {
    Answer a;
    for (const auto& r : recordsOf(body)) {
      if (r.size() < 8) continue;
      if (r[2] == id) a.flags = r[7];
      if (r[2] == kList && r.size() >= 10) {
        a.listFlags = r[7];
        a.listState = static_cast<std::uint32_t>(r[8]) | (static_cast<std::uint32_t>(r[9]) << 16);
      }
    }
    return a;
  }
};

const std::string kDeleteRow2 = std::to_string(kList) + ",0,0,0,0,1,1,0/";
const std::string kAddRow = std::to_string(kList) + ",0,0,0,0,2,3,0/";
const std::string kPortRow2 = std::to_string(PARAM_KVLK_Port_0 + 1) + ",0,0,0,0,0" + typedCodes("45012") + "/";
const std::string kFractionRow2 = std::to_string(PARAM_KVLK_Port_0 + 1) + ",0,0,0,0,0" + typedCodes("450.12") + "/";

TEST_F(RequestArrivals, ASecondArrivalGetsTheFirstOnesOutcomeAndAppliesNothingAgain) {
  const Row B12{"127.0.0.2", 45012};
  const Row blank{"", 8854};  // a new row: its fields' defaults
  const std::vector<Arrival> cases{
      {"delete row 2", kDeleteRow2, Between::kNothing, {A, C}, {A, C}, kList},
      {"add a row", kAddRow, Between::kNothing, {A, B, C, blank}, {A, B, C, blank}, kList},
      {"a port in row 2, another client writing it between",
       kPortRow2,
       Between::kPort2Written,
       {A, B12, C},
       {A, {"127.0.0.2", 45022}, C},
       PARAM_KVLK_Port_0 + 1},
      {"a port in row 2, another client deleting row 1 between",
       kPortRow2,
       Between::kRow1Deleted,
       {A, B12, C},
       {B12, C},
       PARAM_KVLK_Port_0 + 1},
      {"a port in row 2 that is no number",
       kFractionRow2,
       Between::kNothing,
       {A, B, C},
       {A, B, C},
       PARAM_KVLK_Port_0 + 1,
       web::kRecordFlagNotANumber},
  };
  std::uint32_t identity = 1000;
  for (const Arrival& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t drawn = threeRows();
    ASSERT_EQ(rows(), rowsOf({A, B, C}));
    const int gui = newSession(500 + static_cast<int>(identity));
    const std::uint32_t page = newPage(gui);
    const std::string text = webtest::requestIdentityRecord(++identity, page) + drawnRecord(drawn) + c.change;
    const Answer first = answerOf(serve(gui, text), c.changedId);
    ASSERT_EQ(rows(), c.afterFirst);
    EXPECT_EQ(first.flags & web::kRecordFlagRefusedOnRows, 0);
    // (The list's record gives bit 8 another meaning: the rows moved.)
    const int refusalBit = c.changedId == kList ? 0 : web::kRecordFlagNotANumber;
    EXPECT_EQ(first.flags & refusalBit, c.refusal);
    if (c.between == Between::kRow1Deleted) deleteRow1Elsewhere();
    if (c.between == Between::kPort2Written) setRow(1, B.address, 45022);
    // The same request again (the browser on a closed kept-alive
    // connection, or the page after a lost answer): applied, as the first
    // was; nothing applies again; the rows shown as they are now.
    const Answer again = answerOf(serve(gui, text), c.changedId);
    EXPECT_EQ(rows(), c.afterSecond);
    EXPECT_GE(again.flags, 0) << "no record of the change";
    EXPECT_EQ(again.flags & web::kRecordFlagRefusedOnRows, 0);
    EXPECT_EQ(again.flags & refusalBit, c.refusal) << "the second answer says otherwise";
    if (state() == drawn) {
      EXPECT_EQ(again.listFlags, -1) << "the rows did not move: no list record";
      continue;
    }
    EXPECT_EQ(again.listFlags & web::kListFlagRefused, 0);
    EXPECT_NE(again.listFlags & web::kListFlagMoved, 0);
    EXPECT_EQ(again.listState, static_cast<long long>(state()));
    // Another identity is a new request: made on rows that moved since, it is refused.
    const Answer fresh =
        answerOf(serve(gui, webtest::requestIdentityRecord(++identity, page) + drawnRecord(drawn) + c.change), c.changedId);
    EXPECT_EQ(rows(), c.afterSecond);
    EXPECT_NE(fresh.flags & web::kRecordFlagRefusedOnRows, 0);
  }
}

// The outcome kept is the page's own, and of its changes only: polls take
// no place, so a late copy of a change (a proxy's, a script's) is still a
// second arrival after many of them, and applies nothing; requests that
// took the page's next identities first do not make the page's own change
// a second arrival; and once the page's later changes gave the change up,
// its late copy is refused as forgotten, nothing applied.
TEST_F(RequestArrivals, TheMemoryIsThePagesOwnAndOfItsChangesOnly) {
  const int port2 = PARAM_KVLK_Port_0 + 1;
  const Row B12{"127.0.0.2", 45012};
  const std::uint32_t drawn = threeRows();
  const int gui = newSession(700);
  const int other = newSession(800);
  const std::uint32_t page = newPage(gui);
  const std::uint32_t sibling = newPage(gui);
  const std::uint32_t otherPage = newPage(other);
  const std::string deleteRow2 = webtest::requestIdentityRecord(7, page) + drawnRecord(drawn) + kDeleteRow2;
  ASSERT_EQ(answerOf(serve(gui, deleteRow2), kList).flags & web::kRecordFlagRefusedOnRows, 0);
  ASSERT_EQ(rows(), rowsOf({A, C}));
  // Another page's request of the same identity, of this session or
  // another, is its own: refused (the rows moved since its state).
  for (const auto& [session, itsPage] : {std::pair{gui, sibling}, std::pair{other, otherPage}}) {
    const std::string same = webtest::requestIdentityRecord(7, itsPage) + drawnRecord(drawn) + kDeleteRow2;
    EXPECT_EQ(answerOf(serve(session, same), kList).flags & (web::kRecordFlagRefusedOnRows | web::kRecordFlagAgain),
              web::kRecordFlagRefusedOnRows);
    EXPECT_EQ(rows(), rowsOf({A, C}));
  }
  // The port, applied; written back elsewhere; its second arrival applies nothing, and says so.
  const std::string port = webtest::requestIdentityRecord(9, page) + drawnRecord(threeRows()) + kPortRow2;
  const Answer first = answerOf(serve(gui, port), port2);
  EXPECT_EQ(first.flags & (web::kRecordFlagRefusedOnRows | web::kRecordFlagAgain), 0);
  EXPECT_EQ(rows(), rowsOf({A, B12, C}));
  setRow(1, B.address, B.port);
  EXPECT_EQ(answerOf(serve(gui, port), port2).flags & (web::kRecordFlagRefusedOnRows | web::kRecordFlagAgain),
            web::kRecordFlagAgain);
  EXPECT_EQ(rows(), rowsOf({A, B, C})) << "a second arrival applied the port again";
  // The page's polls (each names an identity of its own) take no place.
  const int kept = locked([&] { return server_->sessions().rememberedCount(3); });
  for (std::uint32_t k = 0; k < 64; ++k) {
    const Answer poll =
        answerOf(serve(gui, webtest::requestIdentityRecord(10 + k, page) + std::to_string(port2) + ",0,0,0,1/"), port2);
    EXPECT_EQ(poll.flags & (web::kRecordFlagAgain | web::kRecordFlagForgotten), 0) << "a poll is no change";
  }
  EXPECT_EQ(locked([&] { return server_->sessions().rememberedCount(3); }), kept);
  EXPECT_EQ(answerOf(serve(gui, port), port2).flags & web::kRecordFlagAgain, web::kRecordFlagAgain);
  EXPECT_EQ(rows(), rowsOf({A, B, C})) << "after the page's polls, a late copy applied an old port";
  // A script takes the page's next identities first with changes of its own
  // (a port in row 3), even under the page's own number: the page's change
  // under one of them is applied.
  const int port3 = PARAM_KVLK_Port_0 + 2;
  for (std::uint32_t k = 0; k < 16; ++k)
    serve(gui, webtest::requestIdentityRecord(74 + k, page) + drawnRecord(state()) + std::to_string(port3) +
                   ",0,0,0,0,0" + typedCodes(std::to_string(45100 + k)) + "/");
  ASSERT_EQ(rows(), rowsOf({A, B, {"127.0.0.3", 45115}}));
  const Answer taken =
      answerOf(serve(gui, webtest::requestIdentityRecord(74, page) + drawnRecord(state()) + kPortRow2), port2);
  EXPECT_EQ(taken.flags & (web::kRecordFlagAgain | web::kRecordFlagRefusedOnRows), 0);
  EXPECT_EQ(rows(), rowsOf({A, B12, {"127.0.0.3", 45115}})) << "the page's change was taken for a second arrival";
  setRow(1, B.address, B.port);
  // The page's next change: the port's request, given up for the later
  // ones, arrives late again: refused as forgotten, nothing applied.
  serve(gui, webtest::requestIdentityRecord(100, page) + drawnRecord(state()) + std::to_string(port3) + ",0,0,0,0,0" +
                 typedCodes("45003") + "/");
  ASSERT_EQ(rows(), rowsOf({A, B, C}));
  const Answer late = answerOf(serve(gui, port), port2);
  EXPECT_EQ(late.flags & (web::kRecordFlagAgain | web::kRecordFlagForgotten), web::kRecordFlagForgotten);
  EXPECT_EQ(rows(), rowsOf({A, B, C})) << "a forgotten copy applied an old port";
}

// One session's pages (the legacy frameset's frames and every page loaded
// in its right frame) each count their identities from 1: a held copy of an
// earlier page's port, let go after a later page wrote a newer port, is the
// earlier page's second arrival and applies nothing; once the earlier
// page's later changes gave it up, it is refused as that page's late copy;
// the later page's changes, all behind the earlier page's identities, apply.
TEST_F(RequestArrivals, APagesLateCopyIsJudgedByThatPageAlone) {
  const int port2 = PARAM_KVLK_Port_0 + 1;
  const int port3 = PARAM_KVLK_Port_0 + 2;
  threeRows();
  const int gui = newSession(900);
  const std::uint32_t earlier = newPage(gui);
  const std::string held = webtest::requestIdentityRecord(300, earlier) + drawnRecord(state()) + kPortRow2;
  ASSERT_EQ(answerOf(serve(gui, held), port2).flags & web::kRecordFlagAgain, 0);
  ASSERT_EQ(rows(), rowsOf({A, {"127.0.0.2", 45012}, C}));
  const std::uint32_t later = newPage(gui);
  const auto write = [&](std::uint32_t page, std::uint32_t identity, int id, const std::string& text) {
    return answerOf(serve(gui, webtest::requestIdentityRecord(identity, page) + drawnRecord(state()) +
                                   std::to_string(id) + ",0,0,0,0,0" + typedCodes(text) + "/"),
                    id);
  };
  EXPECT_EQ(write(later, 4, port2, "45022").flags & (web::kRecordFlagAgain | web::kRecordFlagForgotten), 0);
  EXPECT_EQ(write(later, 5, port3, "45033").flags & (web::kRecordFlagAgain | web::kRecordFlagForgotten), 0);
  const Answer again = answerOf(serve(gui, held), port2);
  EXPECT_EQ(again.flags & (web::kRecordFlagAgain | web::kRecordFlagForgotten), web::kRecordFlagAgain);
  EXPECT_EQ(rows(), rowsOf({A, {"127.0.0.2", 45022}, {"127.0.0.3", 45033}})) << "an old port over a newer one";
  // The earlier page's later changes (an address in row 1) give its port up.
  for (std::uint32_t k = 1; k <= web::SessionTable::kOutcomesPerPage; ++k)
    write(earlier, 300 + k, PARAM_KVLK_IP_0, "127.0.0." + std::to_string(k % 2 + 1));
  const Answer late = answerOf(serve(gui, held), port2);
  EXPECT_EQ(late.flags & (web::kRecordFlagAgain | web::kRecordFlagForgotten), web::kRecordFlagForgotten);
  EXPECT_EQ(rows()[1].port, 45022) << "an old port over a newer one";
  // The later page's next changes apply.
  for (std::uint32_t k = 6; k < 9; ++k) {
    const std::string text = std::to_string(45040 + k);
    EXPECT_EQ(write(later, k, port3, text).flags & (web::kRecordFlagForgotten | web::kRecordFlagRefusedOnRows), 0);
    EXPECT_EQ(rows()[2].port, 45040 + k) << "a later page's change refused for an earlier page's identities";
  }
}

// A change its page made before it drew another page's newer value of the
// same element never writes over that value, whenever its copy arrives (the
// page's own resend after its time-out included): refused (flag 256),
// nothing applied, the value in place shown, and said again to a second
// arrival. A change made once the page drew the newer value applies, and
// so does one made over the page's own earlier change, or one of a request
// that names no answer drawn.
TEST_F(RequestArrivals, AChangeMadeBeforeAnotherPagesNewerValueWasDrawnNeverWritesOverIt) {
  const int port2 = PARAM_KVLK_Port_0 + 1;
  constexpr int kNewer = web::kRecordFlagNewerInPlace;
  const std::uint32_t drawn = threeRows();
  const int gui = newSession(940);
  const int other = newSession(950);
  const std::uint32_t late = newPage(gui);
  const std::uint32_t app = newPage(other);
  const auto port = [&](const std::string& text) {
    return drawnRecord(drawn) + std::to_string(port2) + ",0,0,0,0,0" + typedCodes(text) + "/";
  };
  // The port's record's flags and the text it shows.
  const auto portAnswer = [&](int session, const std::string& text) {
    const std::string body = serve(session, text);
    std::string shown;
    for (const auto& r : recordsOf(body)) {
      if (r[2] != port2 || r.size() < 9) continue;
      for (std::size_t i = 8; i + 1 < r.size(); ++i)
        for (const int byte : {r[i] >> 8, r[i] & 0xFF})
          if (byte != 0) shown += static_cast<char>(byte);
    }
    return std::pair{answerOf(body, port2).flags, shown};
  };
  // The late page draws its first answer: row 2 shows 45002.
  serve(gui, webtest::requestIdentityRecord(1, late, 0) + std::to_string(port2) + ",0,0,0,1/");
  // Another session's page writes 45022 meanwhile, and the late page's
  // change, made on its first answer, arrives: refused, the newer value shown.
  ASSERT_EQ(portAnswer(other, webtest::requestIdentityRecord(1, app, 0) + port("45022")).first & kNewer, 0);
  ASSERT_EQ(rows()[1].port, 45022);
  const std::string change = webtest::requestIdentityRecord(2, late, 1) + port("45012");
  auto [flags, shown] = portAnswer(gui, change);
  EXPECT_EQ(flags & (kNewer | web::kRecordFlagAgain | web::kRecordFlagRefusedOnRows), kNewer);
  EXPECT_EQ(shown, "45022");
  EXPECT_EQ(rows()[1].port, 45022) << "an older change over a newer value";
  // Its resend (the same identity and records): a second arrival, refused as the first was.
  std::tie(flags, shown) = portAnswer(gui, change);
  EXPECT_EQ(flags & (kNewer | web::kRecordFlagAgain), kNewer | web::kRecordFlagAgain);
  EXPECT_EQ(rows()[1].port, 45022);
  // Made once the page drew it (its answer 2 showed 45022): applied; made
  // before its own change's answer was drawn: its own value is no other's.
  EXPECT_EQ(portAnswer(gui, webtest::requestIdentityRecord(3, late, 2) + port("45013")).first & kNewer, 0);
  EXPECT_EQ(rows()[1].port, 45013);
  EXPECT_EQ(portAnswer(gui, webtest::requestIdentityRecord(4, late, 2) + port("45014")).first & kNewer, 0);
  EXPECT_EQ(rows()[1].port, 45014);
  // The other page's change made on what it drew before those: refused in turn.
  std::tie(flags, shown) = portAnswer(other, webtest::requestIdentityRecord(2, app, 1) + port("45023"));
  EXPECT_EQ(flags & kNewer, kNewer);
  EXPECT_EQ(shown, "45014");
  EXPECT_EQ(rows()[1].port, 45014);
  // A request that names no answer drawn (an older page, a script) is judged as before.
  EXPECT_EQ(portAnswer(other, webtest::requestIdentityRecord(3, app) + port("45024")).first & kNewer, 0);
  EXPECT_EQ(rows()[1].port, 45024);
  // A change refused because the rows moved is refused so again at its
  // second arrival (its record kept its head alone, yet carried a change).
  deleteRow1Elsewhere();
  const std::string moved = webtest::requestIdentityRecord(5, late, 4) + port("45015");
  EXPECT_EQ(portAnswer(gui, moved).first & (web::kRecordFlagRefusedOnRows | web::kRecordFlagAgain),
            web::kRecordFlagRefusedOnRows);
  EXPECT_EQ(portAnswer(gui, moved).first & (web::kRecordFlagRefusedOnRows | web::kRecordFlagAgain),
            web::kRecordFlagRefusedOnRows | web::kRecordFlagAgain);
  EXPECT_EQ(rows()[1].port, 45003);
}

// A change naming a page its session never handed out, one it no longer
// knows (pushed out by newer pages) or another session's page is neither
// applied nor skipped: refused, every record that carried a change flagged
// 64, nothing applied, whatever the change; the same change naming no page
// is judged as it comes.
TEST_F(RequestArrivals, AChangeOfAPageTheSessionDoesNotKnowIsRefused) {
  const int port2 = PARAM_KVLK_Port_0 + 1;
  const int gui = newSession(910);
  const int other = newSession(920);
  const auto drawPage = [&](int session, std::uint32_t draw) {
    return locked([&] {
      return server_->sessions().newPageWithDraw(server_->sessions().findSession(session), draw, answerTime());
    });
  };
  const std::uint32_t pushedOut = drawPage(gui, 1000);
  for (int k = 0; k < web::SessionTable::kPagesPerSession; ++k) drawPage(gui, 2000 + k);
  const std::uint32_t otherPage = drawPage(other, 5);
  const std::uint32_t never = 7;
  const struct {
    const char* name;
    std::uint32_t page;
  } pages[] = {{"a page never handed out", never}, {"a page pushed out", pushedOut}, {"another session's page", otherPage}};
  const struct {
    const char* name;
    std::string change;
    int changedId;
  } changes[] = {{"delete row 2", kDeleteRow2, kList}, {"add a row", kAddRow, kList}, {"a port in row 2", kPortRow2, port2}};
  for (const auto& p : pages) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.name);
      const std::uint32_t drawn = threeRows();
      const Answer a = answerOf(serve(gui, webtest::requestIdentityRecord(5, p.page) + drawnRecord(drawn) + c.change),
                                c.changedId);
      EXPECT_EQ(a.flags & (web::kRecordFlagUnknownPage | web::kRecordFlagAgain | web::kRecordFlagForgotten |
                           web::kRecordFlagRefusedOnRows),
                web::kRecordFlagUnknownPage);
      EXPECT_EQ(rows(), rowsOf({A, B, C})) << "applied";
      EXPECT_EQ(state(), drawn);
    }
  }
  EXPECT_EQ(locked([&] { return server_->sessions().rememberedCount(3); }), 0);
  const std::uint32_t drawn = threeRows();
  const Answer unnamed = answerOf(serve(gui, webtest::requestIdentityRecord(5, 0) + drawnRecord(drawn) + kPortRow2), port2);
  EXPECT_EQ(unnamed.flags & (web::kRecordFlagUnknownPage | web::kRecordFlagRefusedOnRows), 0);
  EXPECT_EQ(rows(), rowsOf({A, {"127.0.0.2", 45012}, C}));
  EXPECT_EQ(locked([&] { return server_->sessions().rememberedCount(3); }), 0) << "a change naming no page was kept";
}

}  // namespace
