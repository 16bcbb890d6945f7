#include "params/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "foundation/utf8.h"
#include "platform/clock.h"
#include "platform/error_text.h"

namespace {

constexpr std::size_t kLinePieceChars = kSettingsLinePieceChars;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkBytes = 3;

// Where a piece of a line that goes on past it ends: one of UTF-8 cut
// inside a character is cut back to the character before, so it is read as
// the UTF-8 it is and the character goes on with the rest. Only the piece's
// own bytes decide: its text after its last NUL byte is UTF-8 up to the start
// of a character the cut leaves unfinished. Any other piece (ISO-8859-1
// text) ends where the reader stops taking.
std::size_t pieceEnd(std::string_view piece) {
  const std::size_t nul = piece.rfind('\0');
  const std::size_t from = nul == std::string_view::npos ? 0 : nul + 1;
  for (std::size_t cut = 1; cut <= 3 && from + cut <= piece.size(); ++cut) {
    const unsigned char lead = static_cast<unsigned char>(piece[piece.size() - cut]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the character began before it
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (length <= cut || lead > 0xF4) return piece.size();  // whole, or no lead byte of UTF-8
    const std::size_t end = piece.size() - cut;
    return text::isValidUtf8(piece.substr(from, end - from)) ? end : piece.size();
  }
  return piece.size();
}

}  // namespace

bool ByteOrder::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  return a.size() < b.size();
}

const std::string& SettingsMap::lookup(const std::string& section, const std::string& key,
                                       const std::string& fallback) const {
  const auto s = sections.find(section);
  if (s == sections.end()) return fallback;
  const auto k = s->second.find(key);
  return k == s->second.end() ? fallback : k->second;
}

std::size_t SettingsMap::lineOf(const std::string& section, const std::string& key) const {
  const auto s = lines.find(section);
  if (s == lines.end()) return 0;
  const auto k = s->second.find(key);
  return k == s->second.end() ? 0 : k->second;
}

const std::vector<SettingsMap::Given>* SettingsMap::earlierOf(const std::string& section, const std::string& key) const {
  const auto s = earlier.find(section);
  if (s == earlier.end()) return nullptr;
  const auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

const std::string& SettingsMap::lookupRecords(const ParamNameRecord& section, const ParamNameRecord& key,
                                              const std::string& fallback) const {
  return lookup(section.preferredText(), key.preferredText(), fallback);
}

std::string& escapeSettingText(std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  text.swap(escaped);
  return text;
}

std::string& unescapeSettingText(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'n') {
      text.replace(i, 2, 1, '\n');
    } else if (text[i + 1] == 'r') {
      text.replace(i, 2, 1, '\r');
    } else if (text[i + 1] == '\\') {
      text.erase(i, 1);
    }
  }
  return text;
}

std::string formatSettingsText(const SettingsMap& map) {
  std::string text;
  for (const auto& [section, keys] : map.sections) {
    text += '[';
    text += section;
    text += "]\r\n";
    for (const auto& [key, value] : keys) {
      text += key;
      text += '=';
      text += value;
      text += "\r\n";
    }
  }
  return text;
}

std::string shownSettingText(std::string_view s) {
  std::string out(s.substr(0, text::utf8PrefixLength(s, SettingsLineFault::kShownBytes)));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (out.size() < s.size()) out += "\xE2\x80\xA6";  // an ellipsis
  return out;
}

std::string_view withoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SettingsVocabulary::knowsKey(const std::string& section, const std::string& key) const {
  const auto s = keys_.find(section);
  return s != keys_.end() && s->second.count(key) != 0;
}

namespace {

// The reader's state across the pieces of a text.
class SettingsTextReader {
 public:
  SettingsTextReader(SettingsMap& map, SettingsTextFaults* faults, const SettingsVocabulary* vocabulary)
      : map_(map), faults_(faults), vocabulary_(vocabulary) {}

