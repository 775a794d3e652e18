// HttpTransaction: one HTTP request and its response as the URL request
// job and the HTTP cache drive it. Start once; Read the body once headers
// are valid; restart after a certificate error, a client-certificate
// request or an authentication challenge. Every operation that answers
// ERR_IO_PENDING runs its callback once later, and at most one operation
// is pending at a time.

#ifndef NET_HTTP_HTTP_TRANSACTION_H_
#define NET_HTTP_HTTP_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "base/functional/callback.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/base/user_credentials.h"
#include "net/cert/x509_certificate.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_private_key.h"
#include "net/socket/pools/connect_job.h"

namespace net {

class WebSocketHandshakeStreamCreateHelper;

class HttpRequestHeaders;
class HttpResponseHeaders;
struct HttpRequestInfo;
struct HttpResponseInfo;

// The record handed to the connected callback.
struct TransportInfo {
  // How the response is reached: a live connection (direct or through a
  // proxy), or a cache entry whose response came directly or through a
  // proxy.
  enum class Type : int32_t {
    kDirect = 0,
    kProxied = 1,
    kCached = 2,
    kCachedFromProxy = 3,
  };
  Type type = Type::kDirect;
  IPEndPoint endpoint;
  std::string accept_ch_frame;
  bool cert_is_issued_by_known_root = false;
  NextProto negotiated_protocol = NextProto::kProtoUnknown;
};

using ConnectedCallback = base::ReusableCallback<int(
    const TransportInfo& info, NetCompletionCallback callback)>;
using ResponseHeadersCallback =
    base::ReusableCallback<void(std::shared_ptr<const HttpResponseHeaders>)>;
using ModifyRequestHeadersCallback =
    base::ReusableCallback<void(HttpRequestHeaders*)>;

class HttpTransaction {
 public:
  virtual ~HttpTransaction() = default;

  // `request_info` must outlive the transaction's use of it.
  [[nodiscard]] virtual int Start(const HttpRequestInfo* request_info,
                                  NetCompletionCallback callback,
                                  const SourcedNetLog& net_log) = 0;
  [[nodiscard]] virtual int RestartIgnoringLastError(
      NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int RestartWithAuth(const UserCredentials& credentials,
                                            NetCompletionCallback callback) = 0;
  virtual bool CanRetryForAuth() const = 0;
  // After ERR_SSL_CLIENT_AUTH_CERT_NEEDED: starts again presenting
  // `client_cert` signed with `client_private_key` (both null: none).
  // Transactions that never ask for one answer ERR_NOT_IMPLEMENTED.
  [[nodiscard]] virtual int RestartWithCertificate(
      X509CertificateRef /*client_cert*/,
      SSLPrivateKeyRef /*client_private_key*/,
      NetCompletionCallback /*callback*/) {
    return ERR_NOT_IMPLEMENTED;
  }
  [[nodiscard]] virtual int Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) = 0;
  virtual void StopCacheWrite() = 0;
  virtual int64_t TotalReceivedBytes() const = 0;
  virtual int64_t TotalSentBytes() const = 0;
  virtual int64_t ReceivedBodyBytes() const = 0;
  virtual void MarkBodyConsumed() = 0;
  virtual const HttpResponseInfo* ResponseInfo() const = 0;
  virtual LoadState CurrentLoadState() const = 0;
  // The timing of the request so far; false when none is known.
  virtual bool LoadTiming(LoadTimingRecord* /*load_timing*/) const {
    return false;
  }
  // The finer timing kept for metrics; nothing by default.
  virtual void FillInternalLoadTiming(
      HttpStreamInternalTiming* /*timing*/) const {}
  virtual bool RemoteEndpoint(IPEndPoint* endpoint) const = 0;
  virtual void FillErrorDetails(NetErrorDetails* details) const = 0;
  virtual void ChangePriority(NetRequestPriority priority) = 0;
  virtual void SetConnectedCallback(const ConnectedCallback& callback) = 0;
  virtual void SetRequestHeadersCallback(RequestHeadersCallback callback) = 0;
  virtual void SetEarlyResponseHeadersCallback(
      ResponseHeadersCallback callback) = 0;
  virtual void SetResponseHeadersCallback(
      ResponseHeadersCallback callback) = 0;
  virtual void SetModifyRequestHeadersCallback(
      ModifyRequestHeadersCallback callback) = 0;
  virtual ConnectionAttempts GetConnectionAttempts() const = 0;
  virtual void CloseConnectionOnDestruction() = 0;
  // Whether a shared dictionary may be read for the request; only
  // transactions that offer dictionaries ask.
  virtual void SetReadAllowedCallback(base::ReusableCallback<bool()>) {}
  // Before Start, for a WebSocket handshake: `helper` (must outlive the
  // transaction) makes the stream the handshake is sent on.
  virtual void SetWebSocketHandshakeStreamCreateHelper(
      WebSocketHandshakeStreamCreateHelper* /*helper*/) {}

  // The names the cache layer and the URL request use for the operations
  // above.
  [[nodiscard]] int RetryIgnoringError(NetCompletionCallback callback) {
    return RestartIgnoringLastError(std::move(callback));
  }
  [[nodiscard]] int RetryWithClientCert(X509CertificateRef client_cert,
                                        SSLPrivateKeyRef client_private_key,
                                        NetCompletionCallback callback) {
    return RestartWithCertificate(std::move(client_cert),
                                  std::move(client_private_key),
                                  std::move(callback));
  }
  [[nodiscard]] int RetryWithCredentials(const UserCredentials& credentials,
                                         NetCompletionCallback callback) {
    return RestartWithAuth(credentials, std::move(callback));
  }
  void FillLoadTimingInternals(HttpStreamInternalTiming* timing) const {
    FillInternalLoadTiming(timing);
  }
  void SetWebSocketStreamHelper(WebSocketHandshakeStreamCreateHelper* helper) {
    SetWebSocketHandshakeStreamCreateHelper(helper);
  }
};

}  // namespace net

#endif  // NET_HTTP_HTTP_TRANSACTION_H_
