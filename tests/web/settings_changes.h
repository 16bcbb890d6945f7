// Random changes to the saved settings through the web interface's own paths,
// for the round-trip tests of the settings file: "/update" records (a page's
// writes of every kind of element, the destination rows' fields after the
// record that names the rows the page drew, deletes and adds of rows at any
// place) and "/json-1/" requests (a script's writes by element ID), each with
// a value that element's own reader takes. A transport carries the requests:
// in the test process to the route bodies the server runs, or over HTTP to a
// running program. What the changes left is read back through "/json-1/"
// (every saved element's answer) to be compared after a save and a new start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/param_ids.h"
#include "params/param_registry.h"

namespace roundtrip {

constexpr int kList = PARAM_KVLK_OUTPUTCOUNT;

// Carries one request and gives its reply's body (after the HTTP head).
class Transport {
 public:
  virtual ~Transport() = default;
  // records: the "/update-1/" path's text.
  virtual std::string update(const std::string& records) = 0;
  // text: the JSON object (not yet URL-encoded).
  virtual std::string json(const std::string& text) = 0;
};

enum class Kind { kSwitch, kWhole, kPort, kReal, kTilt, kChoice, kText };
inline const char* kindName(Kind k) {
  static const char* const names[] = {"switch", "whole number", "port", "real number", "tilt", "choice", "text"};
  return names[static_cast<int>(k)];
}

// An element a change can write.
struct Target {
  int id = 0;
  Kind kind = Kind::kSwitch;
  std::string name;  // its key in the settings file
  int row = -1;      // its destination row, or -1
  long long low = 0;
  long long high = 0;
  double realLow = 0.0;
  double realHigh = 0.0;
  double displayFactor = 1.0;  // a typed real number is the value times this
  std::vector<std::pair<std::string, int>> options;  // a choice's keys and entry values
  int maxBytes = 0;
};

// Every saved element of a page but the list's count (which only its list
// operations change), and none of `left` (IDs).
inline std::vector<Target> targetsOf(ParamRegistry& page, const std::set<int>& left = {}) {
  std::vector<Target> out;
  for (const auto& held : page.elements()) {
    Param* e = held.get();
    if (e == nullptr || !e->isSavable() || e->id == kList || left.count(e->id) != 0) continue;
    Target t;
    t.id = e->id;
    t.name = e->nameText(0);
    t.row = DestinationRows::rowOf(e->id);
    if (auto* d = dynamic_cast<PDec*>(e)) {
      t.kind = Kind::kPort;
      t.low = d->minimum;
      t.high = d->maximum;
    } else if (auto* i = dynamic_cast<PInt*>(e)) {
      t.kind = Kind::kWhole;
      t.low = i->minimum;
      t.high = i->maximum;
    } else if (auto* f = dynamic_cast<PFloat*>(e)) {
      t.kind = dynamic_cast<PTilt*>(e) != nullptr ? Kind::kTilt : Kind::kReal;
      t.realLow = f->minimum;
      t.realHigh = f->maximum;
      t.displayFactor = f->displayFactor;
    } else if (dynamic_cast<PBool*>(e) != nullptr) {
      t.kind = Kind::kSwitch;
    } else if (auto* c = dynamic_cast<PEnum*>(e)) {
      t.kind = Kind::kChoice;
      for (int k = 0; k < c->entryCount; ++k) t.options.emplace_back(c->entries[k].key, c->entries[k].value);
    } else if (auto* s = dynamic_cast<PString*>(e)) {
      t.kind = Kind::kText;
      t.maxBytes = s->maxLength;
    } else {
      continue;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// A settings file as a hand writes one, from the file text a page saves:
// blanks and tabs round keys (and round numbers), whole and real numbers at
// either end of their range, a row's Interface key left out here and there,
// and a count of destinations from 1 to 4, each row given an address (a
// loopback one for a running program: nothing leaves the machine).
inline std::string handWritten(const std::string& saved, const std::vector<Target>& targets, std::uint64_t seed,
                               bool program = false) {
  std::mt19937_64 random(seed);
  const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; };
  std::map<std::string, const Target*> byName;
  for (const Target& t : targets) byName[t.name] = &t;
  const long long count = 1 + static_cast<long long>(random() % 4);
  std::string out;
  std::size_t start = 0;
  while (start < saved.size()) {
    std::size_t end = saved.find("\r\n", start);
    if (end == std::string::npos) end = saved.size();
    const std::string line = saved.substr(start, end - start);
    start = end + 2;
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '[' || equals == std::string::npos) {
      out += line + "\r\n";
      continue;
    }
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    const auto found = byName.find(key);
    const Target* t = found != byName.end() ? found->second : nullptr;
    if (key == "Number of active outputs") value = std::to_string(count);
    bool number = key == "Number of active outputs";
    if (t != nullptr) {
      if (t->row >= 0 && t->row < count && t->kind == Kind::kText && key.rfind("Orbeck Kovalink IP ", 0) == 0)
        value = (program ? "127.0.0." : "10.0.0.") + std::to_string(t->row + 1);
      if (t->kind == Kind::kWhole || t->kind == Kind::kPort) {
        number = true;
        if (chance(0.3)) value = std::to_string(chance(0.5) ? t->low : t->high);
      } else if (t->kind == Kind::kReal || t->kind == Kind::kTilt) {
        number = true;
        if (chance(0.3)) {
          char text[64];
          std::snprintf(text, sizeof text, "%.9g", chance(0.5) ? t->realLow : t->realHigh);
          value = text;
        }
      }
      if (key.rfind("Orbeck Kovalink Interface ", 0) == 0 && chance(0.3)) continue;
    }
    const bool blanks = chance(0.2);
    out +=
        (blanks ? " \t" : "") + key + (blanks ? " =" : "=") + (blanks && number ? "\t" + value + " " : value) + "\r\n";
  }
  return out;
}

// A text as a record's values: its bytes.
inline std::string byteCodes(const std::string& text) {
  std::string out;
  for (char ch : text) out += "," + std::to_string(static_cast<unsigned char>(ch));
  return out;
}

// A text as a JSON string's content.
inline std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += ch;
    }
  }
  return out;
}

