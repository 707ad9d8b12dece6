// Updater: descriptor fetch (with the optional signature check and the block list it
// may name), descriptor file, package download start, and the handlers of the helper's
// messages.
#include "app/Updater/Updater.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "app/NetworkConfig.h"
#include "app/SetupFailureNotice.h"
#include "app/Updater/DescriptorCommand.h"
#include "app/Updater/DescriptorSignature.h"
#include "app/Updater/IGameEventListener.h"
#include "app/Updater/UpdaterHelper.h"
#include "commonlib/core/FileEx.h"
#include "commonlib/core/Utf16Text.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/log/ConsoleLogger.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/Process.h"
#include "commonlib/platform/ProfileReader.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "downloader/BlockList.h"
#include "downloader/DownloadTaskQueue.h"

static constexpr const char* kLogModule = ".\\Updater\\Updater";

namespace {

constexpr size_t kProfileBufferSize = 2048;
constexpr const char* kSection = "Install";
// What a post to a helper that no longer exists fails with.
constexpr unsigned kNoHelperCode = EBADF;

// An empty text fails on its length, so a missing Md5 key is refused like a malformed one.
bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The void* of a command's completion carries the helper's id as a number, not an address. A late
// answer therefore looks the id up and can find nothing, where a stored pointer might refer to a
// deleted driver. HelperIdOf turns it back.
void* ContextOf(uint64_t helperId) { return reinterpret_cast<void*>(static_cast<uintptr_t>(helperId)); }
uint64_t HelperIdOf(void* context) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context)); }

Updater* OwnerOf(uint64_t helperId) {
  UpdaterHelper* helper = UpdaterHelper::Find(helperId);
  return helper ? helper->Owner() : nullptr;
}

// A failed fetch in the words of a hidden run's failure line: "HTTP 404", "Connection refused".
std::string FetchFailure(int32_t et, int32_t ec) {
  return et == http::kHttp ? FormatA("HTTP %d", ec) : SetupFailureNotice::DescribeError(et, ec);
}

// The last path segment of a URL, without its query.
std::string FileNameOf(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.rfind('/') + 1);
}

void LogPostFailure(unsigned code) {
  ConsoleLogger::Instance().LogAt(2, __LINE__, kLogModule, "[UM] post_message failed:%u", code);
  LMXQ_ERRO("[UM] post message failed:%u", code);
}

}  // namespace

// Reads the settings once and requests nothing. Init has to run before the first fetch, because
// HelperId gives 0 until a helper exists and the answers reach the handlers through that helper.
Updater::Updater(std::string packageDirectory, IGameEventListener* listener)
    : descriptorUrls_(platform::Settings::Current().DescriptorUrls()),
      command_(std::make_unique<DescriptorCommand>()),
      signatureCommand_(std::make_unique<DescriptorCommand>()),
      blockListCommand_(std::make_unique<DescriptorCommand>()),
      signature_(std::make_unique<DescriptorSignature>(platform::Settings::Current().DescriptorPubkey())),
      packageDir_(std::move(packageDirectory)),
      listener_(listener),
      identification_(IdentificationText()) {}

Updater::~Updater() = default;

std::string Updater::IdentificationText() {
  ProtoValue info;
  info["game"] = ProtoValue("XQ_mini_downloader");
  info["type"] = ProtoValue(2);
  std::string text;
  ToJson(info, text);
  return text;
}

std::string Updater::DescriptorFilePath(const std::string& packageDirectory, time_t now) {
  // The low 32 bits are read as a signed number, so a time of 2147483648 gives
  // "xqinstall_-2147483648.ini".
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now)));
  return FormatA("%s/xqinstall_%d.ini", packageDirectory.c_str(), low);
}

int Updater::Init() {
  helper_ = std::make_unique<UpdaterHelper>(this);
  helperClassName_ = helper_->ClassName();
  return 0;
}

uint64_t Updater::HelperId() const { return helper_ ? helper_->Id() : 0; }

