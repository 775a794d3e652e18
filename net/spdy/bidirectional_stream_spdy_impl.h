// A bidirectional stream over one HTTP/2 stream of an existing session.
// The request headers go out as soon as the session hands out the stream;
// received DATA is queued, and a pending read is completed once arrivals
// pause for a 1 ms interval (or the queue fills the caller's buffer, or
// the stream closes), so the caller gets larger chunks. Several send
// buffers are joined so that they leave as one DATA payload.

#ifndef NET_SPDY_BIDIRECTIONAL_STREAM_SPDY_IMPL_H_
#define NET_SPDY_BIDIRECTIONAL_STREAM_SPDY_IMPL_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/http/bidirectional_stream_impl.h"
#include "net/http/bidirectional_stream_request_info.h"
#include "net/log/sourced_net_log.h"
#include "net/spdy/spdy_read_queue.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_stream.h"

namespace net {

class BidirectionalStreamSpdyImpl : public BidirectionalStreamImpl,
                                    public SpdyStream::Delegate {
 public:
  // How long a pending read waits for more DATA before it completes.
  inline static constexpr base::TimeDelta kBufferTime =
      base::TimeDelta::FromMilliseconds(1);

  BidirectionalStreamSpdyImpl(base::WeakHandle<SpdySession> spdy_session,
                              NetLogSource source_dependency);
  ~BidirectionalStreamSpdyImpl() override;

  // BidirectionalStreamImpl:
  void Start(const BidirectionalStreamRequestInfo* request_info,
             const SourcedNetLog& net_log,
             bool send_request_headers_automatically,
             BidirectionalStreamImpl::Delegate* delegate,
             std::unique_ptr<base::OneShotTimer> timer,
             const TrafficAnnotation& traffic_annotation) override;
  // The headers always go out on their own here: calling this is a bug.
  void SendRequestHeaders() override;
  [[nodiscard]] int ReadData(NetBuffer* buf, int buf_len) override;
  void SendvData(const std::vector<NetBufferRef<NetBuffer>>& buffers,
                 const std::vector<int32_t>& lengths,
                 bool end_stream) override;
  NextProto GetProtocol() const override { return negotiated_protocol_; }
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing_info) const override;
  void PopulateNetErrorDetails(NetErrorDetails* details) override;

  // SpdyStream::Delegate:
  void OnHeadersSent() override;
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override;
  void OnHeadersReceived(const Http2HeaderBlock& response_headers) override;
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override;
  void OnDataSent() override;
  void OnTrailers(const Http2HeaderBlock& trailers) override;
  void OnClose(int status) override;
  bool CanGreaseFrameType() const override;
  NetLogSource SourceDependency() const override;

 private:
  void OnStreamInitialized(int rv);
  [[nodiscard]] int SendRequestHeadersHelper();
  void ScheduleBufferedRead();
  void DoBufferedRead();
  // True when the stream is gone: the data is dropped and the caller
  // hears of it through a posted task.
  [[nodiscard]] bool MaybeHandleStreamClosedInSendData();
  void PostNotifyError(const base::SourceLocation& from_here, int error);
  void NotifyError(int error);
  void ResetStream();
  bool StreamLoadTiming(LoadTimingRecord* load_timing_info) const;

  const base::WeakHandle<SpdySession> spdy_session_;
  const BidirectionalStreamRequestInfo* request_info_ = nullptr;
  BidirectionalStreamImpl::Delegate* delegate_ = nullptr;
  std::unique_ptr<base::OneShotTimer> timer_;
  SpdyStreamRequest stream_request_;
  base::WeakHandle<SpdyStream> stream_;
  const NetLogSource source_dependency_;

  NextProto negotiated_protocol_ = NextProto::kProtoUnknown;

  SpdyReadQueue read_data_queue_;
  // More DATA came in while the read timer ran.
  bool more_read_data_pending_ = false;
  NetBufferRef<NetBuffer> read_buffer_;
  int read_buffer_len_ = 0;

  bool written_end_of_stream_ = false;
  bool write_pending_ = false;
  bool stream_closed_ = false;
  int closed_stream_status_ = ERR_FAILED;
  int64_t closed_stream_received_bytes_ = 0;
  int64_t closed_stream_sent_bytes_ = 0;
  bool closed_has_load_timing_info_ = false;
  LoadTimingRecord closed_load_timing_info_;

  // Kept until the stream has written it.
  NetBufferRef<NetBuffer> pending_combined_buffer_;

  base::WeakHandleFactory<BidirectionalStreamSpdyImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SPDY_BIDIRECTIONAL_STREAM_SPDY_IMPL_H_
