// NetworkConfig: the lists come from the settings (spare_default, spare_8, spare_2);
// the sentinels are fixed by the probe's name service.
#include "app/NetworkConfig.h"

#include <cstdint>
#include <vector>

#include "commonlib/log/Log.h"
#include "commonlib/net/NetToolThread.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"

// Keeps the spare address list and may replace it once a DNS probe has answered. The constructor
// loads the settings, so the first call of Instance() reads them. StartSpareAddressProbe queues
// the lookup with OnSpareDNSResult as its callback, and that callback writes to the same single
// instance. Until a sentinel is matched, spareAddresses stays the SpareDefault() list.
static constexpr const char* kLogModule = ".\\MainApp";

namespace {

// Keeps only the low 32 bits of the pointer to suit the %x in the log lines, so the value can
// match up log entries but cannot be turned back into a pointer.
unsigned ContextId(void* context) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)); }

}  // namespace

NetworkConfig& NetworkConfig::Instance() {
  static NetworkConfig instance;
  return instance;
}

NetworkConfig::NetworkConfig() { LoadSettings(); }

void NetworkConfig::LoadSettings() {
  const platform::Settings& settings = platform::Settings::Current();
  probeDnsServers = settings.ProbeDnsServers();
  probeHost = settings.ProbeHost();
  spareAddresses = settings.SpareDefault();
  sentinelMap = {{"1.1.1.1", settings.SpareDefault()},
                 {"2.2.2.2", settings.Spare8()},
                 {"3.3.3.3", settings.Spare2()},
                 {"4.4.4.4", settings.SpareDefault()},
                 {"9.9.9.9", settings.SpareDefault()}};
}

void NetworkConfig::StartSpareAddressProbe(void* context) {
  std::string host = WideToAnsi(probeHost);
  std::string servers = WideToAnsi(probeDnsServers);
  if (context == nullptr || host.size() < 3) return;
  CNetToolThread::Instance().AddNSLookUp(context, host, servers, &NetworkConfig::OnSpareDNSResult);
}

void NetworkConfig::OnSpareDNSResult(int code, void* context, const std::string& host, const std::string& addressList) {
  if (code != 0 || addressList.empty()) {
    LMXQ_INFO("dns_result_callback OnSpareDNSResult 失败 code:%d, domain:%s ,id:0x%x", code, AnsiToWide(host).c_str(),
              ContextId(context));
    return;
  }
  LMXQ_INFO("dns_result_callback OnSpareDNSResult 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", 0,
            AnsiToWide(host).c_str(), AnsiToWide(addressList).c_str(), ContextId(context));
  std::vector<std::string> addresses;
  SplitBySemicolonA(Utf8ToWide(addressList), addresses);
  if (addresses.size() != 1) return;
  NetworkConfig& config = Instance();
  auto found = config.sentinelMap.find(addresses[0]);
  if (found == config.sentinelMap.end()) return;
  config.spareAddresses = found->second;
  LMXQ_INFO("解析ip列表为:%s", config.spareAddresses.c_str());
}
