// IcmpTracer: 40-byte echo probes (8 header, 32 bytes of 0x45), sequence TTL-1, 3 s
// wait per hop; an echo reply or a time-exceeded report quoting the probe answers.
#include "commonlib/net/IcmpTracer.h"

#include <arpa/inet.h>
#include <netinet/ip_icmp.h>

#include <chrono>
#include <cstring>

#include "commonlib/net/IcmpPinger.h"

namespace {

// Trace resolves the host, opens one socket for the whole run and calls ProbeHop with a TTL
// growing from 1. ProbeHop sends one probe, waits for the answer that matches it and appends to
// the transcript Trace holds. Its return value says whether to go on, while arrived ends the loop
// once the target has answered.
constexpr size_t kProbeSize = 40;

}  // namespace

bool IcmpTracer::ProbeHop(IcmpSocket& socket, const in_addr& target, int ttl, bool& arrived, std::string& transcript) {
  // TTL 3 goes out as sequence 2.
  uint16_t sequence = static_cast<uint16_t>(ttl - 1);
  uint8_t probe[kProbeSize];
  memset(probe, 0x45, sizeof(probe));
  probe[0] = ICMP_ECHO;
  probe[1] = 0;
  // The checksum field must be zero while the sum is taken; identifier and sequence are written
  // before that because the sum covers them.
  probe[2] = probe[3] = 0;
  uint16_t identifier = htons(socket.Identifier());
  uint16_t wireSequence = htons(sequence);
  memcpy(probe + 4, &identifier, 2);
  memcpy(probe + 6, &wireSequence, 2);
  uint16_t checksum = IcmpSocket::Checksum(probe, sizeof(probe));
  memcpy(probe + 2, &checksum, 2);
  if (!socket.SetTtl(ttl)) return false;

  auto sentAt = std::chrono::steady_clock::now();
  int error = 0;
  if (!socket.SendTo(target, probe, sizeof(probe), error)) {
    if (error == EHOSTUNREACH || error == ENETUNREACH)
      transcript += "无法访问目标系统名称 " + IPv4ToText(target) + " 。";
    return false;
  }
  auto deadline = sentAt + std::chrono::milliseconds(kHopWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    IcmpSocket::Message answer;
    IcmpSocket::Wait wait =
        left.count() > 0 ? socket.Receive(answer, static_cast<int>(left.count()), wake_) : IcmpSocket::Wait::TimedOut;
    // A silent hop returns true, so the trace moves on to the next TTL.
    if (wait == IcmpSocket::Wait::TimedOut) {
      transcript += "超时。";
      return true;
    }
    if (wait != IcmpSocket::Wait::Message) return false;
    // A late answer to TTL 3 carries sequence 2 and is skipped while TTL 4 waits for 3; the fixed
    // deadline keeps such skips from lengthening the wait.
    if (answer.seq != sequence || !socket.IdMatches(answer.id)) continue;
    auto tripMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt).count();
    transcript +=
        "TTL:" + std::to_string(ttl) + ",TripTime:" + std::to_string(tripMs) + ",ip:" + IPv4ToText(answer.from) + "。";
    // Judged by the sender's address, not the message type.
    arrived = answer.from.s_addr == target.s_addr;
    return true;
  }
}

std::string IcmpTracer::Trace(const std::string& host) {
  in_addr target{};
  bool numeric = false;
  if (!ResolveIPv4(host, target, numeric)) return "无法解析目标系统名称 " + host + " 。";
  std::string transcript = numeric ? "通过最多 30 个跃点跟踪到 " + IPv4ToText(target) + " 的路由。"
                                   : "通过最多 30 个跃点跟踪到 " + host + " [" + IPv4ToText(target) + "] 的路由。";
  IcmpSocket socket(mode_);
  if (!socket.IsOpen()) return transcript + "无法创建ICMP套接字：" + socket.OpenError() + "。";
  bool arrived = false;
  for (int ttl = 1; ttl <= kMaxHops && !arrived; ++ttl) {
    if (!ProbeHop(socket, target, ttl, arrived, transcript)) return transcript;
  }
  return transcript + "跟踪完成。";
}
