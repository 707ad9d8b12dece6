// IcmpSocket: datagram ICMP sockets (icmp(7), "ping sockets") with a raw-socket
// fallback. Time-exceeded reports reach a datagram socket through its error queue
// (IP_RECVERR); a raw socket sees them as ordinary ICMP packets with an IP header.
#include "commonlib/net/IcmpSocket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "commonlib/util/WakeEvent.h"

namespace {

// Sends ICMP echo packets and turns what comes back into a Message with type, sender, id and
// sequence. The constructor settles on a datagram or a raw socket, and raw_ then decides how
// Receive reads: ParseRaw for raw packets, ParseDatagram for replies on a datagram socket, and
// ReadErrorQueue for its time-exceeded reports. All of them read into or from buffer_, and the
// data pointer of an echo reply points into it, so that data must be used before the next Receive.
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kTimeExceeded = 11;

// Network byte order: the bytes 0x12 0x34 give 0x1234.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int OpenIcmp(int type, std::string& error) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) error = strerror(errno);
  return fd;
}

// The id and sequence of the echo request quoted at `p` (an IP header followed by
// at least 8 bytes of its ICMP message).
bool ReadQuotedEcho(const uint8_t* p, size_t length, IcmpSocket::Message& message) {
  if (length < 1) return false;
  // The low four bits of the first byte count the IP header in 32-bit words: 0x45 gives 5 * 4 = 20
  // bytes, the smallest valid header. Longer headers carry options, so the ICMP part has no fixed
  // offset.
  size_t header = (p[0] & 0x0F) * 4u;
  if (header < 20 || length < header + 8 || p[header] != ICMP_ECHO) return false;
  message.id = ReadU16(p + header + 4);
  message.seq = ReadU16(p + header + 6);
  return true;
}

// Errors a received ICMP report leaves on the socket: they concern one packet, not
// the socket.
bool IsTransientError(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EPROTO:
    case EMSGSIZE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reading SO_ERROR also resets it. Left pending, the error would make the next poll return at once
// with POLLERR.
void IcmpSocket::ClearPendingError() {
  int ignored = 0;
  socklen_t size = sizeof(ignored);
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &ignored, &size);
}

IcmpSocket::IcmpSocket(Mode mode) {
  if (mode != Mode::RawOnly) fd_ = OpenIcmp(SOCK_DGRAM, openError_);
  if (fd_ < 0 && mode != Mode::DatagramOnly) {
    // Reached in Auto mode when the datagram socket was refused, or directly in RawOnly. A failure
    // here replaces the datagram socket's error text, and a success clears it below.
    fd_ = OpenIcmp(SOCK_RAW, openError_);
    raw_ = fd_ >= 0;
  }
  if (fd_ < 0) return;
  openError_.clear();
  // The ICMP id field has 16 bits, so a larger process id is cut: 70000 becomes 4464.
  identifier_ = static_cast<uint16_t>(getpid() & 0xFFFF);
  if (!raw_) {
    int on = 1;
    // Without this option the kernel queues no time-exceeded reports for ReadErrorQueue to fetch.
    setsockopt(fd_, SOL_IP, IP_RECVERR, &on, sizeof(on));
  }
}

IcmpSocket::~IcmpSocket() {
  if (fd_ >= 0) close(fd_);
}

// Holds for every later send on this socket until it is set again.
bool IcmpSocket::SetTtl(int ttl) { return setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) == 0; }

