// RunInFreshNetns: runs a function in a forked child inside a new, empty network
// namespace, so a test can add devices or change per-namespace settings without
// touching the namespace the other tests share. The child's text comes back.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

enum class NetnsRun { Ran, Unavailable, ChildFailed };

// `body` runs in the child after unshare(CLONE_NEWNET); its result is `output`.
NetnsRun RunInFreshNetns(const std::function<std::string()>& body, std::string& output);

// In the calling process: drops CAP_NET_RAW from the effective and permitted sets.
bool DropRawSocketCapability();
// In the calling process' namespace: lets every group open ICMP datagram sockets.
bool AllowPingSockets();

}  // namespace testsupport
