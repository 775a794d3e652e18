// The one process-wide source of the cookie code's 1-in-1000 metric
// samples. Every "Subsampled" histogram decision (and the other sampled
// cookie records) draws here once; tests force every draw to hit or to
// miss, so no test depends on chance.

#ifndef NET_COOKIES_COOKIE_METRICS_SAMPLING_H_
#define NET_COOKIES_COOKIE_METRICS_SAMPLING_H_

namespace net {

inline constexpr double kCookieMetricsSampleProbability = 0.001;

// One draw: true with probability 0.001, unless a test forces the answer.
// Any thread; takes no lock.
bool ShouldSampleCookieMetrics();

// The same draw with another probability (the storage-access outcome is
// sampled at 0.01); the test hook forces it too.
bool ShouldSampleCookieMetricsWithProbability(double probability);

// For tests: while alive, every draw answers `always_sample`. Scopes nest;
// each restores what it found.
class ScopedCookieMetricsSamplingForTesting {
 public:
  explicit ScopedCookieMetricsSamplingForTesting(bool always_sample);
  ScopedCookieMetricsSamplingForTesting(
      const ScopedCookieMetricsSamplingForTesting&) = delete;
  ScopedCookieMetricsSamplingForTesting& operator=(
      const ScopedCookieMetricsSamplingForTesting&) = delete;
  ~ScopedCookieMetricsSamplingForTesting();

 private:
  const int previous_;
};

}  // namespace net

#endif  // NET_COOKIES_COOKIE_METRICS_SAMPLING_H_
