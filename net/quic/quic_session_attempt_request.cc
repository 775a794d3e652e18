/*
 * Ties several callers wanting a QUIC session for one key to a shared outcome. A request passes
 * its call through the pool to the key's owner, which adds it to a set and either finds a running
 * attempt, takes an active session or starts an attempt. Results travel back through Finish and
 * CompleteAllRequests to each request's Complete. Callbacks run inside that hand-out and may
 * re-enter the owner, so the completing_ flag and the order of the steps there matter.
 */
#include "net/quic/quic_session_attempt_request.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace net {

// QuicSessionAttemptRequest --------------------------------------------------

QuicSessionAttemptRequest::QuicSessionAttemptRequest(QuicSessionPool* pool,
                                                     QuicSessionAliasKey key)
    : pool_(pool), key_(std::move(key)) {}

QuicSessionAttemptRequest::~QuicSessionAttemptRequest() {
  // Both are set only while the request waits in an owner: callback_ is stored once the result is
  // pending, and Complete clears pool_. A request never asked or already completed skips the call.
  if (pool_ && callback_) pool_->OnSessionAttemptRequestDestroyed(this);
}

int QuicSessionAttemptRequest::RequestSession(
    const QuicEndpoint& endpoint, base::MonotonicTime dns_resolution_start,
    base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
    std::set<std::string> dns_aliases, const SourcedNetLog& net_log,
    NetCompletionCallback callback, int cert_verify_flags,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record) {
  CHECK(pool_ && !completed_ && !callback_) << "a request asks once";
  CHECK(callback) << "a pending request needs a callback";
  // callback_ is still empty during this call, so a result reached inside it is stored by Complete
  // without running the callback and is reported only by the return value.
  const int rv = pool_->RequestSessionAttempt(
      this, endpoint, cert_verify_flags, dns_resolution_start,
      dns_resolution_end, use_dns_aliases, std::move(dns_aliases),
      session_creation_initiator, optional_record, net_log);
  if (rv == ERR_IO_PENDING) {
    CHECK(!completed_) << "a pending request is not completed yet";
    callback_ = std::move(callback);
  } else {
    CHECK(completed_) << "a finished request was completed by its owner";
  }
  return rv;
}

void QuicSessionAttemptRequest::Complete(int rv, QuicClientSession* session,
                                         const NetErrorDetails& details) {
  CHECK(!completed_) << "a request completes once";
  completed_ = true;
  session_ = session;
  error_details_ = details;
  pool_ = nullptr;
  // Runs last: the callback may destroy this request, and with pool_ already null the destructor
  // does not go back to the owner.
  if (callback_) std::move(callback_).Run(rv);
}

// QuicSessionAttemptOwner ----------------------------------------------------

QuicSessionAttemptOwner::QuicSessionAttemptOwner(QuicSessionPool* pool,
                                                 QuicSessionAliasKey key,
                                                 SourcedNetLog net_log)
    : pool_(pool), key_(std::move(key)), net_log_(std::move(net_log)) {}

QuicSessionAttemptOwner::~QuicSessionAttemptOwner() {
  // Comes first so that an attempt can no longer reach this owner through its weak handle while
  // the owner is being torn down.
  weak_factory_.InvalidateAll();
  if (!requests_.empty() && !completing_)
    CompleteAllRequests(ERR_ABORTED, nullptr, {});
  // Attempts end from the last to the first.
  while (!attempts_.empty()) attempts_.pop_back();
}

