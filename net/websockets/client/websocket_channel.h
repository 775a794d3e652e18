// WebSocketChannel: the protocol engine of one client WebSocket
// connection. It starts the connection attempt, then owns the frame
// stream: it checks every received frame against RFC 6455, hands data
// frames to its owner, answers pings, runs both directions of the closing
// handshake with their timeouts and fails the connection with a close
// code, a reason and a message for the owner.
//
// The channel never destroys itself. An operation that told the owner that
// the connection was dropped or failed answers kChannelDeleted: the owner
// destroys the channel then (possibly already inside the event), and the
// caller must not touch it any more.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_CHANNEL_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_CHANNEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timer/timer.h"
#include "base/functional/callback.h"
#include "net/base/ip_endpoint.h"
#include "net/base/isolation_info.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/base/user_credentials.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/http_request_headers.h"
#include "net/log/net_log.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/traffic_annotation.h"
#include "net/websockets/streaming_utf8_validator.h"
#include "net/websockets/client/websocket_channel_events.h"
#include "net/websockets/client/websocket_frame_stream.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class HttpResponseHeaders;
class URLRequest;
class URLRequestContext;
class WebSocketChannel;
struct AuthChallengeDetails;
struct SSLInfo;
struct TransportInfo;

enum class WebSocketChannelState {
  kFreshlyConstructed = 0,
  kConnecting = 1,
  kConnected = 2,
  // A close frame was sent, none received yet.
  kSendClosed = 3,
  // A close frame was received and the answer is being sent.
  kRecvClosed = 4,
  // Close frames went both ways; waiting for the transport to close.
  kCloseWait = 5,
  kClosed = 6,
};

// The state's name in the net log, such as "CLOSE_WAIT".
const char* WebSocketChannelStateName(WebSocketChannelState state);

enum WebSocketChannelResult { kChannelAlive = 0, kChannelDeleted = 1 };

// What the connection attempt is made with.
struct WebSocketConnectParams {
  url::CanonicalURL socket_url;
  std::vector<std::string> requested_subprotocols;
  url::SecurityOrigin origin;
  // The site the handshake's cookies are judged against. The stream's own
  // attempt gives its request the isolation info's, which a caller keeps
  // the same.
  SiteForCookies site_for_cookies;
  // 1: the page may use its storage-access grant, which a same-origin
  // handshake then carries; other values grant nothing here.
  int32_t storage_access_status = 0;
  // The frame and network partition the handshake belongs to.
  IsolationInfo isolation_info;
  HttpRequestHeaders additional_headers;
  TrafficAnnotation traffic_annotation;
};

// A connection attempt; destroying it abandons the attempt.
class WebSocketStreamRequest {
 public:
  virtual ~WebSocketStreamRequest() = default;
};

// How the owner answers a certificate error of the connection attempt.
class WebSocketSslErrorCallbacks {
 public:
  virtual ~WebSocketSslErrorCallbacks() = default;
  virtual void CancelSslRequest(int net_error, const SSLInfo* ssl_info) = 0;
  virtual void ContinueSslRequest() = 0;
};

// What the channel gives its connection attempt: the outcome goes to the
// channel, every other notice unchanged to the channel's owner (a
// certificate error with the channel's socket URL added). Tests of the
// attempt alone make it without a channel: then nobody is asked, no
// credentials are given and certificate errors cancel.
class WebSocketChannelConnectDelegate {
 public:
  explicit WebSocketChannelConnectDelegate(WebSocketChannel* channel)
      : channel_(channel) {}
  virtual ~WebSocketChannelConnectDelegate() = default;

  virtual void RequestCreated(URLRequest* request);
  // See WebSocketChannelEvents::RequestConnected.
  [[nodiscard]] virtual int RequestConnected(URLRequest* request,
                                             const TransportInfo& info,
                                             NetCompletionCallback callback);
  virtual void ConnectSucceeded(
      std::unique_ptr<WebSocketFrameStream> stream,
      std::unique_ptr<WebSocketHandshakeResponseInfo> response);
  virtual void ConnectFailed(const std::string& message, int net_error,
                             std::optional<int> response_code);
  virtual void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo> request);
  virtual void CertificateError(
      std::unique_ptr<WebSocketSslErrorCallbacks> callbacks, int net_error,
      const SSLInfo& ssl_info, bool fatal);
  // See WebSocketChannelEvents::OnAuthRequired.
  [[nodiscard]] virtual int OnAuthRequired(
      const AuthChallengeDetails& challenge,
      const HttpResponseHeaders& response_headers,
      const IPEndPoint& remote_endpoint,
      base::SingleUseCallback<void(const UserCredentials*)> callback,
      std::optional<UserCredentials>* credentials);

 private:
  WebSocketChannel* const channel_;
};

// Starts a connection attempt that reports to the delegate (possibly
// before it returns).
using WebSocketStreamFactory =
    std::function<std::unique_ptr<WebSocketStreamRequest>(
        const WebSocketConnectParams& params, URLRequestContext* context,
        const SourcedNetLog& net_log,
        std::unique_ptr<WebSocketChannelConnectDelegate> delegate)>;

// The frames queued for one write and the buffers their payloads live in.
struct WebSocketSendBatch {
  WebSocketFrameRecords frames;
  std::vector<NetBufferRef<NetBuffer>> buffers;
  uint64_t total_bytes = 0;
};

