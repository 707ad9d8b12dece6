// DnsResolver over c-ares: one channel per query, bound to the one server asked, no
// retries, driven by poll(2) together with an eventfd so a cancel wakes it at once.
#include "commonlib/net/DnsResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

// Looks up IPv4 addresses by asking the given servers in turn. Lookup calls Query for each server
// until one succeeds; Query opens a fresh channel, sends one A query and polls until OnAnswer
// marks it done, the deadline passes or Cancel signals wake_. Addresses travel from the callback
// to the caller through a QueryState on Query's stack, so the channel has to be destroyed before
// that state goes away. Nothing here resets wake_, so a cancelled resolver stays cancelled.
constexpr int kMaxAddresses = 64;
// Longest single poll in milliseconds, so that the library gets to check its own time-outs at
// least about that often during a quiet wait.
constexpr int kRoundMs = 100;

// The status of the one initialisation is kept, so later resolvers see the same result, a failure
// included, and do not try again.
bool InitLibraryOnce() {
  static std::once_flag once;
  static int status = ARES_ENOTINITIALIZED;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  return status == ARES_SUCCESS;
}

struct ChannelDeleter {
  void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

// A channel that asks exactly `server` once and gives up after `waitMs`.
Channel OpenChannel(const std::string& server, uint32_t waitMs) {
  ares_options options{};
  // NOSEARCH keeps local search domains from being appended and NOALIASES ignores host aliases, so
  // the name is asked as given.
  options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  options.timeout = static_cast<int>(waitMs);
  options.tries = 1;
  options.ndots = 1;
  ares_channel raw = nullptr;
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NDOTS | ARES_OPT_NOROTATE;
  if (ares_init_options(&raw, &options, mask) != ARES_SUCCESS) return nullptr;
  Channel channel(raw);
  if (ares_set_servers_ports_csv(raw, server.c_str()) != ARES_SUCCESS) return nullptr;
  return channel;
}

// done means that the callback has run, whatever the outcome; answered means that it stored at
// least one address.
struct QueryState {
  bool done = false;
  bool answered = false;
  std::vector<std::string>* addresses = nullptr;
};

// Sets done before looking at the status, so that a failure ends the poll loop as well. For the
// parser, count goes in as the capacity of records and comes back as the number filled, which
// bounds the loop below.
void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
  auto* state = static_cast<QueryState*>(arg);
  state->done = true;
  if (status != ARES_SUCCESS || answer == nullptr) return;
  ares_addrttl records[kMaxAddresses];
  int count = kMaxAddresses;
  hostent* host = nullptr;
  if (ares_parse_a_reply(answer, length, &host, records, &count) != ARES_SUCCESS) return;
  if (host != nullptr) ares_free_hostent(host);
  for (int i = 0; i < count; ++i) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &records[i].ipaddr, text, sizeof(text)) != nullptr) state->addresses->push_back(text);
  }
  state->answered = !state->addresses->empty();
}

// Cuts to whole milliseconds and stops at 0, because a negative time-out would make poll wait
// without limit.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

DnsResolver::DnsResolver() { ready_ = wake_.IsValid() && InitLibraryOnce(); }

DnsResolver::~DnsResolver() = default;

void DnsResolver::Cancel() { wake_.Signal(); }

bool DnsResolver::ParseServer(const std::string& text, std::string& address, uint16_t& port) {
  std::string host = text;
  port = 53;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  address = host;
  return true;
}

bool DnsResolver::Query(const std::string& host, const std::string& server, std::vector<std::string>& addresses,
                        uint32_t waitMs) {
  addresses.clear();
  std::string address;
  uint16_t port = 0;
  if (!ready_ || IsCancelled() || host.empty() || !ParseServer(server, address, port)) return false;
  Channel channel = OpenChannel(address + ":" + std::to_string(port), waitMs);
  if (!channel) return false;

  QueryState state;
  state.addresses = &addresses;
  ares_query(channel.get(), host.c_str(), C_IN, T_A, OnAnswer, &state);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!state.done && !IsCancelled()) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) break;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // Asked again in each round, because the library may open or close sockets while it processes
    // the previous events.
    int bits = ares_getsock(channel.get(), sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM + 1];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events == 0) continue;
      fds[count++] = pollfd{sockets[i], events, 0};
    }
    // The wake descriptor takes the slot after the sockets. It is not looked at below; the loop
    // condition sees the cancel.
    fds[count] = pollfd{wake_.Fd(), POLLIN, 0};
    int ready = poll(fds, count + 1, std::min(left, kRoundMs));
    if (ready < 0 && errno != EINTR) break;
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      any = true;
      // Errors and hang-ups count as readable, so that the library reads the socket and meets the
      // failure itself.
      bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      bool writable = fds[i].revents & POLLOUT;
      ares_process_fd(channel.get(), readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // lets the library run its own time-outs
    if (!any) ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  // destroying the channel runs the callback with ARES_EDESTRUCTION while `state` lives
  channel.reset();
  // An answer that arrives together with a cancel is reported as a failure.
  return state.answered && !IsCancelled();
}

int DnsResolver::Lookup(const std::string& host, const std::vector<std::string>& servers, std::string& joined,
                        uint32_t waitMs) {
  joined.clear();
  std::vector<std::string> addresses;
  for (const std::string& server : servers) {
    if (IsCancelled()) break;
    // Query clears addresses on entry, so nothing from an earlier server reaches the joined text.
    if (!Query(host, server, addresses, waitMs)) continue;
    for (const std::string& address : addresses) joined += (joined.empty() ? "" : ";") + address;
    return 0;
  }
  return -1;
}
