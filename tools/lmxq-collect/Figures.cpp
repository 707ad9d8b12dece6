// The dashboard's queries. They run the same on SQLite and PostgreSQL: integer
// arithmetic only, bucket sizes as literals (numbers of ours, never input), every value
// from the filter as a parameter.
#include "tools/lmxq-collect/Figures.h"

#include <algorithm>

#include "tools/lmxq-collect/ReportStore.h"

namespace {

// Reads all dashboard figures for one filter out of the report store. ReadFigures turns the filter
// into one WHERE clause with its parameters, and each Read function adds its own grouping to that
// clause and fills its part of the same Figures object. ReadChoices alone works without the
// filter. Where a query uses the clause, the reports table must have the alias r. The number here
// caps the source list.
constexpr size_t kMaxSources = 50;

// The clause and its parameters belong together: $1 is the first entry of params, $2 the second.
// Pass both to the store unchanged.
struct Where {
  std::string sql;
  std::vector<SqlValue> params;
};

// The start is inclusive and the end exclusive, so adjoining ranges don't count a report twice.
// The value is added first and the new size is then its placeholder number: a version is $4 after
// a game and $3 without one.
Where Filter(const FigureFilter& f) {
  Where w{"r.received_at >= $1 AND r.received_at < $2", {f.from, f.to}};
  if (f.game) {
    w.params.emplace_back(*f.game);
    w.sql += " AND r.game_id = $" + std::to_string(w.params.size());
  }
  if (f.version) {
    w.params.emplace_back(*f.version);
    w.sql += " AND r.version = $" + std::to_string(w.params.size());
  }
  return w;
}

// Keeps a NULL column apart from a stored 0.
std::optional<int64_t> OptionalInt(const std::optional<std::string>& column) {
  return column ? std::optional<int64_t>(ColumnInt(column)) : std::nullopt;
}

void ReadTotals(ReportStore& store, const Where& w, Figures& f) {
  // SUM over no rows is NULL, hence the COALESCE around each sum. An aggregate without GROUP BY
  // still returns one row for an empty range, which the at(0) below relies on.
  const auto rows = store.Read(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN status = 1 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 2 THEN 1 ELSE 0 END), 0), COALESCE(SUM(is_cdn), 0), "
      "COALESCE(SUM(CASE WHEN status = 1 THEN avg_speed ELSE 0 END), 0), COALESCE(SUM(download_size), 0) "
      "FROM reports r WHERE " +
          w.sql,
      w.params);
  const SqlRow& row = rows.at(0);
  f.totals = {ColumnInt(row[0]), ColumnInt(row[1]), ColumnInt(row[2]), ColumnInt(row[3]), 0, ColumnInt(row[5])};
  // Mean over succeeded downloads only, cut to a whole number: speeds of 300 and 501 give 400.
  // Without any success it stays 0 and nothing is divided.
  if (f.totals.succeeded > 0) f.totals.meanSpeed = ColumnInt(row[4]) / f.totals.succeeded;
}

// Integer division rounds each time down to the start of its bucket: with 3600, a time of 7300
// becomes 7200. Only buckets that hold a report come back, in order of time.
void ReadTimeline(ReportStore& store, const Where& w, Figures& f) {
  const std::string bucket = std::to_string(f.bucketSeconds);
  for (const SqlRow& row : store.Read("SELECT (received_at / " + bucket + ") * " + bucket +
                                          " AS t, COUNT(*), SUM(CASE WHEN status = 1 THEN 1 ELSE 0 END) "
                                          "FROM reports r WHERE " +
                                          w.sql + " GROUP BY t ORDER BY t",
                                      w.params)) {
    f.timeline.push_back({ColumnInt(row[0]), ColumnInt(row[1]), ColumnInt(row[2])});
  }
}

// Builds a CASE from the bounds, where the first match wins: 600000 fails 131072 and 524288, is
// below 1048576 and so lands in bucket 2. Anything from the last bound up goes to the ELSE bucket.
void ReadSpeeds(ReportStore& store, const Where& w, Figures& f) {
  const auto& bounds = SpeedBucketBounds();
  std::string bucket = "CASE";
  for (size_t i = 0; i < bounds.size(); ++i) {
    bucket += " WHEN avg_speed < " + std::to_string(bounds[i]) + " THEN " + std::to_string(i);
  }
  bucket += " ELSE " + std::to_string(bounds.size()) + " END";
  // Every bucket is created with a count of 0 first, because the query returns no row for an empty
  // one. The extra last entry has the bound 0, meaning open-ended.
  for (size_t i = 0; i <= bounds.size(); ++i) f.speeds.push_back({i < bounds.size() ? bounds[i] : 0, 0});
  for (const SqlRow& row :
       store.Read("SELECT " + bucket + " AS b, COUNT(*) FROM reports r WHERE status = 1 AND " + w.sql + " GROUP BY b",
                  w.params)) {
    f.speeds.at(static_cast<size_t>(ColumnInt(row[0]))).downloads = ColumnInt(row[1]);
  }
}

