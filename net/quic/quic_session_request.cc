#include "net/quic/quic_session_request.h"

#include "net/base/net_errors.h"
#include "net/quic/quic_session_pool.h"

namespace net {

QuicSessionRequest::~QuicSessionRequest() {
  if (pool_ && callback_) pool_->CancelRequest(this);
}

int QuicSessionRequest::Request(const url::SchemeHostPortTuple& destination,
                                QuicVersion version, const QuicSessionKey& key,
                                NetRequestPriority priority,
                                const SourcedNetLog& net_log,
                                NetErrorDetails* details,
                                NetCompletionCallback callback) {
  CHECK(pool_) << "a request asks its pool once";
  CHECK(key.session_usage != QuicSessionUsage::kProxy ||
        key.disable_cert_verification_network_fetches)
      << "a session to a proxy never fetches for certificate verification";
  net_error_details_ = details;
  key_ = key;
  const int rv = pool_->RequestSession(
      key_, destination, version, priority,
      /*use_dns_aliases=*/key.session_usage != QuicSessionUsage::kProxy,
      net_log, this);
  if (rv == ERR_IO_PENDING) {
    net_log_ = net_log;
    callback_ = std::move(callback);
  } else {
    pool_ = nullptr;
  }
  return rv;
}

bool QuicSessionRequest::WaitForHostResolution(NetCompletionCallback callback) {
  if (!expect_on_host_resolution_) return false;
  host_resolution_callback_ = std::move(callback);
  return true;
}

bool QuicSessionRequest::WaitForQuicSessionCreation(
    NetCompletionCallback callback) {
  if (!expect_on_session_creation_) return false;
  session_creation_callback_ = std::move(callback);
  return true;
}

void QuicSessionRequest::OnHostResolutionComplete(int rv,
                                                  base::MonotonicTime start,
                                                  base::MonotonicTime end) {
  expect_on_host_resolution_ = false;
  dns_start_ = start;
  dns_end_ = end;
  if (host_resolution_callback_) std::move(host_resolution_callback_).Run(rv);
}

void QuicSessionRequest::OnQuicSessionCreationComplete(int rv) {
  expect_on_session_creation_ = false;
  if (session_creation_callback_) std::move(session_creation_callback_).Run(rv);
}

base::TimeDelta QuicSessionRequest::GetTimeDelayForWaitingJob() const {
  return pool_ ? pool_->GetTimeDelayForWaitingJob(key_) : base::TimeDelta();
}

std::unique_ptr<QuicClientSession::Handle>
QuicSessionRequest::ReleaseSessionHandle() {
  if (!session_ || !session_->IsConnected()) return nullptr;
  return std::move(session_);
}

void QuicSessionRequest::OnRequestComplete(int rv) {
  pool_ = nullptr;
  net_log_ = SourcedNetLog::Unbound();
  std::move(callback_).Run(rv);
}

}  // namespace net
