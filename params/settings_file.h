// The settings file: INI text of "[section]" lines and "key=value" lines,
// sections and keys in byte order, CR LF line ends. The writer escapes
// backslashes, and a text's line feeds and carriage returns as "\n" and
// "\r"; the reader takes LF, CR LF and CR alike as line ends (and a last line
// without one, told: the program ends its own file with CR LF, so such a line
// may have been cut), skips a UTF-8 byte-order mark, blank lines, lines it
// does not understand and what a line holds past the first 32767 characters
// (told; a piece of UTF-8 cut inside a character ends at the character
// before), and keeps every value of a key given more than once, the last as
// the key's value and the earlier ones beside it (the store takes the last
// one that can be taken).
// Blanks and tabs round a key, and before a section header, are not part of
// it, as INI files are written by hand; a value is read as written, and
// taken only as written or told (SettingsStore::applySettingsMap holds the
// table of kinds: "12abc", "6.5" or "1,5" where a whole number stands is no
// number). NUL bytes
// are damage: skipped, and what they cut is not read. The file is UTF-8; a
// line that is not valid UTF-8 is read as ISO-8859-1 and converted. It reads
// at most 1 MiB, in time linear in that. Files are reached through a narrow
// file-system seam so tests can make any step fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "params/param_labels.h"

// Plain byte order: unsigned bytes from the first on, a prefix sorts first.
struct ByteOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Section name -> (key -> value text).
class SettingsMap {
 public:
  using Section = std::map<std::string, std::string, ByteOrder>;
  using Sections = std::map<std::string, Section, ByteOrder>;

  // A value a key is given, with the line (counted from 1) that gives it.
  struct Given {
    std::string value;
    std::size_t line = 0;
  };

  void set(const std::string& section, const std::string& key, const std::string& value) {
    sections[section][key] = value;
  }
  // The stored value, or fallback when the section or the key is missing.
  // Exact, byte-for-byte comparison.
  const std::string& lookup(const std::string& section, const std::string& key, const std::string& fallback) const;
  // The same with the section and key texts of two name records (each its
  // alternative name when not empty, else its name).
  const std::string& lookupRecords(const ParamNameRecord& section, const ParamNameRecord& key,
                                   const std::string& fallback) const;
  bool empty() const { return sections.empty(); }
  // The line of the text the value was read from (counted from 1); 0 for
  // one the map was given otherwise.
  std::size_t lineOf(const std::string& section, const std::string& key) const;
  // The values a key was given before the one it holds, in the text's order;
  // null for a key given once.
  const std::vector<Given>* earlierOf(const std::string& section, const std::string& key) const;

  Sections sections;
  std::map<std::string, std::map<std::string, std::size_t, ByteOrder>, ByteOrder> lines;  // as lineOf
  std::map<std::string, std::map<std::string, std::vector<Given>, ByteOrder>, ByteOrder> earlier;  // as earlierOf
};

// A text as a line of the file holds it, in place: backslashes doubled, a
// line feed as "\n" and a carriage return as "\r". Returns the same string.
std::string& escapeSettingText(std::string& text);
// Decodes "\n" to a line feed, "\r" to a carriage return and "\\" to one
// backslash in place; any other backslash (and a trailing one) stays. The
// program doubled every backslash of a text it wrote, so an older file holds
// no "\r" that it did not mean as this. Returns the same string.
std::string& unescapeSettingText(std::string& text);

