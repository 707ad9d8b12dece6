// NetworkConfig: the built-in network configuration. Holds the spare server-address
// list handed to every download task and, once at start-up, probes which list suits
// the user's network: a probe host resolved through the probe DNS servers answers
// with a sentinel address that selects the list.
#pragma once

#include <map>
#include <string>

class NetworkConfig {
 public:
  static NetworkConfig& Instance();

  // Fills the fields from the build settings (also used by tests after changing them).
  void LoadSettings();

  // Main thread: queues the probe lookup on the network tools thread. Nothing happens
  // for a null context or a probe host shorter than 3 characters.
  void StartSpareAddressProbe(void* context);
  // Completion of the probe, on the main thread: a single answered address that is a
  // sentinel selects its list; any other answer leaves the list alone.
  static void OnSpareDNSResult(int code, void* context, const std::string& host, const std::string& addressList);

  std::string probeDnsServers;  // ";"-separated, each may carry ":port"
  std::string probeHost;
  std::string spareAddresses;  // ";"-separated dotted addresses
  std::map<std::string, std::string> sentinelMap;

 private:
  NetworkConfig();
};
