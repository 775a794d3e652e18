// DnsProbeRunner: keeps asking DNS servers a fixed question until they are
// known to work. DnsOverHttpsProbeRunner sends an A query for the probe
// host to every DNS-over-HTTPS server of its session that the resolve
// context does not consider available, one sequence per server, backing
// off exponentially between probes, until the context reports the server
// available.

#ifndef NET_DNS_DNS_PROBE_RUNNER_H_
#define NET_DNS_DNS_PROBE_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/retry_backoff.h"
#include "net/dns/dns_attempt.h"

namespace net {

class DnsSession;
class ResolveContext;

class DnsProbeRunner {
 public:
  virtual ~DnsProbeRunner() = default;

  // Starts a sequence for every server that has none running.
  virtual void Start(bool network_change) = 0;
  // How long until the next probe of a running sequence; zero otherwise.
  virtual base::TimeDelta GetDelayUntilNextProbe(size_t doh_server_index) const = 0;
};

// The host that DoH probes ask for by default: a public name with IPv4
// addresses.
inline constexpr std::string_view kDefaultDohProbeHostname = "www.example.com";

// The probe host of runners made from now on.
const std::string& GetDohProbeHostname();

// Runners made while this lives probe `hostname` instead, so that tests
// never depend on a public name.
class ScopedDohProbeHostnameForTesting {
 public:
  explicit ScopedDohProbeHostnameForTesting(std::string hostname);
  ScopedDohProbeHostnameForTesting(const ScopedDohProbeHostnameForTesting&) =
      delete;
  ScopedDohProbeHostnameForTesting& operator=(
      const ScopedDohProbeHostnameForTesting&) = delete;
  ~ScopedDohProbeHostnameForTesting();

 private:
  std::string previous_;
};

class DnsOverHttpsProbeRunner : public DnsProbeRunner {
 public:
  // Between probes of one server: 1 s growing by half each time (less up
  // to a fifth at random), at most an hour.
  static const RetryBackoffPolicy kProbeBackoffPolicy;

  // `session` and `resolve_context` must be alive now; the runner notices
  // when either goes. `tick_clock` (not owned) times the back-off and
  // defaults to the process's.
  DnsOverHttpsProbeRunner(DnsSession* session, ResolveContext* resolve_context,
                          base::MonotonicClockSource* tick_clock = nullptr);
  DnsOverHttpsProbeRunner(const DnsOverHttpsProbeRunner&) = delete;
  DnsOverHttpsProbeRunner& operator=(const DnsOverHttpsProbeRunner&) = delete;
  ~DnsOverHttpsProbeRunner() override;

  void Start(bool network_change) override;
  base::TimeDelta GetDelayUntilNextProbe(size_t doh_server_index) const override;

 private:
  struct ProbeStats {
    explicit ProbeStats(base::MonotonicClockSource* clock);
    ~ProbeStats();

    RetryBackoff backoff;
    std::vector<std::unique_ptr<DnsAttempt>> probe_attempts;
    base::WeakHandleFactory<ProbeStats> weak_factory{this};
  };

  void ContinueProbe(size_t doh_server_index,
                     base::WeakHandle<ProbeStats> stats, bool network_change,
                     base::MonotonicTime sequence_start);
  void ProbeComplete(size_t attempt_number, size_t doh_server_index,
                     base::WeakHandle<ProbeStats> stats, bool network_change,
                     base::MonotonicTime sequence_start,
                     base::MonotonicTime query_start, int rv);
  // Whether `response` carries at least one address for the probe host.
  bool HasProbeAddress(const DnsAttempt& attempt) const;

  base::WeakHandle<DnsSession> session_;
  base::WeakHandle<ResolveContext> resolve_context_;
  base::MonotonicClockSource* const tick_clock_;
  const std::string probe_hostname_;
  std::vector<uint8_t> probe_name_;
  // One slot per DoH server; empty while no sequence runs for it.
  std::vector<std::unique_ptr<ProbeStats>> probe_stats_;
  base::WeakHandleFactory<DnsOverHttpsProbeRunner> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_DNS_PROBE_RUNNER_H_
