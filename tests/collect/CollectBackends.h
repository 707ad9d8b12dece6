// CollectBackends: the two databases every collector case runs on. SQLite is a file in
// the test's folder; PostgreSQL is one cluster per test program (PgCluster), started on
// first use, with a fresh database for each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/collect/PgCluster.h"
#include "tests/support/TempDir.h"

namespace collecttest {

enum class Backend { kSqlite, kPostgres };

inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

// The cluster of this test program; null with `error` when it cannot start.
inline PgCluster* SharedCluster(std::string& error) {
  static std::unique_ptr<PgCluster> cluster;
  static std::string failure;
  if (!cluster && failure.empty()) {
    auto fresh = std::make_unique<PgCluster>();
    if (fresh->Start(failure)) cluster = std::move(fresh);
  }
  error = failure;
  return cluster.get();
}

// A fresh, empty database of the backend for one test.
class TestDatabase {
 public:
  bool Create(Backend backend, std::string& error) {
    if (backend == Backend::kSqlite) {
      url_ = "sqlite:" + dir_.File("collect.sqlite");
      return true;
    }
    PgCluster* cluster = SharedCluster(error);
    if (cluster == nullptr) return false;
    static std::atomic<int> next{0};
    url_ = cluster->CreateDatabase("collect_" + std::to_string(getpid()) + "_" + std::to_string(++next));
    return true;
  }
  const std::string& Url() const { return url_; }

 private:
  testsupport::TempDir dir_{"collect-db"};
  std::string url_;
};

}  // namespace collecttest
