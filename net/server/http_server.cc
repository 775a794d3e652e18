#include "net/server/http_server.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/single_thread_task_runner.h"
#include "base/vlog.h"
#include "net/base/net_errors.h"
#include "net/server/http_connection.h"
#include "net/server/receive_budget.h"
#include "net/server/server_web_socket.h"
#include "net/socket/listen_socket.h"
#include "net/socket/stream_socket.h"
#include "net/socket/traffic_annotation.h"

namespace net {

namespace {

// A "content-length" of digits only: no sign, no blanks, no second value
// after a comma, nothing empty; false also when it overflows. Any other
// form is one a proxy in front might read as another length.
bool ParseContentLength(std::string_view text, uint64_t* length) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *length = value;
  return true;
}

}  // namespace

HttpServerDelegate::~HttpServerDelegate() = default;

void HttpServerDelegate::OnAcceptFailed(int) {}

ServerResponse HttpServerDelegate::ResponseForRefusedRequest(
    int status_code, std::string_view reason) {
  ServerResponse response(status_code);
  response.SetBody(std::string(reason), "text/plain");
  return response;
}

bool HttpServerDelegate::AdmitWebSocketRequest(int, const ServerRequest&) {
  return true;
}

bool HttpServerDelegate::TakeRefusal(int, ServerResponse&) { return false; }

bool HttpServerDelegate::TakeCloseWithoutReply(int) { return false; }

void HttpServerDelegate::TakeHttpRequest(int connection_id,
                                         ServerRequest& request) {
  OnHttpRequest(connection_id, std::move(request));
}

HttpServer::HttpServer(std::unique_ptr<ListenSocket> server_socket,
                       HttpServerDelegate* delegate)
    : server_socket_(std::move(server_socket)),
      delegate_(delegate),
      receive_budget_(ReceiveBudget::ProcessWide()) {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&HttpServer::DoAcceptLoop,
                          weak_factory_.GetWeakHandle()));
}

HttpServer::~HttpServer() {
  weak_factory_.InvalidateAll();
  connections_to_delete_.clear();
  id_to_connection_.clear();
}

int HttpServer::GetLocalAddress(IPEndPoint* address) const {
  return server_socket_->GetLocalAddress(address);
}

void HttpServer::SendRaw(int connection_id, std::string_view bytes) {
  // A refused piece is logged by the queue; the connection goes on.
  (void)QueueBytes(connection_id, std::string(bytes));
}

bool HttpServer::TrySendRaw(int connection_id, std::string bytes) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection) return true;
  const bool was_idle = connection->write_buf()->IsEmpty();
  if (!connection->write_buf()->AppendStringUnlogged(std::move(bytes)))
    return false;
  if (was_idle) DoWriteLoop(connection);
  return true;
}

void HttpServer::SendRawBeyondMaxSize(int connection_id, std::string bytes) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection) return;
  const bool was_idle = connection->write_buf()->IsEmpty();
  connection->write_buf()->AppendBeyondMaxSize(std::move(bytes));
  if (was_idle) DoWriteLoop(connection);
}

bool HttpServer::QueueBytes(int connection_id, std::string bytes,
                            std::shared_ptr<const std::string> shared) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection) return true;
  const bool was_idle = connection->write_buf()->IsEmpty();
  const bool queued =
      shared ? connection->write_buf()->AppendShared(std::move(shared))
             : connection->write_buf()->AppendString(std::move(bytes));
  if (queued && was_idle) DoWriteLoop(connection);
  return queued;
}

void HttpServer::SendResponse(int connection_id,
                              const ServerResponse& response) {
  // A frozen response's bytes go out without a copy.
  std::shared_ptr<const std::string> shared = response.FrozenBytes();
  if (shared) {
    (void)QueueBytes(connection_id, std::string(), std::move(shared));
    return;
  }
  (void)QueueBytes(connection_id, response.Serialize());
}

