// ResolveContext: the per-request-context resolver state that DNS
// transactions consult: which session is current, per-server failure
// statistics, server iterators, fallback periods and transaction budgets,
// the socket factory the attempts use and the URL request context that
// carries DNS-over-HTTPS requests.
//
// Waits follow what the servers did: each server keeps a histogram of its
// round-trip times, and the fallback period before trying the next server
// is a high percentile of it, doubled for each full pass over the servers
// and capped. Statistics belong to one DNS session: reports about any other
// session are ignored, even one that reuses a freed session's address. The
// waits are virtual so that transaction tests can fix their own.

#ifndef NET_DNS_RESOLVE_CONTEXT_H_
#define NET_DNS_RESOLVE_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/metrics/sample_vector.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/network_handle.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver_cache.h"
#include "base/timer/timer.h"
#include "net/dns/secure_dns_mode.h"

namespace net {

class DnsServerIterator;
class DnsSession;
class SocketFactory;
class URLRequestContext;
struct DnsConfig;
struct URLRequestConnectionRecord;
struct URLResponseInfo;

// Transaction budgets scale with the servers' fallback periods; its
// parameters "DnsTransactionTimeoutMultiplier" (7.5) and
// "DnsMinTransactionTimeout" (12 s) apply their defaults when not given
// (disabled by default).
extern const base::Feature kDnsTransactionDynamicTimeouts;

class ResolveContext {
 public:
  // The budget of a transaction when nothing better is known.
  static constexpr base::TimeDelta kMinTransactionTimeout =
      base::TimeDelta::FromSeconds(12);
  // No fallback period is shorter.
  static constexpr base::TimeDelta kMinFallbackPeriod =
      base::TimeDelta::FromMilliseconds(10);
  // The cap on fallback periods unless the connection-type trial says.
  static constexpr base::TimeDelta kDefaultMaxFallbackPeriod =
      base::TimeDelta::FromSeconds(5);
  // The round-trip-time percentile that a fallback period waits for.
  static constexpr int32_t kRttPercentile = 99;
  // Samples at the initial period that a new server's histogram starts with.
  static constexpr int32_t kNumSeedSamples = 2;
  // Consecutive failures after which a DNS-over-HTTPS server is unavailable.
  static constexpr int32_t kAutomaticModeFailureLimit = 10;
  // How long after the first probes the DoH servers' states are recorded.
  static constexpr base::TimeDelta kDohAutoupgradeSuccessMetricTimeout =
      base::TimeDelta::FromSeconds(60);

  struct ServerStats {
    explicit ServerStats(std::unique_ptr<base::SampleVector> rtt_histogram);
    ServerStats(ServerStats&&);
    ServerStats& operator=(ServerStats&&);
    ~ServerStats();

    // Consecutive failures since the last success.
    int32_t last_failure_count = 0;
    // A success since the session began.
    bool current_connection_success = false;
    // Null when none, or after a success.
    base::MonotonicTime last_failure;
    base::MonotonicTime last_success;
    // A failure was recorded since the session began.
    bool has_failed_previously = false;
    // Round-trip times in milliseconds over RttBuckets().
    std::unique_ptr<base::SampleVector> rtt_histogram;
  };

  // The process-wide layout of the round-trip-time histograms: 350
  // exponential buckets from 1 ms to 30 s.
  static const base::BucketRanges* RttBuckets();

  // Told when the context's DNS-over-HTTPS picture changes.
  class DohStatusObserver {
   public:
    virtual ~DohStatusObserver() = default;
    // The context moved to another DNS session (or to none).
    virtual void OnSessionChanged() = 0;
    // A DNS-over-HTTPS server stopped counting as available.
    virtual void OnDohServerUnavailable(bool network_change) = 0;
  };

  // Entries of the host cache made for a context that caches.
  static constexpr size_t kMaxHostCacheEntries = 1000;

  // `socket_factory` and `tick_clock` (not owned) default to the process's.
  explicit ResolveContext(SocketFactory* socket_factory = nullptr,
                          base::MonotonicClockSource* tick_clock = nullptr);
  // The context of `url_request_context` (may be null, not owned), with a
  // host cache when `enable_caching` is set.
  ResolveContext(URLRequestContext* url_request_context, bool enable_caching,
                 base::MonotonicClockSource* tick_clock = nullptr);
  // The same with the wall clock the per-result cache reads (null: the
  // process's).
  ResolveContext(URLRequestContext* url_request_context, bool enable_caching,
                 base::WallClockSource* clock,
                 base::MonotonicClockSource* tick_clock);
  ResolveContext(const ResolveContext&) = delete;
  ResolveContext& operator=(const ResolveContext&) = delete;
  virtual ~ResolveContext();

  SocketFactory* socket_factory() const { return socket_factory_; }
  // The factory of the reachability probes: the request context's client
  // socket factory when it names one, else `socket_factory()`.
  SocketFactory* probe_socket_factory() const;
  // Not owned; none until set.
  URLRequestContext* url_request_context() const {
    return url_request_context_;
  }
  void set_url_request_context(URLRequestContext* url_request_context) {
    url_request_context_ = url_request_context;
  }

  // Null when the context does not cache.
  HostCache* host_cache() { return host_cache_ ? &*host_cache_ : nullptr; }
  // The per-result cache, present with the host cache; null otherwise.
  HostResolverCache* host_resolver_cache() {
    return host_resolver_cache_ ? &*host_resolver_cache_ : nullptr;
  }
  // No request context of this program is bound to a network.
  NetworkHandle GetTargetNetwork() const { return kInvalidNetworkHandle; }