void Updater::FetchNextDescriptor() {
  // Past the last URL this returns without telling the listener; DescriptorFailed makes the same
  // range test first and reports the end of the pass itself.
  if (nextUrlIndex_ < 0 || static_cast<size_t>(nextUrlIndex_) >= descriptorUrls_.size()) return;
  // A signature or block list still on its way belongs to the previous URL.
  awaitingSignature_ = false;
  // The flag is cleared as well as the command stopped, because an answer may already be queued as
  // a message; OnSignatureFetched drops it when the flag is off. The block list is handled the
  // same way.
  signatureCommand_->Stop();
  awaitingBlockList_ = false;
  blockListCommand_->Stop();
  currentUrl_ = descriptorUrls_[static_cast<size_t>(nextUrlIndex_)];
  // Cleared for each URL, so after a pass Refusal() speaks of the last URL tried and not of an
  // earlier one.
  refusal_.clear();
  // Advanced before the request, so while a URL is being fetched the index already names its
  // successor. With three URLs it is 1 during the first fetch and 3 during the last, which is how
  // DescriptorFailed sees that none is left.
  ++nextUrlIndex_;
  command_->Fetch(currentUrl_, &Updater::OnDescriptorResponse, ContextOf(HelperId()));
}

void Updater::Retry() {
  nextUrlIndex_ = 0;
  if (!descriptorUrls_.empty()) FetchNextDescriptor();
}

// The download is cancelled by its URL and target path, so both members must still hold the values
// it was started with. Once this has run there is no helper, and Init must be called again before
// another fetch.
void Updater::Stop() {
  command_->Stop();
  signatureCommand_->Stop();
  blockListCommand_->Stop();
  CDownloadTaskQueue::Instance().CancelDownloadFile(packageUrl_, finalPath_);
  responseText_.clear();
  signatureText_.clear();
  blockListText_.clear();
  awaitingSignature_ = false;
  awaitingBlockList_ = false;
  downloading_ = false;
  // Messages still queued for the helper go with it.
  helper_.reset();
}

const std::string& Updater::PackageUrl() const { return packageUrl_; }
const std::string& Updater::PackageMd5() const { return packageMd5_; }
const std::string& Updater::PackageVersion() const { return packageVersion_; }
const std::string& Updater::FinalPath() const { return finalPath_; }
bool Updater::Downloading() const { return downloading_; }

// Takes the id, not the driver, so the static completion functions can call it after the driver
// has gone; the failed post is then just logged.
void Updater::Post(uint64_t helperId, uint32_t message, int32_t et, int32_t ec) {
  if (!UpdaterHelper::Post(helperId, message, et, ec)) LogPostFailure(kNoHelperCode);
}

void Updater::OnDescriptorResponse(void* context, const std::string& body, int et, int ec) {
  const uint64_t id = HelperIdOf(context);
  // The body is stored before the message is posted, so it is in place when the handler runs. It
  // is stored for failed answers too; the handler looks at the error type before it uses the text.
  if (Updater* owner = OwnerOf(id)) owner->responseText_ = body;
  Post(id, kDescriptorFetchedMessage, et, ec);
}

void Updater::OnSignatureResponse(void* context, const std::string& body, int et, int ec) {
  const uint64_t id = HelperIdOf(context);
  if (Updater* owner = OwnerOf(id)) owner->signatureText_ = body;
  Post(id, kSignatureFetchedMessage, et, ec);
}

void Updater::OnBlockListResponse(void* context, const std::string& body, int et, int ec) {
  const uint64_t id = HelperIdOf(context);
  if (Updater* owner = OwnerOf(id)) owner->blockListText_ = body;
  Post(id, kBlockListFetchedMessage, et, ec);
}

// Reports overwrite one another in progress_ and do not queue up. If two arrive before the main
// loop runs, the first message delivers the figures of the second report, and the second message
// finds progress_ empty and does nothing.
void Updater::OnDownloadProgressReport(uint64_t context, uint64_t total, uint64_t completed, uint32_t speed) {
  if (Updater* owner = OwnerOf(context)) {
    ProtoValue& process = owner->progress_["process"];
    process["total"] = ProtoValue(static_cast<int64_t>(total));
    process["complete"] = ProtoValue(static_cast<int64_t>(completed));
    process["speed"] = ProtoValue(static_cast<int64_t>(speed));
  }
  Post(context, kProgressMessage, 0, 0);
}

void Updater::OnDownloadCompleteReport(uint64_t context, int32_t et, int32_t ec, const std::string&) {
  Post(context, kDownloadFinishedMessage, et, ec);
}

// Both halves are needed: an http URL redirected to https fails the first test, and an https URL
// redirected to plain http fails the second.
bool Updater::DeliveredOverTls() const { return IsHttpsUrl(currentUrl_) && !command_->UsedPlainHttp(); }