void HttpServer::Send(int connection_id, int status_code,
                      std::string_view data, std::string_view content_type) {
  ServerResponse response(status_code);
  response.SetContentHeaders(data.size(), content_type);
  // Head and body in one chunk: one write where the queue is idle.
  std::string bytes = response.Serialize();
  bytes += data;
  (void)QueueBytes(connection_id, std::move(bytes));
}

void HttpServer::Send500(int connection_id, std::string_view text) {
  SendResponse(connection_id, ServerResponse::CreateFor500(text));
}

void HttpServer::Close(int connection_id) {
  auto it = id_to_connection_.find(connection_id);
  if (it == id_to_connection_.end()) return;
  // A closed connection receives nothing more: its share of the bound is
  // free at once, not only when the connection is destroyed.
  it->second->reservation().Release();
  connections_to_delete_.push_back(std::move(it->second));
  id_to_connection_.erase(it);
  delegate_->OnClose(connection_id);
  // The connection may still be on the call stack; destroy it later.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpServer::DestroyClosedConnections,
                                     weak_factory_.GetWeakHandle()));
}

void HttpServer::CloseWhenSent(int connection_id) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection) return;
  connection->set_closing_when_sent();
  CloseIfAllSent(connection);
}

void HttpServer::CloseIfAllSent(HttpConnection* connection) {
  if (connection->closing_when_sent() && connection->write_buf()->IsEmpty())
    Close(connection->id());
}

void HttpServer::AcceptWebSocket(int connection_id) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection || !connection->web_socket()) return;
  connection->web_socket()->Accept();
}

void HttpServer::SendOverWebSocket(int connection_id,
                                   std::string_view message) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection || !connection->web_socket()) return;
  connection->web_socket()->Send(message, kOpCodeText);
}

void HttpServer::CloseWebSocket(int connection_id, uint16_t status,
                                std::string_view reason) {
  HttpConnection* connection = FindConnection(connection_id);
  if (!connection) return;
  if (!connection->web_socket()) {
    Close(connection_id);
    return;
  }
  connection->web_socket()->Close(status, reason);
}

void HttpServer::SetReceiveBufferSize(int connection_id, int32_t size) {
  if (HttpConnection* connection = FindConnection(connection_id))
    connection->read_buf()->set_max_size(size);
}

void HttpServer::SetSendBufferSize(int connection_id, int32_t size) {
  if (HttpConnection* connection = FindConnection(connection_id))
    connection->write_buf()->set_max_size(size);
}

void HttpServer::SetReceiveBudgetForTesting(ReceiveBudget* budget) {
  receive_budget_ = budget;
}

void HttpServer::SetRequestTimersForTesting(
    base::TaskRunnerRef<base::SequencedTaskRunner> runner,
    base::MonotonicClockSource* clock) {
  request_timer_runner_ = std::move(runner);
  request_timer_clock_ = clock;
}

void HttpServer::DoAcceptLoop() {
  int result;
  do {
    result = server_socket_->Accept(
        &accepted_socket_,
        base::BindSingleUse(&HttpServer::OnAcceptCompleted,
                            weak_factory_.GetWeakHandle()));
    if (result == ERR_IO_PENDING) return;
    result = HandleAcceptResult(result);
  } while (result == OK);
}

void HttpServer::OnAcceptCompleted(int result) {
  if (HandleAcceptResult(result) == OK) DoAcceptLoop();
}

