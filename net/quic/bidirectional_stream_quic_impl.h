// BidirectionalStreamQuicImpl: a full-duplex HTTP exchange over one QUIC
// request stream. It asks the session for a stream, then works through
// the stream's handle; it never calls its delegate from inside one of the
// caller's own calls.
//
// The operations are those of the bidirectional stream interface of the
// HTTP layer; until that interface joins this one, the delegate and the
// request record are declared here.

#ifndef NET_QUIC_BIDIRECTIONAL_STREAM_QUIC_IMPL_H_
#define NET_QUIC_BIDIRECTIONAL_STREAM_QUIC_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"

namespace net {

class BidirectionalStreamQuicImpl {
 public:
  // What the caller asks for; kept alive by the caller from Start on.
  struct RequestInfo {
    url::CanonicalURL url;
    std::string method = "GET";
    bool allow_early_data_override = false;
    HttpRequestHeaders extra_headers;
    bool end_stream_on_headers = false;
  };

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnStreamReady(bool request_headers_sent) = 0;
    virtual void OnHeadersReceived(const Http2HeaderBlock& headers) = 0;
    // Completes a ReadData that returned ERR_IO_PENDING.
    virtual void OnDataRead(int bytes_read) = 0;
    // Completes a SendvData.
    virtual void OnDataSent() = 0;
    virtual void OnTrailersReceived(const Http2HeaderBlock& trailers) = 0;
    // The last notification.
    virtual void OnFailed(int error) = 0;
  };

  explicit BidirectionalStreamQuicImpl(
      std::unique_ptr<QuicClientSession::Handle> session);
  BidirectionalStreamQuicImpl(const BidirectionalStreamQuicImpl&) = delete;
  BidirectionalStreamQuicImpl& operator=(const BidirectionalStreamQuicImpl&) =
      delete;
  // Resets an open stream with "cancelled"; the delegate hears nothing.
  virtual ~BidirectionalStreamQuicImpl();

  virtual void Start(const RequestInfo* request_info, const SourcedNetLog& net_log,
                     bool send_request_headers_automatically, Delegate* delegate,
                     std::unique_ptr<base::OneShotTimer> timer,
                     int32_t traffic_annotation);
  virtual void SendRequestHeaders();
  // Bytes read, 0 at the end, ERR_IO_PENDING or an error.
  virtual int ReadData(NetBuffer* buffer, int length);
  virtual void SendvData(const std::vector<NetBufferRef<NetBuffer>>& buffers,
                         const std::vector<int>& lengths, bool end_stream);
  virtual NextProto GetProtocol() const { return negotiated_protocol_; }
  virtual int64_t GetTotalReceivedBytes() const;
  virtual int64_t GetTotalSentBytes() const;
  virtual bool GetLoadTimingInfo(LoadTimingRecord* record) const;
  virtual void PopulateNetErrorDetails(NetErrorDetails* details);

 private:
  // Clears may_invoke_callbacks_ for the life of a caller's call.
  class ScopedNoCallbacks;

  void OnStreamReady(int rv);
  void NotifyStreamReady();
  int WriteHeaders();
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
  const RequestInfo* request_info_ = nullptr;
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