// First decision on an answer: a failed one moves to the next URL, one that came over TLS is
// accepted as it is, and one over plain HTTP needs a signature if a key is configured. The
// signature path continues in OnSignatureFetched.
void Updater::OnDescriptorFetched(int32_t et, int32_t ec) {
  command_->Stop();
  if (et != 0) {
    DescriptorFailed(et, ec);
    return;
  }
  if (DeliveredOverTls()) {
    AcceptDescriptor(et, ec);
    return;
  }
  if (signature_->Configured()) {
    FetchSignature();
    return;
  }
  LMXQ_WARN("descriptor over plain HTTP accepted without a signature check (descriptor_pubkey not set) url:%s",
            currentUrl_.c_str());
  AcceptDescriptor(et, ec);
}

void Updater::FetchSignature() {
  signatureText_.clear();
  // With an unusable key no signature could pass, so the URL is refused without requesting one.
  if (!signature_->Problem().empty()) {
    LMXQ_ERRO("descriptor_pubkey unusable, plain HTTP descriptor refused: %s", signature_->Problem().c_str());
    refusal_ = "descriptor_pubkey is unusable (" + signature_->Problem() + ")";
    DescriptorFailed(http::kUser, kSignatureRejected);
    return;
  }
  // The flag takes the result of the start, so a request that did not start leaves nothing awaited
  // and fails the URL at once.
  awaitingSignature_ =
      signatureCommand_->Fetch(currentUrl_ + ".sig", &Updater::OnSignatureResponse, ContextOf(HelperId()));
  if (!awaitingSignature_) DescriptorFailed(http::kUser, kSignatureRejected);
}

void Updater::OnSignatureFetched(int32_t et, int32_t ec) {
  // A message queued before FetchNextDescriptor or Stop cleared the flag ends here and cannot
  // decide about another URL.
  if (!awaitingSignature_) return;
  awaitingSignature_ = false;
  signatureCommand_->Stop();
  // The check covers the body as received. ParseDescriptor converts that same text to UTF-16
  // later, so responseText_ must not be altered in between.
  if (et == 0 && signature_->Verify(responseText_, signatureText_)) {
    LMXQ_INFO("descriptor signature verified url:%s", currentUrl_.c_str());
    AcceptDescriptor(0, 0);
    return;
  }
  LMXQ_ERRO("descriptor signature missing or invalid, url refused type:%d code:%d url:%s", et, ec, currentUrl_.c_str());
  const std::string sig = FileNameOf(currentUrl_) + ".sig";
  refusal_ = et != 0 ? "the descriptor's signature " + sig + " could not be fetched (" + FetchFailure(et, ec) + ")"
                     : "the descriptor's signature " + sig + " does not match descriptor_pubkey";
  // The fetch's own error goes into the log and refusal_; the listener gets the one code for both
  // cases.
  DescriptorFailed(http::kUser, kSignatureRejected);
}

// Parses the descriptor, then checks the Md5, then the block list keys, and last either fetches
// the list or starts the download. A refused block list moves on to the next URL through
// RejectBlockList, while a file error or a bad Md5 goes straight to the listener.
void Updater::AcceptDescriptor(int32_t et, int32_t ec) {
  // Each accepted descriptor gives its download one new quiet restart; see OnDownloadFinished.
  restartedAfterAccessDenied_ = false;
  const std::string path = DescriptorFilePath(packageDir_, time(nullptr));
  // et and ec are passed by reference: a file error replaces the fetch's result and is what the
  // listener receives below.
  bool parsed = ParseDescriptor(path, et, ec);
  if (parsed && !IsMd5Text(packageMd5_)) {
    // No package may run unchecked: a descriptor without a usable Md5 is damaged.
    LMXQ_ERRO("descriptor without a valid Md5 (\"%s\"), package not downloaded url:%s", packageMd5_.c_str(),
              currentUrl_.c_str());
    et = http::kUser;
    ec = kDescriptorDamaged;
    refusal_ = "the descriptor names no valid Md5";
    parsed = false;
  }
  // The values are already in members, so the temporary file is removed whatever the outcome,
  // before any branch returns.
  DeleteFileIfExists(path);
  if (parsed && !BlockListKeysUsable()) {
    refusal_ = "the descriptor's Sha256, BlockList or BlockListSha256 is malformed";
    RejectBlockList();
    return;
  }
  if (parsed && !blockListName_.empty()) {
    FetchBlockList();
    return;
  }
  if (parsed) {
    StartWithDescriptor(et, ec);
    return;
  }
  // Reached only when parsing or the Md5 check failed.
  if (listener_) listener_->OnDescriptorResult(et, ec, packageVersion_, packageMd5_);
}

