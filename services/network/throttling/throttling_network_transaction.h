// ThrottlingNetworkTransaction: wraps a network transaction so that its
// loads feel the emulated network conditions of their throttling profile.
// At Start it asks the throttling registry for the interceptor of its
// event-log source and URL; with none it is transparent. With one, the
// completion of the start (and of each restart), every body read and every
// piece of the request body sent pass through the interceptor, which may hold them back for latency and
// throughput or fail them with ERR_INTERNET_DISCONNECTED while offline.
// Once failed, the transaction answers ERR_INTERNET_DISCONNECTED to
// everything after.
//
// ThrottlingNetworkTransactionFactory wraps every transaction of the
// network layer it owns.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_NETWORK_TRANSACTION_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_NETWORK_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "net/http/http_request_info.h"
#include "net/http/http_transaction.h"
#include "net/http/http_transaction_factory.h"
#include "services/network/throttling/throttling_network_interceptor.h"
#include "services/network/throttling/throttling_upload_data_stream.h"

namespace network {

class ThrottlingNetworkTransaction : public net::HttpTransaction {
 public:
  explicit ThrottlingNetworkTransaction(
      std::unique_ptr<net::HttpTransaction> network_transaction);
  ThrottlingNetworkTransaction(const ThrottlingNetworkTransaction&) = delete;
  ThrottlingNetworkTransaction& operator=(const ThrottlingNetworkTransaction&) =
      delete;
  // Withdraws a pending throttled transfer from the interceptor.
  ~ThrottlingNetworkTransaction() override;

  // net::HttpTransaction:
  [[nodiscard]] int Start(const net::HttpRequestInfo* request_info,
                          net::NetCompletionCallback callback,
                          const net::SourcedNetLog& net_log) override;
  [[nodiscard]] int RestartIgnoringLastError(
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithAuth(
      const net::UserCredentials& credentials,
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithCertificate(
      net::X509CertificateRef client_cert,
      net::SSLPrivateKeyRef client_private_key,
      net::NetCompletionCallback callback) override;
  bool CanRetryForAuth() const override { return inner_->CanRetryForAuth(); }
  [[nodiscard]] int Read(net::NetBuffer* buf, int buf_len,
                         net::NetCompletionCallback callback) override;
  void StopCacheWrite() override { inner_->StopCacheWrite(); }
  int64_t TotalReceivedBytes() const override {
    return inner_->TotalReceivedBytes();
  }
  int64_t TotalSentBytes() const override { return inner_->TotalSentBytes(); }
  int64_t ReceivedBodyBytes() const override {
    return inner_->ReceivedBodyBytes();
  }
  void MarkBodyConsumed() override { inner_->MarkBodyConsumed(); }
  const net::HttpResponseInfo* ResponseInfo() const override {
    return inner_->ResponseInfo();
  }
  net::LoadState CurrentLoadState() const override {
    return inner_->CurrentLoadState();
  }
  [[nodiscard]] bool LoadTiming(
      net::LoadTimingRecord* load_timing) const override {
    return inner_->LoadTiming(load_timing);
  }
  void FillInternalLoadTiming(
      net::HttpStreamInternalTiming* timing) const override {
    inner_->FillInternalLoadTiming(timing);
  }
  [[nodiscard]] bool RemoteEndpoint(net::IPEndPoint* endpoint) const override {
    return inner_->RemoteEndpoint(endpoint);
  }
  void FillErrorDetails(net::NetErrorDetails* details) const override {
    inner_->FillErrorDetails(details);
  }
  void ChangePriority(net::NetRequestPriority priority) override {
    inner_->ChangePriority(priority);
  }
  void SetConnectedCallback(const net::ConnectedCallback& callback) override {
    inner_->SetConnectedCallback(callback);
  }
  void SetRequestHeadersCallback(net::RequestHeadersCallback callback) override {
    inner_->SetRequestHeadersCallback(std::move(callback));
  }
  void SetEarlyResponseHeadersCallback(
      net::ResponseHeadersCallback callback) override {
    inner_->SetEarlyResponseHeadersCallback(std::move(callback));
  }
  void SetResponseHeadersCallback(
      net::ResponseHeadersCallback callback) override {
    inner_->SetResponseHeadersCallback(std::move(callback));
  }
  void SetModifyRequestHeadersCallback(
      net::ModifyRequestHeadersCallback callback) override {
    inner_->SetModifyRequestHeadersCallback(std::move(callback));
  }
  net::ConnectionAttempts GetConnectionAttempts() const override {
    return inner_->GetConnectionAttempts();
  }
  void CloseConnectionOnDestruction() override {
    inner_->CloseConnectionOnDestruction();
  }
  void SetReadAllowedCallback(base::ReusableCallback<bool()> callback) override {
    inner_->SetReadAllowedCallback(std::move(callback));
  }
  void SetWebSocketHandshakeStreamCreateHelper(
      net::WebSocketHandshakeStreamCreateHelper* helper) override {
    inner_->SetWebSocketHandshakeStreamCreateHelper(helper);
  }

  // The interceptor found at Start; null when the load is not throttled
  // (or the interceptor is gone).
  ThrottlingNetworkInterceptor* interceptor() const {
    return interceptor_.get();
  }

 private:
  // Whether the load has failed for being offline, failing it now when the
  // interceptor is offline and does not hold downloads.
  [[nodiscard]] bool CheckFailed();
  void Fail();
  // Passes `result` of the start (`start`) or of a read through the
  // interceptor; ERR_IO_PENDING when it will answer through callback_.
  [[nodiscard]] int Throttle(bool start, int result);
  void OnInnerDone(bool start, int result);
  void OnThrottled(int result, int64_t remaining_bytes);
  // Runs the inner operation with the throttling completion in place of
  // `callback`, then throttles its result.
  template <typename Operation>
  [[nodiscard]] int RunThrottled(bool start,
                                 net::NetCompletionCallback callback,
                                 Operation operation);

  // A throttled load's body is read through `throttled_upload_`, which the
  // copy of the request info names; both outlive the inner transaction,
  // which keeps a pointer to the info and resets the body when it goes.
  std::unique_ptr<ThrottlingUploadDataStream> throttled_upload_;
  std::optional<net::HttpRequestInfo> throttled_request_info_;
  std::unique_ptr<net::HttpTransaction> inner_;
  base::WeakHandle<ThrottlingNetworkInterceptor> interceptor_;
  // The caller's completion while the inner transaction or the
  // interceptor holds an operation.
  net::NetCompletionCallback callback_;
  // Set while a transfer waits in the interceptor.
  ThrottleCallback throttle_callback_;
  // Bytes received but not yet paid for in emulated packets (negative:
  // paid ahead).
  int64_t throttled_byte_count_ = 0;
  bool failed_ = false;
  base::WeakHandleFactory<ThrottlingNetworkTransaction> weak_factory_{this};
};

class ThrottlingNetworkTransactionFactory : public net::HttpTransactionFactory {
 public:
  explicit ThrottlingNetworkTransactionFactory(
      std::unique_ptr<net::HttpTransactionFactory> network_layer);
  ~ThrottlingNetworkTransactionFactory() override;

  std::unique_ptr<net::HttpTransaction> CreateTransaction(
      net::NetRequestPriority priority) override;
  net::HttpCache* Cache() override { return network_layer_->Cache(); }
  net::HttpNetworkSession* Session() override {
    return network_layer_->Session();
  }

 private:
  const std::unique_ptr<net::HttpTransactionFactory> network_layer_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_NETWORK_TRANSACTION_H_
