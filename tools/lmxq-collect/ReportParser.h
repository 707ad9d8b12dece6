// ReportParser: the "data" field of an upload (a JSON array of records, as lmxq-setup
// writes it) turned into reports, within limits on depth and length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lmxq-collect/Report.h"

namespace Json {
class Value;
}
class Pseudonymizer;

struct ParseLimits {
  int maxDepth = 16;              // nesting of arrays and objects
  size_t maxRecords = 256;        // records in one upload
  size_t maxStringBytes = 65536;  // one string
  size_t maxLines = 4096;         // lines of one record's log
};

class ReportParser {
 public:
  ReportParser(const Pseudonymizer& pseudonyms, ParseLimits limits) : pseudonyms_(pseudonyms), limits_(limits) {}

  // False with a reason (for the answer and the log) when `data` is not an array of
  // records within the limits; nothing of it is kept then.
  bool Parse(const std::string& data, int64_t receivedAt, std::vector<Report>& reports, std::string& error) const;

  // The game a record is for: "|id:N" of its product id, else "|GameId:N" of its
  // version, else 0.
  static int64_t GameOf(const std::string& productId, const std::string& version);

 private:
  Report Build(const Json::Value& record, int64_t receivedAt) const;

  const Pseudonymizer& pseudonyms_;
  ParseLimits limits_;
};
