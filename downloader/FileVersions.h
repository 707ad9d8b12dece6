// CFileVersions: which version of the file each origin serves, as its answers name it —
// the strong ETag of the first answer, or else its Last-Modified. An origin is a
// source's URL as given: the by-name source and the sources pinned to its addresses
// share one, a mirror or the CDN has its own (another server names the same bytes
// differently). Shared by a task and its HTTP sources; main thread only.
#pragma once

#include <map>
#include <string>

#include "commonlib/core/ProtoValue.h"

class CFileVersions {
 public:
  // The key an origin is known by: the hex MD5 of its URL, so that the resume record
  // stores no URL (nor any credentials in one).
  static std::string KeyOf(const std::string& url);
  // The validator an answer's headers name: its strong ETag, or else its Last-Modified;
  // empty when it names neither (a weak ETag cannot be asked for with If-Range).
  static std::string ValidatorOf(const ProtoValue& headers);

  // The validator of the origin; empty while none is known.
  const std::string& Of(const std::string& key) const;
  void Set(const std::string& key, const std::string& validator) { validators_[key] = validator; }
  void Clear() { validators_.clear(); }
  const std::map<std::string, std::string>& All() const { return validators_; }
  void Assign(std::map<std::string, std::string> validators) { validators_ = std::move(validators); }

 private:
  std::map<std::string, std::string> validators_;
};
