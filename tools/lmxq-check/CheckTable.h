// CheckTable: the deployment check's rows as one table on standard output, then the fix
// of every failed row, each once.
#pragma once

#include <cstdio>
#include <vector>

#include "CheckRow.h"

class CheckTable {
 public:
  static void Print(const std::vector<CheckRow>& rows, FILE* out);
};
