// CFileVersions: which version of the file each server serves, as its own answers name
// it — the strong ETag of its first answer, or else its Last-Modified. A server is an
// origin (a source's URL as given) reached by name or at one pinned address: the by-name
// source and each pinned address are servers of their own, as are a mirror and the CDN.
// Copies of one file on several servers name different versions (a copy made at another
// time has another ETag and Last-Modified); they must agree on the size, and the block
// list and the whole-file checks vouch for their bytes. A server whose own answers change
// has republished the file. Shared by a task and its HTTP sources; main thread only.
#pragma once

#include <map>
#include <set>
#include <string>

#include "commonlib/core/ProtoValue.h"

class CFileVersions {
 public:
  // The key a server is known by: the hex MD5 of its origin's URL, and of its pinned
  // address with it, so that the resume record stores no URL (nor any credentials in
  // one). The by-name server's key is its origin's alone, which is what records written
  // when one version was kept per origin name: their versions are the by-name server's.
  static std::string KeyOf(const std::string& url, const std::string& address = {});
  // The validator an answer's headers name: its strong ETag, or else its Last-Modified;
  // empty when it names neither (a weak ETag cannot be asked for with If-Range).
  static std::string ValidatorOf(const ProtoValue& headers);

  // The validator of the server; empty while none is known.
  const std::string& Of(const std::string& key) const;
  // The server named `validator` in an answer of this run.
  void Set(const std::string& key, const std::string& validator);
  // The server's answer named the version known for it.
  void Confirm(const std::string& key) { fromRecord_.erase(key); }
  // The server's version came from the resume record and none of its answers of this run
  // has named it yet: an answer of another version means that the bytes on disk are not
  // what the server serves now.
  bool FromRecord(const std::string& key) const { return fromRecord_.count(key) != 0; }
  void Clear();
  const std::map<std::string, std::string>& All() const { return validators_; }
  // Versions named by this run's answers.
  void Assign(std::map<std::string, std::string> validators);
  // Versions the resume record names for the bytes on disk.
  void AssignFromRecord(std::map<std::string, std::string> validators);

 private:
  std::map<std::string, std::string> validators_;
  std::set<std::string> fromRecord_;
};
