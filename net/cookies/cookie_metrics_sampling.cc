/*
 * Answers each sampling question from one process-wide switch that tests can set, and draws at
 * random only while the switch is 0.
 */
#include "net/cookies/cookie_metrics_sampling.h"

#include <atomic>

#include "base/rand_util.h"

namespace net {

namespace {

// 0: draw; 1: always; 2: never.
std::atomic<int> g_forced{0};

}  // namespace

bool ShouldSampleCookieMetrics() {
  return ShouldSampleCookieMetricsWithProbability(
      kCookieMetricsSampleProbability);
}

bool ShouldSampleCookieMetricsWithProbability(double probability) {
  // Relaxed order is enough, since the switch publishes no other data.
  switch (g_forced.load(std::memory_order_relaxed)) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return base::ShouldSampleWithProbability(probability);
  }
}

// Scopes must end in reverse order. With true nested inside false the switch goes 0, 2, 1, then
// back to 2 and 0.
ScopedCookieMetricsSamplingForTesting::ScopedCookieMetricsSamplingForTesting(
    bool always_sample)
    : previous_(g_forced.exchange(always_sample ? 1 : 2)) {}

ScopedCookieMetricsSamplingForTesting::
    ~ScopedCookieMetricsSamplingForTesting() {
  g_forced.store(previous_);
}

}  // namespace net