class WebSocketChannel {
 public:
  static constexpr base::TimeDelta kClosingHandshakeTimeout =
      base::TimeDelta::FromSeconds(60);
  static constexpr base::TimeDelta kUnderlyingConnectionCloseTimeout =
      base::TimeDelta::FromSeconds(2);

  // `context` (may be null) and `net_log` (may be null) must outlive the
  // channel; `stream_factory` makes the connection attempt.
  WebSocketChannel(std::unique_ptr<WebSocketChannelEvents> events,
                   URLRequestContext* context, NetLog* net_log,
                   WebSocketStreamFactory stream_factory);
  WebSocketChannel(const WebSocketChannel&) = delete;
  WebSocketChannel& operator=(const WebSocketChannel&) = delete;
  ~WebSocketChannel();

  // Once; the URL must be valid.
  void WebSocketChannelSendAddChannelRequest(WebSocketConnectParams params);
  // Only after OnAddChannelResponse; `buffer` holds at least `length`
  // bytes. Frames after the client's close are dropped.
  [[nodiscard]] WebSocketChannelResult WebSocketChannelSendFrame(
      bool final, int opcode, NetBufferRef<NetBuffer> buffer, size_t length);
  // Reads until the owner holds data frames it has not passed on.
  [[nodiscard]] WebSocketChannelResult WebSocketChannelReadFrames();
  [[nodiscard]] WebSocketChannelResult StartClosingHandshake(
      uint16_t code, const std::string& reason);

  WebSocketChannelState state() const { return state_; }
  // The URL of the add-channel request (empty before it).
  const url::CanonicalURL& socket_url() const { return socket_url_; }
  // The channel's own source in the net log.
  const SourcedNetLog& net_log() const { return net_log_; }

 private:
  friend class WebSocketChannelConnectDelegate;

  void WebSocketChannelSetState(WebSocketChannelState state);
  void WebSocketChannelOnConnectSuccess(
      std::unique_ptr<WebSocketFrameStream> stream,
      std::unique_ptr<WebSocketHandshakeResponseInfo> response);
  void WebSocketChannelOnConnectFailure(const std::string& message,
                                        int net_error,
                                        std::optional<int> response_code);

  [[nodiscard]] WebSocketChannelResult WebSocketChannelSendFrameInternal(
      bool final, int opcode, NetBufferRef<NetBuffer> buffer, size_t length);
  [[nodiscard]] WebSocketChannelResult WebSocketChannelWriteFrames();
  [[nodiscard]] WebSocketChannelResult WebSocketChannelOnWriteDone(
      bool synchronous, int result);
  void OnWriteComplete(int result);

  [[nodiscard]] WebSocketChannelResult ReadLoop();
  [[nodiscard]] WebSocketChannelResult WebSocketChannelOnReadDone(
      bool synchronous, int result);
  void OnReadComplete(int result);

  [[nodiscard]] WebSocketChannelResult WebSocketChannelHandleFrame(
      const WebSocketFrameRecord& frame);
  [[nodiscard]] WebSocketChannelResult WebSocketChannelHandleFrameByState(
      int opcode, bool final, std::string_view payload);
  [[nodiscard]] WebSocketChannelResult WebSocketChannelHandleDataFrame(
      int opcode, bool final, std::string_view payload);
  // False with `*message` set for a malformed close payload.
  [[nodiscard]] bool WebSocketChannelParseClose(std::string_view payload,
                                                uint16_t* code,
                                                std::string* reason,
                                                std::string* message);
  [[nodiscard]] WebSocketChannelResult HandleCloseFrame(
      uint16_t code, const std::string& reason);
  [[nodiscard]] WebSocketChannelResult RespondToClosingHandshake();
  [[nodiscard]] WebSocketChannelResult WebSocketChannelSendClose(
      uint16_t code, const std::string& reason);
  [[nodiscard]] WebSocketChannelResult WebSocketChannelFailChannel(
      const std::string& message, uint16_t code, const std::string& reason);
  void WebSocketChannelCloseTimeout();
  // Closes the stream, enters CLOSED and tells the owner.
  [[nodiscard]] WebSocketChannelResult DropChannel(bool was_clean,
                                                   uint16_t code,
                                                   const std::string& reason);

  url::CanonicalURL socket_url_;
  std::unique_ptr<WebSocketChannelEvents> events_;
  URLRequestContext* const context_;
  WebSocketStreamFactory stream_factory_;
  std::unique_ptr<WebSocketFrameStream> stream_;
  std::unique_ptr<WebSocketSendBatch> data_being_sent_;
  std::unique_ptr<WebSocketSendBatch> data_to_send_next_;
  WebSocketFrameRecords read_frames_;
  std::unique_ptr<WebSocketStreamRequest> stream_request_;
  base::OneShotTimer close_timer_;
  bool has_received_close_frame_ = false;
  uint16_t received_close_code_ = 0;
  std::string received_close_reason_;
  WebSocketChannelState state_ = WebSocketChannelState::kFreshlyConstructed;
  StreamingUtf8Validator outgoing_utf8_validator_;
  bool sending_text_message_ = false;
  StreamingUtf8Validator incoming_utf8_validator_;
  bool receiving_text_message_ = false;
  SourcedNetLog net_log_;
  bool expecting_to_handle_continuation_ = false;
  bool initial_frame_forwarded_ = false;
  bool is_reading_ = false;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_CHANNEL_H_
