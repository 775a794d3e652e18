// HttpServer: a small HTTP/1.1 server over one listening socket.
//
// It accepts connections, parses requests and hands each complete one to
// its HttpServerDelegate, in the order the requests arrived on the
// connection. A request carrying "Connection: Upgrade" and
// "Upgrade: websocket" switches its connection to WebSocket mode for good;
// from then on the connection's bytes are WebSocket frames. The delegate
// is asked whether it admits the peer of an upgrade (see
// HttpServerDelegate::AdmitWebSocketRequest) before the upgrade's own form
// is judged.
//
// The server answers on its own only requests it cannot take: a malformed
// request line, header line, "content-length" or WebSocket upgrade, or a
// body in a transfer coding, which it does not read (400), a body whose
// bytes do not fit in what the process may hold (413) or one announced
// above kMaxContentLength (500); the delegate words those replies and may
// hold them back behind its replies to the requests before (see
// HttpServerDelegate::TakeRefusal), nothing after the refused request is
// read, and the connection is closed once the reply is out. A request line
// of another protocol than HTTP/1.1 is closed without a reply, once the
// replies to the requests before it are out where the delegate holds them
// (see HttpServerDelegate::TakeCloseWithoutReply). A WebSocket
// peer that stops reading until its write queue is full gets a close frame
// (see ServerWebSocket::Send). A WebSocket message above
// kMaxWebSocketMessageSize, or one whose bytes do not fit in what the
// process may hold, gets a close frame (see ServerWebSocket); so does a
// frame whose length has its top bit set, after which the connection
// ends once the close frame is out. Otherwise it
// never closes a connection after a reply: the delegate decides what to
// send, and connections end when the peer closes them, on errors, on
// Close, when a request head does not arrive whole within
// kRequestHeadTimeout, or when a request body falls below the pace every
// real client keeps (kMinRequestBodyBytesPerSecond). Everything runs on
// the thread that created the server, which must run an IO message pump.
#ifndef NET_SERVER_HTTP_SERVER_H_
#define NET_SERVER_HTTP_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
#include "net/server/server_request.h"
#include "net/server/server_response.h"

namespace net {

class HttpConnection;
class ListenSocket;
class ReceiveBudget;
class StreamSocket;

class HttpServerDelegate {
 public:
  virtual ~HttpServerDelegate();

