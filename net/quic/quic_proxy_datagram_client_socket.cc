/*
 * Carries UDP packets through an HTTP/3 proxy, each as one HTTP datagram tied to a CONNECT-UDP
 * request stream. ConnectViaStream takes an open stream and drives DoLoop through building the
 * request, sending it, reading the answer and judging its status. next_state_ first steers that
 * loop and afterwards tells Read and Write whether the tunnel is usable. Incoming datagrams enter
 * through OnHttp3Datagram and go either to a waiting Read or into the bounded queue datagrams_.
 * With the feature below enabled, the socket may report success before the proxy has answered, and
 * the answer is then handled while packets already flow.
 */
#include "net/quic/quic_proxy_datagram_client_socket.h"

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/quic/quic_proxy_tunnel_steps.h"
#include "net/quic/quic_varint.h"
#include "net/spdy/spdy_http_utils.h"

namespace net {

// When enabled, DoReadReply may finish the connect as soon as the request is out, saving a round
// trip to the proxy. The price is that a refusal shows up only later, as failing reads and writes.
constinit const base::Feature kUseQuicProxiesWithoutWaitingForConnectResponse{
    "UseQuicProxiesWithoutWaitingForConnectResponse",
    base::FEATURE_DISABLED_BY_DEFAULT};

using State = QuicProxyDatagramClientSocketState;

// The feature is sampled once here, so a socket keeps one behaviour for its whole life. The socket
// logs under a source of its own, and the SOCKET_ALIVE event links it to the caller's source.
QuicProxyDatagramClientSocket::QuicProxyDatagramClientSocket(
    const url::CanonicalURL& connect_udp_url, const ProxyChain& proxy_chain,
    std::string user_agent, const SourcedNetLog& source_net_log)
    : use_without_waiting_for_connect_response_(base::IsFeatureEnabled(
          kUseQuicProxiesWithoutWaitingForConnectResponse)),
      connect_udp_url_(connect_udp_url),
      proxy_chain_(proxy_chain),
      user_agent_(std::move(user_agent)),
      net_log_(SourcedNetLog::Make(
          source_net_log.net_log(),
          NetLogSourceType::QUIC_PROXY_DATAGRAM_CLIENT_SOCKET)) {
  CHECK(proxy_chain_.IsValid() && !proxy_chain_.is_direct())
      << "a CONNECT-UDP socket needs a proxy";
  request_.method = "CONNECT";
  request_.url = connect_udp_url_;
  net_log_.BeginEventReferencingSource(NetLogEventType::SOCKET_ALIVE,
                                       source_net_log.source());
}

// Close comes first because the stream may outlive this object: it drops the visitor registration
// and the weak handles through which the stream could still call back.
QuicProxyDatagramClientSocket::~QuicProxyDatagramClientSocket() {
  Close();
  net_log_.EndEvent(NetLogEventType::SOCKET_ALIVE);
}

// Returns the outcome directly when it is known at once; `callback` is kept, and later run, only
// after ERR_IO_PENDING. An early connect therefore returns OK and stores no callback.
int QuicProxyDatagramClientSocket::ConnectViaStream(
    const IPEndPoint& local_address, const IPEndPoint& proxy_peer_address,
    std::unique_ptr<QuicArgentorClientStream::Handle> stream,
    NetCompletionCallback callback) {
  CHECK(!connect_callback_);
  local_address_ = local_address;
  proxy_peer_address_ = proxy_peer_address;
  // Only the handle to a stream given before goes here, which leaves that
  // stream open: its datagrams must stop reaching this socket, which may
  // well be destroyed before the stream.
  StopReceivingDatagrams();
  stream_ = std::move(stream);
  if (!stream_ || !stream_->IsOpen()) return ERR_CONNECTION_CLOSED;
  // Registered before the CONNECT is sent, so datagrams that arrive right behind the proxy's
  // answer find a receiver.
  stream_->RegisterDatagramVisitor(this);
  datagram_visitor_registered_ = true;
  next_state_ = State::kCalculateHeaders;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) connect_callback_ = std::move(callback);
  return rv;
}