bool IcmpSocket::SendTo(const in_addr& to, const uint8_t* packet, size_t length, int& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = to;
  ssize_t sent = sendto(fd_, packet, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  error = sent < 0 ? errno : 0;
  // A short send also counts as failure, but leaves error at 0 because errno was not set.
  return sent == static_cast<ssize_t>(length);
}

// Adds the data as 16-bit words, low byte first, folds the carries back into the low 16 bits and
// inverts the sum. The bytes 01 00 add up to 0x0001 and give 0xFFFE; a sum of 0x1FFFE folds to
// 0xFFFF. An odd last byte is added as a low byte.
uint16_t IcmpSocket::Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] | data[i + 1] << 8);
  if (length % 2) sum += data[length - 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool IcmpSocket::ParseRaw(size_t length, Message& message) {
  if (length < 1) return false;
  size_t header = (buffer_[0] & 0x0F) * 4u;
  // Guarantees the full 8-byte ICMP header, so the reads below stay within the received bytes and
  // the length subtractions cannot wrap.
  if (header < 20 || length < header + 8) return false;
  const uint8_t* icmp = buffer_ + header;
  // The source address sits at byte 12 of the IP header. For a time-exceeded report this is the
  // router that sent it, not the ping target.
  memcpy(&message.from, buffer_ + 12, sizeof(message.from));
  message.type = icmp[0];
  if (message.type == kEchoReply) {
    message.id = ReadU16(icmp + 4);
    message.seq = ReadU16(icmp + 6);
    message.data = icmp + 8;
    message.dataLength = length - header - 8;
    return true;
  }
  // The report's own header holds no echo id, so id and sequence come from the request quoted
  // behind its 8 bytes.
  if (message.type == kTimeExceeded) return ReadQuotedEcho(icmp + 8, length - header - 8, message);
  return false;
}

bool IcmpSocket::ParseDatagram(size_t length, const sockaddr_in& from, Message& message) {
  // A datagram socket delivers the ICMP message without an IP header, so offsets start at 0 and
  // the sender has to come from recvfrom.
  if (length < 8 || buffer_[0] != kEchoReply) return false;
  message.type = kEchoReply;
  message.from = from.sin_addr;
  message.id = ReadU16(buffer_ + 4);
  message.seq = ReadU16(buffer_ + 6);
  message.data = buffer_ + 8;
  message.dataLength = length - 8;
  return true;
}

// A datagram socket's error queue returns our own echo request as data and the
// report (origin, type, offending router) as control data.
bool IcmpSocket::ReadErrorQueue(Message& message) {
  sockaddr_in target{};
  iovec io{buffer_, sizeof(buffer_)};
  // The CMSG macros read this array as cmsghdr records, hence the alignment.
  alignas(cmsghdr) char control[512];
  msghdr msg{};
  msg.msg_name = &target;
  msg.msg_namelen = sizeof(target);
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t length = recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  // Covers an empty queue (-1) as well as data too short to hold the id and sequence.
  if (length < 8) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    const auto* report = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    // Other reports, such as an unreachable host, give false; Receive then clears the error and
    // keeps waiting.
    if (report->ee_origin != SO_EE_ORIGIN_ICMP || report->ee_type != kTimeExceeded) return false;
    const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(report));
    if (offender->sin_family != AF_INET || buffer_[0] != ICMP_ECHO) return false;
    message.type = kTimeExceeded;
    message.from = offender->sin_addr;
    message.id = ReadU16(buffer_ + 4);
    message.seq = ReadU16(buffer_ + 6);
    return true;
  }
  return false;
}

// Returns on the first message that parses, whoever it belongs to; matching id and sequence is the
// caller's task. The deadline is fixed once, so skipped packets do not lengthen the wait.
IcmpSocket::Wait IcmpSocket::Receive(Message& message, int timeoutMs, const WakeEvent& wake) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (wake.IsSignalled()) return Wait::Woken;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
    // Without a valid wake descriptor only the socket is polled, and a signal is then noticed at
    // the next pass through the loop.
    int ready = poll(fds, wake.Fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Wait::Failed;
    // A time-out, an interruption and a wake all return to the top, where the checks tell them
    // apart.
    if (ready <= 0 || fds[0].revents == 0) continue;
    message = Message{};
    // Handled before any normal read, because the report lies in the error queue, where a plain
    // recvfrom does not fetch it.
    if (fds[0].revents & POLLERR) {
      if (!raw_ && ReadErrorQueue(message)) return Wait::Message;
      ClearPendingError();
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t length =
        recvfrom(fd_, buffer_, sizeof(buffer_), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) {
      // With MSG_DONTWAIT an empty socket gives EAGAIN, which simply leads back to poll.
      if (IsTransientError(errno)) continue;
      return Wait::Failed;
    }
    bool parsed = raw_ ? ParseRaw(length, message) : ParseDatagram(length, from, message);
    if (parsed) return Wait::Message;
  }
}
