/*
 * Lets the stream pool look up, open and use QUIC sessions that are held by the QUIC session pool.
 * Each entry point turns the stream key into an alias key, and an invalid destination in it means
 * QUIC cannot be used. A caller first asks for a reusable session or a waiting delay, then creates
 * an attempt and requests a session from it. Once that succeeds, CreateStream finds the session in
 * the pool by the same key, as the attempt does not hand it over.
 */
#include "net/http/http_stream_pool_quic_session_provider.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/http/http_stream_key.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_attempt.h"
#include "net/quic/quic_session_pool.h"

namespace net {

// One session attempt of the QUIC pool to one endpoint, owned by a stream
// pool QUIC attempt. On success the session is active in the QUIC pool
// under the alias key, where `CreateStream` finds it.
class QuicSessionPoolProvider::Attempt : public SessionAttempt,
                                         public QuicSessionAttemptDelegate {
 public:
  Attempt(QuicSessionPool* pool, QuicSessionAliasKey key)
      : pool_(pool),
        key_(std::move(key)),
        net_log_(SourcedNetLog::Make(pool->net_log(),
                                     NetLogSourceType::HTTP_STREAM_POOL_QUIC_ATTEMPT)) {}

  // Returns OK without starting anything if a session is already there, otherwise the result of
  // the new attempt. The callback is used only after ERR_IO_PENDING. Once an attempt has been
  // started, a second call fails the CHECK.
  int RequestSession(const IPEndPoint& endpoint, QuicVersion version,
                     NetCompletionCallback callback) override {
    CHECK(!session_attempt_) << "an attempt asks for one session";
    CHECK(key_.destination.IsValid()) << "no QUIC for this destination";
    // A session that appeared since the stream pool looked serves at once.
    if (pool_->FindReusableSession(key_.session_key, key_.destination))
      return OK;
    // The endpoint arrives already resolved, so the lookup is given the same start and end and
    // counts as taking no time.
    const base::MonotonicTime now = pool_->tick_clock()->Now();
    session_attempt_ = std::make_unique<QuicSessionAttempt>(
        this, endpoint, version, /*dns_start=*/now, /*dns_end=*/now,
        /*retry_on_alternate_network_before_handshake=*/false,
        /*use_dns_aliases=*/true, pool_->GetDnsAliasesForSessionKey(
                                      key_.session_key));
    const int rv = session_attempt_->Start(std::move(callback));
    if (rv != ERR_IO_PENDING) SaveError();
    return rv;
  }

  int quic_error() const override {
    // Stays 0 when an existing session served the request, because no attempt was made.
    if (!session_attempt_) return saved_quic_error_;
    NetErrorDetails details;
    session_attempt_->PopulateNetErrorDetails(&details);
    return details.quic_connection_error;
  }

  // QuicSessionAttemptDelegate.
  QuicSessionPool* GetQuicSessionPool() override { return pool_; }
  const QuicSessionAliasKey& GetKey() override { return key_; }
  const SourcedNetLog& GetNetLog() override { return net_log_; }
  void OnConnectionFailedOnDefaultNetwork() override {}
  // Nothing to do here, since the result reaches the caller through the callback given to Start.
  void OnQuicSessionCreationComplete(int) override {}

 private:
  void SaveError() {
    NetErrorDetails details;
    session_attempt_->PopulateNetErrorDetails(&details);
    saved_quic_error_ = details.quic_connection_error;
  }

  QuicSessionPool* const pool_;
  const QuicSessionAliasKey key_;
  const SourcedNetLog net_log_;
  // Holds a pointer back to this object as its delegate. Declared after the key and the log, so it
  // is destroyed before them.
  std::unique_ptr<QuicSessionAttempt> session_attempt_;
  int saved_quic_error_ = 0;
};

bool QuicSessionPoolProvider::HasReusableSession(const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  return alias.destination.IsValid() &&
         pool_->FindReusableSession(alias.session_key, alias.destination);
}

base::TimeDelta QuicSessionPoolProvider::GetWaitingDelay(
    const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  // No QUIC is possible here, so there is nothing to wait for.
  if (!alias.destination.IsValid()) return base::TimeDelta();
  return pool_->GetTimeDelayForWaitingJob(alias.session_key);
}

std::unique_ptr<QuicSessionProvider::SessionAttempt>
QuicSessionPoolProvider::CreateSessionAttempt(const HttpStreamKey& key) {
  // The destination is not checked at this point; RequestSession fails its CHECK if it is invalid.
  return std::make_unique<Attempt>(pool_, key.CalculateQuicSessionAliasKey());
}

std::unique_ptr<HttpStream> QuicSessionPoolProvider::CreateStream(
    const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  if (!alias.destination.IsValid()) return nullptr;
  QuicClientSession* session =
      pool_->FindExistingSession(alias.session_key, alias.destination);
  // The session may have closed since the attempt succeeded, so callers must handle null.
  if (!session) return nullptr;
  return std::make_unique<QuicHttpStream>(
      session->CreateSessionHandle(alias.destination),
      pool_->GetDnsAliasesForSessionKey(alias.session_key));
}

}  // namespace net