// This socket cannot open a path by itself: the caller must first open a stream on a QUIC session
// to the proxy. The other Connect variants below are closed off for the same reason.
int QuicProxyDatagramClientSocket::Connect(const IPEndPoint&) {
  NOTREACHED() << "connects only through ConnectViaStream";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::ConnectOnNetwork(NetworkHandle,
                                                    const IPEndPoint&) {
  NOTREACHED() << "connects only through ConnectViaStream";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::ConnectOnDefaultNetwork(const IPEndPoint&) {
  NOTREACHED() << "connects only through ConnectViaStream";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::ConnectAsync(const IPEndPoint&,
                                                NetCompletionCallback) {
  NOTREACHED() << "connects only through ConnectViaStream";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::ConnectOnNetworkAsync(NetworkHandle,
                                                         const IPEndPoint&,
                                                         NetCompletionCallback) {
  NOTREACHED() << "connects only through ConnectViaStream";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::ConnectOnDefaultNetworkAsync(
    const IPEndPoint&, NetCompletionCallback) {
  NOTREACHED() << "connects only through ConnectViaStream";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::SetMulticastInterfaceIndex(uint32_t) {
  NOTREACHED() << "no multicast through a proxy";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::SetDontFragment() {
  NOTREACHED() << "the proxy's datagrams are not this socket's packets";
  return ERR_NOT_IMPLEMENTED;
}
int QuicProxyDatagramClientSocket::EnableRecvTos() {
  NOTREACHED() << "the proxy's datagrams are not this socket's packets";
  return ERR_NOT_IMPLEMENTED;
}
void QuicProxyDatagramClientSocket::SetConfirmFlag(bool) {
  NOTREACHED() << "the proxy's datagrams are not this socket's packets";
}

// Ends the tunnel without running the pending callbacks; they are simply dropped. It can be called
// repeatedly, or before any stream was given, as the stream is touched only when present.
void QuicProxyDatagramClientSocket::Close() {
  connect_callback_ = NetCompletionCallback();
  read_callback_ = NetCompletionCallback();
  read_buf_ = NetBufferRef<NetBuffer>();
  read_buf_len_ = 0;
  next_state_ = State::kDisconnected;
  // The stream may still answer the CONNECT (also after an early connect)
  // or report its close: that belongs to a tunnel that is gone, and must
  // not re-enter the loop.
  weak_factory_.InvalidateAll();
  StopReceivingDatagrams();
  connect_request_sent_ = false;
  waiting_for_connect_response_ = false;
  if (stream_) stream_->Reset(QUIC_STREAM_CANCELLED);
}

// The flag keeps the calls paired: a handle that was stored but found closed in ConnectViaStream
// was never registered, so it is not unregistered either.
void QuicProxyDatagramClientSocket::StopReceivingDatagrams() {
  if (stream_ && datagram_visitor_registered_) stream_->UnregisterDatagramVisitor();
  datagram_visitor_registered_ = false;
}

// Reports the proxy's address as given to ConnectViaStream, not that of the UDP target, which only
// the proxy contacts.
int QuicProxyDatagramClientSocket::GetPeerAddress(IPEndPoint* address) const {
  *address = proxy_peer_address_;
  return OK;
}

int QuicProxyDatagramClientSocket::GetLocalAddress(IPEndPoint* address) const {
  *address = local_address_;
  return OK;
}

// Returns one whole datagram per call, never a part of one or two joined. The callback is used
// only when nothing is queued.
int QuicProxyDatagramClientSocket::Read(NetBuffer* buf, int buf_len,
                                        NetCompletionCallback callback) {
  CHECK(!read_callback_) << "one read at a time";
  CHECK(!connect_callback_) << "no read while connecting";
  // Tested before the stream is used, because there is no stream until ConnectViaStream has been
  // called.
  if (next_state_ == State::kDisconnected) return ERR_SOCKET_NOT_CONNECTED;
  if (!stream_->IsOpen()) return 0;
  if (!datagrams_.empty()) {
    std::string datagram = std::move(datagrams_.front());
    datagrams_.pop_front();
    // The datagram has already left the queue, so one that does not fit is lost, as with a UDP
    // socket. With a 100-byte buffer and a queued datagram of 120 bytes, this read fails and the
    // next one gets the following datagram.
    if (datagram.size() > static_cast<size_t>(buf_len)) return ERR_MSG_TOO_BIG;
    memcpy(buf->data(), datagram.data(), datagram.size());
    return static_cast<int>(datagram.size());
  }
  // Holds a reference to the buffer until a datagram arrives or Close drops it.
  read_buf_ = NetBufferRef<NetBuffer>(buf);
  read_buf_len_ = buf_len;
  read_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

size_t QuicProxyDatagramClientSocket::LargestPacket() const {
  if (!stream_ || !stream_->IsOpen()) return 0;
  // Each HTTP datagram starts with the stream id divided by 4 as a variable-length integer, then
  // one byte for context id 0. Stream 4 gives 1, which takes one byte, so the overhead is 2;
  // stream 256 gives 64, which needs two bytes, so it is 3.
  const size_t overhead = QuicVarIntLength(stream_->StreamId() / 4) + 1;
  const size_t largest = stream_->LargestDatagramPayload();
  // Guards the unsigned subtraction: a limit no larger than the overhead gives 0 and does not wrap
  // round to a huge size.
  return largest > overhead ? largest - overhead : 0;
}

// The condition asks whether the request was sent, not whether it was answered, which is what lets
// an early connect write at once. The result is returned directly, so the callback parameter is
// unused.
int QuicProxyDatagramClientSocket::Write(NetBuffer* buf, int buf_len,
                                         NetCompletionCallback,
                                         const TrafficAnnotation&) {
  // A refused tunnel (or one closed) carries nothing.
  if (!connect_request_sent_ || next_state_ == State::kDisconnected)
    return ERR_SOCKET_NOT_CONNECTED;
  net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, buf_len,
                                buf->data());
  const int rv = stream_->WriteConnectUdpPayload(
      std::string_view(buf->data(), static_cast<size_t>(buf_len)));
  // A datagram is accepted whole or not at all, so success reports the caller's length, without
  // the framing added below.
  return rv < 0 ? rv : buf_len;
}

// Takes one datagram from the stream. A Read waits only when the queue is empty, so handing the
// payload straight to it cannot overtake an older datagram.
void QuicProxyDatagramClientSocket::OnHttp3Datagram(QuicStreamId,
                                                    std::string_view payload) {
  uint64_t context_id = 0;
  // ReadQuicVarInt also removes the id from the front of `payload`. Context 0 marks a plain UDP
  // payload: bytes 00 61 62 deliver "ab", while a datagram with another context or a truncated id
  // is dropped.
  if (!ReadQuicVarInt(&payload, &context_id) || context_id != 0) return;
  if (read_callback_) {
    // The read state is moved out before the callback runs, because the callback may call Read
    // again and store a new buffer and length.
    NetBufferRef<NetBuffer> buffer = std::move(read_buf_);
    const int length = read_buf_len_;
    read_buf_len_ = 0;
    int rv = ERR_MSG_TOO_BIG;
    if (payload.size() <= static_cast<size_t>(length)) {
      memcpy(buffer->data(), payload.data(), payload.size());
      rv = static_cast<int>(payload.size());
    }
    std::move(read_callback_).Run(rv);
    return;
  }
  // When the queue is full the new datagram is dropped and the older ones are kept. Loss is
  // acceptable for UDP, and the limit bounds memory when nobody reads. The histogram gets a sample
  // for each datagram that found no reader, dropped or not.
  const bool full = datagrams_.size() >= kMaxDatagramQueueSize;
  base::RecordHistogramBoolean(
      "Net.QuicProxyDatagramClientSocket.MaxQueueSizeReached", full);
  if (full) return;
  datagrams_.emplace_back(payload);
}

// Resumes the loop when the stream reports the proxy's headers or an error.
void QuicProxyDatagramClientSocket::OnIOComplete(int result) {
  if (waiting_for_connect_response_) {
    // The answer came while the socket was already in use.
    waiting_for_connect_response_ = false;
    // An early connect parked the state at kConnectComplete, where the loop has no step to run.
    // Stepping back to kReadReplyComplete sends the late answer through the same checks as a
    // normal one.
    next_state_ = State::kReadReplyComplete;
  }
  const int rv = DoLoop(result);
  // There is no callback after an early connect, so a late refusal is not announced here: it
  // leaves next_state_ at kDisconnected, which makes further reads and writes fail.
  if (rv != ERR_IO_PENDING && connect_callback_)
    std::move(connect_callback_).Run(rv);
}

// Runs steps until one has to wait, the tunnel is up, or a step names no successor. `rv` carries
// each step's result into the next.
int QuicProxyDatagramClientSocket::DoLoop(int result) {
  CHECK(next_state_ != State::kDisconnected);
  int rv = result;
  do {
    const State state = next_state_;
    // Cleared before each step, so a step that returns without choosing a next state ends the loop
    // and leaves the socket disconnected. That is how failures stop it.
    next_state_ = State::kDisconnected;
    switch (state) {
      case State::kCalculateHeaders: rv = DoCalculateHeaders(); break;
      case State::kCalculateHeadersComplete:
        rv = DoCalculateHeadersComplete(rv);
        break;
      case State::kSendRequest: rv = DoSendRequest(); break;
      case State::kSendRequestComplete: rv = DoSendRequestComplete(rv); break;
      case State::kReadReply: rv = DoReadReply(); break;
      case State::kReadReplyComplete: rv = DoReadReplyComplete(rv); break;
      case State::kProcessResponseHeaders: rv = DoProcessResponseHeaders(); break;
      case State::kProcessResponseHeadersComplete:
        rv = DoProcessResponseHeadersComplete(rv);
        break;
      case State::kProcessResponseCode: rv = DoProcessResponseCode(); break;
      case State::kDisconnected:
      case State::kConnectComplete:
        NOTREACHED() << "bad tunnel state " << static_cast<int>(state);
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kDisconnected &&
           next_state_ != State::kConnectComplete);
  return rv;
}

int QuicProxyDatagramClientSocket::DoCalculateHeaders() {
  next_state_ = State::kCalculateHeadersComplete;
  // No proxy delegate exists in this system: no extra tunnel headers.
  return OK;
}

int QuicProxyDatagramClientSocket::DoCalculateHeadersComplete(int result) {
  if (result == OK) next_state_ = State::kSendRequest;
  return result;
}

int QuicProxyDatagramClientSocket::DoSendRequest() {
  net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST);
  // Set before the early return for a missing host, so that this error also passes through
  // DoSendRequestComplete, which receives the log along with the result.
  next_state_ = State::kSendRequestComplete;
  const std::string_view host = connect_udp_url_.ComponentView(url::HOST);
  if (host.empty()) return ERR_ADDRESS_INVALID;
  const std::string_view port = connect_udp_url_.ComponentView(url::PORT);
  std::string host_header(host);
  // The port is added only when the URL spells one out: "proxy.test:8443" keeps it, while
  // "proxy.test" stays bare.
  if (!port.empty()) host_header += ":" + std::string(port);
  request_.extra_headers.Put("Host", host_header);
  if (!user_agent_.empty())
    request_.extra_headers.Put("User-Agent", user_agent_);
  // "?1" is the structured-field form of true; it announces that the stream's body uses the
  // capsule protocol.
  request_.extra_headers.Put("capsule-protocol", "?1");
  RequestHeadersToNetLog(
      net_log_, NetLogEventType::HTTP_TRANSACTION_SEND_TUNNEL_HEADERS,
      "CONNECT-UDP " + connect_udp_url_.PathForRequest() + " HTTP/3\r\n",
      request_.extra_headers);
  Http2HeaderBlock headers;
  RequestToHttp2HeadersForExtendedConnect(request_, std::nullopt, "connect-udp",
                                          request_.extra_headers, &headers);
  // The stream stays open for sending because its life is the tunnel's life: ending it would end
  // the datagram flow too.
  const int rv = stream_->WriteHeaders(std::move(headers), /*fin=*/false);
  connect_request_sent_ = true;
  return rv;
}

int QuicProxyDatagramClientSocket::DoSendRequestComplete(int result) {
  result = quic_tunnel::SendRequestComplete(net_log_, result);
  if (result == OK) next_state_ = State::kReadReply;
  return result;
}

// Asks for the answer's headers, which may be at hand or come later through
// OnReadResponseHeadersComplete. The weak handle turns a report that arrives after Close into a
// no-op.
int QuicProxyDatagramClientSocket::DoReadReply() {
  next_state_ = State::kReadReplyComplete;
  const int rv = stream_->ReadInitialHeaders(
      &response_header_block_,
      base::BindSingleUse(
          &QuicProxyDatagramClientSocket::OnReadResponseHeadersComplete,
          weak_factory_.GetWeakHandle()));
  if (rv == ERR_IO_PENDING) {
    // An early connect needs an open stream that can carry datagrams; with a limit of 0 no packet
    // could be sent, so the socket waits for the answer as usual.
    if (use_without_waiting_for_connect_response_ && stream_->IsOpen() &&
        stream_->LargestDatagramPayload() > 0) {
      next_state_ = State::kConnectComplete;
      // The header read is still outstanding; this flag tells OnIOComplete that its result belongs
      // to a tunnel already in use.
      waiting_for_connect_response_ = true;
      return OK;
    }
    return ERR_IO_PENDING;
  }
  // next_state_ is already kReadReplyComplete, so an error returned here still goes through that
  // step before the loop stops.
  if (rv < 0) return rv;
  return ProcessResponseHeaders();
}

// Asynchronous counterpart of the end of DoReadReply: a positive result means headers arrived and
// are converted into response_ before the loop resumes, while an error is passed on unchanged.
void QuicProxyDatagramClientSocket::OnReadResponseHeadersComplete(int result) {
  if (result == ERR_IO_PENDING) return;
  if (result > 0) result = ProcessResponseHeaders();
  OnIOComplete(result);
}

int QuicProxyDatagramClientSocket::ProcessResponseHeaders() {
  return quic_tunnel::ProcessResponseHeaders(response_header_block_, &response_);
}

int QuicProxyDatagramClientSocket::DoReadReplyComplete(int result) {
  result = quic_tunnel::ReadReplyComplete(net_log_, response_, result);
  if (result == OK) next_state_ = State::kProcessResponseHeaders;
  return result;
}

// Nothing is left to wait for, as response_ was filled when the headers arrived; the step only
// leads on to the status check.
int QuicProxyDatagramClientSocket::DoProcessResponseHeaders() {
  next_state_ = State::kProcessResponseHeadersComplete;
  return OK;
}

int QuicProxyDatagramClientSocket::DoProcessResponseHeadersComplete(int result) {
  if (result == OK) next_state_ = State::kProcessResponseCode;
  return result;
}

// Only 200 opens the tunnel. Any other status, 204 and 407 included, gives the same error, so no
// authentication round takes place here, and next_state_ stays kDisconnected.
int QuicProxyDatagramClientSocket::DoProcessResponseCode() {
  if (response_.headers->response_code() == 200) {
    next_state_ = State::kConnectComplete;
    return OK;
  }
  return ERR_TUNNEL_CONNECTION_FAILED;
}

}  // namespace net