// A line the reader could not take as written: NUL bytes on it (as a crash
// can leave in a file), a key it gives a second time with another value, a
// key or a section the program does not know, text that is no section header
// and no key line, or the last line when no line end follows it.
struct SettingsLineFault {
  // Texts are kept as a report shows them: at most kShownBytes of UTF-8
  // (then "…"), control characters as "?".
  static constexpr std::size_t kShownBytes = 48;
  enum class Kind {
    kNulBytes,        // nulBytes, readAfter, notRead
    kKeyTwice,        // key, earlierLine, earlierValue, value
    kUnknownKey,      // key, text: a key line of a section of ours
    kForeignSection,  // text (the header, "" before the first), keyLines, firstKeyLine
    kNoLineEnd,       // text, read, key; cutSection and cutKey
    kNoKeyLine,       // text, afterPiece: no section header, no "=", or past a long line's first piece (told once)
  };
  struct Piece {
    std::string section;  // the section it stood in
    std::string text;     // without the NUL bytes
    std::string key;      // the text before its "=", whole; "" when it has none
    // A section header cut short by the NUL bytes after it (it began its
    // line): the lines after it up to the next section are in no section of
    // ours.
    bool endsSection = false;
  };
  Kind kind = Kind::kNulBytes;
  std::size_t line = 0;    // counted from 1 by the line ends
  std::string section;     // the section the line begins in
  std::size_t nulBytes = 0;
  std::string readAfter;   // the section header or key line read after the NUL bytes, or ""
  std::vector<Piece> notRead;  // the texts around the NUL bytes that were not read
  // A key given twice: the key (whole), the earlier line and value, and this
  // line's value (which of them the setting takes, the store decides).
  std::string key;
  std::size_t earlierLine = 0;
  std::string earlierValue;
  std::string value;
  std::string text;  // the line as shown
  // Key lines in a section not of ours: how many, and the first.
  std::size_t keyLines = 0;
  std::string firstKeyLine;
  // The last line without a line end: whether it was read (a section header
  // or a key line), and where it stands in the order the writer keeps (its
  // section and key; a header's name and "").
  bool read = false;
  std::string cutSection;
  std::string cutKey;
  // The text is what goes on past the first piece of a line longer than the
  // reader takes (the first piece read): never a key line or a header of its
  // own, whatever it holds.
  bool afterPiece = false;
};

// The faults a reading met, the first kMaxListed of them in full.
struct SettingsTextFaults {
  static constexpr std::size_t kMaxListed = 200;
  std::vector<SettingsLineFault> listed;
  std::size_t unlisted = 0;     // faults met beyond the listed ones
  std::size_t nulBytes = 0;     // in the whole text
  bool empty() const { return listed.empty() && unlisted == 0; }
};

// A text as a report shows it: at most SettingsLineFault::kShownBytes of
// UTF-8 (then an ellipsis), control characters as "?".
std::string shownSettingText(std::string_view text);

// A text without the blanks and tabs round it.
std::string_view withoutBlanks(std::string_view text);

// The sections and keys a program reads and writes. A reading given one
// tells the key lines it does not know, and after NUL bytes takes a section
// header only where it names one of its sections.
class SettingsVocabulary {
 public:
  void add(const std::string& section, const std::string& key) { keys_[section].insert(key); }
  bool knowsSection(const std::string& section) const { return keys_.count(section) != 0; }
  bool knowsKey(const std::string& section, const std::string& key) const;

 private:
  std::map<std::string, std::set<std::string, ByteOrder>, ByteOrder> keys_;
};

// The file text of a map: "[section]" then "key=value" lines, CR LF each.
std::string formatSettingsText(const SettingsMap& map);
// Adds the settings of a file text to the map (the reader's line rules).
// A run of NUL bytes is damage, not the end of a line: a whole section header
// after it is read (given a vocabulary, only one that names a section of
// it; a cut one is a damaged line, in the section it stands in), and a key
// line after it when it began the line; a key line it cuts is
// not read (its value is not known). When faults is given, it is told those
// lines, the keys given twice with different values, the lines that are no
// section header and no key line (blank ones aside), what a line longer than
// the reader takes holds past its first piece, and a last line without a
// line end; given a vocabulary too, the key lines it does not know.
void parseSettingsText(const std::string& text, SettingsMap& map, SettingsTextFaults* faults = nullptr,
                       const SettingsVocabulary* vocabulary = nullptr);

// The reader takes at most this many characters of a line: its first piece
// (fewer where that would cut a UTF-8 character). What a longer line holds
// past it is no line of its own: up to a NUL byte it is never read (not as a
// key line, not as a header), and told. NUL bytes there are damage as
// anywhere, and one rule holds after them, the damage rule: a whole header
// of a section of the vocabulary begins that section, a key line is never
// read (text stood before it on its line).
constexpr std::size_t kSettingsLinePieceChars = 32767;