int HttpServer::HandleAcceptResult(int result) {
  if (result < 0) {
    // The socket layer has already retried what can be retried (such as a
    // shortage of descriptors); nothing more will be accepted here.
    LOG(ERROR) << "Accept error: rv=" << result;
    LOG(ERROR) << "The server stops accepting connections ("
               << NetErrorToShortName(result) << ")";
    // Last: the delegate may destroy the server.
    delegate_->OnAcceptFailed(result);
    return result;
  }
  const int id = ++last_id_;
  auto owned = std::make_unique<HttpConnection>(id, std::move(accepted_socket_));
  HttpConnection* connection = owned.get();
  // Bound once for the connection's life: a read or write allocates no
  // callback. The connection owns the socket, which drops them when it
  // goes, so they never run for a connection that is gone.
  connection->SetCompletions(
      base::BindReusable(&HttpServer::OnReadCompleted,
                         weak_factory_.GetWeakHandle(), connection),
      base::BindReusable(&HttpServer::OnWriteCompleted,
                         weak_factory_.GetWeakHandle(), connection));
  if (request_timer_runner_) {
    const auto make_timer = [this] {
      auto timer = std::make_unique<base::OneShotTimer>(request_timer_clock_);
      timer->SetTaskRunner(request_timer_runner_);
      return timer;
    };
    connection->SetTimers(make_timer(), make_timer());
  }
  id_to_connection_[id] = std::move(owned);
  // The first request's head is timed from the accept on.
  StartRequestHeadTimer(connection);
  delegate_->OnConnect(id);
  if (!HasClosedConnection(connection)) DoReadLoop(connection);
  return OK;
}

void HttpServer::DoReadLoop(HttpConnection* connection) {
  int result;
  do {
    ConnectionReadBuffer* read_buf = connection->read_buf();
    if (read_buf->RemainingCapacity() == 0 && !read_buf->IncreaseCapacity()) {
      Close(connection->id());
      return;
    }
    result = connection->socket()->Read(read_buf,
                                        read_buf->RemainingCapacity(),
                                        connection->read_done());
    if (result == ERR_IO_PENDING) return;
    result = HandleReadResult(connection, result);
  } while (result == OK);
}

void HttpServer::OnReadCompleted(HttpConnection* connection, int result) {
  // Closed, and waiting to be destroyed.
  if (HasClosedConnection(connection)) return;
  if (HandleReadResult(connection, result) == OK) DoReadLoop(connection);
}

int HttpServer::HandleReadResult(HttpConnection* connection, int result) {
  if (result <= 0) {
    Close(connection->id());
    return result == 0 ? ERR_CONNECTION_CLOSED : result;
  }
  connection->read_buf()->DidRead(result);
  if (connection->reading_stopped()) {
    // Refused or ending: nothing it sends is served any more, and it is
    // not kept either. Reading goes on to learn when the peer goes.
    connection->read_buf()->DidConsume(connection->read_buf()->ReadDataSize());
    return OK;
  }
  while (connection->read_buf()->ReadDataSize() > 0) {
    const int handled = connection->web_socket()
                            ? HandleWebSocketBytes(connection)
                            : HandleHttpBytes(connection);
    // A positive value means: wait for more bytes.
    if (handled > 0) return OK;
    if (handled < 0) return handled;
  }
  return OK;
}

// Returns OK to go on with the remaining bytes, 1 to wait for more, or an
// error when the connection is gone.
int HttpServer::HandleWebSocketBytes(HttpConnection* connection) {
  ServerWebSocket* web_socket = connection->web_socket();
  std::string message;
  const FrameReadResult result = web_socket->Read(&message);
  switch (result) {
    case FrameReadResult::kClose:
    case FrameReadResult::kError:
      Close(connection->id());
      return ERR_CONNECTION_CLOSED;
    case FrameReadResult::kMessageTooBig:
      // Its frames so far are dropped, the rest is skipped as it arrives.
      web_socket->Close(ServerWebSocket::kCloseMessageTooBig,
                        "message exceeds " +
                            std::to_string(web_socket->MaxMessageSize()) +
                            " bytes");
      break;
    case FrameReadResult::kForbiddenLength:
      web_socket->FailWithClose(ServerWebSocket::kCloseProtocolError,
                                "frame length with its most significant bit "
                                "set");
      connection->reservation().Release();
      if (HasClosedConnection(connection)) return ERR_CONNECTION_CLOSED;
      // Where that frame ends is unknown: what follows its head is dropped
      // with the rest of what comes until the close frame is out.
      connection->read_buf()->DidConsume(
          connection->read_buf()->ReadDataSize());
      return 1;
    case FrameReadResult::kFinalFrame:
      delegate_->OnWebSocketMessage(connection->id(), std::move(message));
      break;
    case FrameReadResult::kIncomplete:
    case FrameReadResult::kFragment:
    case FrameReadResult::kPing:
    case FrameReadResult::kPong:
      break;
  }
  if (HasClosedConnection(connection)) return ERR_CONNECTION_CLOSED;
  // A message handed over is the delegate's now; one in progress holds
  // what it has sent.
  TrackWebSocketMessage(connection);
  return result == FrameReadResult::kIncomplete ? 1 : OK;
}

