// BidirectionalStreamQuicImpl: a full-duplex HTTP exchange over one QUIC
// request stream. It asks the session for a stream, then works through
// the stream's handle; it never calls its delegate from inside one of the
// caller's own calls.
//

#ifndef NET_QUIC_BIDIRECTIONAL_STREAM_QUIC_IMPL_H_
#define NET_QUIC_BIDIRECTIONAL_STREAM_QUIC_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/http/bidirectional_stream_impl.h"
#include "net/http/bidirectional_stream_request_info.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"

namespace net {

class BidirectionalStreamQuicImpl : public BidirectionalStreamImpl {
 public:
  using RequestInfo = BidirectionalStreamRequestInfo;

  explicit BidirectionalStreamQuicImpl(
      std::unique_ptr<QuicClientSession::Handle> session);
  BidirectionalStreamQuicImpl(const BidirectionalStreamQuicImpl&) = delete;
  BidirectionalStreamQuicImpl& operator=(const BidirectionalStreamQuicImpl&) =
      delete;
  // Resets an open stream with "cancelled"; the delegate hears nothing.
  ~BidirectionalStreamQuicImpl() override;

  // BidirectionalStreamImpl:
  void Start(const BidirectionalStreamRequestInfo* request_info,
             const SourcedNetLog& net_log,
             bool send_request_headers_automatically, Delegate* delegate,
             std::unique_ptr<base::OneShotTimer> timer,
             const TrafficAnnotation& traffic_annotation) override;
  void SendRequestHeaders() override;
  // Bytes read, 0 at the end, ERR_IO_PENDING or an error.
  [[nodiscard]] int ReadData(NetBuffer* buffer, int length) override;
  void SendvData(const std::vector<NetBufferRef<NetBuffer>>& buffers,
                 const std::vector<int32_t>& lengths, bool end_stream) override;
  NextProto GetProtocol() const override { return negotiated_protocol_; }
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* record) const override;
  void PopulateNetErrorDetails(NetErrorDetails* details) override;

 private:
  // Clears may_invoke_callbacks_ for the life of a caller's call.
  class ScopedNoCallbacks;

  void OnStreamReady(int rv);
  void NotifyStreamReady();
  [[nodiscard]] int WriteHeaders();
  void ReadInitialHeaders();
  void OnReadInitialHeadersComplete(int rv);
  void ReadTrailingHeaders();
  void OnReadTrailingHeadersComplete(int rv);
  void OnReadDataComplete(int rv);
  void OnSendDataComplete(int rv);
  void NotifyError(int error);
  void PostNotifyError(const char* from, int error);
  void ResetStream();

  std::unique_ptr<QuicClientSession::Handle> session_;
  std::unique_ptr<QuicArgentorClientStream::Handle> stream_;
  const BidirectionalStreamRequestInfo* request_info_ = nullptr;
  Delegate* delegate_ = nullptr;
  int response_status_ = 0;
  NextProto negotiated_protocol_ = NextProto::kProtoUnknown;
  ConnectTiming connect_timing_;
  Http2HeaderBlock initial_headers_;
  Http2HeaderBlock trailing_headers_;
  NetBufferRef<NetBuffer> read_buffer_;
  int read_buffer_len_ = 0;
  int64_t headers_bytes_received_ = 0;
  int64_t headers_bytes_sent_ = 0;
  int64_t closed_stream_received_bytes_ = 0;
  int64_t closed_stream_sent_bytes_ = 0;
  bool closed_is_first_stream_ = false;
  bool has_sent_headers_ = false;
  bool send_request_headers_automatically_ = true;
  bool may_invoke_callbacks_ = true;
  base::WeakHandleFactory<BidirectionalStreamQuicImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_BIDIRECTIONAL_STREAM_QUIC_IMPL_H_
