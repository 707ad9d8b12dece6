// lmxq_collect_load: posts real-shaped, signed download reports (one record per post,
// as lmxq-setup sends them, each one new) to lmxq-collect from many keep-alive
// connections, and prints the reports per second it sustained and the latency
// percentiles.
//   lmxq_collect_load --port N --key GAME=KEY [--connections 64] [--seconds 30]
//                     [--rate R]   (R posts/s in all, paced; default: as fast as answered)
// With --rate the latency of a post counts from the moment it was due, so a stalled
// server is not hidden by the client waiting for it.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/collect/ReportRecords.h"
#include "tools/lmxq-collect/KeyRing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Filled once by ParseArgs() before the threads start and then only read, which lets every
// connection share it by const reference without a lock.
struct Options {
  int port = 0;
  int64_t game = 4;
  std::string key;
  int connections = 64;
  int seconds = 30;
  double rate = 0;
};

// Arguments are taken in name and value pairs, hence the step of 2. An unknown name, or a missing
// port or key, returns false, and main() then prints the usage and exits with 2.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") {
      o.port = std::stoi(value);
    } else if (name == "--key") {
      // Splits at the first '=': "4=ab=c" gives game 4 and key "ab=c".
      o.game = std::stoll(value.substr(0, value.find('=')));
      o.key = value.substr(value.find('=') + 1);
    } else if (name == "--connections") {
      o.connections = std::stoi(value);
    } else if (name == "--seconds") {
      o.seconds = std::stoi(value);
    } else if (name == "--rate") {
      o.rate = std::stod(value);
    } else {
      return false;
    }
  }
  return o.port > 0 && !o.key.empty() && o.connections > 0;
}

collecttest::SeedReport Shaped(const Options& o, int64_t n) {
  collecttest::SeedReport s;
  s.game = o.game;
  // The process id keeps tags from two concurrently running processes apart even though both count
  // from 0.
  s.tag = "-" + std::to_string(n) + "-" + std::to_string(::getpid());
  s.status = n % 13 == 5 ? 2 : 1;
  s.endCode = s.status == 1 ? 0 : 810;
  s.cdn = n % 9 == 2;
  s.avgSpeed = (n * 7919) % (40 << 20);
  s.ip = "10." + std::to_string(n % 200) + "." + std::to_string(n % 13) + "." + std::to_string(n % 250);
  s.sources.push_back({"192.0.2.11", 300 << 10, 3, n % 4 == 0 ? std::optional<int>(3005) : std::nullopt});
  s.sources.push_back({"192.0.2.12", 200 << 10, 3, std::nullopt});
  return s;
}

struct Tally {
  std::mutex lock;
  std::vector<double> latencies;  // milliseconds
  int64_t failures = 0;
};

// Body of one connection's thread. Results collect in locals and are merged under the lock once,
// after the loop, so connections don't contend for the tally while posting.
void Connection(const Options& o, int index, Clock::time_point start, Clock::time_point end,
                std::atomic<int64_t>& counter, Tally& tally) {
  httplib::Client client("127.0.0.1", o.port);
  client.set_keep_alive(true);
  client.set_read_timeout(30);
  std::vector<double> mine;
  int64_t failed = 0;
  // Paced: this connection's share of the rate, offset so the connections interleave.
  const double interval = o.rate > 0 ? double(o.connections) / o.rate : 0;
  // With 64 connections and a rate of 320, the interval is 0.2 s and connection 16 first posts
  // 0.05 s after `start`.
  auto due = start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(interval * index / o.connections));
  while (Clock::now() < end) {
    if (interval > 0) {
      std::this_thread::sleep_until(due);
      // A slot at or past the end is not posted; the sleep may have lasted until then.
      if (due >= end) break;
    }
    const auto began = interval > 0 ? due : Clock::now();
    // The shared atomic counter hands each number to one post only, which keeps reports distinct
    // across connections.
    const std::string data = collecttest::UploadData({Shaped(o, counter++)});
    const auto res = client.Post(
        "/api/xq/data/rece_download_data",
        httplib::MultipartFormDataItems{{"sign", KeyRing::Sign(o.key, data), "", ""}, {"data", data, "", ""}});
    // No response at all and any status other than 200 both count as failures; their times still
    // enter the latencies.
    if (!res || res->status != 200) ++failed;
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    // Advances from the previous due time, not from now. After a slow answer the next slots
    // already lie in the past, sleep_until() returns at once, and the connection catches up.
    due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
  }
  std::lock_guard<std::mutex> guard(tally.lock);
  tally.latencies.insert(tally.latencies.end(), mine.begin(), mine.end());
  tally.failures += failed;
}

// Expects ascending order. Ten values at p = 0.5 give index 5, the sixth value; the min() keeps p
// = 1 on the last element.
double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * double(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: lmxq_collect_load --port N --key GAME=KEY [--connections N] [--seconds S] [--rate R]\n");
    return 2;
  }
  std::atomic<int64_t> counter{0};
  Tally tally;
  // The 200 ms lead gives the threads time to come up before the first paced post is due.
  const auto start = Clock::now() + std::chrono::milliseconds(200);
  const auto end = start + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < o.connections; ++i) {
    threads.emplace_back(Connection, std::cref(o), i, start, end, std::ref(counter), std::ref(tally));
  }
  for (auto& t : threads) t.join();
  // Taken after the joins, so it includes the time that posts begun before `end` needed to finish.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(tally.latencies.begin(), tally.latencies.end());
  const size_t posts = tally.latencies.size();
  std::printf(
      "posts=%zu failures=%lld seconds=%.1f reports_per_s=%.0f p50_ms=%.1f p90_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
      posts, static_cast<long long>(tally.failures), elapsed, double(posts - size_t(tally.failures)) / elapsed,
      Percentile(tally.latencies, 0.5), Percentile(tally.latencies, 0.9), Percentile(tally.latencies, 0.99),
      tally.latencies.empty() ? 0.0 : tally.latencies.back());
  return tally.failures == 0 ? 0 : 1;
}
