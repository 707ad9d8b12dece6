// Test fixture for the download engine: the main-thread task queue, the engine started
// with its own HTTP stack, the application's two callbacks recorded, the HTTP service
// timer (or a manual pump for tests on the manual tick clock), and the log lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/base/TickCount.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/log/TraceLogger.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "downloader/DownloadEventCenter.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/logger/IDownloadRecordUploader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace enginetest {

struct Outcome {
  bool ended = false;
  int32_t et = -1;
  int32_t ec = -1;
  int completions = 0;
  int progressCalls = 0;
  uint64_t total = 0;
  uint64_t completed = 0;
  std::string md5;
  std::vector<std::string> notices;  // the lines a task told its owner

  // Whether any notice contains `text`.
  bool Told(const std::string& text) const {
    return std::any_of(notices.begin(), notices.end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
  }
};

struct RecordingUploader : IDownloadRecordUploader {
  std::vector<ProtoValue> records;
  void AddRecord(const ProtoValue& record) override { records.push_back(record); }
};

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_unique<testsupport::LogCapture>();
    InitMainThreadTasks();
    IDownloadRecordUploader::SetCurrent(&uploader);
    queue().StartEngine();
    queue().SetCallbacks(&OnProgress, &OnCompleted);
    queue().SetNoticeCallback(&OnNotice);
  }

  void TearDown() override {
    for (const std::string& path : started_) {
      if (queue().FindTaskByPath(path) != nullptr) queue().CancelDownloadFile("", path);
    }
    StopServiceTimer();
    queue().StopEngine();
    queue().SetCallbacks(nullptr, nullptr);
    queue().SetNoticeCallback(nullptr);
    ShutdownMainThreadTasks();
    IDownloadRecordUploader::SetCurrent(nullptr);
    platform::UseRealTicks();
    log_.reset();
  }

  static CDownloadTaskQueue& queue() { return CDownloadTaskQueue::Instance(); }
  CHttpMgr* manager() { return queue().GetHttpMgr(); }

  // The application's 500 ms service timer for the engine's HTTP manager.
  void StartServiceTimer() {
    serviceTimer_ = platform::SetTimer(500, [this] {
      if (manager() != nullptr) manager()->ServiceTick();
    });
  }
  void StopServiceTimer() {
    if (serviceTimer_ != 0) platform::KillTimer(serviceTimer_);
    serviceTimer_ = 0;
  }

  // `size` none: the first answer names it.
  void Download(const std::string& url, const std::string& ips, const std::string& path, std::optional<uint64_t> size,
                const std::string& key, const std::string& cdnHost = "", uint64_t cdnMinSpeed = 0,
                const std::string& extraInfoJson = "") {
    started_.push_back(path);
    queue().DownloadFile(key, cdnHost, url, ips, path, size, reinterpret_cast<uint64_t>(&outcome), cdnMinSpeed,
                         extraInfoJson);
  }

  bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs = 30000) {
    return platform::RunMessageLoopUntil(done, timeoutMs);
  }
  bool RunUntilEnded(unsigned timeoutMs = 30000) {
    return RunUntil([this] { return outcome.ended; }, timeoutMs);
  }
  // Lets posted notifications arrive for a while of real time.
  void Spin(unsigned ms) {
    platform::RunMessageLoopUntil([] { return false; }, ms);
  }

  // Switches to the manual clock and stops the engine's own one-second timer, so that
  // only Pump ticks the tasks.
  void UseManualClock() {
    platform::UseManualTicks(1000000);
    platform::KillTimer(DownloadEventCenter::Instance().GetTimerId());
  }
  // Manual clock: moves the ticks on and runs what the timers would run at that time.
  void Pump(uint32_t ms, bool engineTick, bool idleCheck = true) {
    platform::AdvanceTicks(ms);
    if (manager() != nullptr) {
      if (idleCheck) manager()->IdleCheck();
      manager()->RetryTick();
    }
    if (engineTick) queue().OnTimer();
    Spin(20);
  }

  bool LogContains(const std::string& text) { return log_->Count(text) > 0; }
  int LogCount(const std::string& text) { return log_->Count(text); }
  std::string LogDump(size_t last = 80) {
    const std::vector<std::string> lines = log_->Lines();
    std::string out;
    for (size_t i = lines.size() > last ? lines.size() - last : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
  }

  static void OnProgress(uint64_t context, uint64_t total, uint64_t completed, uint32_t) {
    auto* o = reinterpret_cast<Outcome*>(context);
    ++o->progressCalls;
    o->total = total;
    o->completed = completed;
  }
  static void OnNotice(uint64_t context, const std::string& line) {
    reinterpret_cast<Outcome*>(context)->notices.push_back(line);
  }
  static void OnCompleted(uint64_t context, int32_t et, int32_t ec, const std::string& md5) {
    auto* o = reinterpret_cast<Outcome*>(context);
    o->ended = true;
    o->et = et;
    o->ec = ec;
    o->md5 = md5;
    ++o->completions;
  }

  Outcome outcome;
  RecordingUploader uploader;
  testsupport::TempDir dir{"engine"};

 private:
  std::unique_ptr<testsupport::LogCapture> log_;
  std::vector<std::string> started_;
  platform::TimerId serviceTimer_ = 0;
};

}  // namespace enginetest