void Updater::StartWithDescriptor(int32_t et, int32_t ec) {
  // Has to come before the listener call, since the members it reads may be gone afterwards.
  StartPackageDownload();
  // The listener may stop and delete this driver: nothing runs after it.
  if (listener_) listener_->OnDescriptorResult(et, ec, packageVersion_, packageMd5_);
}

bool Updater::BlockListKeysUsable() const {
  if (!packageSha256_.empty() && !CBlockList::IsSha256Hex(packageSha256_)) {
    LMXQ_ERRO("descriptor refused: Sha256 is not a SHA-256 in hex: %s url:%s", packageSha256_.c_str(),
              currentUrl_.c_str());
    return false;
  }
  // Both keys absent means a descriptor without a list, which is allowed. One without the other is
  // refused: a name without a digest fails the hex test, and a digest without a name fails the
  // name test.
  if (blockListName_.empty() && blockListSha256_.empty()) return true;
  if (!CBlockList::IsSha256Hex(blockListSha256_)) {
    LMXQ_ERRO("descriptor refused: BlockListSha256 is not a SHA-256 in hex: \"%s\" url:%s", blockListSha256_.c_str(),
              currentUrl_.c_str());
    return false;
  }
  // The name becomes the last segment of a URL beside the descriptor's, as it is.
  const bool plainName = !blockListName_.empty() && blockListName_[0] != '.' &&
                         blockListName_.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789._~-") == std::string::npos;
  // "setup.blocks" passes. "../x", "a/b", "x?y" and ".x" fail, so the name can neither leave the
  // descriptor's folder nor add a query. "%" is not in the set either, which keeps out escaped
  // slashes.
  if (!plainName) {
    LMXQ_ERRO("descriptor refused: BlockList is not a plain file name: \"%s\" url:%s", blockListName_.c_str(),
              currentUrl_.c_str());
    return false;
  }
  return true;
}

std::string Updater::SiblingUrl(const std::string& url, const std::string& name) {
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  // npos is the largest size_t, so min picks whichever mark exists, and with neither substr keeps
  // the whole URL. Cutting here first keeps slashes in a query out of the rfind below.
  const size_t end = std::min(url.find('?', authority), url.find('#', authority));
  const std::string base = url.substr(0, end);
  // The search starts after "://"; otherwise its slashes would pass for the start of a path.
  const size_t pathStart = base.find('/', authority);
  if (pathStart == std::string::npos) return base + "/" + name;
  return base.substr(0, base.rfind('/') + 1) + name;
}

void Updater::FetchBlockList() {
  blockListText_.clear();
  const std::string url = SiblingUrl(currentUrl_, blockListName_);
  LMXQ_INFO("descriptor names a block list, fetching url:%s", url.c_str());
  // A list longer than the one of a file of the descriptor's Size could only be refused.
  const int64_t size = ToInt64(packageSize_);
  // Set before the fetch so that it applies to this answer. A Size of zero or less is taken as 0,
  // giving the limit for an empty file.
  blockListCommand_->SetBodyLimit(
      static_cast<uint32_t>(CBlockList::TextBytesFor(size > 0 ? static_cast<uint64_t>(size) : 0)));
  awaitingBlockList_ = blockListCommand_->Fetch(url, &Updater::OnBlockListResponse, ContextOf(HelperId()));
  if (!awaitingBlockList_) {
    LMXQ_ERRO("descriptor refused: its block list request could not be started url:%s", url.c_str());
    RejectBlockList();
  }
}

// Runs from the main loop when the list's answer arrives. responseText_ was parsed before the
// request, so the package members already describe this descriptor and TakeBlockList can compare
// against them.
void Updater::OnBlockListFetched(int32_t et, int32_t ec) {
  if (!awaitingBlockList_) return;
  awaitingBlockList_ = false;
  blockListCommand_->Stop();
  if (et != 0) {
    LMXQ_ERRO("descriptor refused: its block list could not be fetched type:%d code:%d url:%s", et, ec,
              SiblingUrl(currentUrl_, blockListName_).c_str());
    refusal_ = "the block list " + blockListName_ + " could not be fetched (" + FetchFailure(et, ec) + ")";
    RejectBlockList();
    return;
  }
  if (!TakeBlockList()) {
    RejectBlockList();
    return;
  }
  StartWithDescriptor(0, 0);
}

