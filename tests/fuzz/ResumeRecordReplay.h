// ResumeRecordReplay: hands raw bytes to a download task as its resume record (file
// reader, value decoder, the task's checks of size, key and gap list, the restored log
// map, the statistics built from it) and says whether the task accepted it and whether
// anything it kept is out of bounds. Shared by the record fuzz target and the test that
// replays its kept inputs.
//
// The first input byte picks the task's expected size and key: odd takes them from the
// record itself (so mutations reach the gap list and log map), even uses fixed ones.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/core/ProtoValueException.h"
#include "downloader/DownloadTask.h"
#include "downloader/DownloadTaskQueue.h"

class ResumeRecordReplay {
 public:
  struct Outcome {
    bool loaded = false;
    std::string fault;
  };

  ResumeRecordReplay() {
    char pattern[] = "/tmp/lmxq-record-replay-XXXXXX";
    if (mkdtemp(pattern) != nullptr) directory_ = pattern;
  }
  ~ResumeRecordReplay() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  ResumeRecordReplay(const ResumeRecordReplay&) = delete;
  ResumeRecordReplay& operator=(const ResumeRecordReplay&) = delete;

  bool Ready() const { return !directory_.empty(); }

  Outcome Play(const uint8_t* data, size_t size) {
    Outcome outcome;
    if (size < 1) return outcome;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    uint64_t expectedSize = kDefaultSize;
    std::string key = kDefaultKey;
    if (data[0] & 1) ExpectedFromRecord(bytes, expectedSize, key);

    CDownloadTask task(CDownloadTaskQueue::Instance().Environment(), "http://127.0.0.1:9/f.bin", "", "", 0,
                       directory_ + "/f.bin", key, expectedSize, "");
    WriteFile(task.Files().RecordFile(), bytes);
    // The record's data file, sparse, with the length the task expects.
    WriteFile(task.Files().DataFile(), "");
    if (truncate(task.Files().DataFile().c_str(), static_cast<off_t>(expectedSize)) != 0) std::abort();
    // Saved with the record, as the engine saves them: the record is judged on what it
    // says, not on when this replay made its data file.
    if (const int64_t fileTime = FileTimeOf(bytes); fileTime >= 0) {
      const struct timespec times[2] = {{static_cast<time_t>(fileTime), 0}, {static_cast<time_t>(fileTime), 0}};
      utimensat(AT_FDCWD, task.Files().DataFile().c_str(), times, 0);
    }

    outcome.loaded = task.LoadMeta();
    if (outcome.loaded) {
      for (const ByteRange& r : task.Gaps()) {
        if (r.first > r.last || r.last > expectedSize - 1) outcome.fault = "gap outside the file";
      }
      if (task.GetCompletedSize() > expectedSize) outcome.fault = "more completed than the file holds";
    } else if (!task.Gaps().empty()) {
      outcome.fault = "a rejected record left gaps behind";
    }
    task.FillTaskStats();
    const ProtoValue& info = task.GetLog()->information;
    if (static_cast<uint64_t>(info["download_size"].integer()) > expectedSize) {
      outcome.fault = "download_size beyond the file";
    }
    CDownloadTaskQueue::Instance().ReleaseLog(task.GetLog().get());
    return outcome;
  }

 private:
  static constexpr uint64_t kDefaultSize = 3000000;
  static constexpr const char* kDefaultKey = "0123456789abcdef0123456789abcdef";

  static void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }

  // Size and key named by the record, when it names usable ones.
  static void ExpectedFromRecord(const std::string& bytes, uint64_t& size, std::string& key) {
    ProtoValue record;
    if (!ProtoValueFromBytes(bytes, record) || record.type() != ProtoValue::TYPE_OBJECT) return;
    try {
      const int64_t fs = record["fs"].integer();
      const std::string& fh = record["fh"].string();
      // The data file is made this long; keep it small.
      if (fs > 0 && fs <= (64 << 20)) size = static_cast<uint64_t>(fs);
      key = fh;
    } catch (const ProtoValueException&) {
    }
  }

  // The data file's time the record names ("ft"), or -1.
  static int64_t FileTimeOf(const std::string& bytes) {
    ProtoValue record;
    if (!ProtoValueFromBytes(bytes, record) || record.type() != ProtoValue::TYPE_OBJECT) return -1;
    try {
      const int64_t ft = record["ft"].integer();
      return ft >= 0 && ft < (int64_t{1} << 40) ? ft : -1;
    } catch (const ProtoValueException&) {
      return -1;
    }
  }

  std::string directory_;
};