  // One piece: a line, or a part of a line longer than a piece. The text
  // that goes on from the piece before is past the line's first piece: told,
  // never read as a line of its own. NUL bytes are damage, not text: what
  // follows them is read by their rules wherever the pieces fall.
  void read(const char* p, std::size_t n) {
    std::size_t past = 0;
    if (piecesOfLine_ > 0 && textEndedPiece_) {
      const void* nul = std::memchr(p, '\0', n);
      past = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : n;
      tellPastFirstPiece(p, past);
    }
    if (past < n) {
      if (nulOnLine_ || std::memchr(p + past, '\0', n - past) != nullptr) {
        readDamaged(p + past, n - past);
      } else {
        take(lineText(p + past, n - past));
        textOnLine_ = true;
      }
    }
    if (n > 0) textEndedPiece_ = p[n - 1] != '\0';
    ++piecesOfLine_;
  }
  void lineEnded() {
    ++line_;
    lineSection_ = section_;
    piecesOfLine_ = 0;
    textOnLine_ = false;
    nulOnLine_ = false;
    textEndedPiece_ = false;
  }

  // The last line, read already, which no line end follows: the program ends
  // its own file with one, so the file may have been cut inside it. A line
  // of NUL bytes is told as damage, a blank one holds nothing.
  void lastLineHasNoEnd(const char* p, std::size_t n) {
    if (faults_ == nullptr || std::memchr(p, '\0', n) != nullptr) return;
    const std::string piece = lineText(p, n > kLinePieceChars ? pieceEnd(std::string_view(p, kLinePieceChars)) : n);
    if (withoutBlanks(piece).empty()) return;
    // Told once: as the line the file may have been cut in.
    if (noKeyLine_ == line_ && !noKeyLineAfterPiece_) {
      if (noKeyLineListed_) {
        auto& listed = faults_->listed;
        const auto told = std::find_if(listed.rbegin(), listed.rend(), [&](const SettingsLineFault& f) {
          return f.kind == SettingsLineFault::Kind::kNoKeyLine && f.line == line_;
        });
        if (told != listed.rend()) listed.erase(std::next(told).base());
      } else {
        --faults_->unlisted;
      }
    }
    SettingsLineFault fault;
    fault.kind = SettingsLineFault::Kind::kNoLineEnd;
    fault.line = line_;
    fault.section = lineSection_;
    fault.text = shownSettingText(piece);
    fault.cutSection = lineSection_;
    const std::size_t open = headerStart(piece);
    const std::size_t equals = piece.find('=');
    if (open != std::string::npos) {
      const std::size_t close = piece.find(']', open);
      fault.read = close != std::string::npos;
      fault.cutSection = piece.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    } else if (equals != std::string::npos) {
      fault.read = true;
      fault.key = keyOf(piece, equals);
      fault.cutKey = fault.key;
    } else {
      fault.cutKey = withoutBlanks(piece);
    }
    add(std::move(fault));
  }

 private:
  // Texts are UTF-8; a line that is not (an older file) is ISO-8859-1,
  // converted and held to the piece length, so it reads back the same.
  static std::string lineText(const char* p, std::size_t n) {
    std::string piece(p, n);
    if (!text::isValidUtf8(piece)) {
      piece = text::toUtf8(piece);
      piece.resize(text::utf8PrefixLength(piece, kLinePieceChars));
    }
    return piece;
  }

  // Where a section header's "[" stands: first on its line but for blanks
  // and tabs; npos for any other line.
  static std::size_t headerStart(const std::string& piece) {
    const std::size_t first = piece.find_first_not_of(" \t");
    return first != std::string::npos && piece[first] == '[' ? first : std::string::npos;
  }
  static std::string keyOf(const std::string& piece, std::size_t equals) {
    return std::string(withoutBlanks(std::string_view(piece).substr(0, equals)));
  }

  // A section header or a key line; any other text is skipped, and told
  // but for a blank line.
  void take(const std::string& piece) {
    const std::size_t open = headerStart(piece);
    if (open != std::string::npos) {
      const std::size_t close = piece.find(']', open);
      enterSection(close == std::string::npos ? std::string() : piece.substr(open + 1, close - open - 1), piece);
      return;
    }
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      tellNoKeyLine(piece);
      return;
    }
    setKey(keyOf(piece, equals), piece.substr(equals + 1), piece);
  }

