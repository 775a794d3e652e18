// ResolveContext: the per-request-context resolver state that DNS
// transactions consult: which session is current, per-server failure
// statistics, server iterators, fallback periods and transaction budgets,
// and the socket factory the attempts use.
//
// This is the part of the context that transactions need. Its waits are
// fixed: a server's fallback period is the configuration's, whatever its
// record, and transaction budgets are constants; round-trip times are not
// yet used to scale them. The virtual waits let tests fix their own.

#ifndef NET_DNS_RESOLVE_CONTEXT_H_
#define NET_DNS_RESOLVE_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/dns/secure_dns_mode.h"

namespace net {

class DnsServerIterator;
class DnsSession;
class SocketFactory;
struct DnsConfig;

class ResolveContext {
 public:
  // The budget of a transaction when nothing better is known.
  static constexpr base::TimeDelta kMinTransactionTimeout =
      base::TimeDelta::FromSeconds(12);
  // Consecutive failures after which a DNS-over-HTTPS server is unavailable.
  static constexpr int32_t kAutomaticModeFailureLimit = 10;

  struct ServerStats {
    int32_t last_failure_count = 0;
    base::MonotonicTime last_failure;
    // A success since the session began.
    bool current_connection_success = false;
  };

  // `socket_factory` and `tick_clock` (not owned) default to the process's.
  explicit ResolveContext(SocketFactory* socket_factory = nullptr,
                          base::MonotonicClockSource* tick_clock = nullptr);
  ResolveContext(const ResolveContext&) = delete;
  ResolveContext& operator=(const ResolveContext&) = delete;
  virtual ~ResolveContext();

  SocketFactory* socket_factory() const { return socket_factory_; }

  // Makes `session` (or none) current and drops the statistics of the old
  // one.
  void InvalidateCachesAndPerSessionData(const DnsSession* session,
                                         bool network_change);
  // `session` is current and the statistics are sized for it.
  bool IsCurrentSession(const DnsSession* session) const;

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
  base::TimeDelta ConfiguredFallbackPeriod(const DnsSession* session) const;

  SocketFactory* const socket_factory_;
  base::MonotonicClockSource* const tick_clock_;
  // Compared, never dereferenced: the session may be gone.
  const DnsSession* current_session_ = nullptr;
  base::TimeDelta current_fallback_period_ = base::TimeDelta::FromSeconds(1);
  bool current_rotate_ = false;
  size_t classic_server_index_ = 0;
  std::vector<ServerStats> classic_server_stats_;
  std::vector<ServerStats> doh_server_stats_;
  base::WeakHandleFactory<ResolveContext> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_RESOLVE_CONTEXT_H_
