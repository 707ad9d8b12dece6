// JSON through jsoncpp; CSV fields quoted as RFC 4180 asks, and a leading =, +, - or @
// of a text field prefixed with ' so that a spreadsheet never runs it as a formula.
#include "tools/lmxq-collect/FigureExport.h"

#include <json/value.h>
#include <json/writer.h>

#include <functional>
#include <map>

#include "tools/lmxq-collect/Figures.h"

namespace {

// Turns the figures into one JSON document or into a single CSV table. The JSON is built as a
// value tree and written at the end. For CSV, the table name selects a function that returns rows
// of finished fields, header first, and Rows joins them. Numbers go through N and text from the
// data through Field, so only text gets quoting and the formula prefix. Int casts to jsoncpp's own
// 64-bit type, which picks the matching constructor.
Json::Value Int(int64_t value) { return Json::Value(static_cast<Json::Int64>(value)); }

Json::Value SourcesJson(const Figures& f) {
  // Starts as an array so that no sources gives [] and not null.
  Json::Value sources(Json::arrayValue);
  for (const auto& s : f.sources) {
    Json::Value row;
    row["source"] = s.source;
    row["host"] = s.host;
    row["kind"] = s.kind;
    row["reports"] = Int(s.reports);
    row["mean_speed"] = Int(s.meanSpeed);
    row["bytes"] = Int(s.bytes);
    row["failures"] = Int(s.failures);
    row["bad_blocks"] = Int(s.badBlocks);
    // Set explicitly so that a source without drops has {} here. The codes become strings below
    // because JSON object keys have to be strings.
    row["drops"] = Json::Value(Json::objectValue);
    for (const auto& [code, count] : s.dropsByCode) row["drops"][std::to_string(code)] = Int(count);
    sources.append(row);
  }
  return sources;
}

// The prefix is added before quoting, so it ends up inside the quotes: =1,2 becomes "'=1,2". A
// quote within a value is doubled: a"b becomes "a""b". Values with nothing special come back
// unchanged.
std::string Field(const std::string& text) {
  std::string value = text;
  if (!value.empty() && std::string("=+-@\t\r").find(value[0]) != std::string::npos) value = "'" + value;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string N(int64_t value) { return std::to_string(value); }

// Only joins; it neither quotes nor checks, so every text from the data has to have been through
// Field before. Each row, the last one included, ends with CR LF.
std::string Rows(const std::vector<std::vector<std::string>>& rows) {
  std::string csv;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) csv += (i ? "," : "") + row[i];
    csv += "\r\n";
  }
  return csv;
}

using Table = std::function<std::vector<std::vector<std::string>>(const Figures&)>;

// The keys are the table names a caller may ask for, and a new table needs only an entry here. The
// map is built on the first call and shared afterwards.
const std::map<std::string, Table>& Tables() {
  static const std::map<std::string, Table> tables = {
      {"totals",
       [](const Figures& f) {
         const auto& t = f.totals;
         return std::vector<std::vector<std::string>>{
             {"downloads", "succeeded", "failed", "cdn", "mean_speed", "bytes"},
             {N(t.downloads), N(t.succeeded), N(t.failed), N(t.cdn), N(t.meanSpeed), N(t.bytes)}};
       }},
      {"timeline",
       [](const Figures& f) {
         std::vector<std::vector<std::string>> rows{{"start", "bucket_seconds", "downloads", "succeeded"}};
         for (const auto& p : f.timeline)
           rows.push_back({N(p.start), N(f.bucketSeconds), N(p.downloads), N(p.succeeded)});
         return rows;
       }},
      {"speeds",
       [](const Figures& f) {
         std::vector<std::vector<std::string>> rows{{"below_bytes_per_second", "downloads"}};
         // The last bucket has no upper bound, stored as 0, and is written as an empty field so
         // that it isn't read as "below 0".
         for (const auto& b : f.speeds) rows.push_back({b.upTo ? N(b.upTo) : "", N(b.downloads)});
         return rows;
       }},
      {"codes",
       [](const Figures& f) {
         std::vector<std::vector<std::string>> rows{{"version", "status", "end_code", "downloads"}};
         for (const auto& c : f.endCodes) {
           // A group without an end code leaves the field empty, which keeps it apart from a code
           // of 0.
           rows.push_back({Field(c.version), N(c.status), c.code ? N(*c.code) : "", N(c.downloads)});
         }
         return rows;
       }},
      {"sources",
       [](const Figures& f) {
         std::vector<std::vector<std::string>> rows{
             {"source", "host", "kind", "reports", "mean_speed", "bytes", "failures", "bad_blocks"}};
         for (const auto& s : f.sources) {
           // The order has to match the header row above. Drops by reason are only in the JSON, as
           // their number varies from source to source.
           rows.push_back({Field(s.source), Field(s.host), Field(s.kind), N(s.reports), N(s.meanSpeed), N(s.bytes),
                           N(s.failures), N(s.badBlocks)});
         }
         return rows;
       }},
  };
  return tables;
}

}  // namespace

// The filter is echoed first, so a reader can tell which range the figures cover. Game and version
// appear in it only when they were set.
std::string FiguresToJson(const Figures& f, const FigureFilter& filter) {
  Json::Value root;
  root["filter"]["from"] = Int(filter.from);
  root["filter"]["to"] = Int(filter.to);
  if (filter.game) root["filter"]["game"] = Int(*filter.game);
  if (filter.version) root["filter"]["version"] = *filter.version;
  const auto& t = f.totals;
  root["totals"]["downloads"] = Int(t.downloads);
  root["totals"]["succeeded"] = Int(t.succeeded);
  root["totals"]["failed"] = Int(t.failed);
  root["totals"]["cdn"] = Int(t.cdn);
  root["totals"]["mean_speed"] = Int(t.meanSpeed);
  root["totals"]["bytes"] = Int(t.bytes);
  root["bucket_seconds"] = Int(f.bucketSeconds);
  // Set as an array before the loop so that an empty timeline is written as [] and not left out.
  root["timeline"] = Json::Value(Json::arrayValue);
  for (const auto& p : f.timeline) {
    Json::Value point;
    point["start"] = Int(p.start);
    point["downloads"] = Int(p.downloads);
    point["succeeded"] = Int(p.succeeded);
    root["timeline"].append(point);
  }
  root["speeds"] = Json::Value(Json::arrayValue);
  for (const auto& b : f.speeds) {
    Json::Value bucket;
    // Null stands for the open last bucket, whose stored bound is 0.
    bucket["below"] = b.upTo ? Int(b.upTo) : Json::Value();
    bucket["downloads"] = Int(b.downloads);
    root["speeds"].append(bucket);
  }
  root["codes"] = Json::Value(Json::arrayValue);
  for (const auto& c : f.endCodes) {
    Json::Value code;
    code["version"] = c.version;
    code["status"] = Int(c.status);
    // Null means that the group has no end code.
    code["end_code"] = c.code ? Int(*c.code) : Json::Value();
    code["downloads"] = Int(c.downloads);
    root["codes"].append(code);
  }
  root["sources"] = SourcesJson(f);
  for (int64_t g : f.games) root["games"].append(Int(g));
  for (const auto& v : f.versions) root["versions"].append(v);
  Json::StreamWriterBuilder builder;
  // An empty indentation makes jsoncpp write the document on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

std::optional<std::string> FiguresToCsv(const Figures& figures, const std::string& table) {
  const auto found = Tables().find(table);
  // An unknown name gives no value, which a caller can tell apart from a table that holds only its
  // header.
  if (found == Tables().end()) return std::nullopt;
  return Rows(found->second(figures));
}
