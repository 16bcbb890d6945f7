// The update exchange's records: what every element writer is handed (the
// record as the client sent it, with its element and view slot) and the
// reply it writes into (16-bit little-endian words behind the frame reserve).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "params/widget_codes.h"
#include "web/server/output_channel.h"
#include "web/server/request_context.h"

class Param;
class PListManager;

namespace web {

struct KeysOfRequest;

// The reply of one update request in the worker's output buffer. Words
// another block keeps may go in by reference (share): they count in the
// reply's place and bound as copied words would, and go out from that block
// among the words written here.
class UpdateReply {
 public:
  static constexpr int kReserveWords = 18;   // frame header and status go in front
  static constexpr int kPartWords = 131072;  // a longer reply is sent in parts
  static constexpr std::uint16_t kEndWord = 9999;

  UpdateReply(std::uint8_t* buffer, int capacityWords) : buffer_(buffer), capacity_(capacityWords) {}

  // Words in the reply so far, shared ones counted.
  int position() const { return position_; }
  // The reply starts again at words (after a part was sent: the reserve).
  void setPosition(int words) {
    position_ = written_ = words;
    shared_.clear();
    owners_.clear();
  }
  // One word (the low 16 bits of v); nothing once the buffer is full.
  void word(std::int64_t v) {
    if (position_ >= capacity_) return;
    std::uint8_t* at = buffer_ + 2 * written_;
    at[0] = low(v);
    at[1] = high(v);
    ++position_;
    ++written_;
  }
  // Four words, as word() writes them one by one, stored at once: the
  // stores of single bytes would have the reply's own place read again
  // after each.
  void words(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    if (capacity_ - position_ < 4) {
      word(a);
      word(b);
      word(c);
      word(d);
      return;
    }
    const std::uint8_t bytes[8] = {low(a), high(a), low(b), high(b), low(c), high(c), low(d), high(d)};
    std::memcpy(buffer_ + 2 * written_, bytes, sizeof bytes);
    position_ += 4;
    written_ += 4;
  }
  // A byte string packed two to a word, the first byte high; an odd length
  // takes the byte after the string (its terminating zero) into the low half.
  void text(const char* bytes, int length) {
    for (int i = 0; i + 1 < length + 1; i += 2) {
      const auto hi = static_cast<std::uint8_t>(bytes[i]);
      const auto lo = i + 1 < length ? static_cast<std::uint8_t>(bytes[i + 1]) : std::uint8_t{0};
      word(hi * 256 + lo);
    }
  }
  // The envelope: type, N (payload words + the end word), ID, view index.
  void envelope(int widgetType, int payloadWords, int id, int viewIndex) {
    words(widgetType, payloadWords + 1, id, viewIndex);
  }
  // Words another reply wrote (count bytes of block from its byte from
  // on), by reference: block is kept while the reply needs them. What does
  // not fit is left out, as word() leaves it.
  void share(const std::shared_ptr<const std::vector<std::uint8_t>>& block, std::size_t from, int count) {
    const int words = std::min(count / 2, capacity_ - position_);
    if (words <= 0) return;
    // One keeper for the runs of one block in a row (each run of the part
    // names it): a block named thousands of times is held once.
    if (owners_.empty() || owners_.back().get() != block.get()) owners_.push_back(block);
    shared_.push_back(SharedRun{2 * static_cast<std::size_t>(written_ - kReserveWords), &owners_.back(),
                                block->data() + from, 2 * static_cast<std::size_t>(words)});
    position_ += words;
  }
  // For a writer that fills its words itself (in the machine's order, which
  // is little-endian on every target we build for): where it writes, how much
  // room there is, and the words it wrote.
  std::uint16_t* wordsAt() { return reinterpret_cast<std::uint16_t*>(buffer_ + 2 * written_); }
  int wordsLeft() const { return capacity_ - position_; }
  void advance(int words) {
    position_ += words;
    written_ += words;
  }
  // The words written here (behind the reserve), and the shared runs among them.
  std::uint8_t* data() { return buffer_ + 2 * kReserveWords; }
  int dataBytes() const { return 2 * (written_ - kReserveWords); }
  std::span<const SharedRun> shared() const { return shared_; }

