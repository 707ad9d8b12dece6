// EngineRun: one download by the engine on the main loop, from the sources chosen:
// the engine's callbacks, the status line, the stop signals, --max-time, the probe
// beside the engine, the mirrors that join when their probes answer, and the copy of
// `-o -` to standard output. It tells what happened; the run that made it says what
// that means.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GetOptions.h"
#include "RunSources.h"
#include "SourceProbe.h"
#include "commonlib/platform/MessageLoop.h"
#include "downloader/BlockList.h"
#include "downloader/DownloadTask.h"

class CProgressLine;
class CSideProbe;
class CStdoutStream;
class CUrlProbes;

struct EngineOutcome {
  bool ended = false;  // the task told its completion (not stopped by a signal or --max-time)
  int32_t et = 0;
  int32_t ec = 0;
  std::string md5;
  TaskFileError fileError;
  std::vector<SourceFailure> sourceFailures;
  uint64_t completed = 0;  // bytes of the file there when the task ended
  uint64_t size = 0;       // the file's size as the task knew it (an answer may have named it)
  uint64_t resumed = 0;    // bytes the resume record said were there before
  size_t sourceCount = 0;
  bool timedOut = false;                 // --max-time ended it
  std::optional<ProbeResult> stoppedBy;  // the probe beside the engine called it off
  bool outputFailed = false;             // standard output could not take the file
  double seconds = 0;                    // since the run started

  bool Failed() const { return ended && (et != 0 || ec != 0); }
};

struct EnginePlan {
  bool probeBeside = false;     // the size is known: the probe runs beside the engine
  bool sizeFromAnswer = false;  // the first answer names the size
  Clock::time_point started;
  Clock::time_point deadline;       // --max-time (when given)
  CUrlProbes* probes = nullptr;     // the probes of the URLs pending in the sources
  CStdoutStream* stream = nullptr;  // -o -
};

class CEngineRun {
 public:
  CEngineRun(const GetOptions& options, CProgressLine& progress, std::atomic<int>& signal,
             std::shared_ptr<const CBlockList> blocks);
  ~CEngineRun();
  CEngineRun(const CEngineRun&) = delete;
  CEngineRun& operator=(const CEngineRun&) = delete;

  // Runs the engine until the task ends, a signal or --max-time stops it, or the probe
  // beside it calls it off. Mirrors that join are added to `sources`. `failure` is set
  // when the run could not start (the signal pipe).
  EngineOutcome Run(Sources& sources, const EnginePlan& plan, std::string& failure);

 private:
  static void OnProgress(uint64_t self, uint64_t total, uint64_t completed, uint32_t speed);
  static void OnNotice(uint64_t self, const std::string& line);
  static void OnCompleted(uint64_t self, int32_t et, int32_t ec, const std::string& md5);

  void Stop();
  void StartSideProbe();
  platform::TimerId StartTimeLimit();
  void TakeAnsweredMirrors();
  void PumpOutput();
  void AfterTheLoop();

  const GetOptions& options_;
  CProgressLine& progress_;
  std::atomic<int>& signal_;
  std::shared_ptr<const CBlockList> blocks_;
  EngineOutcome outcome_;
  std::unique_ptr<CSideProbe> sideProbe_;
  // While Run runs:
  Sources* sources_ = nullptr;
  const EnginePlan* plan_ = nullptr;
  std::string dataFile_;
  platform::TimerId timeLimit_ = 0;
};