  // Text the reader cannot take (a value given without "=", stray words):
  // a save would drop it. The pieces of one long line are told once. The
  // lines after a header cut short are told with it.
  void tellNoKeyLine(const std::string& piece) {
    if (faults_ == nullptr || sectionLost_ || noKeyLine_ == line_ || withoutBlanks(piece).empty()) return;
    SettingsLineFault fault;
    fault.kind = SettingsLineFault::Kind::kNoKeyLine;
    fault.line = line_;
    fault.section = section_;
    fault.text = shownSettingText(piece);
    fault.afterPiece = piecesOfLine_ > 0;
    noKeyLine_ = line_;
    noKeyLineAfterPiece_ = fault.afterPiece;
    noKeyLineListed_ = faults_->listed.size() < SettingsTextFaults::kMaxListed;
    add(std::move(fault));
  }

  // What goes on past the first piece of a line longer than the reader
  // takes: a save would drop it, so it is told, once for the line (with the
  // first piece when that was told).
  void tellPastFirstPiece(const char* p, std::size_t n) {
    if (faults_ == nullptr || sectionLost_ || noKeyLine_ == line_ || n == 0) return;
    SettingsLineFault fault;
    fault.kind = SettingsLineFault::Kind::kNoKeyLine;
    fault.line = line_;
    fault.section = section_;
    fault.text = shownSettingText(lineText(p, n));
    fault.afterPiece = true;
    noKeyLine_ = line_;
    noKeyLineAfterPiece_ = true;
    noKeyLineListed_ = faults_->listed.size() < SettingsTextFaults::kMaxListed;
    add(std::move(fault));
  }

  void enterSection(std::string name, const std::string& header) {
    section_ = std::move(name);
    sectionLost_ = false;
    headerLine_ = line_;
    header_ = shownSettingText(withoutBlanks(header));
    foreignFault_ = kNoFault;
  }
  // A header cut short: what follows it up to the next section is told with
  // it, in no section of ours.
  void loseSection() {
    section_.clear();
    sectionLost_ = true;
    foreignFault_ = kNoFault;
  }

  void setKey(std::string key, std::string value, const std::string& line) {
    if (faults_ != nullptr && vocabulary_ != nullptr && !sectionLost_) tellUnknown(key, line);
    std::size_t& keyLine = map_.lines[section_][key];
    const std::size_t lineBefore = keyLine;
    keyLine = line_;
    auto& keys = map_.sections[section_];
    const auto [at, added] = keys.try_emplace(key, value);
    if (faults_ != nullptr) {
      const auto [earlier, first] = keyLines_.try_emplace(section_ + '\0' + key, line_);
      if (!added && !first && at->second != value) {
        SettingsLineFault fault;
        fault.kind = SettingsLineFault::Kind::kKeyTwice;
        fault.line = line_;
        fault.section = section_;
        fault.key = key;
        fault.earlierLine = earlier->second;
        fault.earlierValue = shownSettingText(at->second);
        fault.value = shownSettingText(value);
        add(std::move(fault));
      }
      earlier->second = line_;
    }
    if (!added) {
      map_.earlier[section_][key].push_back({std::move(at->second), lineBefore});
      at->second = std::move(value);
    }
  }

  // A key the vocabulary does not know is told by its line; the key lines
  // of a section not of it (or before the first section) by the section,
  // once, with their count.
  void tellUnknown(const std::string& key, const std::string& line) {
    if (vocabulary_->knowsSection(section_)) {
      if (vocabulary_->knowsKey(section_, key)) return;
      SettingsLineFault fault;
      fault.kind = SettingsLineFault::Kind::kUnknownKey;
      fault.line = line_;
      fault.section = section_;
      fault.key = key;
      fault.text = shownSettingText(line);
      add(std::move(fault));
      return;
    }
    if (foreignFault_ != kNoFault) {
      if (foreignFault_ < faults_->listed.size()) ++faults_->listed[foreignFault_].keyLines;
      return;
    }
    SettingsLineFault fault;
    fault.kind = SettingsLineFault::Kind::kForeignSection;
    fault.line = header_.empty() ? line_ : headerLine_;
    fault.section = section_;
    fault.text = header_;
    fault.keyLines = 1;
    fault.firstKeyLine = shownSettingText(line);
    // Past the list's bound the section is counted once (as the index past it).
    foreignFault_ = faults_->listed.size() < SettingsTextFaults::kMaxListed ? faults_->listed.size()
                                                                            : SettingsTextFaults::kMaxListed;
    add(std::move(fault));
  }