// The digest is checked before parsing, so the parser sees just the text the descriptor vouches
// for. blockList_ is set after all three checks have passed; a failure leaves the reason in
// refusal_ for RejectBlockList's caller to have set.
bool Updater::TakeBlockList() {
  const std::string url = SiblingUrl(currentUrl_, blockListName_);
  const std::string digest = CBlockList::Sha256Hex(blockListText_);
  // The descriptor's digest may be written in capitals, so it is lowered before comparing. An
  // empty digest counts as a mismatch.
  if (digest.empty() || digest != ToLower(blockListSha256_)) {
    LMXQ_ERRO("descriptor refused: its block list does not match BlockListSha256 (got %s, expected %s) url:%s",
              digest.c_str(), blockListSha256_.c_str(), url.c_str());
    refusal_ = "the block list " + blockListName_ + " does not match the descriptor's BlockListSha256";
    return false;
  }
  auto list = std::make_shared<CBlockList>();
  std::string error;
  if (!list->Parse(blockListText_, error)) {
    LMXQ_ERRO("descriptor refused: its block list is unusable: %s url:%s", error.c_str(), url.c_str());
    refusal_ = "the block list " + blockListName_ + " is unusable (" + error + ")";
    return false;
  }
  // Size may be absent from a descriptor without a block list, but is required with one: the empty
  // test refuses it before it is converted to a number.
  if (packageSize_.empty() || list->FileSize() != static_cast<uint64_t>(ToInt64(packageSize_))) {
    LMXQ_ERRO("descriptor refused: its block list describes %llu bytes, its Size is \"%s\" url:%s",
              static_cast<unsigned long long>(list->FileSize()), packageSize_.c_str(), url.c_str());
    refusal_ = FormatA("the block list %s describes %llu bytes, the descriptor's Size is \"%s\"",
                       blockListName_.c_str(), static_cast<unsigned long long>(list->FileSize()), packageSize_.c_str());
    return false;
  }
  LMXQ_INFO("block list verified: %u blocks url:%s", list->BlockCount(), url.c_str());
  // Stored as a pointer to const and replaced as a whole, so the object handed to a download is
  // not changed through this member later.
  blockList_ = std::move(list);
  blockListText_.clear();
  return true;
}

void Updater::RejectBlockList() {
  // Nothing of a refused descriptor is reported or used.
  packageVersion_.clear();
  // If this was the last URL, DescriptorFailed passes these members to the listener, which then
  // gets an empty version and MD5.
  packageMd5_.clear();
  packageSha256_.clear();
  blockList_.reset();
  blockListText_.clear();
  DescriptorFailed(http::kUser, kBlockListRejected);
}

// The error reaches the listener only if no URL is left. With three URLs, failures of the first
// two just start the next fetch, and the third one's codes are reported.
void Updater::DescriptorFailed(int32_t et, int32_t ec) {
  if (nextUrlIndex_ >= 0 && static_cast<size_t>(nextUrlIndex_) < descriptorUrls_.size()) {
    FetchNextDescriptor();
    return;
  }
  if (listener_) listener_->OnDescriptorResult(et, ec, packageVersion_, packageMd5_);
}

// Writes the answer to a temporary file as UTF-16 and reads the keys back with ProfileReader. True
// means that the file was written, not that the keys are there: missing ones come back as their
// defaults, and AcceptDescriptor does the checking.
bool Updater::ParseDescriptor(const std::string& path, int32_t& et, int32_t& ec) {
  CFileEx file;
  CFileExException openError;
  // Never through a link planted at the temporary name.
  const uint32_t flags = CFileEx::modeWrite | CFileEx::modeCreate | CFileEx::shareDenyNone | CFileEx::modeNoInherit |
                         CFileEx::modeNoFollow;
  if (!file.Open(path, flags, &openError)) {
    et = http::kSys;
    ec = openError.GetCode();
    return false;
  }
  try {
    // FF FE is the byte order mark of little-endian UTF-16, matching the conversion on the next
    // line.
    static const char kBom[2] = {'\xFF', '\xFE'};
    const std::string text = core::Utf8ToUtf16Le(responseText_);
    file.Seek(0, FILE_BEGIN);
    file.Write(kBom, sizeof(kBom));
    if (!text.empty()) file.Write(text.data(), static_cast<uint32_t>(text.size()));
    file.Flush();
    // Closed inside the try, so an error in this step is reported as well, and before the reader
    // opens the same path.
    file.Close();
  } catch (const CFileExException& e) {
    et = http::kSys;
    ec = e.GetCode();
    file.Abort();
    return false;
  }
  const platform::ProfileReader reader(path);
  auto read = [&](const char* key, const char* defaultValue) {
    return reader.GetString(kSection, key, defaultValue, kProfileBufferSize);
  };
  packageUrl_ = read("Url", "");
  mirrorUrl_ = read("murl", "");
  packageSize_ = read("Size", "");
  packageMd5_ = read("Md5", "");
  packageVersion_ = read("Version", "");
  cdnHost_ = read("ThirdCDNHost", "");
  cdnMinSpeed_ = static_cast<uint64_t>(ToInt64(read("ThirdCDNMinSpeed", "0")));
  sslUrl_ = read("SSLUrl", "");
  // SSLUrl wins over Url when both are given. From here on packageUrl_ is the address used both to
  // start and to cancel the download.
  if (!sslUrl_.empty()) packageUrl_ = sslUrl_;
  packageSha256_ = read("Sha256", "");
  blockListName_ = read("BlockList", "");
  blockListSha256_ = read("BlockListSha256", "");
  // Drops the list of an earlier descriptor, which would otherwise be handed to this package's
  // download.
  blockList_.reset();
  return true;
}

