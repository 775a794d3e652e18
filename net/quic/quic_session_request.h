// QuicSessionRequest: one caller's ask for a QUIC session. It builds the
// key, asks the pool, and while it waits hears the job's host-resolution
// and session-creation news so the caller can react early.

#ifndef NET_QUIC_QUIC_SESSION_REQUEST_H_
#define NET_QUIC_QUIC_SESSION_REQUEST_H_

#include <memory>

#include "base/time/time.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_session_key.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class QuicSessionPool;

class QuicSessionRequest {
 public:
  explicit QuicSessionRequest(QuicSessionPool* pool) : pool_(pool) {}
  QuicSessionRequest(const QuicSessionRequest&) = delete;
  QuicSessionRequest& operator=(const QuicSessionRequest&) = delete;
  // A pending request leaves its job.
  ~QuicSessionRequest();

  // OK, ERR_IO_PENDING (then `callback`) or an error. `details` is the
  // caller's and is filled on failure.
  int Request(const url::SchemeHostPortTuple& destination, QuicVersion version,
              const QuicSessionKey& key, NetRequestPriority priority,
              const SourcedNetLog& net_log, NetErrorDetails* details,
              NetCompletionCallback callback);

  // True when host resolution is still to come; `callback` then runs
  // with its result.
  bool WaitForHostResolution(NetCompletionCallback callback);
  bool WaitForQuicSessionCreation(NetCompletionCallback callback);
  base::TimeDelta GetTimeDelayForWaitingJob() const;
  // None when there is no handle or its session is gone.
  std::unique_ptr<QuicClientSession::Handle> ReleaseSessionHandle();

  // From the pool and its jobs.
  void ExpectOnHostResolution() { expect_on_host_resolution_ = true; }
  void ExpectQuicSessionCreation() { expect_on_session_creation_ = true; }
  void OnHostResolutionComplete(int rv, base::MonotonicTime start,
                                base::MonotonicTime end);
  void OnQuicSessionCreationComplete(int rv);
  void OnConnectionFailedOnDefaultNetwork() {}
  // The pool's completion of a pending request.
  void OnRequestComplete(int rv);
  void SetSession(std::unique_ptr<QuicClientSession::Handle> session) {
    session_ = std::move(session);
  }
  void OnAttached() {
    CHECK(!attached_) << "a request joins one job once";
    attached_ = true;
  }
  void OnRemoved() {
    CHECK(attached_ && !removed_) << "only an attached request leaves";
    removed_ = true;
  }
  bool attached() const { return attached_; }
  const QuicSessionKey& session_key() const { return key_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  NetErrorDetails* net_error_details() const { return net_error_details_; }
  base::MonotonicTime dns_resolution_end() const { return dns_end_; }

 private:
  QuicSessionPool* pool_;
  QuicSessionKey key_;
  SourcedNetLog net_log_ = SourcedNetLog::Unbound();
  NetCompletionCallback callback_;
  NetErrorDetails* net_error_details_ = nullptr;
  std::unique_ptr<QuicClientSession::Handle> session_;
  bool attached_ = false;
  bool removed_ = false;
  base::MonotonicTime dns_start_;
  base::MonotonicTime dns_end_;
  bool expect_on_host_resolution_ = false;
  bool expect_on_session_creation_ = false;
  NetCompletionCallback host_resolution_callback_;
  NetCompletionCallback session_creation_callback_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_REQUEST_H_