  // Whether a piece that looks like a section header is one. After NUL bytes
  // it may be what is left of a value ("[1]" of "Studio [1]", "[Or" of
  // "Studio [Or"): there it is one only whole and naming a section of ours;
  // a cut one ends no section, so the lines after it are read where they
  // stand. Before the NUL bytes it began its line: a header they cut.
  bool namesSection(const std::string& name, bool whole, bool afterNul) const {
    if (!afterNul) return true;
    return whole && (vocabulary_ == nullptr || vocabulary_->knowsSection(name));
  }

  // A piece with NUL bytes in it, or after them on its line: the texts
  // between them are read where they are whole (a section header where it
  // names a section; a key line that no text precedes on its line and no NUL
  // byte cuts), and the rest is told.
  void readDamaged(const char* p, std::size_t n) {
    SettingsLineFault fault;
    fault.line = line_;
    fault.section = section_;
    for (std::size_t i = 0; i < n;) {
      if (p[i] == '\0') {
        const std::size_t from = i;
        while (i < n && p[i] == '\0') ++i;
        fault.nulBytes += i - from;
        nulOnLine_ = true;
        continue;
      }
      const void* nul = std::memchr(p + i, '\0', n - i);
      const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : n;
      const std::string piece = lineText(p + i, end - i);
      const std::size_t open = headerStart(piece);
      const std::size_t close = open != std::string::npos ? piece.find(']', open) : std::string::npos;
      const std::size_t equals = piece.find('=');
      const bool header =
          open != std::string::npos &&
          namesSection(piece.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1),
                       close != std::string::npos, nulOnLine_);
      const bool readable = (header && close != std::string::npos) ||
                            (open == std::string::npos && equals != std::string::npos && !textOnLine_ && end == n);
      if (readable) {
        if (nulOnLine_ && fault.readAfter.empty())
          fault.readAfter =
              shownSettingText(header ? std::string_view(piece).substr(open, close - open + 1) : std::string_view(piece));
        take(piece);
      } else {
        fault.notRead.push_back({section_, shownSettingText(piece),
                                 open == std::string::npos && equals != std::string::npos ? keyOf(piece, equals)
                                                                                          : std::string(),
                                 header});
        if (header) loseSection();
      }
      textOnLine_ = true;
      i = end;
    }
    if (faults_ == nullptr) return;
    faults_->nulBytes += fault.nulBytes;
    // The pieces of one long line make one fault.
    if (line_ == lastDamagedLine_) {
      if (faults_->listed.empty() || faults_->listed.back().line != line_ ||
          faults_->listed.back().kind != SettingsLineFault::Kind::kNulBytes)
        return;
      SettingsLineFault& last = faults_->listed.back();
      last.nulBytes += fault.nulBytes;
      if (last.readAfter.empty()) last.readAfter = std::move(fault.readAfter);
      for (auto& piece : fault.notRead) last.notRead.push_back(std::move(piece));
      return;
    }
    lastDamagedLine_ = line_;
    add(std::move(fault));
  }

  void add(SettingsLineFault&& fault) {
    if (faults_->listed.size() < SettingsTextFaults::kMaxListed) {
      faults_->listed.push_back(std::move(fault));
    } else {
      ++faults_->unlisted;
    }
  }

  static constexpr std::size_t kNoFault = std::numeric_limits<std::size_t>::max();

  SettingsMap& map_;
  SettingsTextFaults* faults_;
  const SettingsVocabulary* vocabulary_;
  std::string section_;
  std::string lineSection_;  // the section the current line began in
  bool sectionLost_ = false;  // a header cut short by NUL bytes stood last
  std::size_t headerLine_ = 0;
  std::string header_;  // the last section header, as shown; "" before the first
  // The fault that counts the key lines of the section not of ours read
  // now (kMaxListed: counted past the list), or kNoFault.
  std::size_t foreignFault_ = kNoFault;
  std::size_t line_ = 1;
  std::size_t piecesOfLine_ = 0;  // the pieces of the current line read so far
  bool textOnLine_ = false;       // text (no NUL byte) on the current line so far
  bool nulOnLine_ = false;        // NUL bytes on the current line so far
  bool textEndedPiece_ = false;   // the current line's last piece ended in text, not a NUL byte
  std::size_t lastDamagedLine_ = 0;
  // The last line told as no key line, whether its text followed a first
  // piece, and whether it is in the list (else counted past it).
  std::size_t noKeyLine_ = 0;
  bool noKeyLineAfterPiece_ = false;
  bool noKeyLineListed_ = false;
  // Section, NUL, key -> the line of its last value (kept when faults are
  // told, to name the line a dropped value stood on).
  std::unordered_map<std::string, std::size_t> keyLines_;
};

}  // namespace

