// DeploymentCheck: the descriptor ladder rung by rung, then every package source.
#include "DeploymentCheck.h"

#include <algorithm>
#include <set>

#include "SourceCheck.h"
#include "app/SetupFailureNotice.h"
#include "app/Updater/DescriptorCommand.h"
#include "app/Updater/DescriptorSignature.h"
#include "app/Updater/Updater.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/ProfileReader.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/BlockList.h"

namespace {

// Two minutes. The limit holds for each descriptor, signature or block list fetch, and once for
// all package sources together.
constexpr unsigned kFetchTimeoutMs = 120000;
constexpr size_t kProfileBufferSize = 2048;

// The outcome of one fetch. `done` tells an answer from a wait that ran out; et is 0 on success,
// and otherwise et and ec say what failed.
struct Fetched {
  bool done = false;
  std::string body;
  int et = 0;
  int ec = 0;
};

// `context` is the Fetched on the stack of Fetch(), whose wait ends when `done` turns true.
void OnFetched(void* context, const std::string& body, int et, int ec) {
  auto* fetched = static_cast<Fetched*>(context);
  fetched->body = body;
  fetched->et = et;
  fetched->ec = ec;
  fetched->done = true;
}

// One fetch with the installer's descriptor command (its retries, fall-back addresses
// and TLS rules), waited for on the event loop.
Fetched Fetch(DescriptorCommand& command, const std::string& url) {
  Fetched fetched;
  // A fetch that cannot start is given an error pair as well, so callers need to test only et.
  if (!command.Fetch(url, &OnFetched, &fetched)) {
    fetched.et = http::kUser;
    fetched.ec = http::kCannotStart;
    return fetched;
  }
  platform::RunMessageLoopUntil([&fetched] { return fetched.done; }, kFetchTimeoutMs);
  // The command holds a pointer to the local `fetched`, so it is stopped before this function
  // returns, also after a wait that ran out.
  command.Stop();
  if (!fetched.done) {
    fetched.et = http::kUser;
    fetched.ec = http::kIdleTimeOut;
  }
  return fetched;
}

// For kHttp errors ec is the HTTP status itself, so 404 reads "HTTP 404"; other pairs get the
// words of the setup failure notice.
std::string Why(const Fetched& fetched) {
  return fetched.et == http::kHttp ? FormatA("HTTP %d", fetched.ec)
                                   : SetupFailureNotice::DescribeError(fetched.et, fetched.ec);
}

// Cuts query and fragment first, so that a slash inside them is not taken for a path separator:
// "/a/lminstall.txt?x=/b" gives "lminstall.txt". Without any slash, rfind gives npos, npos + 1 is
// 0, and the whole text is returned.
std::string FileNameOf(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.rfind('/') + 1);
}

bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Works on a copy of the row and returns it, so callers either add the result directly or assign
// it back to their own row. An earlier verdict, detail or fix is overwritten.
CheckRow Failed(CheckRow row, const std::string& detail, const std::string& fix) {
  row.verdict = CheckRow::Verdict::kFail;
  row.detail = detail;
  row.fix = fix;
  return row;
}

}  // namespace

DeploymentCheck::DeploymentCheck() = default;
DeploymentCheck::~DeploymentCheck() = default;

void DeploymentCheck::AddRow(CheckRow row) { rows_.push_back(std::move(row)); }

// Only kFail counts; a warning, such as an unsigned descriptor over plain HTTP, leaves the result
// false.
bool DeploymentCheck::AnyFailure() const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const CheckRow& r) { return r.verdict == CheckRow::Verdict::kFail; });
}

// Every rung is checked even after a good one is found, because an installer may end up on any of
// them. CheckRung sets chosen_ at the first usable descriptor, and the package sources are checked
// for that one only.
void DeploymentCheck::Run() {
  const std::vector<std::string> urls = platform::Settings::Current().DescriptorUrls();
  for (size_t i = 0; i < urls.size(); ++i) CheckRung(i, urls[i]);
  if (!chosen_) {
    AddRow(Failed(CheckRow::Of("package sources", "-"), "not checked: no descriptor URL serves a usable descriptor",
                  "mend the descriptor rows above"));
    return;
  }
  CheckSources(*chosen_);
}

