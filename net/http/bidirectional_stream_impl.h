// BidirectionalStreamImpl: a full-duplex HTTP exchange on one stream of a
// multiplexed connection (HTTP/2 or QUIC). The caller sends request
// headers and any number of body chunks while it reads the response
// headers, body and trailers; results come back through a Delegate.
//
// Calling order: Start once; SendRequestHeaders only when Start was told
// not to send them itself; at most one ReadData outstanding (the next only
// after OnDataRead) and at most one SendvData outstanding (the next only
// after OnDataSent); after end of stream was sent, only reads. Destroying
// the stream cancels it and silences the delegate.

#ifndef NET_HTTP_BIDIRECTIONAL_STREAM_IMPL_H_
#define NET_HTTP_BIDIRECTIONAL_STREAM_IMPL_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/http/bidirectional_stream_request_info.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/socket/traffic_annotation.h"
#include "net/spdy/spdy_protocol.h"
#include "net/ssl/ssl_config.h"

namespace net {

class BidirectionalStreamImpl {
 public:
  class Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;

    // The stream can carry data; `request_headers_sent` tells whether the
    // request headers are already out.
    virtual void OnStreamReady(bool request_headers_sent) = 0;
    virtual void OnHeadersReceived(const Http2HeaderBlock& response_headers) = 0;
    // Completes a ReadData that returned ERR_IO_PENDING: a byte count, or
    // 0 at the end of the stream.
    virtual void OnDataRead(int bytes_read) = 0;
    // Completes a SendvData.
    virtual void OnDataSent() = 0;
    virtual void OnTrailersReceived(const Http2HeaderBlock& trailers) = 0;
    // The last notification: the stream calls the delegate no more.
    virtual void OnFailed(int error) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  BidirectionalStreamImpl() = default;
  BidirectionalStreamImpl(const BidirectionalStreamImpl&) = delete;
  BidirectionalStreamImpl& operator=(const BidirectionalStreamImpl&) = delete;
  virtual ~BidirectionalStreamImpl() = default;

  // `request_info` and `delegate` must outlive the stream; `timer` paces
  // the stream's buffered reads.
  virtual void Start(const BidirectionalStreamRequestInfo* request_info,
                     const SourcedNetLog& net_log,
                     bool send_request_headers_automatically,
                     Delegate* delegate,
                     std::unique_ptr<base::OneShotTimer> timer,
                     const TrafficAnnotation& traffic_annotation) = 0;
  virtual void SendRequestHeaders() = 0;
  // Bytes read, 0 at the end of the stream, ERR_IO_PENDING (OnDataRead
  // follows) or an error.
  [[nodiscard]] virtual int ReadData(NetBuffer* buf, int buf_len) = 0;
  // Sends the first lengths[i] bytes of each buffer, in order; OnDataSent
  // follows.
  virtual void SendvData(const std::vector<NetBufferRef<NetBuffer>>& buffers,
                         const std::vector<int32_t>& lengths,
                         bool end_stream) = 0;
  virtual NextProto GetProtocol() const = 0;
  virtual int64_t GetTotalReceivedBytes() const = 0;
  virtual int64_t GetTotalSentBytes() const = 0;
  virtual bool GetLoadTimingInfo(LoadTimingRecord* load_timing_info) const = 0;
  virtual void PopulateNetErrorDetails(NetErrorDetails* details) = 0;
};

}  // namespace net

#endif  // NET_HTTP_BIDIRECTIONAL_STREAM_IMPL_H_
