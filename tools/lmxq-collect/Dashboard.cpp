// The dashboard page. Every chart is an <svg class="chart"> whose marks carry their
// figure in data-value, and every headline figure a data-figure attribute, so that a
// reader (or a test) can check the page against the database.
#include "tools/lmxq-collect/Dashboard.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>

#include "tools/lmxq-collect/DashboardText.h"
#include "tools/lmxq-collect/Figures.h"

namespace {

// Builds the whole dashboard page as one HTML string from figures that have already been read.
// RenderDashboard at the end assembles it: filter form, headline figures, four SVG charts and the
// source table, each from a helper that returns its own finished fragment. The helpers share no
// mutable state, so their order matters only for the layout. Text from the data passes through
// HtmlEscape at the point where it enters the markup, and a finished fragment is appended as it
// is, because a second escape would show the tags as text. Wording comes from Text in the chosen
// language.
constexpr int kWidth = 720;
constexpr int kHeight = 220;
// SVG y grows downward, so the top of the plot is the smaller number. The plot is 174 units high,
// and the space below 190 is left for axis labels.
constexpr int kPlotTop = 16;
constexpr int kPlotBottom = 190;
// CodeChart picks from this list with a literal modulo 7, so the list and that number have to
// change together.
constexpr const char* kColours[] = {"#2b6cb0", "#c05621", "#2f855a", "#9b2c2c", "#6b46c1", "#b7791f", "#2c7a7b"};

std::string N(int64_t value) { return std::to_string(value); }

std::string Rate(int64_t bytesPerSecond) {
  static const char* kUnits[] = {"B/s", "KB/s", "MB/s", "GB/s"};
  double value = static_cast<double>(bytesPerSecond);
  size_t unit = 0;
  // The bound 3 is the last index of kUnits, so a huge speed stays in GB/s instead of reading past
  // the array.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), unit ? "%.2f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

// A zero whole gives "0.0%" rather than a division by zero, so the headline figures also work for
// an empty range. 1 of 3 gives "33.3%".
std::string Percent(int64_t part, int64_t whole) {
  char text[16];
  std::snprintf(text, sizeof(text), "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return text;
}

// Formats in UTC, which agrees with the UTC note in the timeline heading. The form without the
// hour is year-month-day, the value format that an HTML date input requires, so FilterForm depends
// on it.
std::string Day(int64_t seconds, bool withHour) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char text[32];
  strftime(text, sizeof(text), withHour ? "%m-%d %H:00" : "%Y-%m-%d", &utc);
  return text;
}

// Text returns an empty string for an unknown id, and that is the test here: 3004 becomes "3004
// too slow" in English, while a code without a text is shown as its bare number.
std::string CodeName(Language l, int64_t code) {
  const char* name = Text(l, "code_" + N(code));
  return *name ? N(code) + " " + name : N(code);
}

// Opens the element only; each chart function has to append "</svg>" on every return path,
// including the one for no data. The chart name goes in unescaped, so pass a fixed word.
std::string SvgOpen(const std::string& chart, const std::string& label) {
  return "<svg class=\"chart\" data-chart=\"" + chart + "\" viewBox=\"0 0 " + N(kWidth) + " " + N(kHeight) +
         "\" role=\"img\" aria-label=\"" + HtmlEscape(label) + "\">";
}

std::string NoData(Language l) {
  return "<text class=\"empty\" x=\"" + N(kWidth / 2) + "\" y=\"" + N(kHeight / 2) + "\" text-anchor=\"middle\">" +
         HtmlEscape(Text(l, "no_data")) + "</text>";
}

// A bar from the base line up to `value` of `top`; a figure above 0 is never thinner
// than a pixel.
std::string Bar(const std::string& cls, double x, double width, int64_t value, int64_t top, const std::string& tip) {
  // The plot height is 174, so 50 of 100 gives a bar 87 high starting at y 103. A rect is placed
  // by its top edge, hence the base line minus the height.
  const double plot = kPlotBottom - kPlotTop;
  // A top of 0 gives height 0 instead of a division by zero.
  double height = top > 0 ? plot * double(value) / double(top) : 0;
  if (value > 0) height = std::max(height, 1.0);
  std::ostringstream out;
  out << "<rect class=\"mark " << cls << "\" data-value=\"" << value << "\" x=\"" << x << "\" y=\""
      << kPlotBottom - height << "\" width=\"" << width << "\" height=\"" << height << "\"><title>" << HtmlEscape(tip)
      << "</title></rect>";
  return out.str();
}

std::string Label(double x, int y, const std::string& text, const char* anchor = "middle") {
  std::ostringstream out;
  out << "<text x=\"" << x << "\" y=\"" << y << "\" text-anchor=\"" << anchor << "\">" << HtmlEscape(text) << "</text>";
  return out.str();
}

// Draws one bar per bucket for the downloads and one polyline over them for the success rate. The
// two have different scales: bars are measured against the busiest bucket, the line against a
// fixed 0 to 100%.
std::string TimelineChart(const Figures& f, Language l) {
  std::string svg = SvgOpen("timeline", Text(l, "timeline"));
  if (f.timeline.empty()) return svg + NoData(l) + "</svg>";
  // Starting at 1 keeps the scale above zero whatever the buckets hold.
  int64_t top = 1;
  for (const auto& p : f.timeline) top = std::max(top, p.downloads);
  // The 40 units are the margins: 30 on the left for the scale labels and 10 on the right. With 24
  // buckets each slot is about 28.3 wide.
  const double slot = double(kWidth - 40) / double(f.timeline.size());
  // The line's data-value is the number of its points, not a rate. Its points are collected beside
  // the bars and appended after the loop, so that the line is painted on top of them.
  std::string rate = "<polyline class=\"mark rate\" data-value=\"" + N(int64_t(f.timeline.size())) + "\" points=\"";
  for (size_t i = 0; i < f.timeline.size(); ++i) {
    const auto& p = f.timeline[i];
    const double x = 30 + slot * double(i);
    // The bar fills the middle 80% of its slot, leaving a tenth free on each side. Buckets shorter
    // than a day are labelled with the hour.
    svg +=
        Bar("downloads", x + slot * 0.1, slot * 0.8, p.downloads, top,
            Day(p.start, f.bucketSeconds < 86400) + ": " + N(p.downloads) + " / " + Percent(p.succeeded, p.downloads));
    // The success share sets the height: 3 of 4 gives 190 - 174 * 0.75 = 59.5. A bucket without
    // downloads sits on the base line.
    const double y =
        kPlotBottom - (kPlotBottom - kPlotTop) * (p.downloads ? double(p.succeeded) / double(p.downloads) : 0);
    rate += std::to_string(x + slot / 2) + "," + std::to_string(y) + " ";
  }
  svg += rate + "\"/>";
  svg += Label(28, kPlotTop + 4, N(top), "end") + Label(28, kPlotBottom, "0", "end");
  svg += Label(kWidth - 6, kPlotTop + 4, "100%", "end");
  svg += Label(30, kHeight - 8, Day(f.timeline.front().start, f.bucketSeconds < 86400), "start");
  svg += Label(kWidth - 10, kHeight - 8, Day(f.timeline.back().start, f.bucketSeconds < 86400), "end");
  return svg + "</svg>";
}

// Shows how many downloads fall in each speed bucket. It relies on the buckets being in ascending
// order, since each one's lower bound is taken from the bucket before it.
std::string SpeedChart(const Figures& f, Language l) {
  std::string svg = SvgOpen("speeds", Text(l, "speeds"));
  int64_t top = 0;
  for (const auto& b : f.speeds) top = std::max(top, b.downloads);
  // This also covers an empty bucket list, so the divisions by the list size and by the top below
  // are reached only with a non-zero divisor.
  if (top == 0) return svg + NoData(l) + "</svg>";
  const double slot = double(kWidth - 20) / double(f.speeds.size());
  int64_t lower = 0;
  for (size_t i = 0; i < f.speeds.size(); ++i) {
    const auto& b = f.speeds[i];
    // An upTo of 0 marks the open last bucket, which is labelled from the previous bound, for
    // example ">= 20.00 MB/s". The others show only their upper bound.
    const std::string range = b.upTo ? "< " + Rate(b.upTo) : ">= " + Rate(lower);
    const double x = 10 + slot * double(i);
    svg += Bar("speed", x + slot * 0.1, slot * 0.8, b.downloads, top, range + ": " + N(b.downloads));
    svg += Label(x + slot / 2, kHeight - 10, range);
    // Puts the count two units above its bar. For the tallest bar that is y 14 with the bar
    // starting at 16; at half the height it is 101 with the bar at 103.
    svg += Label(x + slot / 2, kPlotTop - 2 + int((kPlotBottom - kPlotTop) * (1 - double(b.downloads) / double(top))),
                 N(b.downloads));
    lower = b.upTo;
  }
  return svg + "</svg>";
}

// One horizontal bar per version, in segments by status and end code.
std::string CodeChart(const Figures& f, Language l) {
  std::string svg = SvgOpen("codes", Text(l, "codes"));
  if (f.endCodes.empty()) return svg + NoData(l) + "</svg>";
  // Versions are kept in the order in which they first appear, which is the order of the query's
  // rows.
  std::vector<std::string> versions;
  for (const auto& c : f.endCodes) {
    if (std::find(versions.begin(), versions.end(), c.version) == versions.end()) versions.push_back(c.version);
  }
  // At most eight rows are drawn, so that each keeps a readable height: 174 / 8 is 21.75 units,
  // less 4 for the gap. The list is not empty here, so the division by the row count below holds.
  const size_t shown = std::min<size_t>(versions.size(), 8);
  const double row = double(kPlotBottom - kPlotTop) / double(shown);
  for (size_t v = 0; v < shown; ++v) {
    // Each bar is scaled to its own version's total, so the bars compare the mix of results
    // between versions and not their volume.
    int64_t total = 0;
    for (const auto& c : f.endCodes) total += c.version == versions[v] ? c.downloads : 0;
    // Segments start at 260, right of the version names, which end at 250.
    double x = 260;
    size_t colour = 0;
    for (const auto& c : f.endCodes) {
      if (c.version != versions[v]) continue;
      // 450 units are shared out by count: 90 of 100 downloads take 405. The minimum of one unit
      // keeps a rare code visible.
      const double width = std::max(1.0, double(kWidth - 270) * double(c.downloads) / double(total));
      std::ostringstream rect;
      // Success has its fixed green, and the other segments step through the palette from its
      // second entry. The counter restarts for each version, so a colour marks a position in the
      // row and not a certain end code; the tooltip names the code. The clamp keeps the status
      // within the three texts that exist, and a segment without an end code shows the status
      // alone.
      rect << "<rect class=\"mark code\" data-value=\"" << c.downloads << "\" x=\"" << x << "\" y=\""
           << kPlotTop + row * double(v) + 2 << "\" width=\"" << width << "\" height=\"" << row - 4 << "\" fill=\""
           << (c.status == 1 ? "#2f855a" : kColours[(++colour) % 7]) << "\"><title>"
           << HtmlEscape(Text(l, "status_" + N(std::clamp<int64_t>(c.status, 0, 2))) +
                         (c.code ? ", " + CodeName(l, *c.code) : std::string()) + ": " + N(c.downloads))
           << "</title></rect>";
      svg += rect.str();
      x += width;
    }
    svg += Label(250, int(kPlotTop + row * double(v) + row / 2 + 4), versions[v], "end");
  }
  return svg + "</svg>";
}

// One bar split in two: 25 CDN downloads of 100 give a CDN part 170 wide from x 20 and a direct
// part 510 wide from x 190.
std::string CdnChart(const Figures& f, Language l) {
  std::string svg = SvgOpen("cdn", Text(l, "cdn"));
  if (f.totals.downloads == 0) return svg + NoData(l) + "</svg>";
  const double width = double(kWidth - 40) * double(f.totals.cdn) / double(f.totals.downloads);
  std::ostringstream out;
  // The minimum width applies only when there are CDN downloads, so a count of zero draws nothing
  // visible.
  out << "<rect class=\"mark cdn\" data-value=\"" << f.totals.cdn << "\" x=\"20\" y=\"60\" width=\""
      << (f.totals.cdn ? std::max(width, 1.0) : 0.0) << "\" height=\"60\"><title>" << HtmlEscape(Text(l, "with_cdn"))
      << ": " << f.totals.cdn << "</title></rect>"
      << "<rect class=\"mark direct\" data-value=\"" << f.totals.downloads - f.totals.cdn << "\" x=\"" << 20 + width
      << "\" y=\"60\" width=\"" << double(kWidth - 40) - width << "\" height=\"60\"><title>"
      << HtmlEscape(Text(l, "without_cdn")) << ": " << f.totals.downloads - f.totals.cdn << "</title></rect>";
  svg += out.str();
  svg += Label(20, 150, std::string(Text(l, "with_cdn")) + " " + Percent(f.totals.cdn, f.totals.downloads), "start");
  svg +=
      Label(kWidth - 20, 150,
            std::string(Text(l, "without_cdn")) + " " + Percent(f.totals.downloads - f.totals.cdn, f.totals.downloads),
            "end");
  return svg + "</svg>";
}

// Pairs the text shown with the raw integer. For the two percentages Headline passes the count
// behind them, so data-value of the success rate is the number of succeeded downloads. The id
// serves both as the text id and as the data-figure attribute.
std::string Figure(Language l, const char* id, const std::string& shown, int64_t value) {
  return "<div class=\"figure\"><dt>" + HtmlEscape(Text(l, id)) + "</dt><dd data-figure=\"" + id + "\" data-value=\"" +
         N(value) + "\">" + HtmlEscape(shown) + "</dd></div>";
}

std::string Headline(const Figures& f, Language l) {
  const auto& t = f.totals;
  return "<dl class=\"figures\">" + Figure(l, "downloads", N(t.downloads), t.downloads) +
         Figure(l, "succeeded", N(t.succeeded), t.succeeded) + Figure(l, "failed", N(t.failed), t.failed) +
         Figure(l, "success_rate", Percent(t.succeeded, t.downloads), t.succeeded) +
         Figure(l, "cdn_share", Percent(t.cdn, t.downloads), t.cdn) +
         Figure(l, "mean_speed", Rate(t.meanSpeed), t.meanSpeed) + "</dl>";
}

std::string SourceTable(const Figures& f, Language l) {
  std::string html = "<table class=\"sources\" data-table=\"sources\"><thead><tr>";
  // These ids are the column order; the cells in the loop below have to follow it.
  for (const char* id : {"source", "host", "kind", "reports", "speed", "failures", "drops", "bad_blocks"}) {
    html += "<th>" + HtmlEscape(Text(l, id)) + "</th>";
  }
  html += "</tr></thead><tbody>";
  for (const auto& s : f.sources) {
    // Joins the drop reasons into one cell, for example "3005 bad block: 2, 3004 too slow: 1". It
    // stays empty for a source without drops.
    std::string drops;
    for (const auto& [code, count] : s.dropsByCode)
      drops += (drops.empty() ? "" : ", ") + CodeName(l, code) + ": " + N(count);
    html += "<tr data-source=\"" + HtmlEscape(s.source) + "\"><td>" + HtmlEscape(s.source) + "</td><td>" +
            HtmlEscape(s.host) + "</td><td>" + HtmlEscape(s.kind) + "</td><td data-value=\"" + N(s.reports) + "\">" +
            N(s.reports) + "</td><td data-value=\"" + N(s.meanSpeed) + "\">" + Rate(s.meanSpeed) +
            "</td><td data-value=\"" + N(s.failures) + "\">" + N(s.failures) + "</td><td>" + HtmlEscape(drops) +
            "</td><td data-value=\"" + N(s.badBlocks) + "\">" + N(s.badBlocks) + "</td></tr>";
  }
  return html + "</tbody></table>";
}

std::string Option(const std::string& value, const std::string& shown, bool selected) {
  return "<option value=\"" + HtmlEscape(value) + "\"" + (selected ? " selected" : "") + ">" + HtmlEscape(shown) +
         "</option>";
}

// A plain GET form that repeats the current filter, so the page comes back with the same choices
// selected. The hidden field carries the language along, which would otherwise be lost on submit.
std::string FilterForm(const Figures& f, const FigureFilter& filter, Language l) {
  std::string html =
      "<form class=\"filter\" method=\"get\" action=\"/\"><input type=\"hidden\" name=\"lang\" value=\"" +
      std::string(l == Language::kChinese ? "zh" : "en") + "\"><label>" + HtmlEscape(Text(l, "game")) +
      " <select name=\"game\">" + Option("", Text(l, "all"), !filter.game);
  // Comparing an empty optional with a value is false, so without a game filter only the "all"
  // option is selected.
  for (int64_t g : f.games) html += Option(N(g), N(g), filter.game == g);
  html += "</select></label><label>" + HtmlEscape(Text(l, "version")) + " <select name=\"version\">" +
          Option("", Text(l, "all"), !filter.version);
  for (const auto& v : f.versions) html += Option(v, v, filter.version == v);
  // The end of the range is exclusive in the queries, while the form shows the last day included.
  // One second is taken off for that: an end at midnight on the 8th is shown as the 7th.
  html += "</select></label><label>" + HtmlEscape(Text(l, "from")) + " <input type=\"date\" name=\"from\" value=\"" +
          Day(filter.from, false) + "\"></label><label>" + HtmlEscape(Text(l, "to")) +
          " <input type=\"date\" name=\"to\" value=\"" + Day(filter.to - 1, false) + "\"></label><button>" +
          HtmlEscape(Text(l, "apply")) + "</button></form>";
  return html;
}

// The selectors match the class names written by the functions above, so rename both together.
// Segments in CodeChart have no rule here and carry their own fill attribute.
constexpr const char* kStyle = R"(<style>
body{font-family:"Noto Sans CJK SC","Noto Sans SC","Microsoft YaHei","PingFang SC",sans-serif;margin:0;background:#f7f7f5;color:#1a202c}
header{display:flex;justify-content:space-between;align-items:center;padding:12px 24px;background:#1a365d;color:#fff}
header h1{font-size:20px;margin:0}header a{color:#bee3f8;margin-left:12px}
main{padding:16px 24px;max-width:1200px}
form.filter{display:flex;flex-wrap:wrap;gap:12px;align-items:center;margin-bottom:12px}
dl.figures{display:flex;flex-wrap:wrap;gap:12px;margin:0 0 12px}
.figure{background:#fff;border:1px solid #e2e8f0;border-radius:6px;padding:8px 16px;min-width:120px}
.figure dt{font-size:13px;color:#4a5568}.figure dd{margin:4px 0 0;font-size:22px;font-weight:600}
section{background:#fff;border:1px solid #e2e8f0;border-radius:6px;padding:12px 16px;margin-bottom:12px}
section h2{font-size:16px;margin:0 0 8px}
svg.chart{width:100%;max-width:720px;height:auto;font-size:11px}
svg .downloads,svg .speed{fill:#2b6cb0}svg .rate{fill:none;stroke:#c05621;stroke-width:2}
svg .cdn{fill:#c05621}svg .direct{fill:#cbd5e0}svg text{fill:#2d3748}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(480px,1fr));gap:12px}
table{border-collapse:collapse;width:100%;font-size:13px}th,td{border-bottom:1px solid #e2e8f0;padding:4px 8px;text-align:left}
</style>)";

}  // namespace

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Escaping a
// result twice does change it: "&" becomes "&amp;" and then "&amp;amp;". Other bytes are copied
// unchanged, which keeps UTF-8 text intact.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string RenderDashboard(const Figures& f, const FigureFilter& filter, Language l, const std::string& query) {
  // The ampersand is joined on before escaping, so "game=1" becomes "&amp;game=1" inside the href
  // and the browser reads it back as "&game=1". An empty query adds nothing, which leaves the
  // links without a trailing separator.
  const std::string q = HtmlEscape(query.empty() ? "" : "&" + query);
  // The empty data icon stops browsers from asking the server for a favicon.
  std::string html = std::string("<!DOCTYPE html><html lang=\"") + (l == Language::kChinese ? "zh-CN" : "en") +
                     "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
                     "<title>lmxq-collect · " +
                     HtmlEscape(Text(l, "title")) + "</title><link rel=\"icon\" href=\"data:,\">" + kStyle +
                     "</head><body><header><h1>" + HtmlEscape(Text(l, "title")) + "</h1><nav><a href=\"/?lang=zh" + q +
                     "\">中文</a><a href=\"/?lang=en" + q + "\">English</a><a href=\"/api/export.csv?table=sources" +
                     q + "\">" + HtmlEscape(Text(l, "export")) + "</a></nav></header><main>";
  // The grid opened here holds the four charts and is closed after the CDN section, so the source
  // table gets the full width.
  html += FilterForm(f, filter, l) + Headline(f, l) + "<div class=\"grid\">";
  html += "<section><h2>" + HtmlEscape(Text(l, "timeline")) + " (" +
          HtmlEscape(Text(l, f.bucketSeconds < 86400 ? "per_hour" : "per_day")) + ", UTC)</h2>" + TimelineChart(f, l) +
          "</section>";
  html += "<section><h2>" + HtmlEscape(Text(l, "speeds")) + "</h2>" + SpeedChart(f, l) + "</section>";
  html += "<section><h2>" + HtmlEscape(Text(l, "codes")) + "</h2>" + CodeChart(f, l) + "</section>";
  html += "<section><h2>" + HtmlEscape(Text(l, "cdn_share")) + "</h2>" + CdnChart(f, l) + "</section></div>";
  html += "<section><h2>" + HtmlEscape(Text(l, "sources")) + "</h2>" + SourceTable(f, l) + "</section>";
  return html + "</main></body></html>";
}
