// CFileVersions: the validators of a task's servers.
#include "downloader/FileVersions.h"

#include "commonlib/http/HeaderValue.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"

// Keeps one validator per server key and marks those that came from the resume record and that no
// answer of this run has named yet. KeyOf and ValidatorOf derive the two texts. Set replaces a
// version and clears its mark, Assign clears all marks, and AssignFromRecord marks whatever it
// loads.
std::string CFileVersions::KeyOf(const std::string& url, const std::string& address) {
  // A line end cannot be part of a URL or an address: no two servers share a text.
  const std::string text = address.empty() ? url : url + "\n" + address;
  MD5 digest(text.data(), text.size());
  return digest.hex_digest();
}

std::string CFileVersions::ValidatorOf(const ProtoValue& headers) {
  const std::string etag = HeaderValue(headers, "ETag");
  // A weak tag such as W/"abc" is passed over in favour of Last-Modified.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return HeaderValue(headers, "Last-Modified");
}

const std::string& CFileVersions::Of(const std::string& key) const {
  // Static, so that the returned reference stays valid for an unknown key.
  static const std::string kNone;
  const auto it = validators_.find(key);
  return it == validators_.end() ? kNone : it->second;
}

void CFileVersions::Set(const std::string& key, const std::string& validator) {
  validators_[key] = validator;
  fromRecord_.erase(key);
}

void CFileVersions::Clear() {
  validators_.clear();
  fromRecord_.clear();
}

void CFileVersions::Assign(std::map<std::string, std::string> validators) {
  validators_ = std::move(validators);
  fromRecord_.clear();
}

void CFileVersions::AssignFromRecord(std::map<std::string, std::string> validators) {
  Assign(std::move(validators));
  // Walks the member, since the parameter has been moved from.
  for (const auto& [key, validator] : validators_) fromRecord_.insert(key);
}