// Within a version the largest group comes first, which is also the order in which the chart draws
// its segments.
void ReadEndCodes(ReportStore& store, const Where& w, Figures& f) {
  for (const SqlRow& row : store.Read("SELECT version, status, end_code, COUNT(*) AS n FROM reports r WHERE " + w.sql +
                                          " GROUP BY version, status, end_code ORDER BY version, n DESC",
                                      w.params)) {
    f.endCodes.push_back({row[0].value_or(""), ColumnInt(row[1]), OptionalInt(row[2]), ColumnInt(row[3])});
  }
}

void ReadSources(ReportStore& store, const Where& w, Figures& f) {
  // Shared by both queries below, so that the drops are counted over the same reports as the
  // totals.
  const std::string from = " FROM report_sources s JOIN reports r ON r.id = s.report_id WHERE " + w.sql;
  for (const SqlRow& row :
       store.Read("SELECT s.source, s.host, s.kind, COUNT(*) AS n, SUM(s.speed) / COUNT(*), SUM(s.bytes), "
                  "SUM(CASE WHEN s.drop_ec IS NULL THEN 0 ELSE 1 END), "
                  "SUM(CASE WHEN s.drop_ec = 3005 THEN 1 ELSE 0 END)" +
                      from + " GROUP BY s.source, s.host, s.kind ORDER BY n DESC, s.source LIMIT " +
                      std::to_string(kMaxSources),
                  w.params)) {
    f.sources.push_back({row[0].value_or(""),
                         row[1].value_or(""),
                         row[2].value_or(""),
                         ColumnInt(row[3]),
                         ColumnInt(row[4]),
                         ColumnInt(row[5]),
                         ColumnInt(row[6]),
                         ColumnInt(row[7]),
                         {}});
  }
  // The reasons come from a second query, since a source can have several. This one has no limit,
  // and rows for sources outside the list read above match nothing and are ignored.
  for (const SqlRow& row : store.Read("SELECT s.source, s.host, s.drop_ec, COUNT(*)" + from +
                                          " AND s.drop_ec IS NOT NULL GROUP BY s.source, s.host, s.drop_ec",
                                      w.params)) {
    for (Figures::Source& s : f.sources) {
      if (s.source == row[0].value_or("") && s.host == row[1].value_or("")) {
        s.dropsByCode[ColumnInt(row[2])] += ColumnInt(row[3]);
      }
    }
  }
}

// Takes no filter on purpose of the form: after one game is chosen, the others still have to be
// offered.
void ReadChoices(ReportStore& store, Figures& f) {
  for (const SqlRow& row : store.Read("SELECT DISTINCT game_id FROM reports ORDER BY game_id")) {
    f.games.push_back(ColumnInt(row[0]));
  }
  for (const SqlRow& row : store.Read("SELECT DISTINCT version FROM reports ORDER BY version LIMIT 200")) {
    f.versions.push_back(row[0].value_or(""));
  }
}

}  // namespace

// Bounds in bytes per second, from 128 KB to 20 MB. They must stay in ascending order, because the
// CASE in ReadSpeeds takes the first match and the chart derives each lower bound from its
// neighbour.
const std::vector<int64_t>& SpeedBucketBounds() {
  static const std::vector<int64_t> bounds = {128 << 10, 512 << 10, 1 << 20, 2 << 20, 5 << 20, 10 << 20, 20 << 20};
  return bounds;
}

// The bucket size has to be set before ReadTimeline, which puts it into its query. A range of
// exactly 259200 seconds still gets hours, and one second more gets days.
Figures ReadFigures(ReportStore& store, const FigureFilter& filter) {
  Figures f;
  // Hours for a range of up to three days, days beyond.
  f.bucketSeconds = filter.to - filter.from <= 3 * 86400 ? 3600 : 86400;
  const Where w = Filter(filter);
  ReadTotals(store, w, f);
  ReadTimeline(store, w, f);
  ReadSpeeds(store, w, f);
  ReadEndCodes(store, w, f);
  ReadSources(store, w, f);
  ReadChoices(store, f);
  return f;
}
