// DnsHttpAttempt: one DNS query carried to one DNS-over-HTTPS server as an
// HTTPS request of the "application/dns-message" media type, with the body
// of the answer read back as the DNS response. Both DoH transactions and
// the DoH probes make their attempts with ConstructDnsHttpAttempt.
//
// The request goes through the resolve context's URL request context, but
// never with the cache, a proxy, cookies or stored credentials, and a
// redirect may only lead to another https URL.

#ifndef NET_DNS_DNS_HTTP_ATTEMPT_H_
#define NET_DNS_DNS_HTTP_ATTEMPT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/request_priority.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_session.h"
#include "net/url_request/url_request.h"
#include "url/canonical_url.h"

namespace net {

class DnsQuery;
class DnsResponse;
class NetLog;
class OptRecordRdata;
class ResolveContext;
class URLRequestContext;

class DnsHttpAttempt : public DnsAttempt, public URLRequestDelegate {
 public:
  // The largest response body taken; a longer one is malformed.
  static constexpr int kMaxResponseSize = 65535;
  // Room for a body of unknown length, and how a full buffer grows.
  static constexpr int kDefaultBufferSize = kMaxResponseSize + 1;
  static constexpr int kBufferGrowth = 16384;

  // `resolve_context` and `session` only for attempts that are not probes;
  // the attempt's own log source is made in `net_log` (or unbound).
  DnsHttpAttempt(size_t doh_server_index, std::unique_ptr<DnsQuery> query,
                 std::string_view server_template,
                 const url::CanonicalURL& url_without_parameters,
                 bool use_post, URLRequestContext* url_request_context,
                 NetRequestPriority priority, NetLog* net_log,
                 ResolveContext* resolve_context, DnsSession* session,
                 bool is_probe);
  ~DnsHttpAttempt() override;

  // DnsAttempt. Start always returns ERR_IO_PENDING: the request starts
  // from a posted task.
  [[nodiscard]] int Start(NetCompletionCallback callback) override;
  const DnsQuery* GetQuery() const override { return query_.get(); }
  const DnsResponse* GetResponse() const override;
  base::Value GetRawResponseBufferForLog() const override;
  std::optional<DohConnectionInfo> GetDohConnectionInfo() const override {
    return doh_connection_info_;
  }
  const SourcedNetLog& GetSocketNetLog() const override { return net_log_; }
  bool IsPending() const override { return !callback_.is_null(); }

  // URLRequestDelegate.
  void OnReceivedRedirect(URLRequest* request,
                          const RedirectInfo& redirect_info,
                          bool* defer_redirect) override;
  void OnResponseStarted(URLRequest* request, int net_error) override;
  void OnReadCompleted(URLRequest* request, int bytes_read) override;

 private:
  void StartRequest();
  // Reads into what is left of the buffer.
  [[nodiscard]] int ReadIntoBuffer();
  void ResponseCompleted(int net_error);
  // The attempt's result for the request's result `net_error`.
  [[nodiscard]] int CompleteResponse(int net_error);

  const size_t doh_server_index_;
  base::WeakHandle<ResolveContext> resolve_context_;
  DnsSessionRef session_;
  const bool is_probe_;
  NetBufferRef<ResizableNetBuffer> buffer_;
  // The body bytes in buffer_ once the body is complete.
  int body_size_ = 0;
  std::unique_ptr<DnsQuery> query_;
  NetCompletionCallback callback_;
  std::unique_ptr<DnsResponse> response_;
  std::unique_ptr<URLRequest> request_;
  base::MonotonicTime start_time_;
  SourcedNetLog net_log_;
  std::optional<DohConnectionInfo> doh_connection_info_;
  base::WeakHandleFactory<DnsHttpAttempt> weak_factory_{this};
};

// Makes the attempt of `qname` and `qtype` to DoH server `doh_server_index`
// of `session`'s configuration (a fatal check when out of range) and
// appends it to `attempts`. Every attempt of one list sends the same query:
// the first one's, with id 0 and padded to a multiple of 128 bytes.
void ConstructDnsHttpAttempt(ResolveContext* resolve_context,
                             DnsSession* session, size_t doh_server_index,
                             std::span<const uint8_t> qname, uint16_t qtype,
                             const OptRecordRdata* opt_rdata,
                             std::vector<std::unique_ptr<DnsAttempt>>* attempts,
                             URLRequestContext* url_request_context,
                             NetRequestPriority priority, bool is_probe);

}  // namespace net

#endif  // NET_DNS_DNS_HTTP_ATTEMPT_H_
