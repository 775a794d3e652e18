// The transaction's part in Reporting and Network Error Logging: the
// report of how each request ended, and the "Report-To" and "NEL" headers
// of responses whose certificate verified, handed to their services.

#include <optional>
#include <string>

#include "base/time/time.h"
#include "net/cert/cert_status_flags.h"
#include "net/http/http_response_headers.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/reporting_sinks.h"
#include "net/ssl/ssl_config.h"
#include "url/security_origin.h"

namespace net {

// Runs at most once per armed flag: nel_report_generated_ is set before the checks below, so a
// request skipped for having no service, a proxy or a plain scheme stays skipped on later calls.
void HttpNetworkTransaction::GenerateNelReport(int result) {
  if (nel_report_generated_) return;
  nel_report_generated_ = true;
  NetworkErrorLoggingSink* nel =
      session_->context().network_error_logging_service;
  if (nel == nullptr) return;
  // A 407 is a proxy's answer, so its status says nothing about the origin that the report would
  // name.
  if (HasResponseHeaders() && response_.headers->response_code() == 407)
    return;
  if (response_.WasFetchedViaProxy()) return;
  if (!url_.HasScheme("https") && !url_.HasScheme("wss")) return;

  NelRequestDetails details;
  details.anonymization_key = network_anonymization_key_;
  details.uri = url_;
  if (!request_referrer_.empty())
    details.referrer = url::CanonicalURL(request_referrer_);
  details.user_agent = request_user_agent_;
  // The connected peer's address wins. After a failed connect it is empty and the last attempt's
  // address is used; with no attempt either, server_ip stays as constructed.
  if (!remote_endpoint_.address().empty()) {
    details.server_ip = remote_endpoint_.address();
  } else if (!connection_attempts_.empty()) {
    details.server_ip = connection_attempts_.back().endpoint.address();
  }
  // Status 0 means that no response headers arrived, as after a refused connection.
  details.status_code =
      HasResponseHeaders() ? response_.headers->response_code() : 0;
  details.protocol = response_.was_alpn_negotiated
                         ? response_.alpn_negotiated_protocol
                         : std::string("http/1.1");
  details.method = request_method_;
  details.elapsed_time = base::MonotonicNow() - start_time_;
  details.type = result;
  details.reporting_upload_depth = request_reporting_upload_depth_;
  nel->OnRequest(details);
}

// Reads the certificate from the live stream, so the answer is false once stream_ is gone, and
// also on plain http, where no certificate is filled in.
bool HttpNetworkTransaction::HasVerifiedCertificate() {
  if (!stream_) return false;
  SSLInfo ssl_info;
  stream_->GetSSLInfo(&ssl_info);
  return ssl_info.cert && !IsCertStatusError(ssl_info.cert_status);
}

void HttpNetworkTransaction::ForwardReportToHeader() {
  ReportToHeaderSink* reporting = session_->context().reporting_service;
  if (reporting == nullptr) return;
  // The headers are dereferenced unchecked, so the caller must already have parsed a response.
  // JoinedValue yields nothing when the header is absent.
  std::optional<std::string> value = response_.headers->JoinedValue("Report-To");
  if (!value || !HasVerifiedCertificate()) return;
  reporting->ProcessReportToHeader(url::SecurityOrigin(url_),
                                   network_anonymization_key_, *value);
}

void HttpNetworkTransaction::ForwardNelHeader() {
  NetworkErrorLoggingSink* nel =
      session_->context().network_error_logging_service;
  if (nel == nullptr) return;
  std::optional<std::string> value = response_.headers->JoinedValue("NEL");
  // Stricter than Report-To: the header is passed on together with the server's address, so a
  // proxied response or an unknown address drops it.
  if (!value || response_.WasFetchedViaProxy() ||
      remote_endpoint_.address().empty() || !HasVerifiedCertificate()) {
    return;
  }
  nel->OnHeader(network_anonymization_key_, url::SecurityOrigin(url_),
                remote_endpoint_.address(), *value);
}

}  // namespace net
