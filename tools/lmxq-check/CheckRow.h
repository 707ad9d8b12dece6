// CheckRow: one line of the deployment check's table, with the fix that mends it.
#pragma once

#include <string>
#include <utility>

struct CheckRow {
  enum class Verdict { kOk, kWarn, kFail };
  std::string what;   // "descriptor 1", "package by name", "spare address", "CDN host"
  std::string where;  // the URL, or the URL and the pinned address
  Verdict verdict = Verdict::kOk;
  std::string detail;  // what was found, in words
  std::string fix;     // what the operator does about it (empty for ok)

  static CheckRow Of(std::string what, std::string where) {
    CheckRow row;
    row.what = std::move(what);
    row.where = std::move(where);
    return row;
  }
};
