/*
 * Puts an interceptor between an HTTP transaction and its caller, so that successful results can
 * be held back or turned into a disconnect. Start looks the interceptor up once and keeps a weak
 * handle; restarts and reads reuse it and call the inner transaction directly when it is null.
 * Synchronous results reach Throttle from RunThrottled or Read, asynchronous ones through
 * OnInnerDone. When Throttle returns ERR_IO_PENDING, OnThrottled finishes the operation later.
 * callback_ holds a single completion, so only one operation may be outstanding.
 */
#include "services/network/throttling/throttling_network_transaction.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {

ThrottlingNetworkTransaction::ThrottlingNetworkTransaction(
    std::unique_ptr<net::HttpTransaction> network_transaction)
    : inner_(std::move(network_transaction)) {
  CHECK(inner_);
}

ThrottlingNetworkTransaction::~ThrottlingNetworkTransaction() {
  if (interceptor_ && !throttle_callback_.is_null()) {
    interceptor_->CancelThrottle(throttle_callback_);
  }
}

bool ThrottlingNetworkTransaction::CheckFailed() {
  // failed_ has to be tested before the interceptor: Fail clears the handle, and a null handle
  // alone would read as a load that is not throttled.
  if (failed_) return true;
  if (interceptor_ && interceptor_->conditions().offline &&
      !interceptor_->holds_downloads_when_offline()) {
    Fail();
    return true;
  }
  return false;
}

// Leaves callback_ alone, since OnInnerDone or OnThrottled may still have to run it with the
// error.
void ThrottlingNetworkTransaction::Fail() {
  failed_ = true;
  interceptor_ = base::WeakHandle<ThrottlingNetworkInterceptor>();
  throttle_callback_ = ThrottleCallback();
}

int ThrottlingNetworkTransaction::Start(const net::HttpRequestInfo* request_info,
                                        net::NetCompletionCallback callback,
                                        const net::SourcedNetLog& net_log) {
  if (ThrottlingNetworkInterceptor* interceptor =
          ThrottlingRegistry::FindInterceptor(net_log.source().id,
                                              request_info->url)) {
    interceptor_ = interceptor->GetWeakHandle();
    throttled_byte_count_ = 0;
  }
  // Comes after the lookup, so a load that is already offline ends before the inner transaction
  // starts; the error is returned and the callback never runs.
  if (CheckFailed()) return net::ERR_INTERNET_DISCONNECTED;
  if (!interceptor_) {
    return inner_->Start(request_info, std::move(callback), net_log);
  }
  if (request_info->upload_data_stream) {
    throttled_upload_ = std::make_unique<ThrottlingUploadDataStream>(
        request_info->upload_data_stream.get(), interceptor_);
    // The caller's info is const, so the body is swapped in a copy, and request_info is pointed at
    // that copy for the lambda below, which captures the variable by reference.
    throttled_request_info_.emplace(*request_info);
    throttled_request_info_->upload_data_stream = throttled_upload_.get();
    request_info = &*throttled_request_info_;
  }
  return RunThrottled(
      true, std::move(callback),
      [&](net::NetCompletionCallback inner_callback) {
        return inner_->Start(request_info, std::move(inner_callback), net_log);
      });
}

int ThrottlingNetworkTransaction::RestartIgnoringLastError(
    net::NetCompletionCallback callback) {
  if (CheckFailed()) return net::ERR_INTERNET_DISCONNECTED;
  if (!interceptor_) return inner_->RestartIgnoringLastError(std::move(callback));
  return RunThrottled(true, std::move(callback),
                      [&](net::NetCompletionCallback inner_callback) {
                        return inner_->RestartIgnoringLastError(
                            std::move(inner_callback));
                      });
}

int ThrottlingNetworkTransaction::RestartWithAuth(
    const net::UserCredentials& credentials,
    net::NetCompletionCallback callback) {
  if (CheckFailed()) return net::ERR_INTERNET_DISCONNECTED;
  if (!interceptor_) {
    return inner_->RestartWithAuth(credentials, std::move(callback));
  }
  return RunThrottled(true, std::move(callback),
                      [&](net::NetCompletionCallback inner_callback) {
                        return inner_->RestartWithAuth(
                            credentials, std::move(inner_callback));
                      });
}

int ThrottlingNetworkTransaction::RestartWithCertificate(
    net::X509CertificateRef client_cert,
    net::SSLPrivateKeyRef client_private_key,
    net::NetCompletionCallback callback) {
  if (CheckFailed()) return net::ERR_INTERNET_DISCONNECTED;
  if (!interceptor_) {
    return inner_->RestartWithCertificate(std::move(client_cert),
                                          std::move(client_private_key),
                                          std::move(callback));
  }
  return RunThrottled(true, std::move(callback),
                      [&](net::NetCompletionCallback inner_callback) {
                        // The captured parameters can be moved from because RunThrottled calls the
                        // operation once, before this method returns.
                        return inner_->RestartWithCertificate(
                            std::move(client_cert),
                            std::move(client_private_key),
                            std::move(inner_callback));
                      });
}

