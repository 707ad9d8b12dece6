// RunSources: which sources a run downloads from, chosen from the probes of its URLs:
// the first URL that serves byte ranges is the task's (with the pinned addresses when
// it is the first one given), the other URLs whose file has the same size are its
// mirrors, and a server that sends the whole file is used only when no URL serves
// ranges. Also the probe settings every probe of the run shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "GetOptions.h"
#include "SourceProbe.h"

class CUrlProbes;

using Clock = std::chrono::steady_clock;

struct Sources {
  std::string url;
  std::vector<std::string> addresses;
  std::vector<std::string> mirrors;
  // URLs (indexes into the options' URLs) whose probe had not answered when the run
  // started: each joins the download when it answers well.
  std::vector<size_t> pending;
  std::string plainUrl;  // set when no source serves ranges: the one to stream from
  uint64_t plainSize = 0;
};

// The pinned addresses of --ips, in their order.
std::vector<std::string> PinnedAddresses(const std::string& ips);

// Headers, user agent and time-outs of the probes; a probe never runs past --max-time.
ProbeSettings ProbeSettingsOf(const GetOptions& options, Clock::time_point deadline);

// The sources to start with, from `probes` (one per URL of `options`). Waits for the
// URLs in order until one serves ranges; mirrors whose probe is still running go to
// `sources.pending`. `leftOut` gets one line for each URL that is not used. False when
// no URL can be used; `result` then holds the first URL's failure.
bool ChooseSources(const GetOptions& options, CUrlProbes& probes, Sources& sources, ProbeResult& result,
                   std::vector<std::string>& leftOut);

// Empty when the mirror that answered `mirror` may join a download of `size` bytes (0:
// not known yet); otherwise why not.
std::string MirrorRefusal(const ProbeResult& mirror, uint64_t size);

// "URL left out: why", without the URL's credentials.
std::string LeftOutLine(const std::string& url, const std::string& why);