  // Observers are not owned and must unregister before they go.
  void RegisterDohStatusObserver(DohStatusObserver* observer);
  void UnregisterDohStatusObserver(DohStatusObserver* observer);

  // Written by the canary domain service only.
  int32_t canary_domain_status() const { return canary_domain_status_; }
  void set_canary_domain_status(int32_t status) {
    canary_domain_status_ = status;
  }
  // Whether a canary probe may run now: never in this program (virtual so
  // that tests can let one run).
  virtual bool ShouldProbeCanaryDomain() const { return false; }

  // Makes every host cache entry stale. A `session` (or none) other than
  // the current one becomes current with fresh statistics, and observers
  // hear of the change; statistics of an unchanged session stay.
  void InvalidateCachesAndPerSessionData(const DnsSession* session,
                                         bool network_change);
  // `session` is the live session the statistics belong to. Statistics
  // that do not fit its configuration are a fatal error.
  bool IsCurrentSession(const DnsSession* session) const;
  // Where the next iteration over servers of the kind starts: 0 except for
  // the classic servers of the current session, which rotate when the
  // configuration asks for it.
  size_t FirstServerIndex(bool doh_server, const DnsSession* session);

  std::unique_ptr<DnsServerIterator> GetClassicDnsIterator(
      const DnsConfig& config, const DnsSession* session);
  std::unique_ptr<DnsServerIterator> GetDohIterator(const DnsConfig& config,
                                                    SecureDnsMode mode,
                                                    const DnsSession* session);

  // The statistics of server `index`; a fatal check when out of range.
  const ServerStats& GetServerStats(size_t index, bool is_doh) const;
  bool GetDohServerAvailability(size_t doh_server_index,
                                const DnsSession* session) const;
  // The DNS-over-HTTPS servers available by that rule; 0 for a session that
  // is not current.
  size_t NumAvailableDohServers(const DnsSession* session) const;

  // Ignored for a session that is not current.
  void RecordServerSuccess(size_t server_index, bool is_doh_server,
                           const DnsSession* session);
  void RecordServerFailure(size_t server_index, bool is_doh_server, int rv,
                           const DnsSession* session);
  void RecordRtt(size_t server_index, bool is_doh_server, base::TimeDelta rtt,
                 int rv, const DnsSession* session);

  // The metrics of one DNS-over-HTTPS exchange that was not a probe, by
  // provider and connection kind; only for the current session and a
  // response whose connection was recorded.
  void RecordDohAttemptMetrics(size_t doh_server_index,
                               const URLResponseInfo& response_info,
                               const URLRequestConnectionRecord& connection,
                               base::TimeDelta duration, int rv,
                               const DnsSession* session);
  // For the current session, once: after a while, records how each
  // DNS-over-HTTPS server fared in automatic mode.
  void StartDohAutoupgradeSuccessTimer(const DnsSession* session);

  virtual base::TimeDelta NextClassicFallbackPeriod(size_t classic_server_index,
                                                    int attempt,
                                                    const DnsSession* session);
  virtual base::TimeDelta NextDohFallbackPeriod(size_t doh_server_index,
                                                const DnsSession* session);
  virtual base::TimeDelta ClassicTransactionTimeout(const DnsSession* session);
  virtual base::TimeDelta SecureTransactionTimeout(SecureDnsMode mode,
                                                   const DnsSession* session);

  base::WeakHandle<ResolveContext> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  std::vector<ServerStats>* StatsFor(bool is_doh) {
    return is_doh ? &doh_server_stats_ : &classic_server_stats_;
  }
  // The wait for one server after `attempt` full passes.
  base::TimeDelta NextFallbackPeriodHelper(const ServerStats& stats,
                                           int attempt) const;
  // The period for a session that is not current.
  base::TimeDelta FallbackPeriodOfOtherSession(const DnsSession* session) const;
  base::TimeDelta TransactionTimeoutHelper(
      const std::vector<ServerStats>& stats) const;
  // Observers are copied first: one may unregister while it is told.
  void NotifyDohStatusObserversOfSessionChanged();
  void NotifyDohStatusObserversOfUnavailable(bool network_change);
  void EmitDohAutoupgradeSuccessMetrics();

  SocketFactory* const socket_factory_;
  URLRequestContext* url_request_context_ = nullptr;
  std::optional<HostCache> host_cache_;
  std::optional<HostResolverCache> host_resolver_cache_;
  std::vector<DohStatusObserver*> doh_status_observers_;
  int32_t canary_domain_status_ = 0;
  base::MonotonicClockSource* const tick_clock_;
  base::TimeDelta max_fallback_period_;
  // Weak, so that a new session allocated where a freed one was is not
  // taken for it.
  base::WeakHandle<DnsSession> current_session_;
  size_t classic_server_index_ = 0;
  base::TimeDelta initial_fallback_period_;
  std::vector<ServerStats> classic_server_stats_;
  std::vector<ServerStats> doh_server_stats_;
  // The DoH servers of the current session as the metrics name them.
  std::vector<std::string> doh_provider_ids_;
  base::OneShotTimer doh_autoupgrade_metrics_timer_;
  base::WeakHandleFactory<ResolveContext> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_RESOLVE_CONTEXT_H_
