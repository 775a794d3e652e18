// ServerWebSocket: the server end of one upgraded HttpConnection.
//
// Created by the HttpServer when a request carries the upgrade headers; it
// answers the opening handshake once the owner accepts the connection,
// negotiates permessage-deflate, turns received bytes into whole text
// messages, answers pings and close frames itself and frames outgoing text.
// Until Accept has run every Read is an error, so a client that sends
// frames before it has seen the 101 response is disconnected.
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
  ServerWebSocket(HttpServer* server, HttpConnection* connection);
  ServerWebSocket(const ServerWebSocket&) = delete;
  ServerWebSocket& operator=(const ServerWebSocket&) = delete;
  ~ServerWebSocket();

  // Why an upgrade request cannot open a WebSocket (a method other than
  // GET, a version other than 13 or 8, no key, an unparsable
  // "sec-websocket-extensions"), or empty when it can. The server refuses
  // such a request before it reaches its delegate.
  static std::string CheckUpgradeRequest(const ServerRequest& request);

  // Answers the opening handshake, or refuses it (500 for a bad version or
  // key; no answer at all and a closed connection for an unparsable
  // "sec-websocket-extensions"); the server has refused those already.
  void Accept(const ServerRequest& request);

  // Decodes and consumes at most one frame from the connection's received
  // bytes.
  FrameReadResult Read(std::string* message);

  // Queues one message: `op_code` kOpCodeText or kOpCodePong.
  void Send(std::string_view message, int op_code);

  // Starts the closing handshake: sends a close frame with `status` and
  // `reason` (cut on a character boundary to what a control frame holds),
  // after which nothing more goes out. The connection ends when the peer
  // answers or goes away. Before the handshake was answered there is no
  // WebSocket to close yet: the connection is dropped.
  void Close(uint16_t status, std::string_view reason);
  // Marks the socket closed and closes the connection.
  void Fail();
  // Marks the socket closed and answers with a 500 carrying `message`; the
  // next Read reports kClose.
  void SendErrorResponse(std::string_view message);

 private:
  HttpServer* const server_;
  HttpConnection* const connection_;
  std::unique_ptr<WebSocketFrameCodec> codec_;
  bool closed_ = false;
};

}  // namespace net

#endif  // NET_SERVER_SERVER_WEB_SOCKET_H_