// Adds exactly one row on each path. A rung that fails before the end returns early and so cannot
// become chosen_.
void DeploymentCheck::CheckRung(size_t index, const std::string& url) {
  CheckRow row = CheckRow::Of("descriptor " + std::to_string(index + 1), url);
  DescriptorCommand command;
  const Fetched fetched = Fetch(command, url);
  if (fetched.et != 0) {
    AddRow(Failed(row, "not fetched (" + Why(fetched) + ")", "serve lminstall.txt at " + url));
    return;
  }
  // An https URL alone is not enough: when the command reports that it used plain HTTP, the
  // descriptor needs the signature check like any other plain one.
  const bool overTls = IsHttpsUrl(url) && !command.UsedPlainHttp();
  std::string how = overTls ? "TLS" : "plain HTTP";
  if (!overTls) {
    const DescriptorSignature signature(platform::Settings::Current().DescriptorPubkey());
    // Without a key the check goes on with a warning. A key that is set but unusable fails the
    // rung, and so does a missing or wrong signature.
    if (!signature.Configured()) {
      row.verdict = CheckRow::Verdict::kWarn;
      how = "plain HTTP, unsigned: taken as it comes (descriptor_pubkey is empty)";
    } else if (!signature.Problem().empty()) {
      AddRow(Failed(row, "descriptor_pubkey is unusable (" + signature.Problem() + ")",
                    "set descriptor_pubkey to the line lmxq-publish keygen printed"));
      return;
    } else {
      DescriptorCommand sigCommand;
      const std::string sigName = FileNameOf(url) + ".sig";
      const Fetched sig = Fetch(sigCommand, url + ".sig");
      if (sig.et != 0) {
        AddRow(Failed(row, "unsigned: " + sigName + " not fetched (" + Why(sig) + "); installers refuse this rung",
                      "upload " + sigName + " beside " + FileNameOf(url) + " (lmxq-publish descriptor --sign)"));
        return;
      }
      // The signature covers the body exactly as fetched, so even a changed line end on the server
      // makes it fail.
      if (!signature.Verify(fetched.body, sig.body)) {
        AddRow(Failed(row, sigName + " does not match descriptor_pubkey; installers refuse this rung",
                      "sign with the key whose public half the installers carry, and serve both files unchanged"));
        return;
      }
      how = "plain HTTP, signature verified";
    }
  }
  Descriptor found;
  // On failure ReadDescriptor has already put verdict, detail and fix into `row`, so it only needs
  // to be added. CheckBlockList below works the same way.
  if (!ReadDescriptor(url, fetched.body, found, row)) {
    AddRow(row);
    return;
  }
  // A descriptor without a block list is accepted; its sources are then checked without comparing
  // block hashes.
  if (!found.blockListName.empty() && !CheckBlockList(found, row)) {
    AddRow(row);
    return;
  }
  row.detail = how + ", Md5 " + found.packageMd5 + ", Size " + found.packageSize +
               (found.blockList ? ", block list " + found.blockListName + " verified (" +
                                      std::to_string(found.blockList->BlockCount()) + " blocks)"
                                : ", no block list");
  // The comparison is with chosen_, the first usable rung, and looks at Md5 and package URL. A
  // rung that differs fails but does not replace chosen_.
  if (chosen_ && (chosen_->packageMd5 != found.packageMd5 || chosen_->packageUrl != found.packageUrl)) {
    row.verdict = CheckRow::Verdict::kFail;
    row.detail += "; another package than the rung before";
    row.fix = "publish the same lminstall.txt (and its .sig and block list) on every descriptor URL";
  }
  AddRow(row);
  // Comes last because `found` is moved from here, after the row text and the comparison have used
  // it.
  if (!chosen_) chosen_ = std::make_unique<Descriptor>(std::move(found));
}

// Reads the keys of the [Install] section and checks their form only; nothing is fetched here.
// `found` may be partly filled when the result is false, so the caller must then drop it.
bool DeploymentCheck::ReadDescriptor(const std::string& url, const std::string& text, Descriptor& found,
                                     CheckRow& row) {
  const platform::ProfileReader reader = platform::ProfileReader::FromBytes(text);
  auto read = [&reader](const char* key) { return reader.GetString("Install", key, "", kProfileBufferSize); };
  found.url = url;
  found.packageUrl = read("Url");
  found.sslUrl = read("SSLUrl");
  // SSLUrl replaces Url for everything that follows. It is also kept by itself, because
  // CheckSources needs to know that the package route was set to HTTPS.
  if (!found.sslUrl.empty()) found.packageUrl = found.sslUrl;
  found.packageMd5 = read("Md5");
  found.packageSize = read("Size");
  found.cdnHost = read("ThirdCDNHost");
  found.blockListName = read("BlockList");
  const std::string blockListSha = read("BlockListSha256");
  // Lower case because CheckBlockList compares this value as text with a computed hash. The form
  // check below uses the text as it was written.
  found.blockListSha256 = ToLower(blockListSha);
  const std::string fix = "publish it with lmxq-publish descriptor";
  if (!IsMd5Text(found.packageMd5)) {
    row = Failed(row, "names no valid Md5; installers refuse this descriptor", fix);
    return false;
  }
  // Requiring a Size above 0 lets the later code cast it to uint64_t without a negative number
  // turning into a huge one.
  if (found.packageUrl.empty() || ToInt64(found.packageSize) <= 0) {
    row = Failed(row, "names no package Url or Size", fix);
    return false;
  }
  const std::string sha = read("Sha256");
  // Sha256 may be missing but must be well formed when present. BlockList and BlockListSha256 must
  // come together or not at all: a name without a hash could not be verified, and a hash without a
  // name has nothing to verify.
  const bool keysOk = (sha.empty() || CBlockList::IsSha256Hex(sha)) &&
                      (found.blockListName.empty() == blockListSha.empty()) &&
                      (blockListSha.empty() || CBlockList::IsSha256Hex(blockListSha));
  if (!keysOk) {
    row = Failed(row, "its Sha256, BlockList or BlockListSha256 is malformed; installers refuse it", fix);
    return false;
  }
  return true;
}