void HttpServer::TrackWebSocketMessage(HttpConnection* connection) {
  ServerWebSocket* web_socket = connection->web_socket();
  if (connection->reservation().TryResize(receive_budget_,
                                          web_socket->BufferedMessageSize())) {
    return;
  }
  LOG(WARNING) << "Closing WebSocket connection " << connection->id()
               << ": messages being received may take at most "
               << receive_budget_->limit() << " bytes together";
  web_socket->Close(ServerWebSocket::kCloseTryAgainLater,
                    "messages being received exceed the server's bound of " +
                        std::to_string(receive_budget_->limit()) + " bytes");
  // Closing dropped the message.
  connection->reservation().Release();
}

// Same results as HandleWebSocketBytes.
int HttpServer::HandleHttpBytes(HttpConnection* connection) {
  ConnectionReadBuffer* read_buf = connection->read_buf();
  HttpRequestParser* parser = connection->parser();
  switch (parser->ParseHeaders(read_buf->ReadData())) {
    case HttpRequestParser::Result::kError:
      return CloseWithoutReply(connection);
    case HttpRequestParser::Result::kBadRequestLine:
      return RefuseRequest(connection, 400, "malformed request line");
    case HttpRequestParser::Result::kBadHeader:
      return RefuseRequest(connection, 400, "malformed request header line");
    case HttpRequestParser::Result::kIncomplete:
      // A head that came in part: timed from its first bytes (or from the
      // accept) until it is whole.
      StartRequestHeadTimer(connection);
      return 1;
    case HttpRequestParser::Result::kComplete:
      break;
  }
  connection->head_timer().Stop();
  ServerRequest& request = parser->request();
  const size_t header_size = parser->header_size();

  if (request.HasHeaderValue("connection", "upgrade") &&
      request.HasHeaderValue("upgrade", "websocket")) {
    request.peer = connection->peer();
    // Who may connect is asked before the upgrade's form is judged: a
    // peer the delegate refuses hears only that, whatever else is wrong
    // with its request.
    if (!delegate_->AdmitWebSocketRequest(connection->id(), request))
      return UpgradeRefusedByDelegate(connection);
    std::string refusal;
    std::unique_ptr<ServerWebSocket> web_socket =
        ServerWebSocket::Create(this, connection, request, &refusal);
    if (!web_socket) return RefuseRequest(connection, 400, refusal, true);
    ServerRequest upgrade = std::move(request);
    parser->Reset();
    connection->SetWebSocket(std::move(web_socket));
    read_buf->DidConsume(static_cast<int>(header_size));
    delegate_->OnWebSocketRequest(connection->id(), upgrade);
    return HasClosedConnection(connection) ? ERR_CONNECTION_CLOSED : OK;
  }

  // The server reads bodies by "content-length" only. A body in a transfer
  // coding would otherwise be taken for the next request, which a proxy in
  // front reads as this request's body: refused, never half-read.
  if (request.headers.find("transfer-encoding") != request.headers.end()) {
    return RefuseRequest(connection, 400,
                         "request bodies in a transfer coding are not "
                         "supported; send a content-length");
  }
  uint64_t content_length = 0;
  auto length_header = request.headers.find("content-length");
  if (length_header != request.headers.end()) {
    // Repeated headers arrive joined by commas and fail here too: a body
    // whose length two parties could read differently is not read at all.
    if (!ParseContentLength(length_header->second, &content_length)) {
      return RefuseRequest(connection, 400,
                           "request content-length is not a decimal number");
    }
    if (content_length > kMaxContentLength) {
      return RefuseWith(connection, ServerResponse::CreateFor500(
                                        "request content-length too big or "
                                        "unknown."));
    }
  }
  const std::string_view received = read_buf->ReadData();
  const uint64_t body_received = received.size() - header_size;
  if (body_received < content_length) {
    if (!TrackRequestBody(connection, body_received)) {
      LOG(WARNING) << "Refusing a request body of " << content_length
                   << " bytes: bodies being received may take at most "
                   << receive_budget_->limit() << " bytes together";
      return RefuseRequest(
          connection, 413,
          "request bodies being received exceed the server's bound of " +
              std::to_string(receive_budget_->limit()) + " bytes");
    }
    return 1;
  }
  connection->body_timer().Stop();
  connection->reservation().Release();

  request.data.assign(received.substr(header_size, content_length));
  request.peer = connection->peer();
  read_buf->DidConsume(static_cast<int>(header_size + content_length));
  // Taken straight from the parser; the parser is made ready for the next
  // request once the delegate is done with it.
  delegate_->TakeHttpRequest(connection->id(), request);
  parser->Reset();
  return HasClosedConnection(connection) ? ERR_CONNECTION_CLOSED : OK;
}

