// The update exchange: "/update<GUI index>/" followed by records of numbers
// ("id,view,width,height,forced[,values...]/"), answered by one binary update
// record per element that has something to report, each closed by 9999.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "web/exchange/update_records.h"
#include "web/server/request_context.h"

class Param;

namespace web {

inline constexpr int kMaxRecordValues = 2048;

// The characters a scan of records skipped: how many, and where the first
// stands in the text (null when there was none).
struct RecordScan {
  std::size_t badCharacters = 0;
  const char* firstBad = nullptr;
};

// Reads records from text into values (kMaxRecordValues entries, cleared by
// the caller once per request) and calls onRecord(valueCount) at each '/'
// that closes one. Each record reads only its own values: those from
// valueCount on are 0 (the values a record used are cleared after it).
// Digits accumulate in wrapping 32-bit arithmetic; a '-' makes every later
// digit of that value count negatively; other characters are skipped and
// counted, for the caller to report once per request. A record not closed
// by '/' is dropped.
template <class OnRecord>
RecordScan readUpdateRecords(const char* text, std::int32_t* values, OnRecord&& onRecord);

// The whole "/update" route: head, header, records, reply parts, completion.
void serveUpdate(RequestContext& ctx);

// The record writer of one element, by its type code in the table of kinds
// of the request's route services. Writes the element's record into reply
// when it has something to report; sets wrote when the record carried a
// value for a setting. Elements without a writer write nothing.
void writeElementRecord(const UpdateRecord& record, UpdateReply& reply, bool& wrote);

// One report for a request whose records held bad characters: the count and
// the text from the first on, through the server's rate-limited report.
void reportBadRecordCharacters(RequestContext& ctx, const RecordScan& scan);

template <class OnRecord>
RecordScan readUpdateRecords(const char* text, std::int32_t* values, OnRecord&& onRecord) {
  RecordScan scan;
  int count = 1;
  bool negative = false;
  values[0] = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    std::int32_t& v = values[count - 1];
    if (c >= '0' && c <= '9') {
      const std::uint32_t d = static_cast<std::uint32_t>(c - '0');
      const std::uint32_t tenfold = static_cast<std::uint32_t>(v) * 10u;
      v = static_cast<std::int32_t>(negative ? tenfold - d : tenfold + d);
    } else if (c == '-') {
      negative = true;
    } else if (c == ',' && count < kMaxRecordValues) {
      ++count;
      values[count - 1] = 0;
      negative = false;
    } else if (c == '/') {
      onRecord(count);
      std::fill(values, values + count, 0);
      count = 1;
      negative = false;
    } else {
      if (scan.badCharacters++ == 0) scan.firstBad = p;
    }
  }
  return scan;
}

}  // namespace web
