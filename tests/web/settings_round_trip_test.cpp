// What the encoder saved it reads back the same, after any changes made
// through the web: each sequence starts a page afresh, sends it random
// requests through the route bodies the server runs ("/update" records of
// every kind of element, the destination rows' fields, deletes and adds of
// rows at any place; "/json-1/" writes by ID), saves the settings file, and
// builds a second page from nothing that reads the file, as a start does.
// Every third sequence starts from a file written by hand (blanks round keys
// and numbers, numbers at the ends of their range, rows without an Interface
// key); texts hold carriage returns and line feeds.
// Every saved element is then compared: its value (a real number to the
// bit, a choice by its entry and whether it is detected), whether it is
// active (the rows in the list), and its whole "/json-1/" answer (value and
// label text, a label that adds other elements' values among them); the file
// the second page would save is the file it read, to the byte. Seeded
// (KOVALINK_ROUND_TRIP_SEED, KOVALINK_ROUND_TRIP_SEQUENCES); a failure prints
// its sequence's seed and requests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/params/settings_test_support.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/web/page_host.h"
#include "tests/web/settings_changes.h"
#include "tests/web/web_test_support.h"
#include "web/exchange/json_api.h"
#include "web/exchange/update_exchange.h"

namespace {

using namespace roundtrip;

// A page of the encoder built from nothing, as a start builds it, before and
// after its file is read.
struct Page {
  Page() {
    model.adapters = testAdapters();
    page = std::make_unique<ParamRegistry>(&model, &owner, cards);
    owner.registry = page.get();
    owner.registryReady = true;
  }
  // As start-up does: the file read (when there is one), the commit, the
  // enable walks.
  void start(const std::string* file) {
    if (file != nullptr) page->store().importSettingsFile(file->c_str());
    page->walks().commitSettings();
    page->walks().refreshAll();
  }
  ParamOwner owner;
  FakeSettingsModel model;
  FixedSoundcardList cards{testSoundcards()};
  std::unique_ptr<ParamRegistry> page;
};

// The requests go to the route bodies a worker runs, on this thread, under
// the server's request mutex; the server itself is never started.
class InProcess final : public Transport {
 public:
  InProcess() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_) != 0) pair_[0] = pair_[1] = -1;
    server_ = platform::makeAligned<HttpServer>();
  }
  ~InProcess() override {
    ::close(pair_[0]);
    ::close(pair_[1]);
  }
  std::string update(const std::string& records) override { return serve("/update-1/" + records, web::serveUpdate); }
  std::string json(const std::string& text) override {
    return serve("/json-1/" + webtest::urlEncoded(text), web::serveJson);
  }
  ParamRegistry* registry = nullptr;

 private:
  std::string serve(const std::string& path, void (*route)(RequestContext&)) {
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    RequestContext ctx;
    ctx.services = &server_->routeServices();
    ctx.worker = 0;
    ctx.socket = web::ClientSocket(pair_[1]);
    ctx.path = text.data();
    ctx.paced = true;
    ctx.registry = registry;
    {
      std::lock_guard<platform::RecursiveTimedMutex> lock(server_->requestMutex());
      route(ctx);
    }
    std::string reply;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(pair_[0], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
  }

  platform::AlignedUnique<HttpServer> server_;
  int pair_[2] = {-1, -1};
};

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An element as the program holds it: its file text, its value exactly (a
// real number's bits), a choice's entry and whether it is detected, and for
// a destination row's element whether it is in the list.
std::string heldState(Param& e) {
  std::string s = "\"" + std::string(e.valueText(0) != nullptr ? e.valueText(0) : "") + "\"";
  char more[64] = "";
  if (auto* f = dynamic_cast<PFloat*>(&e)) {
    const float v = f->get();
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    std::snprintf(more, sizeof more, " value %.9g (bits %08" PRIx32 ")", static_cast<double>(v), bits);
  } else if (auto* i = dynamic_cast<PInt*>(&e)) {
    std::snprintf(more, sizeof more, " value %lld", i->get());
  } else if (auto* b = dynamic_cast<PBool*>(&e)) {
    std::snprintf(more, sizeof more, " value %d", b->get() ? 1 : 0);
  } else if (auto* c = dynamic_cast<PEnum*>(&e)) {
    std::snprintf(more, sizeof more, " entry value %d%s", c->get(), c->notDetected ? " (not detected)" : "");
  }
  s += more;
  if (DestinationRows::rowOf(e.id) >= 0) s += e.active ? ", in the list" : ", not in the list";
  return s;
}

// The first saved element whose state differs between the pages; empty when none.
std::string firstDifference(ParamRegistry& before, ParamRegistry& after, long* compared) {
  for (std::size_t i = 0; i < before.elements().size(); ++i) {
    Param* a = before.elements()[i].get();
    if (a == nullptr || !a->isSavable()) continue;
    Param* b = after.elements()[i].get();
    ++*compared;
    const std::string was = heldState(*a);
    const std::string is = heldState(*b);
    if (was != is) return std::string(a->nameText(0)) + ": was " + was + ", read back " + is;
  }
  return "";
}

std::string stepsText(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) out += "  " + s + "\n";
  return out;
}

