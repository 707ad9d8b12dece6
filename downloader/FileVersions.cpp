// CFileVersions: the validators of a task's origins.
#include "downloader/FileVersions.h"

#include "commonlib/http/HeaderValue.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"

std::string CFileVersions::KeyOf(const std::string& url) {
  MD5 digest(url.data(), url.size());
  return digest.hex_digest();
}

std::string CFileVersions::ValidatorOf(const ProtoValue& headers) {
  const std::string etag = HeaderValue(headers, "ETag");
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return HeaderValue(headers, "Last-Modified");
}

const std::string& CFileVersions::Of(const std::string& key) const {
  static const std::string kNone;
  const auto it = validators_.find(key);
  return it == validators_.end() ? kNone : it->second;
}