int QuicSessionAttemptOwner::RequestSession(
    QuicSessionAttemptRequest* request, const QuicEndpoint& endpoint,
    int cert_verify_flags, base::MonotonicTime dns_resolution_start,
    base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
    std::set<std::string> dns_aliases,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record) {
  // The request is not added to the set, and it has no callback yet, so Complete only stores the
  // result.
  if (completing_) {
    // The key's result is known and being handed out: this request gets
    // it too, at once.
    request->Complete(completing_rv_, completing_session_, completing_details_);
    return completing_rv_;
  }
  CHECK(requests_.insert(request).second) << "a request joins its owner once";
  for (const Attempt& entry : attempts_) {
    if (entry.endpoint.quic_version == endpoint.quic_version &&
        entry.endpoint.ip_endpoint == endpoint.ip_endpoint &&
        entry.endpoint.metadata == endpoint.metadata) {
      // The attempt already running for this endpoint serves it too.
      return ERR_IO_PENDING;
    }
  }
  if (QuicClientSession* session = pool_->FindActiveSession(key_.session_key)) {
    // A session for the key became active since the caller looked: it
    // serves every request of the key, with no new attempt.
    Finish(OK, session, {});
    return OK;
  }
  // Stored in attempts_ before Start, because both the failure branch below and
  // OnSessionAttemptComplete look the attempt up there.
  std::unique_ptr<QuicSessionAttempt> owned = pool_->CreateSessionAttempt(
      this, key_, endpoint, cert_verify_flags, dns_resolution_start,
      dns_resolution_end, use_dns_aliases, std::move(dns_aliases),
      session_creation_initiator, optional_record);
  QuicSessionAttempt* attempt = owned.get();
  attempts_.push_back({endpoint, std::move(owned)});
  const int rv = attempt->Start(base::BindSingleUse(
      &QuicSessionAttemptOwner::OnSessionAttemptComplete,
      weak_factory_.GetWeakHandle(), attempt));
  if (rv == ERR_IO_PENDING) return rv;
  // The count includes the attempt that just failed. With endpoint 1 running and endpoint 2
  // failing at once, the size is 2 and the request waits; alone, the size is 1 and the failure
  // ends everything.
  if (rv != OK && attempts_.size() > 1) {
    // The other attempts may still succeed: the request waits for them.
    attempts_.erase(FindAttempt(attempt));
    return ERR_IO_PENDING;
  }
  // Completes every request, this one included, and ends this owner.
  OnSessionAttemptComplete(attempt, rv);
  // Only the local rv may be used here, as the owner's members may be gone.
  return rv;
}

bool QuicSessionAttemptOwner::RemoveRequest(QuicSessionAttemptRequest* request) {
  CHECK(requests_.erase(request) == 1) << "a pending request is in its owner";
  // While results are handed out this stays false even for an empty set, since the loop in
  // CompleteAllRequests is still using the owner.
  return requests_.empty() && !completing_;
}

std::vector<QuicSessionAttemptOwner::Attempt>::iterator
QuicSessionAttemptOwner::FindAttempt(QuicSessionAttempt* attempt) {
  auto it = std::ranges::find_if(attempts_, [attempt](const Attempt& entry) {
    return entry.attempt.get() == attempt;
  });
  CHECK(it != attempts_.end()) << "the attempt belongs to this owner";
  return it;
}

// Reached through the weak callback for a pending attempt, or directly from RequestSession for one
// that ended inside Start.
void QuicSessionAttemptOwner::OnSessionAttemptComplete(
    QuicSessionAttempt* attempt, int rv) {
  auto it = FindAttempt(attempt);
  NetErrorDetails details;
  if (rv != OK) {
    // Read before the erase, which destroys the attempt.
    attempt->PopulateNetErrorDetails(&details);
    attempts_.erase(it);
    // An earlier failure is dropped with its details, so waiting requests see only the last
    // attempt's error.
    if (!attempts_.empty()) return;
    Finish(rv, nullptr, details);
    return;
  }
  QuicClientSession* session = attempt->session();
  attempts_.erase(it);
  Finish(OK, session, details);
}

// Callers must touch no member afterwards.
void QuicSessionAttemptOwner::Finish(int rv, QuicClientSession* session,
                                     const NetErrorDetails& details) {
  CompleteAllRequests(rv, session, details);
  // Destroys this owner.
  pool_->RemoveSessionAttemptOwner(this);
}

void QuicSessionAttemptOwner::CompleteAllRequests(
    int rv, QuicClientSession* session, const NetErrorDetails& details) {
  CHECK(!completing_) << "an owner completes its requests once";
  // Set with the result before any callback runs, so that a re-entering RequestSession or
  // RemoveRequest sees the hand-out in progress.
  completing_ = true;
  completing_rv_ = rv;
  completing_session_ = session;
  completing_details_ = details;
  while (!attempts_.empty()) attempts_.pop_back();
  // A callback may destroy other requests of this key, or ask again for
  // the key: each request leaves the set before it hears its result.
  while (!requests_.empty()) {
    // Taken afresh from the set each round, as a callback can invalidate a kept iterator. If the
    // first of two requests destroys the second, RemoveRequest empties the set and the loop ends.
    QuicSessionAttemptRequest* request = *requests_.begin();
    requests_.erase(requests_.begin());
    request->Complete(rv, session, details);
  }
}

}  // namespace net
