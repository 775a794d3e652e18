// HttpConnection: one accepted socket of an HttpServer with its buffers,
// its request parser and, once upgraded, its ServerWebSocket.
#ifndef NET_SERVER_HTTP_CONNECTION_H_
#define NET_SERVER_HTTP_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/timer/timer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/server/connection_read_buffer.h"
#include "net/server/connection_write_queue.h"
#include "net/server/http_request_parser.h"
#include "net/server/receive_budget.h"

namespace net {

class ServerWebSocket;
class StreamSocket;

class HttpConnection {
 public:
  HttpConnection(int id, std::unique_ptr<StreamSocket> socket);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  // Closes the socket.
  ~HttpConnection();

  int id() const { return id_; }
  StreamSocket* socket() const { return socket_.get(); }
  ConnectionReadBuffer* read_buf() const { return read_buf_.get(); }
  ConnectionWriteQueue* write_buf() const { return write_buf_.get(); }
  HttpRequestParser* parser() { return &parser_; }
  // What the request body or WebSocket message being received holds of the
  // receive budget: the bytes of it that have arrived. Nothing is held
  // between requests or messages.
  ReceiveBudget::Reservation& reservation() { return reservation_; }
  // Runs while a request head is awaited (see HttpServer).
  base::OneShotTimer& head_timer() { return *head_timer_; }
  // Runs while a request body is awaited, ending each of its pace windows.
  base::OneShotTimer& body_timer() { return *body_timer_; }
  // The bytes of the request body being received that have arrived, and
  // how many of them had when its current pace window began.
  struct BodyProgress {
    uint64_t received = 0;
    uint64_t at_window_start = 0;
  };
  BodyProgress& body_progress() { return body_progress_; }
  void SetTimers(std::unique_ptr<base::OneShotTimer> head_timer,
                 std::unique_ptr<base::OneShotTimer> body_timer) {
    head_timer_ = std::move(head_timer);
    body_timer_ = std::move(body_timer);
  }

  // Once a request is refused, or the connection is to end when its
  // queued bytes are out, what it receives is read and dropped.
  bool reading_stopped() const { return reading_stopped_; }
  void stop_reading() { reading_stopped_ = true; }
  bool closing_when_sent() const { return closing_when_sent_; }
  void set_closing_when_sent() {
    reading_stopped_ = true;
    closing_when_sent_ = true;
  }

  // Null until the connection is upgraded; the upgrade is for good.
  ServerWebSocket* web_socket() const { return web_socket_.get(); }
  void SetWebSocket(std::unique_ptr<ServerWebSocket> web_socket);

  // The peer's address, asked of the socket once (the question costs a
  // system call); empty when the socket could not tell.
  const IPEndPoint& peer();

  // The completions of every read and write on the socket, set once.
  void SetCompletions(base::ReusableCallback<void(int)> read_done,
                      base::ReusableCallback<void(int)> write_done);
  const base::ReusableCallback<void(int)>& read_done() const {
    return read_done_;
  }
  const base::ReusableCallback<void(int)>& write_done() const {
    return write_done_;
  }

 private:
  const int id_;
  // Before the socket, so the socket goes first and drops its references
  // to them.
  base::ReusableCallback<void(int)> read_done_;
  base::ReusableCallback<void(int)> write_done_;
  const std::unique_ptr<StreamSocket> socket_;
  const NetBufferRef<ConnectionReadBuffer> read_buf_;
  const NetBufferRef<ConnectionWriteQueue> write_buf_;
  HttpRequestParser parser_;
  ReceiveBudget::Reservation reservation_;
  BodyProgress body_progress_;
  std::unique_ptr<base::OneShotTimer> head_timer_ =
      std::make_unique<base::OneShotTimer>();
  std::unique_ptr<base::OneShotTimer> body_timer_ =
      std::make_unique<base::OneShotTimer>();
  std::unique_ptr<ServerWebSocket> web_socket_;
  std::optional<IPEndPoint> peer_;
  bool reading_stopped_ = false;
  bool closing_when_sent_ = false;
};

}  // namespace net

#endif  // NET_SERVER_HTTP_CONNECTION_H_
