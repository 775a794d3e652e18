// QuicSessionPoolProvider: the stream pool's QUIC sessions taken from the
// network session's QUIC session pool. The pool's own resolution is not
// used: each attempt asks the pool's attempt owner of its alias key for a
// session to the one endpoint the stream pool resolved, and streams are
// made over whatever session the QUIC pool offers for the key's alias.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_QUIC_SESSION_PROVIDER_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_QUIC_SESSION_PROVIDER_H_

#include <memory>

#include "net/http/network/http_stream_pool_quic_attempt.h"

namespace net {

class QuicSessionPool;

class QuicSessionPoolProvider : public QuicSessionProvider {
 public:
  // `pool` is not owned and outlives the provider and its attempts.
  explicit QuicSessionPoolProvider(QuicSessionPool* pool) : pool_(pool) {}

  bool HasReusableSession(const HttpStreamKey& key) override;
  NetLogSource ReusableSessionSource(const HttpStreamKey& key) override;
  bool FindMatchingIpSession(const HttpStreamKey& key,
                             const ServiceEndpoint& endpoint,
                             const std::set<std::string>& dns_aliases) override;
  base::TimeDelta GetWaitingDelay(const HttpStreamKey& key) override;
  std::unique_ptr<SessionAttempt> CreateSessionAttempt(
      const HttpStreamKey& key) override;
  std::unique_ptr<HttpStream> CreateStream(const HttpStreamKey& key) override;
  QuicVersion SelectQuicVersion(QuicVersion known,
                                const std::vector<std::string>& alpns,
                                bool allows_non_svcb) override;
  void OnQuicWorked() override;

 private:
  class Attempt;

  QuicSessionPool* const pool_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_QUIC_SESSION_PROVIDER_H_