// At least 1,000 sequences (a sanitizer's build fewer, as it runs slower),
// each of 1 to 16 requests: every saved element and the rows read back as
// they were before the save.
TEST(SettingsRoundTrip, EveryElementReadsBackAsSavedAfterChangesThroughTheWeb) {
  const std::uint64_t seed = environmentNumber("KOVALINK_ROUND_TRIP_SEED", 73073);
  const std::uint64_t sequences =
      environmentNumber("KOVALINK_ROUND_TRIP_SEQUENCES", 1000 / static_cast<std::uint64_t>(testsupport::kSlowdown));
  testsupport::TempFolder folder;
  const std::string file = folder.file("Kovalink_Encoder.ini");
  InProcess transport;
  Figures figures;
  std::vector<Target> targets;
  std::vector<int> ids;
  std::map<int, std::string> names;
  {
    Page sample;
    targets = targetsOf(*sample.page);
    ids = savedIds(*sample.page);
    names = savedNames(*sample.page);
  }
  long compared = 0;
  long answersCompared = 0;
  long heldChanges = 0;  // saved elements that differed from a fresh page's at a save
  long handWrittenStarts = 0;
  long long largestList = 0;
  const auto began = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < sequences; ++i) {
    const std::uint64_t s = seed + i;
    const std::string again = "(KOVALINK_ROUND_TRIP_SEED=" + std::to_string(s) + " KOVALINK_ROUND_TRIP_SEQUENCES=1)";
    Page fresh;
    fresh.start(nullptr);
    // Every third sequence starts from a file written by hand.
    const bool byHand = i % 3 == 1;
    if (byHand) {
      std::string own;
      fresh.page->store().serialiseSettings(own);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << handWritten(own, targets, s);
      ++handWrittenStarts;
    }
    Page before;
    before.start(byHand ? &file : nullptr);
    transport.registry = before.page.get();
    ChangeSequence changes(s, targets, transport, figures);
    std::mt19937_64 length(s);
    ASSERT_TRUE(changes.run(1 + static_cast<int>(length() % 16)))
        << "sequence " << i << " " << again << ": " << changes.failure() << "\n" << stepsText(changes.steps());
    largestList = std::max(largestList, changes.count());
    ElementAnswers shown;
    std::string failure;
    ASSERT_TRUE(readAnswers(transport, ids, shown, &failure)) << failure;
    for (std::size_t k = 0; k < before.page->elements().size(); ++k) {
      Param* e = before.page->elements()[k].get();
      if (e != nullptr && e->isSavable() &&
          heldState(*e) != heldState(*fresh.page->elements()[k]))
        ++heldChanges;
    }

    ASSERT_TRUE(before.page->store().saveSettings(file.c_str()));
    const std::string saved = readBytes(file);
    Page after;
    after.start(&file);
    transport.registry = after.page.get();
    const std::string difference = firstDifference(*before.page, *after.page, &compared);
    ElementAnswers shownAfter;
    ASSERT_TRUE(readAnswers(transport, ids, shownAfter, &failure)) << failure;
    answersCompared += static_cast<long>(shownAfter.size());
    const std::string answerDifference = differenceOf(shown, shownAfter, names);
    std::string again2;
    after.page->store().serialiseSettings(again2);
    if (!difference.empty() || !answerDifference.empty() || again2 != saved) {
      FAIL() << "sequence " << i << " " << again << ", " << changes.count() << " rows at the save:\n"
             << (difference.empty() ? "" : "  held: " + difference + "\n")
             << (answerDifference.empty() ? "" : "  /json-1/: " + answerDifference + "\n")
             << (again2 == saved ? "" : "  the file read is not the file it saves\n") << "the requests:\n"
             << stepsText(changes.steps());
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::string kinds;
  for (const auto& [kind, n] : figures.writesByKind) kinds += std::string(kinds.empty() ? "" : ", ") + kindName(kind) + " " + std::to_string(n);
  std::printf(
      "%llu sequences in %.1f s: %ld requests (%ld /update, %ld /json-1/); %ld writes (%s), %ld of them to "
      "destination rows' fields; %ld deletes and %ld adds of rows; lists of up to %lld rows; %zu of %zu "
      "elements written; %ld saved elements held a change at the saves; %ld saved elements compared as held "
      "and %ld by their /json-1/ answers (values and label texts); %ld sequences started from a file written "
      "by hand\n",
      static_cast<unsigned long long>(sequences), seconds, figures.requests, figures.updateRequests,
      figures.jsonRequests, figures.writes, kinds.c_str(), figures.rowWrites, figures.listEdits[0],
      figures.listEdits[1], largestList, figures.written.size(), targets.size(), heldChanges, compared, answersCompared,
      handWrittenStarts);
  // The sequences reach every element that is not a destination row's, and
  // every kind.
  for (const Target& t : targets) {
    if (t.row >= 0) continue;
    EXPECT_TRUE(figures.written.count(t.id)) << t.name << " was never written";
  }
  EXPECT_EQ(figures.writesByKind.size(), 7u);
  EXPECT_GT(heldChanges, static_cast<long>(sequences));
}

}  // namespace
