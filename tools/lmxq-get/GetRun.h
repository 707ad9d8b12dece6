// GetRun: one run of lmxq-get from its options to its result. Its steps: prepare (the
// size and what is found at the output), choose the sources (or let the first answer
// name the size and ask the probes only when it cannot), run the engine (or the plain
// stream of a server without ranges), and conclude (the checks and what the user is
// told). Every step that ends the run gives the one result main prints.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "EngineRun.h"
#include "FoundOutput.h"
#include "GetOptions.h"
#include "RunResult.h"
#include "RunSources.h"

class CProgressLine;
class CStdoutStream;
class CUrlProbes;

class CGetRun {
 public:
  CGetRun(GetOptions& options, CProgressLine& progress, std::shared_ptr<const CBlockList> blocks);
  ~CGetRun();
  CGetRun(const CGetRun&) = delete;
  CGetRun& operator=(const CGetRun&) = delete;

  RunResult Run();

 private:
  using Step = std::optional<RunResult>;  // a result ends the run; none goes on

  Step Prepare();
  Step PrepareStandardOutput();
  Step RunEngineFirst();
  Step ChooseSources();
  Step AfterProbe(bool chosen, const ProbeResult& probe);
  Step CheckProbedSize(const ProbeResult& probe);
  Step ReplaceForeignOutput();
  Step StartEngine(bool probeBeside, bool sizeFromAnswer, EngineOutcome& outcome);
  // Stops the probes of mirrors that have not answered by the end of the download and
  // tells why each one that failed was left out.
  void EndMirrorProbes();
  RunResult RunPlain();
  RunResult CheckPlainOutput(uint64_t bytes, double seconds);
  RunResult Conclude(const EngineOutcome& outcome);
  RunResult ConcludeInterrupted(const EngineOutcome& outcome);
  RunResult ConcludeFailure(const EngineOutcome& outcome);
  RunResult ConcludeSuccess(const EngineOutcome& outcome);
  RunResult OutputFailed() const;
  RunResult RejectMd5(const std::string& digest);
  RunResult RejectOutput(const std::string& check, int32_t code);
  // After the engine gave up on every source: why each of them fails now.
  std::string SourceReasons(const EngineOutcome& outcome, int& exitCode) const;
  // The output as the user knows it: the file, or "standard output".
  std::string Shown() const;
  // A fresh download of one URL whose size nobody gave: the engine's first request asks
  // for the whole file and its answer names the size, with no probe of its own before it.
  bool SizeFromFirstAnswer() const;
  // The files of a fresh run stopped before any byte landed: nothing of them can be
  // resumed, and a failure that never started leaves nothing behind.
  void Note(const std::string& line);

  GetOptions& options_;
  CProgressLine& progress_;
  std::shared_ptr<const CBlockList> blocks_;
  Clock::time_point started_;
  Clock::time_point deadline_;
  Found found_ = Found::kNothing;
  Sources sources_;
  std::unique_ptr<CUrlProbes> probes_;
  std::unique_ptr<CStdoutStream> stream_;
};

// The flag the stop signals set while no main loop runs (the check of a found target,
// the plain stream); the engine's run sets it too.
std::atomic<int>& StopSignal();
