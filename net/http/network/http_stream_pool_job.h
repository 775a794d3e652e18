// HttpStreamPool::Job: one unit of work a pool job controller gives a
// group's attempt manager: one stream, or a number of preconnected ones.
// It fixes the protocols the outcome may use, receives exactly one outcome
// and passes it to its controller.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_JOB_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_JOB_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_stream.h"
#include "net/http/network/http_stream_pool.h"
#include "net/quic/quic_version.h"
#include "net/socket/pools/connect_job.h"
#include "net/ssl/ssl_config.h"

namespace net {

struct SSLCertRequestInfo;

// The controller owns its jobs through unique_ptr, while a job holds its delegate, attempt manager
// and pool as raw pointers, so the delegate must outlive the job. Priority, limits and IP pooling
// are read through the delegate on each call; the allowed protocols and the QUIC version are kept
// in the job itself.
class HttpStreamPool::Job {
 public:
  // The two preconnect kinds end in OnPreconnectComplete and hand no stream to the delegate. The
  // controller creates kQuicPreconnect with kProtoQUIC as the expected protocol and a count of 1.
  enum class Kind : int32_t {
    kRequest = 0,
    kPreconnect = 1,
    kQuicPreconnect = 2,
  };

  // Implemented by the pool's job controller.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual NetRequestPriority priority() const = 0;
    virtual bool respect_limits() const = 0;
    virtual const std::vector<AllowedBadCert>& allowed_bad_certs() const = 0;
    virtual bool enable_ip_based_pooling() const = 0;
    virtual bool enable_alternative_services() const = 0;
    virtual AlpnProtocolSet allowed_alpns() const = 0;
    virtual const ProxyDecision& proxy_info() const = 0;
    virtual const SourcedNetLog& net_log() const = 0;

    // Passes ownership of the stream to the delegate. An empty session_existed means that nothing
    // is known about the session, which is different from false, a newly made one. The job pointer
    // tells a delegate that runs two jobs which of them is reporting.
    virtual void OnStreamReady(Job* job, std::unique_ptr<HttpStream> stream,
                               NextProto negotiated_protocol,
                               std::optional<bool> session_existed) = 0;
    virtual void OnStreamFailed(Job* job, int status,
                                const NetErrorDetails& details,
                                ResolutionErrorInfo resolve_error_info) = 0;
    virtual void OnCertificateError(Job* job, int status,
                                    const SSLInfo& ssl_info) = 0;
    virtual void OnNeedsClientAuth(
        Job* job, std::shared_ptr<SSLCertRequestInfo> cert_info) = 0;
    virtual void OnPreconnectComplete(Job* job, int status) = 0;
  };

  // A quic_version of 0 means that no usable QUIC version was found.
  Job(Delegate* delegate, Kind kind, Group* group, QuicVersion quic_version,
      NextProto expected_protocol, const SourcedNetLog& request_net_log,
      size_t num_streams = 0);
  // Jobs are told apart by address: the controller compares the Job pointer in a callback with the
  // jobs it owns, so a copy would not be recognised.
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  // The protocols a job of `delegate` for `group` expecting
  // `expected_protocol` may use. A job is made only where this is not
  // empty: a QUIC-only job needs QUIC sessions and QUIC usable for its
  // destination.
  static AlpnProtocolSet AllowedAlpns(const Delegate& delegate,
                                      const Group& group,
                                      NextProto expected_protocol);

  // The outcome may reach the delegate before this returns, so the owner must store the job where
  // its callbacks can find it before calling Start().
  void Start();
  void SetPriority(NetRequestPriority priority);

  void AddConnectionAttempts(const ConnectionAttempts& attempts);
  void SetStreamsToCreate(size_t count);
  void DecrementStreamsToCreate();
  bool AllStreamsCreated() const;
  // Returns 0 both when no count was ever set and when the count has run down to 0; a caller that
  // must tell these apart cannot use this value.
  size_t StreamsToCreate() const { return streams_to_create_.value_or(0); }

  void OnStreamReady(std::unique_ptr<HttpStream> stream,
                     NextProto negotiated_protocol,
                     std::optional<bool> session_existed);
  void OnStreamFailed(int status, const NetErrorDetails& details,
                      ResolutionErrorInfo resolve_error_info);
  void OnCertificateError(int status, const SSLInfo& ssl_info);
  void OnNeedsClientAuth(std::shared_ptr<SSLCertRequestInfo> cert_info);
  void OnPreconnectComplete(int status);

  Delegate* delegate() const { return delegate_; }
  Kind kind() const { return kind_; }
  // May be null, so check it before use, as the controller does when it asks for the load state.
  AttemptManager* attempt_manager() const { return attempt_manager_; }
  QuicVersion quic_version() const { return quic_version_; }
  AlpnProtocolSet allowed_alpns() const { return allowed_alpns_; }
  size_t num_streams() const { return num_streams_; }
  const ConnectionAttempts& connection_attempts() const {
    return connection_attempts_;
  }
  std::optional<int> result() const { return result_; }
  NetRequestPriority priority() const { return delegate_->priority(); }
  bool respect_limits() const { return delegate_->respect_limits(); }
  bool enable_ip_based_pooling() const {
    return delegate_->enable_ip_based_pooling();
  }
  SourcedNetLog& net_log() { return net_log_; }

 private:
  void OnJobComplete(std::optional<int> result);

  Delegate* const delegate_;
  const Kind kind_;
  AttemptManager* attempt_manager_;
  QuicVersion quic_version_;
  AlpnProtocolSet allowed_alpns_ = 0;
  SourcedNetLog net_log_;
  const size_t num_streams_;
  base::MonotonicTime created_time_;
  std::optional<int> result_;
  std::optional<NextProto> negotiated_protocol_;
  ConnectionAttempts connection_attempts_;
  std::optional<size_t> streams_to_create_;
  HttpStreamPool* const pool_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_JOB_H_