  // A connection was accepted and registered under `connection_id`.
  virtual void OnConnect(int connection_id) = 0;
  // A complete ordinary request arrived; the delegate may keep it.
  virtual void OnHttpRequest(int connection_id, ServerRequest request) = 0;
  // Asked first of every upgrade request, before the server judges whether
  // it can open a WebSocket at all: the delegate may refuse the peer on
  // grounds of its own (who it is, where it says it comes from), answering
  // the request itself, and returns whether the upgrade goes on. A refused
  // upgrade's connection stays open for that answer, but nothing it sends
  // afterwards is read. By default true.
  virtual bool AdmitWebSocketRequest(int connection_id,
                                     const ServerRequest& request);
  // An upgrade request arrived; the connection is already in WebSocket mode
  // and waits for AcceptWebSocket (or a refusal).
  virtual void OnWebSocketRequest(int connection_id,
                                  const ServerRequest& request) = 0;
  // A complete WebSocket text message arrived.
  virtual void OnWebSocketMessage(int connection_id, std::string message) = 0;
  // The connection is closed and already gone from the server.
  virtual void OnClose(int connection_id) = 0;
  // Accepting failed with `result`, a NetError the socket layer does not
  // retry: the server accepts nothing more, though open connections go on.
  // Reported once; a server that cannot go on without new connections
  // should end here rather than keep a listening socket nobody serves.
  virtual void OnAcceptFailed(int result);
  // The reply to a request the server refuses before the delegate sees it:
  // `status_code` 400 (malformed) or 413 (body beyond what the process may
  // hold), `reason` saying why. The server sends it and closes the
  // connection. By default `reason` as plain text.
  virtual ServerResponse ResponseForRefusedRequest(int status_code,
                                                   std::string_view reason);
  // A request on `connection_id` is refused with `response` (worded by
  // ResponseForRefusedRequest); the server reads nothing more of the
  // connection. The delegate may take the response over, to send it after
  // its replies to the requests that came before on the connection and
  // then end the connection with HttpServer::CloseWhenSent; it returns
  // whether it did. By default false: the server sends it at once and the
  // connection ends once it is out.
  virtual bool TakeRefusal(int connection_id, ServerResponse& response);
  // A request on `connection_id` is of a kind the server closes without a
  // reply (another protocol than HTTP/1.1, an unparsable or oversized
  // head); the server reads nothing more of the connection. The delegate
  // may take the close over, to end the connection with
  // HttpServer::CloseWhenSent once its replies to the requests before are
  // out; it returns whether it did. By default false: the server closes
  // the connection at once.
  virtual bool TakeCloseWithoutReply(int connection_id);
  // How the server hands over a complete ordinary request: the delegate
  // may move it out of `request`, which the server resets afterwards. By
  // default OnHttpRequest with it; a delegate that keeps every request
  // takes it here and spares one move of the whole request.
  virtual void TakeHttpRequest(int connection_id, ServerRequest& request);
};

class HttpServer {
 public:
  // Request bodies above this many bytes are refused with a 500.
  static constexpr uint64_t kMaxContentLength = 104857600;  // 100 MiB
  // WebSocket messages above this many bytes (after inflating) are refused
  // with a close frame: the same bound as a request body.
  static constexpr size_t kMaxWebSocketMessageSize = kMaxContentLength;
  // A connection closes when a request head has not arrived whole this
  // long after the connection was accepted or after the head's first bytes
  // (a later request's): a client that trickles its head in, or sends
  // none, holds no connection for ever. A connection idle between requests
  // is not timed.
  static constexpr base::TimeDelta kRequestHeadTimeout =
      base::TimeDelta::FromSeconds(60);
  // A request body is measured in windows of this length, the first from
  // its head on. A window in which fewer than kMinRequestBodyBytesPerSecond
  // of it arrive on average, and that does not see the body complete,
  // closes the connection without a reply. Real clients send a body at
  // once, thousands of times faster; a client that trickles its body (or
  // stops) does not keep its connection, and what it sent, for ever.
  static constexpr base::TimeDelta kRequestBodyWindow =
      base::TimeDelta::FromSeconds(30);
  static constexpr uint64_t kMinRequestBodyBytesPerSecond = 1024;

  // `server_socket` is already listening; `delegate` must outlive the
  // server. Accepting starts from a posted task, never inside the
  // constructor.
  HttpServer(std::unique_ptr<ListenSocket> server_socket,
             HttpServerDelegate* delegate);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Destroys every connection without reporting OnClose.
  ~HttpServer();

  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const;

  // Every sending and closing operation ignores ids that are not (or no
  // longer) open.

  // Queues bytes; they go out in the order they were queued.
  void SendRaw(int connection_id, std::string_view bytes);
  // The same; false when the connection's write queue is at its maximum
  // and refused them (a peer that does not read what it is sent). The
  // refusal is not logged: the caller says what it does about it.
  [[nodiscard]] bool TrySendRaw(int connection_id, std::string bytes);
  // Queues bytes whatever the write queue's maximum: for the few bytes
  // that tell a peer why nothing more comes.
  void SendRawBeyondMaxSize(int connection_id, std::string bytes);
  void SendResponse(int connection_id, const ServerResponse& response);
  // A response with the content headers for `data`, then `data`.
  void Send(int connection_id, int status_code, std::string_view data,
            std::string_view content_type);
  void Send500(int connection_id, std::string_view text);
  void Close(int connection_id);
  // Closes the connection once all queued bytes are out; what it receives
  // meanwhile is dropped. At once when nothing is queued.
  void CloseWhenSent(int connection_id);

  // Answers the opening handshake of a connection in WebSocket mode, as
  // negotiated when its upgrade request arrived.
  void AcceptWebSocket(int connection_id);
  // Sends one text message on a connection in WebSocket mode.
  void SendOverWebSocket(int connection_id, std::string_view message);
  // Ends a connection in WebSocket mode with a close frame carrying
  // `status` and `reason` (see ServerWebSocket::Close); any other
  // connection is closed at once.
  void CloseWebSocket(int connection_id, uint16_t status,
                      std::string_view reason);