// The most of a settings file the reader takes; a larger file is reported.
constexpr std::size_t kSettingsFileMaxBytes = std::size_t{1} << 20;

// The file operations of saving and reading. Each returns 0 or an errno
// value (descriptors: the descriptor, or minus the errno value).
class SettingsFileSystem {
 public:
  virtual ~SettingsFileSystem() = default;
  // Creates or truncates path for writing, mode 0600.
  virtual int openForWrite(const std::string& path) = 0;
  // Writes all bytes (retrying short writes).
  virtual int writeAll(int fd, const char* data, std::size_t size) = 0;
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Gives file from a second name (a hard link); EEXIST when to exists.
  virtual int link(const std::string& from, const std::string& to) = 0;
  // Creates file to (EEXIST when it exists), mode 0600, with the bytes of
  // from, and fsyncs it; a copy that fails is removed.
  virtual int copyToNew(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // Flushes the folder's entries (after renames).
  virtual int syncFolder(const std::string& folder) = 0;
  // The whole file; an errno value when it cannot be opened or read.
  virtual int readAll(const std::string& path, std::string& out) = 0;
  // At most limit bytes from the start of the file, and the file's size.
  virtual int readPrefix(const std::string& path, std::size_t limit, std::string& out, std::uint64_t& size) {
    const int error = readAll(path, out);
    if (error != 0) return error;
    size = out.size();
    if (out.size() > limit) out.resize(limit);
    return 0;
  }
};

class PosixSettingsFileSystem final : public SettingsFileSystem {
 public:
  int openForWrite(const std::string& path) override;
  int writeAll(int fd, const char* data, std::size_t size) override;
  int sync(int fd) override;
  int close(int fd) override;
  bool exists(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int copyToNew(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int syncFolder(const std::string& folder) override;
  int readAll(const std::string& path, std::string& out) override;
  int readPrefix(const std::string& path, std::size_t limit, std::string& out, std::uint64_t& size) override;
  static PosixSettingsFileSystem& instance();
};

// The folder a path lies in ("." for a bare name).
std::string folderOf(const std::string& path);

// What the reader met in a settings file that exists.
struct SettingsReadReport {
  std::string taken;    // the file whose text was read (F or F.bak), or empty
  std::string problem;  // what was wrong, naming the file; empty when nothing
  std::string keep;     // a file to keep aside before the first save over it
  bool keepUnreadable = false;  // keep could not be opened: its text was not read
  SettingsTextFaults faults;  // the lines of the text read that were not taken as written
};

// Reads file F (or F + ".bak" when F cannot be opened) into the map. False
// when F is empty or neither file can be read; the map is then unchanged.
// A file that exists but cannot be opened or is larger than 1 MiB (its line
// cut at 1 MiB is not taken) is described in report.
// Given a vocabulary, the text's faults tell the key lines it does not know.
bool readIniFile(const char* fileName, SettingsMap& map, SettingsFileSystem& fs = PosixSettingsFileSystem::instance(),
                 SettingsReadReport* report = nullptr, const SettingsVocabulary* vocabulary = nullptr);

// The name a file that could not be read is kept under: name.unreadable-date.
std::string unreadableKeepName(const std::string& name, std::int64_t secondsSince1970);

// Keeps file name beside itself as it is, under unreadableKeepName, or with
// "-2", "-3", ... after it where a file of that name is there (a keep in the
// same second, or in an hour a clock change repeats): an earlier kept copy is
// never written over. The file stays in place: kept by a hard link, else by a
// copy (fsynced); one that could not be opened (unreadable: reading it gave
// nothing) is moved where neither works. The caller fsyncs the folder. 0 and
// kept set, or an errno value.
int keepSettingsFile(SettingsFileSystem& fs, const std::string& name, std::int64_t secondsSince1970, bool unreadable,
                     std::string& kept);
