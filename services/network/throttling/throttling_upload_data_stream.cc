/*
 * Wraps a real request body and delays each piece read from it by the time the emulated upload
 * needs. A read goes to the real body first; its size then passes through Throttle(), which either
 * hands it on at once or leaves the read pending until OnThrottled(). At most one piece waits at a
 * time, and throttle_callback_ is both its completion and the key for withdrawing it.
 */
#include "services/network/throttling/throttling_upload_data_stream.h"

#include <utility>

#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace network {

ThrottlingUploadDataStream::ThrottlingUploadDataStream(
    net::UploadDataStream* upload,
    base::WeakHandle<ThrottlingNetworkInterceptor> interceptor)
    : net::UploadDataStream(upload->is_chunked(), upload->has_null_source(),
                            upload->identifier()),
      upload_(upload),
      interceptor_(std::move(interceptor)) {
  CHECK(upload_);
}

ThrottlingUploadDataStream::~ThrottlingUploadDataStream() { CancelThrottle(); }

void ThrottlingUploadDataStream::CancelThrottle() {
  if (interceptor_ && !throttle_callback_.is_null())
    interceptor_->CancelThrottle(throttle_callback_);
  throttle_callback_ = ThrottleCallback();
}

int ThrottlingUploadDataStream::InitInternal(const net::SourcedNetLog& net_log) {
  const int result = upload_->Init(
      base::BindSingleUse(&ThrottlingUploadDataStream::OnUploadInitialized,
                          weak_factory_.GetWeakHandle()),
      net_log);
  // The size is known only once the real body is initialized, so it is copied here for a
  // synchronous success and in OnUploadInitialized() for a later one.
  if (result == net::OK && !is_chunked()) SetSize(upload_->size());
  return result;
}

void ThrottlingUploadDataStream::OnUploadInitialized(int result) {
  if (result == net::OK && !is_chunked()) SetSize(upload_->size());
  OnInitCompleted(result);
}

int ThrottlingUploadDataStream::ReadInternal(net::NetBuffer* buf, int buf_len) {
  const int result = upload_->Read(
      buf, buf_len,
      base::BindSingleUse(&ThrottlingUploadDataStream::OnUploadRead,
                          weak_factory_.GetWeakHandle()));
  if (result == net::ERR_IO_PENDING) return result;
  return Throttle(result);
}

void ThrottlingUploadDataStream::OnUploadRead(int result) {
  result = Throttle(result);
  if (result != net::ERR_IO_PENDING) OnReadCompleted(result);
}

int ThrottlingUploadDataStream::Throttle(int result) {
  // Errors and empty reads carry no bytes to delay.
  if (result <= 0 || !interceptor_) return Deliver(result);
  throttle_callback_ = ThrottleCallback(base::BindReusable(
      &ThrottlingUploadDataStream::OnThrottled, weak_factory_.GetWeakHandle()));
  const int rv = interceptor_->ThrottleTransfer(
      result, result, base::MonotonicTime(), /*start=*/false,
      /*is_upload=*/true, throttle_callback_);
  if (rv == net::ERR_IO_PENDING) return rv;
  throttle_callback_ = ThrottleCallback();
  return Deliver(rv);
}

void ThrottlingUploadDataStream::OnThrottled(int result,
                                             int64_t /*remaining_bytes*/) {
  // Cleared before completing, because the completion may start the next read, which sets a
  // callback of its own.
  throttle_callback_ = ThrottleCallback();
  OnReadCompleted(Deliver(result));
}

int ThrottlingUploadDataStream::Deliver(int result) {
  // The end is checked after the delay, so the final chunk is announced together with its last
  // bytes.
  if (is_chunked() && result >= 0 && upload_->IsEOF()) SetIsFinalChunk();
  return result;
}

void ThrottlingUploadDataStream::ResetInternal() {
  CancelThrottle();
  // Completions of the real body's abandoned operations go nowhere.
  weak_factory_.InvalidateAll();
  upload_->Reset();
}

}  // namespace network