// The 16-bit words of a reply.
inline std::vector<int> wordsOf(const std::string& body) {
  std::vector<int> words;
  for (std::size_t i = 0; i + 1 < body.size(); i += 2)
    words.push_back(static_cast<std::uint8_t>(body[i]) | (static_cast<std::uint8_t>(body[i + 1]) << 8));
  return words;
}

// The list's record of an "/update" reply: its state and count; false when
// the reply has none.
inline bool listRecordOf(const std::string& body, std::uint32_t* state, long long* count) {
  const std::vector<int> w = wordsOf(body);
  bool found = false;
  for (std::size_t i = 0; i + 4 <= w.size();) {
    const std::size_t end = i + 4 + static_cast<std::size_t>(w[i + 1]);
    if (end > w.size()) break;
    if (w[i + 2] == kList && end >= i + 11) {
      *state = static_cast<std::uint32_t>(w[i + 8] | (w[i + 9] << 16));
      std::string text;
      for (std::size_t k = i + 10; k + 1 < end; ++k) {
        text += static_cast<char>(w[k] >> 8);
        text += static_cast<char>(w[k] & 0xFF);
      }
      *count = std::atoll(text.c_str());
      found = true;
    }
    i = end;
  }
  return found;
}

// A "/json-1/" answer read as its members: element ID -> (member -> value
// text, strings decoded). Only the shape the API answers with (objects of
// strings and numbers, one level deep) is read.
using ElementAnswers = std::map<std::string, std::map<std::string, std::string>>;