bool Updater::IsAccessDenied(int32_t et, int32_t ec) { return et == http::kSys && (ec == EACCES || ec == EPERM); }

// Serves the first start and the quiet restart alike; it takes everything from the members of the
// last descriptor, so a restart needs no new fetch.
bool Updater::StartPackageDownload() {
  if (!CreateDir(packageDir_)) return false;
  finalPath_ = FormatA("%s/%s", packageDir_.c_str(), kPackageName);
  // Both engine message handlers ignore their messages while this is false, so it is set before
  // the task is handed over.
  downloading_ = true;
  CDownloadTaskQueue& queue = CDownloadTaskQueue::Instance();
  // The callbacks are in place before the task is queued, so its first report already has
  // somewhere to go.
  queue.SetCallbacks(&Updater::OnDownloadProgressReport, &Updater::OnDownloadCompleteReport);
  queue.DownloadFile(packageMd5_, cdnHost_, packageUrl_, NetworkConfig::Instance().spareAddresses, finalPath_,
                     static_cast<uint64_t>(ToInt64(packageSize_)), HelperId(), cdnMinSpeed_, identification_,
                     TaskChecks{blockList_, {}});
  return true;
}

void Updater::OnProgressMessage() {
  if (!downloading_) return;
  // An earlier message has already delivered the latest figures, so there is nothing new to
  // report.
  if (!progress_.contains("process")) {
    progress_.clear();
    return;
  }
  // A reference into progress_, so the three numbers are copied out before clear() destroys what
  // it refers to. Clearing comes before the listener call because the listener may delete this
  // driver.
  const ProtoValue& process = progress_["process"];
  const auto total = static_cast<uint64_t>(process["total"].integer());
  const auto complete = static_cast<uint64_t>(process["complete"].integer());
  const auto speed = static_cast<uint64_t>(process["speed"].integer());
  progress_.clear();
  if (listener_) listener_->OnDownloadProgress(total, complete, speed);
}

void Updater::OnDownloadFinished(int32_t et, int32_t ec) {
  // Drops an end message for a download that is no longer running, so that the result is not
  // reported twice.
  if (!downloading_) return;
  // The ended task is cancelled under its URL and path before a restart hands in the same pair
  // again.
  CDownloadTaskQueue::Instance().CancelDownloadFile(packageUrl_, finalPath_);
  downloading_ = false;
  if (IsAccessDenied(et, ec) && !restartedAfterAccessDenied_) {
    // A refusal is often passing (another program holding the file for a moment): one
    // quiet restart resumes from the record, a second refusal is reported.
    restartedAfterAccessDenied_ = true;
    LMXQ_WARN("[UM] download refused access type:%d code:%d, restarting once", et, ec);
    // If the folder cannot be created the restart fails, and control falls through to report the
    // original refusal.
    if (StartPackageDownload()) return;
  }
  if (et != 0) {
    if (listener_) listener_->OnDownloadResult(et, ec, kFailureMessage);
    return;
  }
  // An installer left running from an earlier attempt holds the old package; only our
  // own, started from this very file, is ended.
  KillOwnProcessesAt(finalPath_);
  if (listener_) listener_->OnDownloadResult(0, ec, "");
}
