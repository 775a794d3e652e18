/*
 * Forwards control calls for one stream request to a helper and stores the results reported back.
 * The helper must be non-null and stay usable through the destructor, which notifies it last.
 * Complete() has to run before either protocol getter, since both CHECK that details are present.
 */
#include "net/http/network/http_stream_request.h"

#include "base/check.h"

namespace net {

HttpStreamRequest::HttpStreamRequest(Helper* helper,
                                     const SourcedNetLog& net_log,
                                     StreamType stream_type)
    : helper_(helper), net_log_(net_log), stream_type_(stream_type) {
  CHECK(helper_);
  net_log_.BeginEvent(NetLogEventType::HTTP_STREAM_REQUEST);
}

HttpStreamRequest::~HttpStreamRequest() {
  net_log_.EndEvent(NetLogEventType::HTTP_STREAM_REQUEST);
  helper_->OnRequestComplete();
}

int HttpStreamRequest::RestartTunnelWithProxyAuth() {
  return helper_->RestartTunnelWithProxyAuth();
}

void HttpStreamRequest::SetPriority(NetRequestPriority priority) {
  helper_->SetPriority(priority);
}

LoadState HttpStreamRequest::GetLoadState() const {
  return helper_->GetLoadState();
}

// A repeated call replaces the earlier details.
void HttpStreamRequest::Complete(const StreamCompletionDetails& details) {
  completion_details_ = details;
}

NextProto HttpStreamRequest::negotiated_protocol() const {
  CHECK(completion_details_);
  return completion_details_->negotiated_protocol;
}

int32_t HttpStreamRequest::alternate_protocol_usage() const {
  CHECK(completion_details_);
  return completion_details_->alternate_protocol_usage;
}

// Appends, so attempts from successive calls accumulate in call order.
void HttpStreamRequest::AddConnectionAttempts(
    const ConnectionAttempts& attempts) {
  connection_attempts_.insert(connection_attempts_.end(), attempts.begin(),
                              attempts.end());
}

// Both times must be non-null. Each bound independently keeps its earliest value: (10, 30)
// followed by (20, 25) leaves start 10 and end 25, a pair neither call supplied.
void HttpStreamRequest::SetDnsResolutionTimeOverrides(
    base::MonotonicTime start, base::MonotonicTime end) {
  CHECK(!start.IsNull());
  CHECK(!end.IsNull());
  if (dns_resolution_start_time_override_.IsNull() ||
      start < dns_resolution_start_time_override_) {
    dns_resolution_start_time_override_ = start;
  }
  if (dns_resolution_end_time_override_.IsNull() ||
      end < dns_resolution_end_time_override_) {
    dns_resolution_end_time_override_ = end;
  }
}

}  // namespace net