int HttpServer::UpgradeRefusedByDelegate(HttpConnection* connection) {
  // The delegate's answer may have failed to go out.
  if (HasClosedConnection(connection)) return ERR_CONNECTION_CLOSED;
  // The connection stays open for the answer, but it never switched
  // protocols and serves nothing more: what follows the upgrade's head
  // (frames sent early, or a body the head announced) is no request.
  connection->stop_reading();
  connection->parser()->Reset();
  connection->read_buf()->DidConsume(connection->read_buf()->ReadDataSize());
  return 1;
}

int HttpServer::RefuseRequest(HttpConnection* connection, int status_code,
                              std::string_view reason, bool upgrade) {
  ServerResponse response =
      delegate_->ResponseForRefusedRequest(status_code, reason);
  // The versions a refused upgrade could have asked for.
  if (upgrade) response.AddHeader("Sec-WebSocket-Version", "13");
  return RefuseWith(connection, std::move(response));
}

int HttpServer::RefuseWith(HttpConnection* connection,
                           ServerResponse response) {
  const int id = connection->id();
  response.AddHeader("Connection", "close");
  // Whatever follows the refused request is never served; the replies to
  // the requests before it still go out, the refusal after them.
  connection->stop_reading();
  connection->head_timer().Stop();
  connection->body_timer().Stop();
  connection->reservation().Release();
  if (!delegate_->TakeRefusal(id, response)) {
    SendResponse(id, response);
    CloseWhenSent(id);
  }
  // The bytes still unread are dropped with the rest of what comes.
  if (!HasClosedConnection(connection)) {
    connection->read_buf()->DidConsume(connection->read_buf()->ReadDataSize());
    return 1;
  }
  return ERR_CONNECTION_CLOSED;
}

int HttpServer::CloseWithoutReply(HttpConnection* connection) {
  const int id = connection->id();
  // As with a refusal, nothing after the request is served, while the
  // requests before it are still answered.
  connection->stop_reading();
  connection->head_timer().Stop();
  connection->body_timer().Stop();
  connection->reservation().Release();
  if (!delegate_->TakeCloseWithoutReply(id)) {
    Close(id);
    return ERR_CONNECTION_CLOSED;
  }
  if (HasClosedConnection(connection)) return ERR_CONNECTION_CLOSED;
  connection->read_buf()->DidConsume(connection->read_buf()->ReadDataSize());
  return 1;
}

