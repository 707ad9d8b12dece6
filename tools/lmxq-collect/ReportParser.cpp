// Records to reports: the figures of the task, the identity block (as pseudonyms) and
// the three parts of the "log" array.
#include "tools/lmxq-collect/ReportParser.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <regex>

#include "tools/lmxq-collect/Pseudonymizer.h"
#include "tools/lmxq-collect/SourceLines.h"

namespace {

// Every string, at any depth, within the limit; lines counted per array.
bool WithinLimits(const Json::Value& value, const ParseLimits& limits) {
  // The limit counts bytes, not characters: a Chinese character usually takes three in UTF-8.
  if (value.isString()) return value.asString().size() <= limits.maxStringBytes;
  if (value.isArray() && value.size() > limits.maxLines) return false;
  // Iterating an object visits its values but not its member names, which is why the names get
  // their own check below. The recursion is bounded because the parser has already limited the
  // nesting.
  for (const Json::Value& item : value) {
    if (!WithinLimits(item, limits)) return false;
  }
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      if (name.size() > limits.maxStringBytes) return false;
    }
  }
  return true;
}

// A member that is absent, or neither a string nor a number, gives an empty string; a number gives
// its decimal text, so 12 reads as "12".
std::string Text(const Json::Value& record, const char* key) {
  const Json::Value& v = record[key];
  return v.isString() ? v.asString() : v.isNumeric() ? v.asString() : std::string();
}

int64_t Number(const Json::Value& record, const char* key) {
  const Json::Value& v = record[key];
  if (v.isInt64()) return v.asInt64();
  // Values above INT64_MAX are held at that maximum; a plain cast would make them negative.
  if (v.isUInt64()) return static_cast<int64_t>(std::min<Json::UInt64>(v.asUInt64(), INT64_MAX));
  if (v.isDouble()) return static_cast<int64_t>(v.asDouble());
  return 0;
}

// The strings of the single-key object at `index` of the "log" array named `key`.
std::vector<std::string> LogPart(const Json::Value& record, Json::ArrayIndex index, const char* key) {
  // The list stays empty when the log is not an array, is too short or has no object at this
  // index. A missing key gives a null value, over which the loop runs zero times. Entries that are
  // not strings are skipped.
  std::vector<std::string> lines;
  const Json::Value& log = record["log"];
  if (!log.isArray() || log.size() <= index || !log[index].isObject()) return lines;
  for (const Json::Value& line : log[index][key]) {
    if (line.isString()) lines.push_back(line.asString());
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Gives one text for records that differ only in spacing or member order: jsoncpp keeps members
// sorted by name, and the empty indentation removes line breaks. The digest relies on this to
// recognise a re-post.
std::string Canonical(const Json::Value& record) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, record);
}

}  // namespace

int64_t ReportParser::GameOf(const std::string& productId, const std::string& version) {
  // The "$" ties the number to the end of the text: "x|id:123" gives 123, while "x|id:123|y" does
  // not match. Nine digits keep stoll in range.
  static const std::regex kProduct(R"(\|id:(\d{1,9})$)");
  static const std::regex kVersion(R"(\|GameId:(\d{1,9})$)");
  std::smatch m;
  if (std::regex_search(productId, m, kProduct)) return std::stoll(m[1]);
  if (std::regex_search(version, m, kVersion)) return std::stoll(m[1]);
  return 0;
}

bool ReportParser::Parse(const std::string& data, int64_t receivedAt, std::vector<Report>& reports,
                         std::string& error) const {
  Json::CharReaderBuilder builder;
  // strictMode replaces the whole settings object, so the depth limit has to be set after it or it
  // would be lost.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = limits_.maxDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // jsoncpp throws when the stack limit is exceeded, whereas ordinary syntax errors make parse
  // return false, so both ways out are handled.
  try {
    if (!reader->parse(data.data(), data.data() + data.size(), &root, &errors)) {
      error = "data is not JSON";
      return false;
    }
  } catch (const Json::Exception&) {
    error = "data is nested too deeply";
    return false;
  }
  if (!root.isArray() || root.empty() || root.size() > limits_.maxRecords) {
    error = "data is not an array of 1 to " + std::to_string(limits_.maxRecords) + " records";
    return false;
  }
  // This runs before any record is built, so oversized strings are never hashed or searched with a
  // regex.
  if (!WithinLimits(root, limits_)) {
    error = "data holds a string or a list beyond the limits";
    return false;
  }
  for (const Json::Value& record : root) {
    if (!record.isObject()) {
      error = "a record is not an object";
      return false;
    }
    reports.push_back(Build(record, receivedAt));
  }
  return true;
}

Report ReportParser::Build(const Json::Value& record, int64_t receivedAt) const {
  Report r;
  // The digest covers the record as posted, with the raw address and MAC. The time of receipt is
  // left out, otherwise a re-post would count as new.
  r.digest = pseudonyms_.Digest(Canonical(record));
  r.receivedAt = receivedAt;
  r.version = Text(record, "version");
  r.productId = Text(record, "product_id");
  // Reads the two fields just filled in, so it must come after them.
  r.gameId = GameOf(r.productId, r.version);
  r.os = Text(record, "os");
  r.loginIp = pseudonyms_.Address(Text(record, "login_ip"));
  r.mac = pseudonyms_.Mac(Text(record, "mac"));
  r.ftime = Text(record, "ftime");
  r.fileName = Text(record, "file_name");
  r.status = Number(record, "status");
  r.size = Number(record, "size");
  r.downloadSize = Number(record, "download_size");
  // The key must match the posted record letter for letter; a name that is not found reads as 0.
  r.timeConsuming = Number(record, "time_comsuming");
  r.avgSpeed = Number(record, "avg_speed");
  // Any number other than zero is stored as 1, so the column can be summed as a count.
  r.isCdn = Number(record, "is_cdn") != 0 ? 1 : 0;
  // The parts are found by position as well as by name: speeds at 0, log lines at 1, network
  // analysis at 2. The log lines are kept in a variable because the source rows, the end code and
  // the stored text all need them.
  const std::vector<std::string> log = LogPart(record, 1, "下载日志");
  r.sources = ReadSourceRows(LogPart(record, 0, "下载源速度分析"), log);
  r.endCode = ReadEndCode(log);
  r.logText = Joined(log);
  r.analysisText = Joined(LogPart(record, 2, "网络分析"));
  return r;
}
