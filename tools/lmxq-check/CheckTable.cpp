// CheckTable: fixed-width columns sized to the rows.
#include "CheckTable.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

// The default branch covers kFail, and any verdict added later would print as FAIL until it gets
// its own case.
const char* VerdictText(CheckRow::Verdict verdict) {
  switch (verdict) {
    case CheckRow::Verdict::kOk:
      return "ok";
    case CheckRow::Verdict::kWarn:
      return "warn";
    default:
      return "FAIL";
  }
}

}  // namespace

void CheckTable::Print(const std::vector<CheckRow>& rows, FILE* out) {
  // The starting width 5 is the length of the headings "check" and "where", so short rows cannot
  // make a column narrower than its heading.
  size_t whatWidth = 5, whereWidth = 5;
  for (const CheckRow& row : rows) {
    whatWidth = std::max(whatWidth, row.what.size());
    whereWidth = std::max(whereWidth, row.where.size());
  }
  // The * in a printf width takes an int; passing a size_t there would be undefined.
  const int w1 = static_cast<int>(whatWidth), w2 = static_cast<int>(whereWidth);
  std::fprintf(out, "%-*s  %-*s  %-7s %s\n", w1, "check", w2, "where", "verdict", "detail");
  for (const CheckRow& row : rows) {
    std::fprintf(out, "%-*s  %-*s  %-7s %s\n", w1, row.what.c_str(), w2, row.where.c_str(), VerdictText(row.verdict),
                 row.detail.c_str());
  }
  std::set<std::string> told;
  bool first = true;
  for (const CheckRow& row : rows) {
    // insert() reports false in second for a text already told, so rows that share a fix print it
    // once, in the order of the first row that has it.
    if (row.fix.empty() || !told.insert(row.fix).second) continue;
    // The heading waits for the first fix, so a table without fixes ends after its rows.
    if (first) std::fprintf(out, "\nfix:\n");
    first = false;
    std::fprintf(out, "  - %s\n", row.fix.c_str());
  }
}