inline void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class AnswerReader {
 public:
  explicit AnswerReader(const std::string& text) : s_(text) {}
  // False when the text is not of that shape.
  bool read(ElementAnswers& out) {
    if (!token('{')) return false;
    if (token('}')) return true;
    do {
      std::string id;
      if (!string(id) || !token(':')) return false;
      auto& members = out[id];
      if (token('{')) {
        if (token('}')) continue;
        do {
          std::string name;
          std::string value;
          if (!string(name) || !token(':') || !scalar(value)) return false;
          members[name] = value;
        } while (token(','));
        if (!token('}')) return false;
      } else {
        std::string value;
        if (!scalar(value)) return false;
        members[""] = value;
      }
    } while (token(','));
    return token('}');
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool token(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool scalar(std::string& value) {
    space();
    if (i_ < s_.size() && s_[i_] == '"') return string(value);
    const std::size_t from = i_;
    while (i_ < s_.size() && std::strchr("+-.0123456789eE", s_[i_]) != nullptr) ++i_;
    value = s_.substr(from, i_ - from);
    return i_ > from;
  }
  unsigned hex4() {
    unsigned u = 0;
    for (int k = 0; k < 4 && i_ < s_.size(); ++k, ++i_) {
      const char c = s_[i_];
      u = u * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return u;
  }
  bool string(std::string& out) {
    space();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    out.clear();
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] != '\\') {
        out += s_[i_++];
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      static const std::string named = "\"\\/bfnrt";
      static const std::string meant = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = named.find(e); k != std::string::npos) {
        out += meant[k];
      } else if (e == 'u') {
        unsigned cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
          i_ += 2;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
        }
        appendUtf8(out, cp);
      } else {
        return false;
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// What the web interface shows of the saved settings: every element's answer
// (flags, value, label text) to "/json-1/", the list's count among them.
// Asked in parts, each well within a request head.
inline bool readAnswers(Transport& t, const std::vector<int>& ids, ElementAnswers& out, std::string* failure) {
  constexpr std::size_t kIdsPerRequest = 120;
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerRequest) {
    std::string text = "{";
    for (std::size_t k = from; k < ids.size() && k < from + kIdsPerRequest; ++k)
      text += (k == from ? "\"" : ", \"") + std::to_string(ids[k]) + "\": {}";
    text += "}";
    const std::string answer = t.json(text);
    ElementAnswers part;
    if (!AnswerReader(answer).read(part)) {
      if (failure != nullptr) *failure = "an answer that does not read: " + answer.substr(0, 300);
      return false;
    }
    for (auto& [id, members] : part) out[id] = members;
  }
  return true;
}

// The first difference between two readings, in words; empty when none.
// Members named in `unjudged` ("ID member") are not compared.
inline std::string differenceOf(const ElementAnswers& before, const ElementAnswers& after,
                                const std::map<int, std::string>& names, const std::set<std::string>& unjudged = {}) {
  const auto nameOf = [&](const std::string& id) {
    const auto n = names.find(std::atoi(id.c_str()));
    return id + (n != names.end() ? " (" + n->second + ")" : "");
  };
  for (const auto& [id, members] : before) {
    const auto other = after.find(id);
    if (other == after.end()) return "element " + nameOf(id) + " is not answered after";
    for (const auto& [member, value] : members) {
      if (unjudged.count(id + " " + member) != 0) continue;
      const auto v = other->second.find(member);
      const std::string now = v == other->second.end() ? "(missing)" : "\"" + v->second + "\"";
      if (v == other->second.end() || v->second != value)
        return "element " + nameOf(id) + ": " + member + " was \"" + value + "\", is " + now;
    }
  }
  return "";
}

// What a run of changes did.
struct Figures {
  long requests = 0;
  long updateRequests = 0;
  long jsonRequests = 0;
  long writes = 0;    // element and row-field writes sent
  long rowWrites = 0;  // of them, the destination rows' fields
  long listEdits[2] = {};  // deletes, adds sent
  std::map<Kind, long> writesByKind;
  std::set<int> written;  // IDs written at least once
};

// One sequence of random changes, as a page and a script make them.
class ChangeSequence {
 public:
  // program: the changes go to a running program: a destination's address
  // is a loopback one, a device name names no device (nothing leaves the
  // machine, nothing is opened).
  ChangeSequence(std::uint64_t seed, const std::vector<Target>& targets, Transport& transport, Figures& figures,
                 bool program = false)
      : random_(seed), targets_(targets), t_(transport), figures_(figures), program_(program) {
    for (std::size_t k = 0; k < targets_.size(); ++k)
      (targets_[k].row >= 0 ? rowTargets_ : plainTargets_).push_back(k);
  }

  // Sends `requests` requests of changes; false (with failure()) when the
  // list's record did not come back.
  bool run(int requests) {
    if (!learnRows()) return false;
    for (int r = 0; r < requests; ++r) {
      if (uniform() < 0.55) {
        if (!sendUpdate()) return false;
      } else {
        sendJson();
      }
    }
    return learnRows();
  }

  long long count() const { return count_; }
  const std::vector<std::string>& steps() const { return steps_; }
  const std::string& failure() const { return failure_; }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  long long between(long long low, long long high) {
    return std::uniform_int_distribution<long long>(low, high)(random_);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(between(0, static_cast<long long>(n) - 1)); }

  bool learnRows() {
    const std::string reply = t_.update(std::to_string(kList) + ",0,0,0,1/");
    if (!listRecordOf(reply, &state_, &count_)) {
      failure_ = "no list record in the reply";
      return false;
    }
    return true;
  }

  // A destination row's element: mostly of a row in the list.
  const Target& rowTarget() {
    for (int tries = 0; tries < 8; ++tries) {
      const Target& t = targets_[rowTargets_[below(rowTargets_.size())]];
      if (t.row < count_ || uniform() < 0.05) return t;
    }
    return targets_[rowTargets_[below(rowTargets_.size())]];
  }
  const Target& anyTarget() {
    if (uniform() < 0.5 || plainTargets_.empty()) return rowTarget();
    return targets_[plainTargets_[below(plainTargets_.size())]];
  }

  // A text of at most maxBytes bytes that the element keeps as written:
  // blanks and tabs at either end too, backslashes, line feeds and carriage
  // returns (alone, "\r\n" and "\r\r"), the characters of the file's syntax,
  // and UTF-8 of two to four bytes; no NUL (which a C text cannot hold).
  std::string text(int maxBytes) {
    static const char* const pieces[] = {
        " ", "  ", "\t", "\\", "\\n", "\\r", "\\\\", "\n", "\r", "\r\n", "\r\r", "=", "[", "]", "[1]", ";", "#", "\"",
        "'", "%", "+", "/", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\x9F"};
    const auto limit = static_cast<std::size_t>(maxBytes);
    const std::size_t want = uniform() < 0.1 ? limit : std::min<std::size_t>(limit, below(24));
    std::string out;
    while (out.size() < want) {
      std::string piece;
      if (uniform() < 0.7)
        piece = std::string(1, static_cast<char>(between(0x21, 0x7E)));
      else
        piece = pieces[below(std::size(pieces))];
      if (out.size() + piece.size() > limit) break;
      out += piece;
    }
    return out;
  }
  // A real number of nine significant digits, or an end of the range.
  double real(const Target& t) {
    const double x = uniform();
    if (x < 0.05) return t.realLow;
    if (x < 0.1) return t.realHigh;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", t.realLow + (t.realHigh - t.realLow) * uniform());
    return std::strtod(text, nullptr);
  }
  long long whole(const Target& t) {
    const double x = uniform();
    if (x < 0.05) return t.low;
    if (x < 0.1) return t.high;
    return between(t.low, std::min(t.high, t.low + 10000000));
  }
  std::string hostText(const Target& t) {
    if (!program_) return text(t.maxBytes);
    const double x = uniform();
    if (x < 0.1) return "";
    if (x < 0.2) return "::1";
    return "127." + std::to_string(between(0, 255)) + "." + std::to_string(between(0, 255)) + "." +
           std::to_string(between(1, 254));
  }
  std::string textFor(const Target& t) {
    if (t.id >= PARAM_KVLK_IP_0 && t.id < PARAM_KVLK_IP_0 + ParamRegistry::kDestinationRows) return hostText(t);
    // A name that opens nothing: no folder, no device.
    if (program_ && t.id == PARAM_KVLK_GpsNmeaDeviceName) {
      std::string name = text(t.maxBytes - 16);
      std::replace(name.begin(), name.end(), '/', '-');
      return "kovalink-test-" + name;
    }
    return text(t.maxBytes);
  }

  // The most writes a request carries: more to a program, whose requests
  // each wait for fresh audio (or its time-out).
  long long mostWrites() const { return program_ ? 10 : 4; }

  void noteWrite(const Target& t) {
    ++figures_.writes;
    if (t.row >= 0) ++figures_.rowWrites;
    ++figures_.writesByKind[t.kind];
    figures_.written.insert(t.id);
  }

  // A record that writes the element as a page does; empty for a kind the
  // pages do not write this way.
  std::string record(const Target& t) {
    const std::string head = std::to_string(t.id) + ",0,0,0,0,";
    switch (t.kind) {
      case Kind::kSwitch:
        return head + (uniform() < 0.5 ? "1" : "0") + "/";
      case Kind::kWhole:
        return head + "3" + byteCodes(std::to_string(whole(t))) + "/";
      case Kind::kPort:
        return head + "0" + byteCodes(std::to_string(whole(t))) + "/";
      case Kind::kReal: {
        char typed[64];
        std::snprintf(typed, sizeof typed, "%.7g", real(t) * t.displayFactor);
        return head + "3" + byteCodes(typed) + "/";
      }
      case Kind::kTilt: {
        // Moved on its slider: a position from 0 to 1, as float bits.
        const auto position = static_cast<float>(uniform());
        std::int32_t bits = 0;
        std::memcpy(&bits, &position, sizeof bits);
        return head + "1," + std::to_string(bits) + ",0/";
      }
      case Kind::kChoice: {
        if (t.options.empty()) return "";
        const auto value = static_cast<std::uint32_t>(t.options[below(t.options.size())].second);
        return head + std::to_string(value & 0xFFFF) + "," + std::to_string(value >> 16) + "/";
      }
      case Kind::kText:
        return head + "0" + byteCodes(textFor(t)) + "/";
    }
    return "";
  }

  // The new value a script writes, as JSON text.
  std::string jsonValue(const Target& t) {
    switch (t.kind) {
      case Kind::kSwitch:
        return uniform() < 0.5 ? "1" : "0";
      case Kind::kWhole:
      case Kind::kPort:
        return std::to_string(whole(t));
      case Kind::kReal:
      case Kind::kTilt: {
        char typed[64];
        std::snprintf(typed, sizeof typed, "%.9g", real(t));
        return typed;
      }
      case Kind::kChoice: {
        if (t.options.empty()) return "";
        // A key as a script may write it, with blanks after it.
        return jsonEscaped(t.options[below(t.options.size())].first + (uniform() < 0.1 ? " " : ""));
      }
      case Kind::kText:
        return jsonEscaped(textFor(t));
    }
    return "";
  }

  bool sendUpdate() {
    ++figures_.requests;
    ++figures_.updateRequests;
    std::string records = "";
    bool rows = false;
    const int n = static_cast<int>(between(1, mostWrites()));
    for (int k = 0; k < n; ++k) {
      const Target& t = anyTarget();
      const std::string r = record(t);
      if (r.empty()) continue;
      records += r;
      rows = rows || t.row >= 0;
      noteWrite(t);
    }
    // At most one delete or add a request, after its writes, as a page sends it.
    std::string edit;
    const double x = uniform();
    if (x < 0.15 && count_ > 1) {
      const long long place = between(0, count_ - 1);
      edit = std::to_string(kList) + ",0,0,0,0,1," + std::to_string(place) + ",0/";
      ++figures_.listEdits[0];
    } else if (x < 0.3 && count_ < ParamRegistry::kDestinationRows) {
      const long long place = uniform() < 0.5 ? count_ : between(0, count_);
      edit = std::to_string(kList) + ",0,0,0,0,2," + std::to_string(place) + ",0/";
      ++figures_.listEdits[1];
    }
    if (rows || !edit.empty()) records = std::to_string(kList) + ",0,0,0,0,3," + std::to_string(state_) + "/" + records;
    records += edit + std::to_string(kList) + ",0,0,0,1/";
    steps_.push_back("/update-1/" + records);
    const std::string reply = t_.update(records);
    if (!listRecordOf(reply, &state_, &count_)) {
      failure_ = "no list record in the reply to /update-1/" + records;
      return false;
    }
    return true;
  }

  void sendJson() {
    ++figures_.requests;
    ++figures_.jsonRequests;
    std::string text = "{";
    std::set<int> named;
    const int n = static_cast<int>(between(1, mostWrites()));
    for (int k = 0; k < n; ++k) {
      const Target& t = anyTarget();
      if (!named.insert(t.id).second || (t.kind == Kind::kChoice && t.options.empty())) continue;
      text += std::string(text.size() > 1 ? ", " : "") + "\"" + std::to_string(t.id) + "\": {\"new_value\": \"" +
              jsonValue(t) + "\"}";
      noteWrite(t);
    }
    text += "}";
    steps_.push_back("/json-1/" + text);
    t_.json(text);
  }

  std::mt19937_64 random_;
  const std::vector<Target>& targets_;
  std::vector<std::size_t> rowTargets_;
  std::vector<std::size_t> plainTargets_;
  Transport& t_;
  Figures& figures_;
  bool program_;
  std::uint32_t state_ = 0;
  long long count_ = 0;
  std::vector<std::string> steps_;
  std::string failure_;
};

// The IDs whose answers are compared: every saved element's, the list's
// count among them.
inline std::vector<int> savedIds(ParamRegistry& page) {
  std::vector<int> ids;
  for (const auto& held : page.elements())
    if (held && held->isSavable()) ids.push_back(held->id);
  return ids;
}

inline std::map<int, std::string> savedNames(ParamRegistry& page) {
  std::map<int, std::string> names;
  for (const auto& held : page.elements())
    if (held && held->isSavable()) names[held->id] = held->nameText(0);
  return names;
}

inline std::uint64_t environmentNumber(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

}  // namespace roundtrip
