// One block in flight: the byte range a source is fetching and how much of it is
// already written. Owned by the task's in-flight list; the fetching source points at it.
#pragma once

#include <cstdint>

// A request's last byte that asks on to the end of a file whose size no answer has named
// yet ("bytes=first-").
inline constexpr uint64_t kRequestToTheEnd = UINT64_MAX;

struct BlockRecord {
  uint64_t first = 0;
  uint64_t last = 0;
  // Bytes of the block already written, counted by the source as body data arrives.
  uint32_t done = 0;
  // The last byte the request asks for. Past `last`, the source's request reaches into
  // free bytes the run may be extended over while it flows, so that the source needs no
  // new request (and no idle round trip) there; 0 or `last`: the request ends with the run.
  uint64_t requestLast = 0;

  uint64_t Length() const { return last - first + 1; }
  // Bytes the block still needs; 0 when complete (or over-complete).
  uint64_t Remaining() const { return done >= Length() ? 0 : Length() - done; }
  // The request reaches past the run: the run may grow while it flows.
  bool Extendable() const { return requestLast > last; }
};