 private:
  static std::uint8_t low(std::int64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
  static std::uint8_t high(std::int64_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

  std::uint8_t* buffer_;
  int capacity_;
  int position_ = kReserveWords;  // shared words counted
  int written_ = kReserveWords;   // in the buffer
  std::vector<SharedRun> shared_;
  std::deque<std::shared_ptr<const void>> owners_;  // the runs' keepers: a deque keeps them in place
};

// The list operations of a list's record (value 5; values 6 and 7 the
// place, in two 16-bit halves): remove or add (activate) the row at the
// place; or "drawn": value 6 names the list state (PListManager::state) the
// page had drawn when the changes in the records after it were made; or
// "request": value 6 names the request (a 32-bit identity, not 0, counted
// up from 1 by its page), value 7 the page (the number "/objects.js"
// handed it) and value 8 the identity of the page's latest answer it had
// drawn when the request's changes were made (0: its declarations alone),
// which the page puts first: a second arrival of it gets the first one's
// outcome and applies nothing again, and none of its changes writes over a
// value another page wrote after that answer. A request that names no
// page is judged as it comes and nothing of it is kept.
inline constexpr int kListOpRemove = 1;
inline constexpr int kListOpActivate = 2;
inline constexpr int kListOpDrawn = 3;
inline constexpr int kListOpRequest = 4;
inline constexpr int kListOpValues = 8;           // a remove or add that names its row
inline constexpr int kListDrawnValues = 7;        // a drawn record that names its state
inline constexpr int kListRequestValues = 7;      // a request record that names its identity
inline constexpr int kListRequestPageValues = 8;  // ...and its page
inline constexpr int kListRequestDrawnValues = 9;  // ...and the answer it had drawn

// The destination rows are addressed by their place: a record that writes a
// row's field, or deletes or adds a row, names the list state it was made on
// (a drawn record before it in the request), and applies only when no row at
// or before its own has moved since. One request's state of that check: the
// list (null on a page without one), the state the latest drawn record
// named (0: none yet), whether a record was refused (a list operation among
// them), whether a refused record named no state, and the state at which the
// reply last showed the list (0: not shown).
struct RowsOfRequest {
  PListManager* list = nullptr;
  std::uint32_t drawn = 0;
  bool refused = false;
  bool listOpRefused = false;
  bool refusedUnnamed = false;
  std::uint32_t shownState = 0;
};

// The message board's text as the request last packed it, so that a
// request naming the board again and again reads and packs it once: the view
// slot it was read for, the mark clock's time it was read at (the board
// marked since then is read again), and its packed words.
// The words are a block of their own, which the reply refers to rather than
// copying them for every naming; packed again, they are a new block.
struct BoardOfRequest {
  int viewSlot = -1;
  std::uint64_t readAt = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> words;
};

// The list's record says in its flags word (besides active 1 and editable 2)
// that a list operation of the request was refused, nothing of it applied
// (4), and that the rows moved since the state the request named, so the
// page draws them as they are now (8); its payload then gives the state it
// draws. Clients that know neither bit pass them by.
inline constexpr int kListFlagRefused = 4;
inline constexpr int kListFlagMoved = 8;
// An element's record in the reply to a write refused because the rows
// moved since it was made (or it named no list state): nothing of it was
// applied and the record shows the value as it is.
inline constexpr int kRecordFlagRefusedOnRows = 4;

// A number field's or slider's record says in its flags word that the text
// the request typed into it was no number of its form (a fraction for a
// whole number; for a fraction, one no single-precision number holds, such
// as 1e400): refused, nothing applied, the value shown as it is.
inline constexpr int kRecordFlagNotANumber = 8;

// An element's record (the list's too) in the reply to a request that
// carried a change and named its identity says in its flags word that the
// record answers a change of a second arrival of that request (16): what
// it carried was applied, or refused, when it first arrived, nothing is
// applied now and the record shows the value as it is; or that the request
// is a late copy of one the server no longer remembers (32): refused,
// nothing applied, the value shown as it is; or that it names a page the
// session never handed out or no longer knows (64): refused, nothing
// applied, the value shown as it is (the page takes a new page); or that
// its identity lies far past what its page sent (128): refused, nothing
// applied, the value shown as it is. An element's record says that the
// change of the request to it was made before the page had drawn a value
// another page or client wrote since (256): refused, nothing applied, the
// value in place shown.
inline constexpr int kRecordFlagAgain = 16;
inline constexpr int kRecordFlagForgotten = 32;
inline constexpr int kRecordFlagUnknownPage = 64;
inline constexpr int kRecordFlagImplausible = 128;
inline constexpr int kRecordFlagNewerInPlace = 256;

// ID, view index, width, height, forced: the values every record begins with.
inline constexpr int kRecordHeadValues = 5;

// One request record as handed to its element's writer.
struct UpdateRecord {
  RequestContext* request = nullptr;
  Param* element = nullptr;
  int id = 0;
  int viewIndex = 0;
  int width = 0;
  int height = 0;
  bool forced = false;
  int viewBase = 0;  // the client's first view slot: flags and edit rights are taken there
  int viewSlot = 0;  // base + view index, 30 when outside 0..30
  bool changed = false;
  const std::int32_t* values = nullptr;  // values[0] is the ID; values 5.. carry a write
  int valueCount = 0;
  RowsOfRequest* rows = nullptr;
  KeysOfRequest* keys = nullptr;  // the secret texts the request wrote so far
  bool refusedOnRows = false;  // a row write or list operation refused: flags bit 4
  bool refusedForNewer = false;  // a write made before a newer value was drawn: flags bit 256
  bool arrivedAgain = false;   // a change of a second arrival: flags bit 16
  // The board as the request packed it (null: packed at each naming).
  BoardOfRequest* board = nullptr;
  // A change of a request refused whole, its flag: a late copy the server
  // has forgotten (32), of a page its session does not know (64), or far
  // past what its page sent (128); 0 for none.
  int refusedWhole = 0;
  // A second arrival of a request: the refusal flags the first arrival's
  // answer to this record carried besides bit 4 (no number of its form),
  // told again though nothing is written now.
  int earlierRefusal = 0;
  // Set by the writer: the refusal flags its answer carried besides bit 4,
  // kept for a second arrival of the request.
  mutable int toldRefusal = 0;
  // A second arrival of a press: the words the first one's answer said
  // (null: none), said again though the press acts no more.
  const char* earlierPress = nullptr;
  bool earlierPressDone = false;
  // Set by a button's writer: the words its press answered with, kept likewise.
  mutable const char* toldPress = nullptr;
  mutable bool toldPressDone = false;
  bool carriesWrite() const { return valueCount > kRecordHeadValues; }
  // The 32-bit number of two 16-bit halves, values first and first + 1
  // (the low half first); either half may come negative.
  std::int32_t halves(int first) const {
    const auto lo = static_cast<std::uint32_t>(first < valueCount ? values[first] : 0);
    const auto hi = static_cast<std::uint32_t>(first + 1 < valueCount ? values[first + 1] : 0);
    return static_cast<std::int32_t>(lo + hi * 65536u);
  }
};

// Widget type codes of the records.
namespace widget {
inline constexpr int kSlider = WidgetCode::SLIDER;
inline constexpr int kBoolCheck = WidgetCode::BOOL_CHECK;
inline constexpr int kHex = WidgetCode::HEX;
inline constexpr int kDec = WidgetCode::DEC;
inline constexpr int kString = WidgetCode::STRING;
inline constexpr int kEnum = WidgetCode::ENUM;
inline constexpr int kBoolSwitch = WidgetCode::BOOL_SWITCH;
inline constexpr int kEnumAction2 = WidgetCode::ENUMACTION2;
inline constexpr int kButton = WidgetCode::BUTTON;
inline constexpr int kMessageBoard = WidgetCode::ORBECKKOEKERROR;
inline constexpr int kHeader = WidgetCode::HEADER;
inline constexpr int kListManager = WidgetCode::LISTMANAGER;
}  // namespace widget

}  // namespace web
