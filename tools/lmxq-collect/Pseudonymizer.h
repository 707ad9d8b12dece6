// Pseudonymizer: what the collector keeps of a player's personal data. By default the
// network of the address (IPv4 /24, IPv6 /48) and a keyed hash of the MAC address;
// the raw values only when the operator asks for them.
#pragma once

#include <string>

class Pseudonymizer {
 public:
  // `key` is the secret of the keyed hashes (the pseudonym key file's bytes).
  Pseudonymizer(std::string key, bool keepRaw) : key_(std::move(key)), keepRaw_(keepRaw) {}

  std::string Address(const std::string& ip) const;
  std::string Mac(const std::string& mac) const;
  // Keyed SHA-256 of `bytes` as 64 hex digits: the identity of a record.
  std::string Digest(const std::string& bytes) const;

  // The network of an address: "a.b.c.0/24" or the /48 of an IPv6 address; empty for
  // anything that is not an address.
  static std::string Network(const std::string& ip);

 private:
  std::string key_;
  bool keepRaw_;
};

// Reads the pseudonym key from `path`, or makes one (32 random bytes, mode 0600) when
// the file does not exist. False with a message on failure.
bool LoadOrCreatePseudonymKey(const std::string& path, std::string& key, std::string& error);