void parseSettingsText(const std::string& text, SettingsMap& map, SettingsTextFaults* faults,
                       const SettingsVocabulary* vocabulary) {
  SettingsTextReader reader(map, faults, vocabulary);
  const std::size_t first = text.compare(0, kByteOrderMarkBytes, kByteOrderMark) == 0 ? kByteOrderMarkBytes : 0;
  std::size_t start = first;
  while (start < text.size()) {
    // A line ends at LF, CR LF or CR, or at the end of the text. The end is
    // looked for within one piece only: a search to the end of the text for
    // every piece made long lines quadratic.
    const std::size_t window = std::min(text.size() - start, kLinePieceChars);
    const char* const begin = text.data() + start;
    const char* const lineEnd =
        std::find_if(begin, begin + window, [](char c) { return c == '\n' || c == '\r'; });
    std::size_t end = start + static_cast<std::size_t>(lineEnd - begin);
    if (lineEnd == begin + kLinePieceChars && end < text.size())
      end = start + pieceEnd(std::string_view(begin, kLinePieceChars));
    reader.read(begin, end - start);
    if (lineEnd != begin + window) {
      if (text[end++] == '\r' && end < text.size() && text[end] == '\n') ++end;
      reader.lineEnded();
    }
    start = end;
  }
  if (text.size() > first && text.back() != '\n' && text.back() != '\r') {
    const std::size_t lastEnd = text.find_last_of("\r\n");
    const std::size_t from = lastEnd == std::string::npos || lastEnd < first ? first : lastEnd + 1;
    reader.lastLineHasNoEnd(text.data() + from, text.size() - from);
  }
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool readIniFile(const char* fileName, SettingsMap& map, SettingsFileSystem& fs, SettingsReadReport* report,
                 const SettingsVocabulary* vocabulary) {
  SettingsReadReport local;
  SettingsReadReport& r = report != nullptr ? *report : local;
  r = SettingsReadReport{};
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::string name(fileName);
  std::string text;
  std::uint64_t size = 0;
  // F, else its ".bak"; then F once more, in case a save put the new file in
  // place between the two attempts.
  std::string taken = name;
  int error = fs.readPrefix(name, kSettingsFileMaxBytes + 1, text, size);
  if (error != 0) {
    // A file that is there and cannot be read is not a missing file.
    const bool there = error != ENOENT && fs.exists(name);
    const std::string cannot =
        name + " cannot be opened: " + platform::systemErrorText(error) + " (" + std::to_string(error) + ")";
    taken = name + ".bak";
    error = fs.readPrefix(taken, kSettingsFileMaxBytes + 1, text, size);
    if (error != 0) {
      taken = name;
      error = fs.readPrefix(name, kSettingsFileMaxBytes + 1, text, size);
    }
    if (there && (error != 0 || taken != name)) {
      r.problem = error != 0 ? cannot : cannot + "; " + taken + " was read instead";
      r.keep = name;
      r.keepUnreadable = true;
    }
    if (error != 0) return false;
  }
  r.taken = taken;
  const auto add = [&](const std::string& what) {
    if (!r.problem.empty()) r.problem += "; ";
    r.problem += what;
    r.keep = r.keep.empty() ? taken : r.keep;
  };
  if (size > kSettingsFileMaxBytes || text.size() > kSettingsFileMaxBytes) {
    add(taken + " is larger than 1 MiB (" + std::to_string(size) + " bytes): only its first 1 MiB was read");
    text.resize(kSettingsFileMaxBytes);
  }
  // A last line without a line end is read like any other, except where the
  // 1 MiB cut ended the text inside it.
  if (size > kSettingsFileMaxBytes) {
    const std::size_t lastLineEnd = text.find_last_of("\r\n");
    text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
  }
  parseSettingsText(text, map, &r.faults, vocabulary);
  return true;
}

std::string unreadableKeepName(const std::string& name, std::int64_t secondsSince1970) {
  const std::tm t = platform::localCalendar(static_cast<std::time_t>(secondsSince1970));
  char date[32];
  std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &t);
  return name + ".unreadable-" + date;
}

