// How the HTTP stream pool, which resolves hosts itself, gets QUIC
// sessions from the QUIC session pool one resolved endpoint at a time.
//
// A `QuicSessionAttemptRequest` belongs to the stream pool's attempt. The
// QUIC session pool gathers the requests of one alias key under one
// `QuicSessionAttemptOwner`, which runs one `QuicSessionAttempt` per
// distinct endpoint; requests for an endpoint already being tried wait on
// that attempt. The owner completes every request of its key at once: when
// an attempt succeeds, when the last attempt fails, or when a session that
// can serve the key announces new origins.

#ifndef NET_QUIC_QUIC_SESSION_ATTEMPT_REQUEST_H_
#define NET_QUIC_QUIC_SESSION_ATTEMPT_REQUEST_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "net/base/net_completion_callback.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_endpoint.h"
#include "net/quic/quic_session_attempt.h"
#include "net/quic/quic_session_pool.h"

namespace net {

class QuicClientSession;

class QuicSessionAttemptRequest {
 public:
  // Made by `QuicSessionPool::CreateSessionAttemptRequest`.
  QuicSessionAttemptRequest(QuicSessionPool* pool, QuicSessionAliasKey key);
  QuicSessionAttemptRequest(const QuicSessionAttemptRequest&) = delete;
  QuicSessionAttemptRequest& operator=(const QuicSessionAttemptRequest&) =
      delete;
  // A pending request leaves its owner; the owner's attempts go on for the
  // other requests, or end with the last one.
  ~QuicSessionAttemptRequest();

  // OK with `session()` set, an error, or ERR_IO_PENDING and `callback`
  // once with the result. Asked once.
  [[nodiscard]] int RequestSession(
      const QuicEndpoint& endpoint, base::MonotonicTime dns_resolution_start,
      base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
      std::set<std::string> dns_aliases, const SourcedNetLog& net_log,
      NetCompletionCallback callback, int cert_verify_flags = 0,
      SessionCreationInitiator session_creation_initiator =
          SessionCreationInitiator::kOther,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record =
          std::nullopt);

  // Called by the owner, exactly once.
  void Complete(int rv, QuicClientSession* session,
                const NetErrorDetails& details);

  const QuicSessionAliasKey& key() const { return key_; }
  bool completed() const { return completed_; }
  const NetErrorDetails& error_details() const { return error_details_; }
  // The session handed back on success; not owned, and may since have
  // closed.
  QuicClientSession* session() const { return session_; }

 private:
  QuicSessionPool* pool_;
  const QuicSessionAliasKey key_;
  bool completed_ = false;
  NetCompletionCallback callback_;
  NetErrorDetails error_details_;
  QuicClientSession* session_ = nullptr;
};

class QuicSessionAttemptOwner : public QuicSessionAttemptDelegate {
 public:
  QuicSessionAttemptOwner(QuicSessionPool* pool, QuicSessionAliasKey key,
                          SourcedNetLog net_log);
  QuicSessionAttemptOwner(const QuicSessionAttemptOwner&) = delete;
  QuicSessionAttemptOwner& operator=(const QuicSessionAttemptOwner&) = delete;
  // Requests still waiting end with ERR_ABORTED.
  ~QuicSessionAttemptOwner() override;

  // OK or an error when the request was completed before this returns
  // (the owner may then be gone), else ERR_IO_PENDING. An owner that is
  // completing its requests completes this one at once with the same
  // result.
  [[nodiscard]] int RequestSession(
      QuicSessionAttemptRequest* request, const QuicEndpoint& endpoint,
      int cert_verify_flags, base::MonotonicTime dns_resolution_start,
      base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
      std::set<std::string> dns_aliases,
      SessionCreationInitiator session_creation_initiator,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record);
  // Removes a request that is being destroyed while pending; true when
  // none is left and the owner is not completing its requests.
  [[nodiscard]] bool RemoveRequest(QuicSessionAttemptRequest* request);
  // Completes every request with `rv` and `session`, ending the attempts
  // first.
  void CompleteAllRequests(int rv, QuicClientSession* session,
                           const NetErrorDetails& details);

  // Whether the owner is completing its requests; the pool leaves such an
  // owner in place until it is done.
  bool completing() const { return completing_; }
  size_t num_requests() const { return requests_.size(); }
  size_t num_attempts() const { return attempts_.size(); }

  // QuicSessionAttemptDelegate.
  QuicSessionPool* GetQuicSessionPool() override { return pool_; }
  const QuicSessionAliasKey& GetKey() override { return key_; }
  const SourcedNetLog& GetNetLog() override { return net_log_; }
  void OnConnectionFailedOnDefaultNetwork() override {}
  void OnQuicSessionCreationComplete(int) override {}

 private:
  struct Attempt {
    QuicEndpoint endpoint;
    std::unique_ptr<QuicSessionAttempt> attempt;
  };

  void OnSessionAttemptComplete(QuicSessionAttempt* attempt, int rv);
  std::vector<Attempt>::iterator FindAttempt(QuicSessionAttempt* attempt);
  // Completes every request and has the pool destroy this owner.
  void Finish(int rv, QuicClientSession* session,
              const NetErrorDetails& details);

  QuicSessionPool* const pool_;
  const QuicSessionAliasKey key_;
  const SourcedNetLog net_log_;
  // Ordered by address, so completion follows one fixed order.
  std::set<QuicSessionAttemptRequest*> requests_;
  std::vector<Attempt> attempts_;
  bool completing_ = false;
  // The result being handed out while `completing_`.
  int completing_rv_ = 0;
  QuicClientSession* completing_session_ = nullptr;
  NetErrorDetails completing_details_;
  base::WeakHandleFactory<QuicSessionAttemptOwner> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_ATTEMPT_REQUEST_H_
