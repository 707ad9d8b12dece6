// IcmpSocket: an ICMP socket for ping and traceroute. Prefers a Linux ICMP datagram
// socket (no privilege needed where net.ipv4.ping_group_range allows the group) and
// falls back to a raw socket (needs CAP_NET_RAW). Receives echo replies and
// time-exceeded reports in one normalised form, waiting interruptibly.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

class WakeEvent;

class IcmpSocket {
 public:
  enum class Mode { Auto, DatagramOnly, RawOnly };

  // What one received ICMP message says about one of our echo requests.
  struct Message {
    uint8_t type = 0;               // 0 echo reply, 11 time exceeded
    uint16_t id = 0;                // of our echo request (the reply's, or the one quoted)
    uint16_t seq = 0;               // network order undone
    in_addr from{};                 // the replying host or router
    const uint8_t* data = nullptr;  // an echo reply's data after the 8-byte header
    size_t dataLength = 0;
  };
  enum class Wait { Message, TimedOut, Woken, Failed };

  explicit IcmpSocket(Mode mode = Mode::Auto);
  ~IcmpSocket();
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool IsRaw() const { return raw_; }
  // Why no socket could be opened (strerror text of the last attempt).
  const std::string& OpenError() const { return openError_; }
  // The identifier our echo requests carry; a datagram socket's kernel puts its own
  // in and delivers only replies to it, so any identifier matches there.
  uint16_t Identifier() const { return identifier_; }
  bool IdMatches(uint16_t id) const { return !raw_ || id == identifier_; }

  bool SetTtl(int ttl);
  // Sends `length` bytes of ICMP (header included) to `to`; on failure `error` is errno.
  bool SendTo(const in_addr& to, const uint8_t* packet, size_t length, int& error);
  // Waits up to `timeoutMs` for the next echo reply or time-exceeded message; other
  // ICMP traffic is read past. `wake` ends the wait.
  Wait Receive(Message& message, int timeoutMs, const WakeEvent& wake);

  // RFC 1071 Internet checksum.
  static uint16_t Checksum(const uint8_t* data, size_t length);

 private:
  bool ParseRaw(size_t length, Message& message);
  bool ParseDatagram(size_t length, const sockaddr_in& from, Message& message);
  bool ReadErrorQueue(Message& message);
  void ClearPendingError();

  int fd_ = -1;
  bool raw_ = false;
  uint16_t identifier_ = 0;
  std::string openError_;
  uint8_t buffer_[1024];
};