int keepSettingsFile(SettingsFileSystem& fs, const std::string& name, std::int64_t secondsSince1970, bool unreadable,
                     std::string& kept) {
  // More keeps of one file in one second than a program makes.
  constexpr int kNamesTried = 100;
  const std::string first = unreadableKeepName(name, secondsSince1970);
  int error = EEXIST;
  for (int n = 1; n <= kNamesTried && error == EEXIST; ++n) {
    kept = n == 1 ? first : first + "-" + std::to_string(n);
    error = fs.link(name, kept);
    if (error == 0 || error == EEXIST) continue;
    // A file system without hard links: a copy. A file that could not be
    // opened gave the reading nothing, so moving it changes nothing a start
    // reads (where its ".bak" was read, that stays in place).
    if (!unreadable) {
      error = fs.copyToNew(name, kept);
    } else {
      error = fs.exists(kept) ? EEXIST : fs.rename(name, kept);
    }
  }
  return error;
}

// --- the real file system ----------------------------------------------------

PosixSettingsFileSystem& PosixSettingsFileSystem::instance() {
  static PosixSettingsFileSystem fs;
  return fs;
}

int PosixSettingsFileSystem::openForWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -errno;
  // A file left from an earlier run may carry wider permissions.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

int PosixSettingsFileSystem::writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixSettingsFileSystem::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int PosixSettingsFileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

bool PosixSettingsFileSystem::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int PosixSettingsFileSystem::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixSettingsFileSystem::link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixSettingsFileSystem::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int PosixSettingsFileSystem::syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

namespace {

// Appends what fd holds to text until the end of the file or until text holds
// limit bytes. 0, or the errno of the read that failed.
int readInto(int fd, std::string& text, std::size_t limit) {
  char buffer[16384];
  while (text.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int PosixSettingsFileSystem::copyToNew(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[16384];
  while (error == 0) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    error = writeAll(out, buffer, static_cast<std::size_t>(n));
  }
  if (error == 0) error = sync(out);
  const int closeError = close(out);
  if (error == 0) error = closeError;
  ::close(in);
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int PosixSettingsFileSystem::readPrefix(const std::string& path, std::size_t limit, std::string& out,
                                        std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // One allocation of at most limit bytes, however large the file.
  std::string text;
  text.reserve(limit);
  const int error = readInto(fd, text, limit);
  ::close(fd);
  if (error != 0) return error;
  const std::size_t got = text.size();
  size = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > got ? static_cast<std::uint64_t>(st.st_size)
                                                                             : got;
  out.swap(text);
  return 0;
}

int PosixSettingsFileSystem::readAll(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string text;
  const int error = readInto(fd, text, std::numeric_limits<std::size_t>::max());
  ::close(fd);
  if (error != 0) return error;
  out.swap(text);
  return 0;
}
