// ThrottlingUploadDataStream: the request body of a throttled load as the
// network transaction reads it. Each piece read from the real body passes
// through the load's interceptor as an upload transfer, so the body leaves
// no faster than the emulated upload throughput allows. Without an
// interceptor (or once it is gone) the body is read unchanged. Offline
// conditions let uploads pass: a load that is offline fails on its
// download side.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_UPLOAD_DATA_STREAM_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_UPLOAD_DATA_STREAM_H_

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/upload/upload_data_stream.h"
#include "services/network/throttling/throttling_network_interceptor.h"

namespace network {

class ThrottlingUploadDataStream : public net::UploadDataStream {
 public:
  // `upload` must outlive this stream.
  ThrottlingUploadDataStream(
      net::UploadDataStream* upload,
      base::WeakHandle<ThrottlingNetworkInterceptor> interceptor);
  ThrottlingUploadDataStream(const ThrottlingUploadDataStream&) = delete;
  ThrottlingUploadDataStream& operator=(const ThrottlingUploadDataStream&) =
      delete;
  // Withdraws a piece still waiting in the interceptor.
  ~ThrottlingUploadDataStream() override;

  bool AllowsHttp1() const override { return upload_->AllowsHttp1(); }

 private:
  [[nodiscard]] int InitInternal(const net::SourcedNetLog& net_log) override;
  [[nodiscard]] int ReadInternal(net::NetBuffer* buf, int buf_len) override;
  void ResetInternal() override;

  void OnUploadInitialized(int result);
  void OnUploadRead(int result);
  // Passes a piece of `result` bytes through the interceptor; pending when
  // the interceptor holds it.
  [[nodiscard]] int Throttle(int result);
  void OnThrottled(int result, int64_t remaining_bytes);
  // What a finished read hands on: the size and, for a chunked body, its
  // end once the real body has ended.
  [[nodiscard]] int Deliver(int result);
  void CancelThrottle();

  net::UploadDataStream* const upload_;
  base::WeakHandle<ThrottlingNetworkInterceptor> interceptor_;
  // Set while a piece waits in the interceptor.
  ThrottleCallback throttle_callback_;
  base::WeakHandleFactory<ThrottlingUploadDataStream> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_UPLOAD_DATA_STREAM_H_