// Called only when the descriptor names a block list. The hash is compared before parsing, so
// Parse sees only the bytes the descriptor vouches for. found.blockList is set at the very end and
// stays null on every failure.
bool DeploymentCheck::CheckBlockList(Descriptor& found, CheckRow& row) {
  const std::string& expected = found.blockListSha256;
  const std::string name = found.blockListName;
  const std::string listUrl = Updater::SiblingUrl(found.url, name);
  const std::string fix =
      "upload " + name + " beside " + FileNameOf(found.url) + " (lmxq-publish writes it into --out)";
  DescriptorCommand command;
  const Fetched fetched = Fetch(command, listUrl);
  if (fetched.et != 0) {
    row = Failed(row, "the block list " + name + " could not be fetched (" + Why(fetched) + "); installers refuse it",
                 fix);
    return false;
  }
  if (CBlockList::Sha256Hex(fetched.body) != expected) {
    row = Failed(row, "the block list " + name + " does not match the descriptor's BlockListSha256",
                 "upload the " + name + " written with this descriptor (lmxq-publish writes both)");
    return false;
  }
  auto list = std::make_shared<CBlockList>();
  std::string error;
  if (!list->Parse(fetched.body, error)) {
    row = Failed(row, "the block list " + name + " is unusable (" + error + ")", fix);
    return false;
  }
  // A list can be intact and match its hash and still describe a package of another length, in
  // which case its block numbers would not fit the ranges asked for later.
  if (list->FileSize() != static_cast<uint64_t>(ToInt64(found.packageSize))) {
    row = Failed(row, "the block list " + name + " describes another size than the descriptor's Size",
                 "publish the package again with lmxq-publish descriptor");
    return false;
  }
  found.blockList = std::move(list);
  return true;
}

// Builds one SourceCheck per source, starts them all, waits for the group, then adds the rows in
// the order the checks were built, whichever finished first.
void DeploymentCheck::CheckSources(const Descriptor& descriptor) {
  const platform::Settings& settings = platform::Settings::Current();
  const uint64_t size = static_cast<uint64_t>(ToInt64(descriptor.packageSize));
  std::vector<std::unique_ptr<SourceCheck>> checks;
  // An empty address means that the host name is resolved as usual. Each check lives behind a
  // unique_ptr because its request's callback keeps the SourceCheck's address, which must not
  // change when the vector grows.
  auto add = [&](const std::string& what, const std::string& url, const std::string& address) {
    checks.push_back(std::make_unique<SourceCheck>(CheckRow::Of(what, address.empty() ? url : url + " @ " + address),
                                                   url, address, size, descriptor.blockList));
  };
  add("package by name", descriptor.packageUrl, "");
  // Every address any installer may pin: the lists are chosen per player by the probe.
  std::set<std::string> seen;
  for (const auto& [list, addresses] : {std::pair<std::string, std::string>{"spare_default", settings.SpareDefault()},
                                        {"spare_8", settings.Spare8()},
                                        {"spare_2", settings.Spare2()}}) {
    std::vector<std::string> items;
    SplitBySemicolonA(addresses, items);
    for (const std::string& address : items) {
      // `seen` spans all three lists: an address in both spare_default and spare_8 is checked once
      // and labelled spare_default.
      if (seen.insert(address).second) add("spare address (" + list + ")", descriptor.packageUrl, address);
    }
  }
  if (!descriptor.cdnHost.empty()) {
    add("CDN host", ReplaceAll(descriptor.packageUrl, GetHostFromUrl(descriptor.packageUrl), descriptor.cdnHost), "");
  }
  // All checks start before the loop runs, so they share one time limit. A check that fails inside
  // Start() is already finished when the wait begins.
  for (auto& check : checks) check->Start();
  platform::RunMessageLoopUntil(
      [&checks] { return std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c->Finished(); }); },
      kFetchTimeoutMs);
  bool anyUp = false;
  for (const auto& check : checks) {
    CheckRow row = check->Row();
    // The fix stays empty here, so the row shows as failed but adds nothing to the list of fixes.
    if (!check->Finished()) row = Failed(row, "no answer in time", "");
    anyUp = anyUp || row.verdict == CheckRow::Verdict::kOk;
    AddRow(row);
  }
  // Added only when no source at all passed and SSLUrl is set: the rows above then each name one
  // server, and this one names the setting they have in common.
  if (!anyUp && !descriptor.sslUrl.empty()) {
    AddRow(Failed(CheckRow::Of("package route", descriptor.sslUrl),
                  "SSLUrl is set (lmxq-publish --ssl-url): HTTPS is the only package route, on every spare address too",
                  "bring HTTPS up on the package host and its spare addresses, or publish without --ssl-url"));
  }
}