  // The maximum size of the connection's read buffer or write queue.
  void SetReceiveBufferSize(int connection_id, int32_t size);
  void SetSendBufferSize(int connection_id, int32_t size);

  // Request bodies and WebSocket messages are reserved from `budget` (not
  // owned; it must outlive the server) instead of the process-wide one.
  void SetReceiveBudgetForTesting(ReceiveBudget* budget);
  // The request-head and request-body timers of connections accepted from
  // now on run on `runner` and read `clock` (not owned; both must outlive
  // the server).
  void SetRequestTimersForTesting(
      base::TaskRunnerRef<base::SequencedTaskRunner> runner,
      base::MonotonicClockSource* clock);

 private:
  void DoAcceptLoop();
  void OnAcceptCompleted(int result);
  [[nodiscard]] int HandleAcceptResult(int result);

  void DoReadLoop(HttpConnection* connection);
  void OnReadCompleted(HttpConnection* connection, int result);
  [[nodiscard]] int HandleReadResult(HttpConnection* connection, int result);
  [[nodiscard]] int HandleWebSocketBytes(HttpConnection* connection);
  [[nodiscard]] int HandleHttpBytes(HttpConnection* connection);
  // After AdmitWebSocketRequest refused an upgrade: nothing more of the
  // connection is read. Same results as HandleWebSocketBytes.
  [[nodiscard]] int UpgradeRefusedByDelegate(HttpConnection* connection);
  // Sends the delegate's reply for a refused request, then closes the
  // connection; returns ERR_CONNECTION_CLOSED.
  [[nodiscard]] int RefuseRequest(HttpConnection* connection, int status_code,
                                  std::string_view reason,
                                  bool upgrade = false);
  // The same with the response already made.
  [[nodiscard]] int RefuseWith(HttpConnection* connection,
                               ServerResponse response);
  // Ends a connection whose request gets no reply, after the replies to
  // the requests before it when the delegate takes that over. Same
  // results as RefuseWith.
  [[nodiscard]] int CloseWithoutReply(HttpConnection* connection);

  // Holds the request body's bytes that have arrived of the receive budget
  // and times its pace; false when they do not fit.
  [[nodiscard]] bool TrackRequestBody(HttpConnection* connection,
                                      uint64_t received);
  // Holds what the WebSocket message being received has sent of the
  // receive budget; closes the WebSocket when that does not fit.
  void TrackWebSocketMessage(HttpConnection* connection);
  void StartRequestHeadTimer(HttpConnection* connection);
  void OnRequestHeadTimeout(HttpConnection* connection);
  void StartRequestBodyWindow(HttpConnection* connection);
  void OnRequestBodyWindowEnd(HttpConnection* connection);

  void DoWriteLoop(HttpConnection* connection);
  void OnWriteCompleted(HttpConnection* connection, int result);
  [[nodiscard]] int HandleWriteResult(HttpConnection* connection, int result);

  // SendRaw taking the bytes over, or, when `shared` is given, queueing
  // those bytes instead without a copy. False when the write queue refused
  // them (true for a connection that is gone: nothing is owed to it).
  bool QueueBytes(int connection_id, std::string bytes,
                  std::shared_ptr<const std::string> shared = nullptr);
  // Ends a connection marked CloseWhenSent whose queue has run empty.
  void CloseIfAllSent(HttpConnection* connection);

  HttpConnection* FindConnection(int connection_id);
  // True when `connection` is no longer the one registered under its id.
  bool HasClosedConnection(HttpConnection* connection);
  void DestroyClosedConnections();

  std::unique_ptr<ListenSocket> server_socket_;
  std::unique_ptr<StreamSocket> accepted_socket_;
  HttpServerDelegate* const delegate_;
  ReceiveBudget* receive_budget_;
  base::TaskRunnerRef<base::SequencedTaskRunner> request_timer_runner_;
  base::MonotonicClockSource* request_timer_clock_ = nullptr;
  int32_t last_id_ = 0;
  // Looked up for every read and write: hashed, not ordered.
  std::unordered_map<int, std::unique_ptr<HttpConnection>> id_to_connection_;
  // Closed, but perhaps still referenced further up the call stack.
  std::vector<std::unique_ptr<HttpConnection>> connections_to_delete_;
  base::WeakHandleFactory<HttpServer> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SERVER_HTTP_SERVER_H_