bool HttpServer::TrackRequestBody(HttpConnection* connection,
                                  uint64_t received) {
  // What has arrived, not what was announced: a client that announces a
  // large body holds nothing until it sends it.
  if (!connection->reservation().TryResize(receive_budget_, received))
    return false;
  connection->body_progress().received = received;
  if (!connection->body_timer().IsRunning()) {
    // The head has just come in: the body's first window starts, and
    // what came with the head counts in it.
    connection->body_progress().at_window_start = 0;
    StartRequestBodyWindow(connection);
  }
  return true;
}

void HttpServer::StartRequestHeadTimer(HttpConnection* connection) {
  if (connection->head_timer().IsRunning()) return;
  connection->head_timer().Start(
      FROM_HERE, kRequestHeadTimeout,
      base::BindSingleUse(&HttpServer::OnRequestHeadTimeout,
                          weak_factory_.GetWeakHandle(), connection));
}

void HttpServer::OnRequestHeadTimeout(HttpConnection* connection) {
  if (HasClosedConnection(connection)) return;
  VLOG(0) << "Closing connection " << connection->id()
          << ": no complete request head within "
          << kRequestHeadTimeout.InSeconds() << " s";
  Close(connection->id());
}

void HttpServer::StartRequestBodyWindow(HttpConnection* connection) {
  connection->body_timer().Start(
      FROM_HERE, kRequestBodyWindow,
      base::BindSingleUse(&HttpServer::OnRequestBodyWindowEnd,
                          weak_factory_.GetWeakHandle(), connection));
}

void HttpServer::OnRequestBodyWindowEnd(HttpConnection* connection) {
  if (HasClosedConnection(connection)) return;
  // The body is still incomplete, or the timer would have been stopped.
  HttpConnection::BodyProgress& progress = connection->body_progress();
  const uint64_t arrived = progress.received - progress.at_window_start;
  constexpr uint64_t kMinBytesPerWindow =
      kMinRequestBodyBytesPerSecond *
      static_cast<uint64_t>(kRequestBodyWindow.InSeconds());
  if (arrived >= kMinBytesPerWindow) {
    progress.at_window_start = progress.received;
    StartRequestBodyWindow(connection);
    return;
  }
  // Closed without a reply, as a connection whose head does not come
  // whole is.
  VLOG(0) << "Closing connection " << connection->id() << ": " << arrived
          << " request body bytes within " << kRequestBodyWindow.InSeconds()
          << " s, fewer than " << kMinRequestBodyBytesPerSecond << " a second";
  Close(connection->id());
}

void HttpServer::DoWriteLoop(HttpConnection* connection) {
  int result = OK;
  ConnectionWriteQueue* write_buf = connection->write_buf();
  while (result == OK && write_buf->SizeToWrite() > 0) {
    result = connection->socket()->Write(write_buf, write_buf->SizeToWrite(),
                                         connection->write_done(),
                                         TrafficAnnotation());
    if (result == ERR_IO_PENDING || result == OK) return;
    result = HandleWriteResult(connection, result);
  }
  if (result == OK) CloseIfAllSent(connection);
}

void HttpServer::OnWriteCompleted(HttpConnection* connection, int result) {
  if (HasClosedConnection(connection)) return;
  if (HandleWriteResult(connection, result) == OK) DoWriteLoop(connection);
}

int HttpServer::HandleWriteResult(HttpConnection* connection, int result) {
  if (result < 0) {
    Close(connection->id());
    return result;
  }
  connection->write_buf()->DidConsume(result);
  return OK;
}

HttpConnection* HttpServer::FindConnection(int connection_id) {
  auto it = id_to_connection_.find(connection_id);
  return it == id_to_connection_.end() ? nullptr : it->second.get();
}

bool HttpServer::HasClosedConnection(HttpConnection* connection) {
  return FindConnection(connection->id()) != connection;
}

void HttpServer::DestroyClosedConnections() { connections_to_delete_.clear(); }

}  // namespace net
