/*
 * Answers the stream pool's questions about QUIC by turning each stream key into the QUIC pool's
 * alias key and asking that pool. An alias without a valid destination means QUIC cannot serve the
 * key, and the lookups then give false, an empty log source, a zero delay or a null stream without
 * asking the pool. New sessions come from an attempt, which leaves its session in the QUIC pool
 * instead of returning it, so a caller waits for success and then calls CreateStream with the same
 * key.
 */
#include "net/http/network/http_stream_pool_quic_session_provider.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_stream_key.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_attempt_request.h"
#include "net/quic/quic_session_pool.h"

namespace net {

// One request to the QUIC pool's attempt owner of the key, owned by a
// stream pool QUIC attempt. On success the session is active in the QUIC
// pool under the alias key, where `CreateStream` finds it.
class QuicSessionPoolProvider::Attempt : public SessionAttempt {
 public:
  Attempt(QuicSessionPool* pool, QuicSessionAliasKey key)
      : pool_(pool), key_(std::move(key)) {}

  // When a usable session already exists this returns OK at once: `request_` stays null and
  // `callback` is dropped without running. Otherwise the pool's request decides the result and
  // takes over the callback.
  int RequestSession(const QuicEndpoint& endpoint,
                     base::MonotonicTime dns_resolution_start,
                     base::MonotonicTime dns_resolution_end,
                     std::set<std::string> dns_aliases,
                     const SourcedNetLog& net_log,
                     NetCompletionCallback callback) override {
    CHECK(!request_) << "an attempt asks for one session";
    // The lookups below tolerate an invalid destination, but here it is fatal, so a caller must
    // rule out such keys before it asks for a session.
    CHECK(key_.destination.IsValid()) << "no QUIC for this destination";
    // A session that appeared since the stream pool looked serves at once.
    if (pool_->FindReusableSession(key_.session_key, key_.destination))
      return OK;
    // Kept as a member because the request must live until it completes, and because quic_error()
    // reads its error details afterwards.
    request_ = pool_->CreateSessionAttemptRequest(key_);
    return request_->RequestSession(endpoint, dns_resolution_start,
                                    dns_resolution_end,
                                    /*use_dns_aliases=*/true,
                                    std::move(dns_aliases), net_log,
                                    std::move(callback));
  }

  int quic_error() const override {
    // Stays 0 while the request is pending, and also when an existing session served the attempt
    // and no request was made.
    return request_ && request_->completed()
               ? request_->error_details().quic_connection_error
               : 0;
  }

 private:
  QuicSessionPool* const pool_;
  const QuicSessionAliasKey key_;
  std::unique_ptr<QuicSessionAttemptRequest> request_;
};

bool QuicSessionPoolProvider::HasReusableSession(const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  return alias.destination.IsValid() &&
         pool_->FindReusableSession(alias.session_key, alias.destination);
}

NetLogSource QuicSessionPoolProvider::ReusableSessionSource(
    const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  if (!alias.destination.IsValid()) return NetLogSource();
  const QuicClientSession* session =
      pool_->FindExistingSession(alias.session_key, alias.destination);
  return session ? session->net_log().source() : NetLogSource();
}

bool QuicSessionPoolProvider::FindMatchingIpSession(
    const HttpStreamKey& key, const ServiceEndpoint& endpoint,
    const std::set<std::string>& dns_aliases) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  return alias.destination.IsValid() &&
         pool_->HasMatchingIpSessionForServiceEndpoint(
             alias, endpoint, dns_aliases, /*use_dns_aliases=*/true);
}

base::TimeDelta QuicSessionPoolProvider::GetWaitingDelay(
    const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  // A zero delay means that TCP-based attempts do not wait, so a key QUIC cannot serve never holds
  // them back.
  if (!alias.destination.IsValid()) return base::TimeDelta();
  return pool_->GetTimeDelayForWaitingJob(alias.session_key);
}

std::unique_ptr<QuicSessionProvider::SessionAttempt>
QuicSessionPoolProvider::CreateSessionAttempt(const HttpStreamKey& key) {
  return std::make_unique<Attempt>(pool_, key.CalculateQuicSessionAliasKey());
}

std::unique_ptr<HttpStream> QuicSessionPoolProvider::CreateStream(
    const HttpStreamKey& key) {
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  if (!alias.destination.IsValid()) return nullptr;
  QuicClientSession* session =
      pool_->FindExistingSession(alias.session_key, alias.destination);
  // A session seen by an earlier lookup may have gone by now, so callers must handle a null stream
  // even after HasReusableSession returned true.
  if (!session) return nullptr;
  return std::make_unique<QuicHttpStream>(
      session->CreateSessionHandle(alias.destination),
      pool_->GetDnsAliasesForSessionKey(alias.session_key));
}

QuicVersion QuicSessionPoolProvider::SelectQuicVersion(
    QuicVersion known, const std::vector<std::string>& alpns,
    bool allows_non_svcb) {
  return pool_->SelectQuicVersion(known, alpns, allows_non_svcb);
}

void QuicSessionPoolProvider::OnQuicWorked() {
  // The flag is kept for the current network, not for one key, so a success with one destination
  // counts for the others too.
  if (!pool_->is_quic_known_to_work_on_current_network())
    pool_->set_is_quic_known_to_work_on_current_network(true);
}

}  // namespace net
