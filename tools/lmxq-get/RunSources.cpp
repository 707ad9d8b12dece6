// The choice of a run's sources from its probes.
#include "RunSources.h"

#include <algorithm>

#include "UrlProbes.h"
#include "commonlib/util/CommonUtils.h"

// Turns the options and probe answers into the set of sources a run starts with. ChooseSources
// waits for the URLs in order until one serves ranges, then sorts the later ones into mirrors,
// pending or left out without waiting for them. ChoosePlain is the fallback when the search
// reaches the end. MirrorRefusal holds the test a mirror has to pass, and LeftOutLine words each
// refusal.
std::vector<std::string> PinnedAddresses(const std::string& ips) {
  std::vector<std::string> pieces, addresses;
  SplitBySemicolonA(ips, pieces);
  for (std::string& piece : pieces) {
    Trim(piece);
    if (!piece.empty()) addresses.push_back(piece);
  }
  return addresses;
}

ProbeSettings ProbeSettingsOf(const GetOptions& options, Clock::time_point deadline) {
  ProbeSettings settings;
  settings.headers = options.headers;
  settings.userAgent = options.userAgent;
  if (options.connectTimeoutMs != 0) settings.connectTimeoutMs = options.connectTimeoutMs;
  if (options.maxTimeMs != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // At least 1 ms, because curl takes 0 as no limit: with 3000 ms left a 10000 ms time-out
    // becomes 3000, and a deadline already past gives 1. The clamp needs the time-out from the
    // settings to be at least 1.
    settings.timeoutMs = static_cast<uint32_t>(std::clamp<long long>(left, 1, settings.timeoutMs));
    settings.connectTimeoutMs = std::min(settings.connectTimeoutMs, settings.timeoutMs);
  }
  return settings;
}

std::string LeftOutLine(const std::string& url, const std::string& why) {
  return "lmxq-get: " + StripUrlCredentials(url) + " left out: " + why;
}

std::string MirrorRefusal(const ProbeResult& mirror, uint64_t size) {
  // Asked before ok, since a plain answer is also not ok and would otherwise give its longer
  // reason.
  if (mirror.plain) return "it does not serve byte ranges";
  if (!mirror.ok) return mirror.reason;
  // Sizes are compared just when both are known; a mirror that tells no size is let in.
  if (mirror.size != 0 && size != 0 && mirror.size != size) {
    return FormatA("its file has %llu bytes, not %llu", static_cast<unsigned long long>(mirror.size),
                   static_cast<unsigned long long>(size));
  }
  return "";
}

namespace {

// No URL serves ranges: the first plain server streams the file, when there is one.
bool ChoosePlain(const GetOptions& options, const std::vector<size_t>& plainUrls, const ProbeResult& plain,
                 Sources& sources, std::vector<std::string>& leftOut) {
  if (plainUrls.empty()) return false;
  sources.plainUrl = options.urls[plainUrls.front()];
  sources.plainSize = plain.size;
  // Starts at 1, as the front one is the stream chosen above.
  for (size_t i = 1; i < plainUrls.size(); ++i) {
    leftOut.push_back(LeftOutLine(options.urls[plainUrls[i]], "one plain stream is enough"));
  }
  return true;
}

}  // namespace

bool ChooseSources(const GetOptions& options, CUrlProbes& probes, Sources& sources, ProbeResult& result,
                   std::vector<std::string>& leftOut) {
  ProbeResult firstFailure, plain;
  std::vector<size_t> plainUrls;
  size_t primary = 0;
  for (; primary < options.urls.size(); ++primary) {
    result = probes.Wait(primary);
    if (result.ok) break;
    // Kept because result is overwritten by each further URL, while the caller is to get the first
    // URL's failure.
    if (primary == 0) firstFailure = result;
    if (result.plain) {
      // The answer that belongs to plainUrls.front(), from which ChoosePlain takes the size.
      if (plainUrls.empty()) plain = result;
      plainUrls.push_back(primary);
    } else if (options.urls.size() > 1) {
      // With a single URL no line is added; its reason reaches the caller through result.
      leftOut.push_back(LeftOutLine(options.urls[primary], result.reason));
    }
  }
  if (primary == options.urls.size()) {
    if (ChoosePlain(options, plainUrls, plain, sources, leftOut)) return true;
    result = firstFailure;
    return false;
  }
  // Told only now: until a URL with ranges was found, one of these could still have become the
  // stream.
  for (size_t i : plainUrls) leftOut.push_back(LeftOutLine(options.urls[i], "it does not serve byte ranges"));
  sources.url = options.urls[primary];
  // The pinned addresses go with the first URL, so they are dropped when a later one takes its
  // place.
  if (primary == 0) sources.addresses = PinnedAddresses(options.ips);
  // A size given in the options wins over the probed one, and mirrors are measured against it.
  const uint64_t size = options.sizeGiven ? options.size : result.size;
  for (size_t i = primary + 1; i < options.urls.size(); ++i) {
    ProbeResult mirror;
    if (!probes.Answered(i, mirror)) {
      sources.pending.push_back(i);
    } else if (const std::string why = MirrorRefusal(mirror, size); why.empty()) {
      sources.mirrors.push_back(options.urls[i]);
    } else {
      leftOut.push_back(LeftOutLine(options.urls[i], why));
    }
  }
  return true;
}
