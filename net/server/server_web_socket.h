// ServerWebSocket: the server end of one upgraded HttpConnection.
//
// Created by the HttpServer when a request carries the upgrade headers and
// passes the checks of Create, which also negotiates the extensions; it
// answers the opening handshake once the owner accepts the connection,
// negotiates permessage-deflate, turns received bytes into whole text
// messages, answers pings and close frames itself and frames outgoing text.
// Until Accept has run every Read is an error, so a client that sends
// frames before it has seen the 101 response is disconnected. Once this
// end has sent its close frame, the peer's frames are skipped (not held)
// until its own close frame arrives, which ends the connection.
#ifndef NET_SERVER_SERVER_WEB_SOCKET_H_
#define NET_SERVER_SERVER_WEB_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/server/web_socket_frame_codec.h"

namespace net {

class HttpConnection;
class HttpServer;
struct ServerRequest;

class ServerWebSocket {
 public:
  // Close statuses this end sends on its own. A message beyond the bound
  // of one message: "message too big". A message refused because what all
  // connections hold of unfinished messages is at its bound: "try again
  // later", since the same message may well fit once others are done.
  static constexpr uint16_t kCloseMessageTooBig = 1009;
  // A peer that stopped reading until the connection's write queue is at
  // its maximum: it broke what the connection needs of it, and is told so
  // after everything queued before rather than missing what follows.
  static constexpr uint16_t kClosePolicyViolation = 1008;
  // A frame that breaks the protocol in a way its peer is told of.
  static constexpr uint16_t kCloseProtocolError = 1002;
  static constexpr uint16_t kCloseTryAgainLater = 1013;

  ServerWebSocket(const ServerWebSocket&) = delete;
  ServerWebSocket& operator=(const ServerWebSocket&) = delete;
  ~ServerWebSocket();

  // The one place an upgrade request is judged. A request that cannot open
  // a WebSocket (a method other than GET, a version other than 13 or 8, no
  // key, an unparsable "sec-websocket-extensions") gets no socket and
  // `*refusal` says why; the server refuses it before it reaches its
  // delegate. Otherwise the socket holds its negotiated codec and the
  // handshake answer for Accept.
  static std::unique_ptr<ServerWebSocket> Create(HttpServer* server,
                                                 HttpConnection* connection,
                                                 const ServerRequest& request,
                                                 std::string* refusal);

  // Answers the opening handshake negotiated by Create; later calls, and a
  // call after the socket was closed, send nothing.
  void Accept();

  // Decodes and consumes at most one frame from the connection's received
  // bytes; once closing, skips what arrived. kMessageTooBig and
  // kForbiddenLength leave the socket open: the caller closes it.
  [[nodiscard]] FrameReadResult Read(std::string* message);

  // The largest message this socket accepts, after inflating.
  size_t MaxMessageSize() const;
  // The bytes the message being received holds: its fragments so far and
  // the part of its next frame that has arrived. Nothing once closing.
  size_t BufferedMessageSize() const;

  // Queues one message: `op_code` kOpCodeText or kOpCodePong. When the
  // connection's write queue refuses it (the peer stopped reading), the
  // socket closes with kClosePolicyViolation instead, the close frame
  // queued after all that came before; nothing is sent after it.
  void Send(std::string_view message, int op_code);

  // Starts the closing handshake: drops the message being received and
  // sends a close frame with `status` and `reason` (cut on a character
  // boundary to what a control frame holds), after which nothing more goes
  // out. The connection ends when the peer answers or goes away. Before
  // the handshake was answered there is no WebSocket to close yet: the
  // connection is dropped.
  void Close(uint16_t status, std::string_view reason);
  // Ends the connection after a close frame with `status` and `reason`,
  // without waiting for the peer's answer: for a protocol error, after
  // which nothing the peer sends can be read. Before the handshake was
  // answered, or once this end's close frame is out, the same as Fail.
  void FailWithClose(uint16_t status, std::string_view reason);
  // Marks the socket closed and closes the connection.
  void Fail();
  // Marks the socket closed and answers with a 500 carrying `message`; the
  // next Read reports kClose.
  void SendErrorResponse(std::string_view message);

 private:
  ServerWebSocket(HttpServer* server, HttpConnection* connection,
                  std::unique_ptr<WebSocketFrameCodec> codec,
                  std::string handshake);

  // The close frame carrying `status` and `reason`, the reason cut on a
  // character boundary to what a control frame holds.
  std::string CloseFrame(uint16_t status, std::string_view reason);

  HttpServer* const server_;
  HttpConnection* const connection_;
  const std::unique_ptr<WebSocketFrameCodec> codec_;
  // The 101 answer, sent by Accept.
  const std::string handshake_;
  enum class State {
    kAwaitingAccept,
    kOpen,
    // This end's close frame is out; the peer's frames are skipped until
    // its own.
    kClosing,
    kClosed,
  };
  State state_ = State::kAwaitingAccept;
};

}  // namespace net

#endif  // NET_SERVER_SERVER_WEB_SOCKET_H_
