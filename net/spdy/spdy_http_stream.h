// One HTTP request and its response over an HTTP/2 session, driven the way
// a transaction drives any HTTP stream: register the request, initialise,
// send the request with its body, read the response headers, read the
// body, close. Underneath it is the delegate of one request-response
// SpdyStream.

#ifndef NET_SPDY_SPDY_HTTP_STREAM_H_
#define NET_SPDY_SPDY_HTTP_STREAM_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/log/sourced_net_log.h"
#include "net/spdy/multiplexed_http_stream.h"
#include "net/spdy/spdy_http_utils.h"
#include "net/spdy/spdy_read_queue.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_stream.h"

namespace net {

class SpdyHttpStream : public SpdyStream::Delegate,
                       public MultiplexedHttpStream {
 public:
  // One DATA frame of the largest default size.
  inline static constexpr int kRequestBodyBufferSize = 16384 - 9;
  // Body chunks arriving within this much of each other reach the reader
  // in one read.
  inline static constexpr base::TimeDelta kBufferTime =
      base::TimeDelta::FromMilliseconds(1);

  // `session` must be alive.
  SpdyHttpStream(base::WeakHandle<SpdySession> session,
                 NetLogSource source_dependency,
                 std::set<std::string> dns_aliases = {});
  ~SpdyHttpStream() override;

  SpdyHttpStream(const SpdyHttpStream&) = delete;
  SpdyHttpStream& operator=(const SpdyHttpStream&) = delete;

  // HttpStream. The request must outlive the stream until its response
  // headers (and its upload) are complete; the stream drops it then.
  void RegisterRequest(const HttpRequestInfo* request_info) override;
  [[nodiscard]] int InitializeStream(bool can_send_early,
                                     NetRequestPriority priority,
                                     const SourcedNetLog& net_log,
                                     NetCompletionCallback callback) override;
  [[nodiscard]] int SendRequest(const HttpRequestHeaders& request_headers,
                                HttpResponseInfo* response,
                                NetCompletionCallback callback) override;
  [[nodiscard]] int ReadResponseHeaders(
      NetCompletionCallback callback) override;
  [[nodiscard]] int ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) override;
  void Close(bool not_reusable) override;
  bool IsResponseBodyComplete() const override { return stream_closed_; }
  bool IsConnectionReused() const override { return was_reused_; }
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const override;
  void PopulateInternalTimingInfo(
      HttpStreamInternalTiming* timing) const override;
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) override;
  void PopulateNetErrorDetails(NetErrorDetails* details) override;
  void SetPriority(NetRequestPriority priority) override;
  const std::set<std::string>& GetDnsAliases() const override {
    return dns_aliases_;
  }
  std::string_view GetAcceptChViaAlps() const override;
  // After the server said it needs HTTP/1.1: no new streams on this
  // session, and the server hears why.
  void RequireHttp11() override { DrainSessionForHttp11(); }
  void DrainSessionForHttp11();

  // SpdyStream::Delegate:
  void OnHeadersSent() override;
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override;
  void OnHeadersReceived(const Http2HeaderBlock& headers) override;
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override;
  void OnDataSent() override;
  void OnTrailers(const Http2HeaderBlock& trailers) override;
  void OnClose(int status) override;
  bool CanGreaseFrameType() const override { return true; }
  NetLogSource SourceDependency() const override { return source_dependency_; }

 private:
  bool HasUploadData() const;
  void OnStreamCreated(NetCompletionCallback callback, int rv);
  void InitializeStreamHandle();
  void ReadAndSendRequestBody();
  void OnRequestBodyReadCompleted(int status);
  void MaybePostRequestCallback(int rv);
  void MaybeScheduleBufferedReadCallback();
  void DoBufferedReadCallback();
  void ResetStreamAsync(int status);
  void CancelStream(NetError error);
  // Puts an early-hints block into the response, whether it arrived with a
  // read waiting or waited for the next read.
  void ApplyEarlyHints(const Http2HeaderBlock& hints);
  // Puts the final response headers into the response and answers whether
  // they can be used.
  [[nodiscard]] int ApplyFinalHeaders(const Http2HeaderBlock& headers);
  bool StreamLoadTiming(LoadTimingRecord* load_timing) const;
  void ApplyConfirmHandshakeEnd(LoadTimingRecord* load_timing) const;
  HttpStreamInternalTiming StreamInternalTiming() const;

  base::WeakHandle<SpdySession> spdy_session_;
  const bool was_reused_;
  SpdyStreamRequest stream_request_;
  const NetLogSource source_dependency_;
  SpdyStream* stream_ = nullptr;
  bool stream_closed_ = false;
  int closed_stream_status_ = ERR_FAILED;
  uint32_t closed_stream_id_ = 0;
  int64_t closed_stream_received_bytes_ = 0;
  int64_t closed_stream_sent_bytes_ = 0;
  // The frame-level times the stream had when it closed.
  bool closed_stream_has_load_timing_ = false;
  LoadTimingRecord closed_stream_load_timing_;
  HttpStreamInternalTiming closed_stream_internal_timing_;
  // How long the stream request waited for the session's stream limit.
  base::TimeDelta stream_limit_pending_delay_;
  const HttpRequestInfo* request_info_ = nullptr;
  HttpResponseInfo* response_info_ = nullptr;
  bool response_headers_complete_ = false;
  // 103 responses that arrived while no header read waited, oldest first,
  // and the final headers that came behind them: each read hands out one,
  // so that none is overwritten before the caller sees it.
  std::deque<Http2HeaderBlock> pending_early_hints_;
  std::optional<Http2HeaderBlock> held_final_headers_;
  bool upload_stream_in_progress_ = false;
  SpdyReadQueue response_body_queue_;
  NetCompletionCallback request_callback_;
  NetCompletionCallback response_callback_;
  NetBufferRef<NetBuffer> user_buffer_;
  int user_buffer_len_ = 0;
  NetBufferRef<SizedNetBuffer> request_body_buf_;
  int request_body_buf_size_ = 0;
  base::OneShotTimer buffered_read_timer_;
  const std::set<std::string> dns_aliases_;
  NetRequestPriority priority_ = NetRequestPriority::LOWEST;
  base::WeakHandleFactory<SpdyHttpStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SPDY_SPDY_HTTP_STREAM_H_
