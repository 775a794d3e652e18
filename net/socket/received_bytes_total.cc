/*
 * Keeps one atomic sum; relaxed order suffices because the count publishes no other data, and
 * concurrent adds are never lost.
 */
#include "net/socket/received_bytes_total.h"

#include <atomic>

namespace net {

namespace {

std::atomic<int64_t> g_bytes_received{0};

}  // namespace

void IncrementBytesReceived(int64_t bytes) {
  g_bytes_received.fetch_add(bytes, std::memory_order_relaxed);
}

int64_t TotalBytesReceived() {
  return g_bytes_received.load(std::memory_order_relaxed);
}

}  // namespace net
