#include "codec/cauchy256_vectors.h"

#include <fmt/format.h>

#include <charconv>
#include <sstream>

namespace codec {
namespace {

bool parseInt(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

// "key=value" with the expected key.
bool parseField(const std::string& token, const char* key, int& value) {
  const std::string prefix = std::string(key) + "=";
  return token.compare(0, prefix.size(), prefix) == 0 && parseInt(token.substr(prefix.size()), value);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseHex(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// "data I HEX" / "recovery J HEX": the index must be the next one.
bool parseBlockLine(std::istringstream& words, std::size_t expectedIndex, int blockBytes,
                    std::vector<std::vector<std::uint8_t>>& blocks) {
  std::string index, hex;
  int i = 0;
  if (!(words >> index >> hex) || !parseInt(index, i) || i < 0 || static_cast<std::size_t>(i) != expectedIndex)
    return false;
  std::vector<std::uint8_t> bytes;
  if (!parseHex(hex, bytes) || bytes.size() != static_cast<std::size_t>(blockBytes)) return false;
  blocks.push_back(std::move(bytes));
  return true;
}

}  // namespace

bool readErasureVectors(std::istream& in, std::vector<ErasureVectorCase>& cases, std::string& error) {
  std::string line;
  int lineNo = 0;
  bool inCase = false;
  bool haveResult = false;
  ErasureVectorCase current;
  auto fail = [&](const char* what) {
    error = fmt::format("line {}: {}", lineNo, what);
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "case") {
      if (inCase) return fail("case before end");
      current = ErasureVectorCase();
      current.line = lineNo;
      std::string tk, tm, tb;
      if (!(words >> tk >> tm >> tb) || !parseField(tk, "k", current.k) || !parseField(tm, "m", current.m) ||
          !parseField(tb, "bytes", current.blockBytes) || current.k < 0 || current.m < 0 || current.blockBytes < 0)
        return fail("malformed case line");
      inCase = true;
      haveResult = false;
    } else if (!inCase) {
      return fail("line outside a case");
    } else if (keyword == "data") {
      if (haveResult || !parseBlockLine(words, current.data.size(), current.blockBytes, current.data))
        return fail("malformed data line");
    } else if (keyword == "result") {
      std::string r;
      if (haveResult || current.data.size() != static_cast<std::size_t>(current.k) || !(words >> r) ||
          !parseInt(r, current.result))
        return fail("malformed result line");
      haveResult = true;
    } else if (keyword == "recovery") {
      if (!haveResult || !parseBlockLine(words, current.recovery.size(), current.blockBytes, current.recovery))
        return fail("malformed recovery line");
    } else if (keyword == "end") {
      if (!haveResult) return fail("case without result");
      if (current.result == 0 && current.recovery.size() != static_cast<std::size_t>(current.m))
        return fail("wrong number of recovery lines");
      cases.push_back(std::move(current));
      inCase = false;
    } else {
      return fail("unknown line");
    }
  }
  if (inCase) return fail("file ends inside a case");
  return true;
}

std::string describeErasureVector(const ErasureVectorCase& c) {
  return fmt::format("case k={} m={} bytes={} (line {})", c.k, c.m, c.blockBytes, c.line);
}

std::string checkErasureVector(ErasureWorkspace& workspace, const ErasureVectorCase& c) {
  std::vector<const std::uint8_t*> pointers;
  for (const auto& block : c.data) pointers.push_back(block.data());
  const std::size_t bytes = static_cast<std::size_t>(c.blockBytes);
  std::vector<std::uint8_t> recovery(bytes * static_cast<std::size_t>(c.m > 0 ? c.m : 0) + 1);
  const int result =
      erasureEncode(workspace, c.k, c.m, pointers.empty() ? nullptr : pointers.data(), recovery.data(), c.blockBytes);
  if (result != c.result) return fmt::format("{}: result {}, expected {}", describeErasureVector(c), result, c.result);
  if (result != 0) return {};
  for (std::size_t j = 0; j < c.recovery.size(); ++j) {
    const std::uint8_t* got = recovery.data() + j * bytes;
    for (std::size_t p = 0; p < bytes; ++p) {
      if (got[p] != c.recovery[j][p])
        return fmt::format("{}: recovery block {} differs at byte {} ({:02x}, expected {:02x})",
                           describeErasureVector(c), j, p, got[p], c.recovery[j][p]);
    }
  }
  return {};
}

}  // namespace codec