int ThrottlingNetworkTransaction::Read(net::NetBuffer* buf, int buf_len,
                                       net::NetCompletionCallback callback) {
  if (CheckFailed()) return net::ERR_INTERNET_DISCONNECTED;
  if (!interceptor_) return inner_->Read(buf, buf_len, std::move(callback));
  callback_ = std::move(callback);
  // Does not use RunThrottled, because a synchronous 0 must skip the interceptor. A 0 that arrives
  // later through OnInnerDone still goes to it.
  const int result = inner_->Read(
      buf, buf_len,
      base::BindSingleUse(&ThrottlingNetworkTransaction::OnInnerDone,
                          weak_factory_.GetWeakHandle(), false));
  // The end of the body is reported at once: the URL request job relies
  // on hearing of it synchronously.
  if (result == 0) {
    callback_ = net::NetCompletionCallback();
    return result;
  }
  if (result == net::ERR_IO_PENDING) return result;
  const int throttled = Throttle(false, result);
  // A result returned here must not be delivered a second time, so the stored completion is
  // dropped unless the interceptor kept the transfer.
  if (throttled != net::ERR_IO_PENDING) callback_ = net::NetCompletionCallback();
  return throttled;
}

template <typename Operation>
int ThrottlingNetworkTransaction::RunThrottled(
    bool start, net::NetCompletionCallback callback, Operation operation) {
  // Stored first, since OnInnerDone and OnThrottled take the completion from here. The inner
  // transaction gets a callback bound to a weak handle, which does nothing once this object is
  // gone.
  callback_ = std::move(callback);
  const int result = operation(
      base::BindSingleUse(&ThrottlingNetworkTransaction::OnInnerDone,
                          weak_factory_.GetWeakHandle(), start));
  if (result == net::ERR_IO_PENDING) return result;
  const int throttled = Throttle(start, result);
  if (throttled != net::ERR_IO_PENDING) callback_ = net::NetCompletionCallback();
  return throttled;
}

int ThrottlingNetworkTransaction::Throttle(bool start, int result) {
  if (failed_) return net::ERR_INTERNET_DISCONNECTED;
  // Errors are passed on without delay, and so are results that come in after the interceptor has
  // gone.
  if (!interceptor_ || result < 0) return result;
  base::MonotonicTime send_end;
  if (start) {
    // The header bytes count as received data too.
    throttled_byte_count_ += inner_->TotalReceivedBytes();
    // The load timing is on the process clock: it is the send end only
    // when the interceptor measures time on that clock as well.
    net::LoadTimingRecord timing;
    if (interceptor_->clock() ==
            base::DefaultClocks::Get<base::MonotonicClockSource>() &&
        inner_->LoadTiming(&timing) && !timing.send_end.IsNull()) {
      send_end = timing.send_end;
    } else {
      // Falls back to the present time on the interceptor's own clock, so times of two clocks are
      // not mixed. For a read, send_end stays null.
      send_end = interceptor_->clock()->Now();
    }
  }
  // If a start received 300 bytes and none are paid off, a read of 1200 brings the count to 1500.
  // A start that returns OK adds nothing here, as OK is 0.
  if (result > 0) throttled_byte_count_ += result;
  throttle_callback_ = ThrottleCallback(base::BindReusable(
      &ThrottlingNetworkTransaction::OnThrottled,
      weak_factory_.GetWeakHandle()));
  const int rv = interceptor_->ThrottleTransfer(
      result, throttled_byte_count_, send_end, start, /*is_upload=*/false,
      throttle_callback_);
  if (rv != net::ERR_IO_PENDING) throttle_callback_ = ThrottleCallback();
  if (rv == net::ERR_INTERNET_DISCONNECTED) Fail();
  return rv;
}

void ThrottlingNetworkTransaction::OnInnerDone(bool start, int result) {
  result = Throttle(start, result);
  if (result == net::ERR_IO_PENDING) return;
  // Runs last, with the callback moved out: the caller may begin another read, which stores a new
  // callback_, or delete this transaction.
  std::move(callback_).Run(result);
}

void ThrottlingNetworkTransaction::OnThrottled(int result,
                                               int64_t remaining_bytes) {
  // Forgotten before the caller runs; otherwise deleting the transaction inside the callback would
  // cancel a transfer that is already over.
  throttle_callback_ = ThrottleCallback();
  if (result == net::ERR_INTERNET_DISCONNECTED) Fail();
  // The balance carries over to the next operation: with -300 remaining, a read of 1000 bytes
  // leaves 700 to pay for.
  throttled_byte_count_ = remaining_bytes;
  std::move(callback_).Run(result);
}

ThrottlingNetworkTransactionFactory::ThrottlingNetworkTransactionFactory(
    std::unique_ptr<net::HttpTransactionFactory> network_layer)
    : network_layer_(std::move(network_layer)) {
  CHECK(network_layer_);
}

ThrottlingNetworkTransactionFactory::~ThrottlingNetworkTransactionFactory() =
    default;

std::unique_ptr<net::HttpTransaction>
ThrottlingNetworkTransactionFactory::CreateTransaction(
    net::NetRequestPriority priority) {
  // The wrapper takes ownership of the inner transaction; whether it throttles is settled later,
  // in Start.
  return std::make_unique<ThrottlingNetworkTransaction>(
      network_layer_->CreateTransaction(priority));
}

}  // namespace network
