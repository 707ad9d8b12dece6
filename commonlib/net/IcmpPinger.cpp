// IcmpPinger: four echo requests of 44 bytes (8 header, 4 time stamp, 32 zero
// bytes), 2 s wait for each reply, 500 ms pause between them.
#include "commonlib/net/IcmpPinger.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace {

// Pings a host and returns the transcript as one string. Ping resolves the host, then checks the
// socket, and PingAddress calls Echo up to four times, adding a sentence for each reply or
// time-out. Echo sends one packet and waits for its reply; that wait and the pause between echoes
// both go through wake_, which Cancel signals. The sequence number keeps growing across calls, so
// a late reply to an earlier request is not taken for the current one.
constexpr size_t kPacketSize = 44;

// The steady clock cut to 32 bits. Unsigned subtraction survives the wrap: sent at 0xFFFFFFF0 and
// received at 0x10 gives 32 ms.
uint32_t NowMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

std::string IPv4ToText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// The dotted form is tried first and needs no lookup. The AF_INET hint limits the results to IPv4,
// which is what makes the cast to sockaddr_in valid.
bool ResolveIPv4(const std::string& host, in_addr& address, bool& wasNumeric) {
  wasNumeric = inet_pton(AF_INET, host.c_str(), &address) == 1;
  if (wasNumeric) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

IcmpPinger::IcmpPinger(IcmpSocket::Mode mode) : socket_(mode) {}

bool IcmpPinger::Echo(const in_addr& to, uint32_t& roundTripMs) {
  if (!IsReady()) return false;
  uint16_t sequence = ++sequence_;
  uint8_t packet[kPacketSize] = {};
  packet[0] = ICMP_ECHO;
  uint16_t identifier = htons(socket_.Identifier());
  uint16_t wireSequence = htons(sequence);
  memcpy(packet + 4, &identifier, 2);
  memcpy(packet + 6, &wireSequence, 2);
  uint32_t sentAt = NowMs();
  memcpy(packet + 8, &sentAt, 4);
  // Computed last, over the finished packet with its checksum field still zero. Checksum adds
  // words low byte first, as a little-endian machine stores them, so the result is copied without
  // htons.
  uint16_t checksum = IcmpSocket::Checksum(packet, sizeof(packet));
  memcpy(packet + 2, &checksum, 2);
  int error = 0;
  if (!socket_.SendTo(to, packet, sizeof(packet), error)) return false;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    IcmpSocket::Message reply;
    IcmpSocket::Wait wait = socket_.Receive(reply, static_cast<int>(left.count()), wake_);
    if (wait != IcmpSocket::Wait::Message) return false;
    // Anything but the echo reply (type 0) to this very request is skipped, and the wait goes on
    // with the time that is left. Four data bytes are needed to read the time stamp back.
    if (reply.type != 0 || reply.seq != sequence || !socket_.IdMatches(reply.id) || reply.dataLength < 4) continue;
    uint32_t echoedAt = 0;
    memcpy(&echoedAt, reply.data, 4);
    roundTripMs = NowMs() - echoedAt;
    return true;
  }
}

void IcmpPinger::PingAddress(const std::string& shownAs, const in_addr& to, std::string& transcript) {
  for (int i = 0; i < kEchoCount && !wake_.IsSignalled(); ++i) {
    uint32_t roundTrip = 0;
    if (Echo(to, roundTrip)) {
      // The figure comes from the time stamp the host echoed back, not from a stored send time.
      transcript += "来自 " + shownAs + " 的回复：时间" + std::to_string(roundTrip) + " TTL。";
    } else if (!wake_.IsSignalled()) {
      transcript += "超时。";
    }
    // There is no pause after the last echo.
    if (i + 1 < kEchoCount) wake_.Sleep(kPauseMs);
  }
}

std::string IcmpPinger::Ping(const std::string& host) {
  std::string transcript;
  in_addr address{};
  bool numeric = false;
  if (!ResolveIPv4(host, address, numeric)) return "Ping 请求找不到主机 " + host + "。";
  std::string shownAs = IPv4ToText(address);
  transcript = numeric ? "正在ping " + host + " 具有32字节的数据。"
                       : "正在ping " + host + " [" + shownAs + "] 具有32字节的数据。";
  if (!IsReady()) return transcript + "无法创建ICMP套接字：" + socket_.OpenError() + "。";
  PingAddress(shownAs, address, transcript);
  return transcript;
}
