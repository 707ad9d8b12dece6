// KeyRing: the signing key of each game the collector accepts reports for. A report is
// signed with the MD5 of its game's key followed by the posted data.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class KeyRing {
 public:
  // "GAME=KEY" (a command-line option). False with a message when it is not one.
  bool Add(const std::string& entry, std::string& error);
  // A keys file: one "game_id = key" per line; "#" and ";" start comments.
  bool LoadFile(const std::string& path, std::string& error);

  // The games whose key signs `data` with `sign` (32 hex digits).
  std::set<int64_t> Signers(const std::string& data, const std::string& sign) const;
  // The games that have a key, for the log (never the keys).
  std::string GameList() const;
  bool Empty() const { return keys_.empty(); }

  static std::string Sign(const std::string& key, const std::string& data);

 private:
  bool Put(const std::string& game, const std::string& key, std::string& error);
  std::map<int64_t, std::string> keys_;
};
