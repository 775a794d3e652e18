// The stream pool's QUIC side: `QuicSessionProvider` is what the pool needs
// of the QUIC sessions of the network stack (the QUIC library joins later
// behind this interface; tests give a fake), and `QuicAttempt` is an
// attempt manager's single try at a new QUIC session for its destination.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_QUIC_ATTEMPT_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_QUIC_ATTEMPT_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_stream.h"
#include "net/http/network/http_stream_pool.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_endpoint.h"
#include "net/quic/quic_version.h"

namespace net {

class HttpStreamKey;

class QuicSessionProvider {
 public:
  // One session attempt towards one endpoint; destroying it abandons it.
  class SessionAttempt {
   public:
    virtual ~SessionAttempt() = default;
    // OK, an error, or ERR_IO_PENDING (then `callback` runs once, later).
    // The resolution times and aliases are those of the stream pool's own
    // host resolution.
    [[nodiscard]] virtual int RequestSession(const QuicEndpoint& endpoint,
                               base::MonotonicTime dns_resolution_start,
                               base::MonotonicTime dns_resolution_end,
                               std::set<std::string> dns_aliases,
                               const SourcedNetLog& net_log,
                               NetCompletionCallback callback) = 0;
    // The QUIC connection error of a failed attempt (0 when none).
    virtual int quic_error() const = 0;
  };

  virtual ~QuicSessionProvider() = default;
  // Whether a session that already exists can serve `key`'s destination.
  virtual bool HasReusableSession(const HttpStreamKey& key) = 0;
  // Whether a session connected to one of `endpoint`'s addresses may serve
  // `key`'s destination too; when it may, it serves the key from now on
  // (HasReusableSession and CreateStream find it).
  virtual bool FindMatchingIpSession(const HttpStreamKey& key,
                                     const ServiceEndpoint& endpoint,
                                     const std::set<std::string>& dns_aliases) = 0;
  // The event log source of the session HasReusableSession finds; an
  // invalid source when there is none.
  virtual NetLogSource ReusableSessionSource(const HttpStreamKey& key) = 0;
  // How long TCP-based attempts wait for QUIC (zero: they do not wait).
  virtual base::TimeDelta GetWaitingDelay(const HttpStreamKey& key) = 0;
  virtual std::unique_ptr<SessionAttempt> CreateSessionAttempt(
      const HttpStreamKey& key) = 0;
  // A stream over the reusable session of `key`; null when there is none.
  virtual std::unique_ptr<HttpStream> CreateStream(
      const HttpStreamKey& key) = 0;
  // The version for an endpoint advertising `alpns` when the destination
  // is known to speak `known` (0: not known); 0 when none fits.
  // `allows_non_svcb` lets an endpoint without ALPN hints use `known`.
  virtual QuicVersion SelectQuicVersion(QuicVersion known,
                                        const std::vector<std::string>& alpns,
                                        bool allows_non_svcb) = 0;
  // A QUIC session was made and is usable: QUIC works on this network.
  virtual void OnQuicWorked() = 0;
};

// The outcome of a QUIC attempt, handed to its manager.
struct QuicAttemptResult {
  int result = 0;
  int quic_error = 0;
};

class HttpStreamPool::QuicAttempt {
 public:
  QuicAttempt(AttemptManager* manager, QuicEndpoint endpoint);
  QuicAttempt(const QuicAttempt&) = delete;
  QuicAttempt& operator=(const QuicAttempt&) = delete;
  ~QuicAttempt();

  // May report (and so be destroyed) before it returns.
  void Start();

  bool is_slow() const { return is_slow_; }
  const IPEndPoint& ip_endpoint() const { return endpoint_.ip_endpoint; }
  base::MonotonicTime start_time() const { return start_time_; }
  base::DictValue GetInfoAsValue() const;

 private:
  void OnSessionAttemptComplete(int rv);
  void OnSlow();

  AttemptManager* const manager_;
  const QuicEndpoint endpoint_;
  base::MonotonicTime start_time_;
  SourcedNetLog net_log_;
  std::unique_ptr<QuicSessionProvider::SessionAttempt> session_attempt_;
  base::OneShotTimer slow_timer_;
  bool is_slow_ = false;
  std::optional<int> result_;
  base::WeakHandleFactory<QuicAttempt> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_QUIC_ATTEMPT_H_
