#include "webdriver/server/webdriver_http_server.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/vlog.h"
#include "net/base/net_errors.h"
#include "net/base/network_interfaces.h"
#include "net/base/url_util.h"
#include "net/socket/tcp_server_socket.h"
#include "url/canonical_url.h"
#include "webdriver/server/http_handler.h"
#include "webdriver/server/reply_encoding.h"

namespace webdriver {

namespace {

// Both maxima of every accepted connection: WebDriver bodies (screenshots,
// uploaded files) are far larger than the server's defaults.
constexpr int32_t kConnectionBufferSize = 268435456;  // 256 MiB
// The queue of connections the kernel has completed and the server not
// yet accepted. A burst of clients (a grid node starting many sessions)
// must not find it full: the kernel then drops their handshakes, and each
// client tries again only a second or more later. Linux lowers a larger
// value to its limit (net.core.somaxconn) without an error, so the largest
// int gives the limit this machine is configured with when listening
// starts.
constexpr int kListenBacklog = std::numeric_limits<int>::max();
// The requests a batch makes room for when its first one arrives.
constexpr size_t kBatchRoom = 16;

// An origin of a page this server could have served itself: a loopback
// host on the listener's port.
bool IsOwnOrigin(const url::CanonicalURL& origin,
                 const net::IPEndPoint& local_address) {
  return origin.is_valid() && origin.HasScheme("http") &&
         net::IsLocalhostUrl(origin) &&
         origin.PortOrDefault() == local_address.port();
}

bool IsAllowedOrigin(std::string_view origin,
                     const std::vector<std::string>& allowed_origins) {
  return std::any_of(allowed_origins.begin(), allowed_origins.end(),
                     [&](const std::string& allowed) {
                       return allowed == "*" || allowed == origin;
                     });
}

// Whether a browser made the request for a page in a way no WebDriver
// client does. Browsers add the "sec-fetch-" headers themselves and pages
// cannot set them; clients send none. A page's <img src=".../shutdown">
// carries a loopback Host and no Origin, so only these headers tell it
// apart. Refused: requests from another site unless their origin was
// admitted, and navigations and no-cors loads of anything but a script's
// fetch (images, frames, documents).
bool IsRefusedPageRequest(const net::ServerRequest& request,
                          bool origin_admitted) {
  // A client's request has none of these headers: one look at the names
  // instead of a search for each.
  if (std::none_of(request.headers.begin(), request.headers.end(),
                   [](const net::ServerRequestHeaders::Entry& header) {
                     return header.first.starts_with("sec-fetch-");
                   })) {
    return false;
  }
  if (!origin_admitted &&
      (request.HasHeaderValue("sec-fetch-site", "cross-site") ||
       request.HasHeaderValue("sec-fetch-site", "same-site"))) {
    LOG(ERROR) << "Rejecting request from another site: sec-fetch-site "
               << request.GetHeaderValue("sec-fetch-site");
    return true;
  }
  const std::string_view dest = request.GetHeaderView("sec-fetch-dest");
  if ((request.HasHeaderValue("sec-fetch-mode", "navigate") ||
       request.HasHeaderValue("sec-fetch-mode", "no-cors")) &&
      base::LowercaseAscii(base::TrimAsciiWhitespace(dest, base::kTrimAll)) !=
          "empty") {
    LOG(ERROR) << "Rejecting request a page made: sec-fetch-mode "
               << request.GetHeaderValue("sec-fetch-mode")
               << ", sec-fetch-dest " << dest;
    return true;
  }
  return false;
}

// Whether `host` is "127.0.0.1", "localhost" or "[::1]", each with or
// without a port from 1 to 65535 written without leading zeros: the Host
// header of nearly every request, told local without parsing a URL. Other
// forms go the long way; these are all local there too. `port` gets the
// port, or 80 (the default of "http") when there is none.
bool ParsePlainLoopbackHost(std::string_view host, uint32_t* port) {
  const size_t colon = host.starts_with('[') ? host.find(':', host.find(']'))
                                              : host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name != "127.0.0.1" && name != "localhost" && name != "[::1]")
    return false;
  *port = 80;
  if (colon == std::string_view::npos) return true;
  const std::string_view digits = host.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits[0] == '0') return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  *port = value;
  return value <= 65535;
}

// Characters a Host value of one host and port never holds. A table: every
// request's Host is scanned for them.
constexpr std::array<bool, 256> kNotInHostAndPort = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view(",/\\@?# \t"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsNotInHostAndPort(char c) {
  return kNotInHostAndPort[static_cast<unsigned char>(c)];
}

// The same for an "origin" header: "http://" and a plain loopback host.
bool ParsePlainLoopbackOrigin(std::string_view origin, uint32_t* port) {
  constexpr std::string_view kHttp = "http://";
  return origin.starts_with(kHttp) &&
         ParsePlainLoopbackHost(origin.substr(kHttp.size()), port);
}

// With remote access allowed: whether a non-local Host names this machine.
// The origin allowlist has no say here: "*" admitting any Host would let a
// rebound DNS name reach the server.
bool IsOwnHost(std::string_view host, const url::CanonicalURL& host_url,
               OwnHostNames& own_host_names) {
  const std::string name(host_url.ComponentView(url::HOST));
  net::IPAddress address;
  if (net::ParseUrlHostAddress(name, &address)) {
    net::NetworkInterfaceList interfaces;
    net::GetNetworkList(&interfaces, 0);
    for (const net::NetworkInterface& interface : interfaces) {
      if (interface.address == address) return true;
    }
    LOG(ERROR) << "Rejecting request with host: " << host
               << " address: " << address.ToString();
    return false;
  }
  if (own_host_names.IsOwnName(name)) return true;
  LOG(ERROR) << "Unable find match for host: " << host;
  return false;
}

}  // namespace

// The turn of one request in its connection's replies, kept in the state of
// the request's ResponseSender, which every copy of the sender shares. When
// that state goes without the sender having run (the request was dropped),
// the turn is given up on the IO thread so that later replies are not held
// back for ever.
class ReplySlot {
 public:
  ReplySlot(base::WeakHandle<WebDriverHttpServer> server,
            base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
            int connection_id, uint64_t sequence, bool keep_alive)
      : server_(std::move(server)),
        io_task_runner_(std::move(io_task_runner)),
        connection_id_(connection_id),
        sequence_(sequence),
        keep_alive_(keep_alive) {}
  // A moved-from slot gives up nothing: its turn went with the move.
  ReplySlot(ReplySlot&& other)
      : server_(other.server_),
        io_task_runner_(other.io_task_runner_),
        connection_id_(other.connection_id_),
        sequence_(other.sequence_),
        keep_alive_(other.keep_alive_),
        used_(std::exchange(other.used_, true)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  ~ReplySlot() {
    if (used_) return;
    io_task_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(&WebDriverHttpServer::SkipReply,
                                       server_, connection_id_, sequence_));
  }

  // Runs on the IO thread.
  void Deliver(net::ServerResponse&& response,
               UndeliveredReply if_undelivered) {
    used_ = true;
    WebDriverHttpServer* server = server_.get();
    if (!server) {
      // The listener, and every connection with it, has gone.
      if (if_undelivered) std::move(if_undelivered).Run();
      return;
    }
    server->OnResponse(connection_id_, sequence_, keep_alive_,
                       std::move(response), std::move(if_undelivered));
  }

 private:
  const base::WeakHandle<WebDriverHttpServer> server_;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  const int connection_id_;
  const uint64_t sequence_;
  const bool keep_alive_;
  bool used_ = false;
};

HttpServerInterface::~HttpServerInterface() = default;

ResponseSender::ResponseSender() = default;
namespace {

ReplyDelivery FromBareDelivery(BareDelivery deliver) {
  return base::BindReusable(
      [](const BareDelivery& deliver, net::ServerResponse response,
         UndeliveredReply) { deliver.Run(std::move(response)); },
      std::move(deliver));
}

}  // namespace

ResponseSender::ResponseSender(BareDelivery deliver)
    : deliver_(FromBareDelivery(std::move(deliver))) {}
ResponseSender::ResponseSender(
    BareDelivery deliver, base::TaskRunnerRef<base::SingleThreadTaskRunner> io)
    : deliver_(FromBareDelivery(std::move(deliver))),
      io_task_runner_(std::move(io)) {}
ResponseSender::ResponseSender(
    ReplyDelivery deliver, base::TaskRunnerRef<base::SingleThreadTaskRunner> io)
    : deliver_(std::move(deliver)), io_task_runner_(std::move(io)) {}
ResponseSender::ResponseSender(const ResponseSender&) = default;
ResponseSender::ResponseSender(ResponseSender&&) noexcept = default;
ResponseSender& ResponseSender::operator=(const ResponseSender&) = default;
ResponseSender& ResponseSender::operator=(ResponseSender&&) noexcept =
    default;
ResponseSender::~ResponseSender() = default;

void ResponseSender::Run(std::unique_ptr<net::ServerResponse> response) const {
  Run(std::move(*response));
}

void ResponseSender::Run(net::ServerResponse response) const {
  RunOrElse(std::move(response), UndeliveredReply());
}

void ResponseSender::RunOrElse(net::ServerResponse response,
                               UndeliveredReply if_undelivered) const {
  if (!io_task_runner_ || io_task_runner_->RunsTasksInCurrentSequence()) {
    deliver_.Run(std::move(response), std::move(if_undelivered));
    return;
  }
  SendResponseOnCmdThread(io_task_runner_, deliver_, std::move(response),
                          std::move(if_undelivered));
}

PendingReply::PendingReply(const ReplyDelivery& deliver,
                           net::ServerResponse response,
                           UndeliveredReply if_undelivered)
    : deliver(deliver),
      response(std::move(response)),
      if_undelivered(std::move(if_undelivered)) {}
PendingReply::PendingReply(PendingReply&&) noexcept = default;
PendingReply& PendingReply::operator=(PendingReply&&) noexcept = default;
PendingReply::~PendingReply() = default;

ReplyRoute::ReplyRoute()
    : deliver_oldest(base::BindReusable(&ReplyBatch::DeliverOldest, this)) {}
ReplyRoute::~ReplyRoute() = default;

ReplyBatch::ReplyBatch(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
    ReplyRoute* route)
    : io_task_runner_(std::move(io_task_runner)),
      route_(route),
      outer_(current_) {
  replies_ = route_->queue.TakeSpare();
  current_ = this;
  base::RunLoop::AddNestingListener(this);
}

ReplyBatch::~ReplyBatch() {
  base::RunLoop::RemoveNestingListener(this);
  current_ = outer_;
  Flush();
  route_->queue.Recycle(std::move(replies_));
}

// static
void ReplyBatch::DeliverOldest(ReplyRoute* route) {
  std::vector<Reply> replies = route->queue.Pop();
  for (Reply& reply : replies) {
    reply.deliver.Run(std::move(reply.response),
                      std::move(reply.if_undelivered));
  }
  route->queue.Recycle(std::move(replies));
}

// static
ReplyBatch* ReplyBatch::Current(
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner) {
  return current_ && current_->nested_loops_ == 0 &&
                 current_->io_task_runner_ == io_task_runner
             ? current_
             : nullptr;
}

void ReplyBatch::Add(const ReplyDelivery& deliver, net::ServerResponse response,
                     UndeliveredReply if_undelivered) {
  replies_.emplace_back(deliver, std::move(response),
                        std::move(if_undelivered));
}

void ReplyBatch::OnNestedLoopBegin() {
  Flush();
  ++nested_loops_;
}

void ReplyBatch::OnNestedLoopEnd() { --nested_loops_; }

void ReplyBatch::Flush() {
  if (replies_.empty()) return;
  route_->queue.Push(&replies_);
  io_task_runner_->PostTask(FROM_HERE, route_->deliver_oldest);
}

thread_local ReplyBatch* ReplyBatch::current_ = nullptr;

void SendResponseOnCmdThread(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
    const ReplyDelivery& deliver, net::ServerResponse response,
    UndeliveredReply if_undelivered) {
  if (ReplyBatch* batch = ReplyBatch::Current(io_task_runner)) {
    batch->Add(deliver, std::move(response), std::move(if_undelivered));
    return;
  }
  io_task_runner->PostTask(FROM_HERE,
                           base::BindSingleUse(deliver, std::move(response),
                                               std::move(if_undelivered)));
}

bool IsRequestAllowed(const net::ServerRequest& request, bool allow_remote,
                      const std::vector<net::IPAddress>& allowed_ips,
                      const std::vector<std::string>& allowed_origins,
                      const net::IPEndPoint& local_address,
                      OwnHostNames& own_host_names) {
  if (!allowed_ips.empty() &&
      std::find(allowed_ips.begin(), allowed_ips.end(),
                request.peer.address()) == allowed_ips.end()) {
    LOG(WARNING) << "unauthorized access from " << request.peer.ToString();
    return false;
  }

  const std::string_view origin = request.GetHeaderView("origin");
  // Blanks around the value are the header's, not the host's: a URL parser
  // drops them too.
  const std::string_view host =
      base::TrimAsciiWhitespace(request.GetHeaderView("host"), base::kTrimAll);
  // One host and port, nothing else: repeated Host headers arrive joined by
  // commas, and a URL parser would take only the part it likes best.
  if (std::any_of(host.begin(), host.end(), IsNotInHostAndPort)) {
    LOG(ERROR) << "Rejecting request with malformed host: " << host;
    return false;
  }
  // URLs are parsed only when needed: a client's usual request has no
  // origin, or one of the server's own, and a plain loopback host. The
  // plain forms get the URL parser's verdicts without allocating.
  uint32_t origin_port = 0;
  const bool origin_plain_loopback =
      ParsePlainLoopbackOrigin(origin, &origin_port);
  std::optional<url::CanonicalURL> origin_url;
  if (!origin.empty() && !origin_plain_loopback) origin_url.emplace(origin);
  const bool origin_local =
      origin_plain_loopback || (origin_url && net::IsLocalhostUrl(*origin_url));
  uint32_t host_port = 0;
  const bool host_plain_loopback = ParsePlainLoopbackHost(host, &host_port);
  std::optional<url::CanonicalURL> host_url;
  if (!host.empty() && !host_plain_loopback)
    host_url.emplace("http://" + std::string(host));
  const bool host_local =
      host_plain_loopback || (host_url && net::IsLocalhostUrl(*host_url));
  const bool own_origin =
      origin_plain_loopback ? origin_port == local_address.port()
                            : origin_url && IsOwnOrigin(*origin_url,
                                                        local_address);

  if (origin_local && !host_local) {
    LOG(ERROR) << "Rejecting request with localhost origin but host: " << host;
    return false;
  }
  // A page of another server, even one on this machine, may not drive
  // this one unless its origin is allowed by name.
  if (!origin.empty() && !own_origin &&
      !IsAllowedOrigin(origin, allowed_origins)) {
    if (origin_local) {
      LOG(ERROR) << "Rejecting request with origin of another local server: "
                 << origin;
    } else if (allow_remote) {
      LOG(ERROR) << "Rejecting request with origin set: " << origin;
    } else {
      LOG(ERROR) << "Rejecting request with non-local origin: " << origin;
    }
    return false;
  }
  // Past the check above, an origin present is admitted.
  if (IsRefusedPageRequest(request, !origin.empty())) return false;

  if (host.empty() || host_local) return true;
  if (!allow_remote) {
    LOG(ERROR) << "Rejecting request with non-local host: " << host;
    return false;
  }
  // Past the checks above the host is neither empty nor a plain loopback
  // one, so its URL was parsed.
  return IsOwnHost(host, *host_url, own_host_names);
}

WebDriverHttpServer::WebDriverHttpServer(
    const std::vector<net::IPAddress>& allowed_ips,
    const std::vector<std::string>& allowed_origins,
    HttpRequestCallback request_callback, base::WeakHandle<HttpHandler> handler,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    std::shared_ptr<OwnHostNames> own_host_names)
    : request_callback_(std::move(request_callback)),
      allowed_ips_(allowed_ips),
      allowed_origins_(allowed_origins),
      own_host_names_(std::move(own_host_names)),
      handler_(std::move(handler)),
      cmd_task_runner_(std::move(cmd_task_runner)) {}

WebDriverHttpServer::~WebDriverHttpServer() = default;

int WebDriverHttpServer::StartListening(uint16_t port, bool allow_remote,
                                        bool ipv4) {
  allow_remote_ = allow_remote;
  auto socket =
      std::make_unique<net::TcpServerSocket>(nullptr, net::NetLogSource());
  const char* address = ipv4 ? (allow_remote ? "0.0.0.0" : "127.0.0.1")
                             : (allow_remote ? "::" : "::1");
  int result = socket->Listen(address, port, kListenBacklog);
  if (result != net::OK) {
    VLOG(0) << "listen on " << (ipv4 ? "IPv4" : "IPv6")
            << " failed with error " << net::NetErrorToShortName(result);
    return result;
  }
  server_ = std::make_unique<net::HttpServer>(std::move(socket), this);
  return server_->GetLocalAddress(&local_address_);
}

void WebDriverHttpServer::OnConnect(int connection_id) {
  server_->SetSendBufferSize(connection_id, kConnectionBufferSize);
  server_->SetReceiveBufferSize(connection_id, kConnectionBufferSize);
}

void WebDriverHttpServer::OnHttpRequest(int connection_id,
                                        net::ServerRequest request) {
  FilterAndForwardRequest(connection_id, std::move(request));
}

void WebDriverHttpServer::TakeHttpRequest(int connection_id,
                                          net::ServerRequest& request) {
  // Moved once, into the batch that carries it on.
  FilterAndForwardRequest(connection_id, std::move(request));
}

void WebDriverHttpServer::FilterAndForwardRequest(
    int connection_id, net::ServerRequest&& request) {
  if (!IsRequestAllowed(request, allow_remote_, allowed_ips_, allowed_origins_,
                        local_address_, *own_host_names_)) {
    RefuseRequest(connection_id, "text/plain");
    return;
  }
  const bool keep_alive = !request.HasHeaderValue("connection", "close");
  // Looked up once: every request and batch of this listener needs it.
  if (!io_task_runner_)
    io_task_runner_ = base::GetCurrentSingleThreadTaskRunner();
  // One allocation: the slot lives in the sender's state.
  ResponseSender sender(
      base::BindReusable(
          [](ReplySlot& slot, net::ServerResponse response,
             UndeliveredReply if_undelivered) {
            slot.Deliver(std::move(response), std::move(if_undelivered));
          },
          ReplySlot(weak_factory_.GetWeakHandle(), io_task_runner_,
                    connection_id, ReserveReply(connection_id), keep_alive)),
      io_task_runner_);
  if (pending_requests_.empty()) {
    // Runs once the pump has dispatched the rest of its socket events.
    if (!forward_pending_requests_) {
      forward_pending_requests_ =
          base::BindReusable(&WebDriverHttpServer::ForwardPendingRequests,
                             weak_factory_.GetWeakHandle());
    }
    io_task_runner_->PostTask(FROM_HERE, forward_pending_requests_);
    // The batch travels on with its vector: room for a busy batch at once.
    pending_requests_.reserve(kBatchRoom);
  }
  pending_requests_.emplace_back(std::move(request), std::move(sender));
}

void WebDriverHttpServer::ForwardPendingRequests() {
  if (pending_requests_.empty()) return;
  // Taken out first: the callback may come back here.
  std::vector<PendingRequest> requests;
  requests.swap(pending_requests_);
  request_callback_.Run(&requests);
  requests.clear();
  // The room the callback left serves the next batch.
  if (pending_requests_.empty() &&
      pending_requests_.capacity() < requests.capacity())
    pending_requests_.swap(requests);
}

void WebDriverHttpServer::OnResponse(int connection_id, uint64_t sequence,
                                     bool keep_alive,
                                     net::ServerResponse&& response,
                                     UndeliveredReply if_undelivered) {
  if (!keep_alive) response.AddHeader("Connection", "close");
  DeliverReply(connection_id, sequence, std::move(response),
               std::move(if_undelivered));
}

uint64_t WebDriverHttpServer::ReserveReply(int connection_id) {
  return reply_order_[connection_id].next_to_assign++;
}

void WebDriverHttpServer::DeliverReply(int connection_id, uint64_t sequence,
                                       net::ServerResponse&& response,
                                       UndeliveredReply if_undelivered) {
  auto order = reply_order_.find(connection_id);
  if (order == reply_order_.end()) {
    // The connection is closed; its replies have nowhere to go.
    if (if_undelivered) std::move(if_undelivered).Run();
    return;
  }
  ReplyOrder& replies = order->second;
  // A sender run twice, or for a slot already sent, is ignored.
  if (sequence < replies.next_to_send || replies.ready.count(sequence)) return;
  if (sequence == replies.next_to_send && replies.ready.empty()) {
    // Its turn, with nothing held back: the usual case goes out at once.
    ++replies.next_to_send;
    const bool last = replies.last == sequence;
    const bool upgrade_turn = replies.upgrade_turn == replies.next_to_send;
    server_->SendResponse(connection_id, response);
    if (last) CloseIfLastReplySent(connection_id);
    if (upgrade_turn) RunAfterUpgrade(connection_id);
    return;
  }
  replies.ready.emplace(sequence, ReplyOrder::Held{std::move(response),
                                                   std::move(if_undelivered)});
  SendReadyReplies(connection_id);
}

void WebDriverHttpServer::SkipReply(int connection_id, uint64_t sequence) {
  auto order = reply_order_.find(connection_id);
  if (order == reply_order_.end()) return;
  ReplyOrder& replies = order->second;
  if (sequence < replies.next_to_send || replies.ready.count(sequence)) return;
  replies.ready.emplace(sequence, std::nullopt);
  SendReadyReplies(connection_id);
}

void WebDriverHttpServer::SendReadyReplies(int connection_id) {
  auto order = reply_order_.find(connection_id);
  if (order == reply_order_.end()) return;
  ReplyOrder& replies = order->second;
  // Taken out first: a failing write closes the connection, which drops
  // its ReplyOrder.
  std::vector<net::ServerResponse> due;
  for (auto next = replies.ready.begin();
       next != replies.ready.end() && next->first == replies.next_to_send;
       next = replies.ready.erase(next)) {
    ++replies.next_to_send;
    if (next->second) due.push_back(std::move(next->second->response));
  }
  for (const net::ServerResponse& response : due)
    server_->SendResponse(connection_id, response);
  CloseIfLastReplySent(connection_id);
  RunAfterUpgrade(connection_id);
}

void WebDriverHttpServer::CloseIfLastReplySent(int connection_id) {
  auto order = reply_order_.find(connection_id);
  if (order == reply_order_.end() || !order->second.last ||
      order->second.next_to_send <= *order->second.last) {
    return;
  }
  server_->CloseWhenSent(connection_id);
}

bool WebDriverHttpServer::UpgradeWaits(int connection_id) const {
  auto order = reply_order_.find(connection_id);
  return order != reply_order_.end() && order->second.UpgradeWaits();
}

void WebDriverHttpServer::AfterEarlierReplies(int connection_id,
                                              base::SingleUseClosure action) {
  auto order = reply_order_.find(connection_id);
  if (order != reply_order_.end() && order->second.UpgradeWaits()) {
    order->second.after_upgrade.push_back(std::move(action));
    return;
  }
  std::move(action).Run();
}

void WebDriverHttpServer::RunAfterUpgrade(int connection_id) {
  auto order = reply_order_.find(connection_id);
  if (order == reply_order_.end() || order->second.UpgradeWaits() ||
      order->second.after_upgrade.empty()) {
    return;
  }
  // Taken out first: an action may close the connection, which drops its
  // ReplyOrder. The later ones then find the connection gone and do
  // nothing.
  std::vector<base::SingleUseClosure> actions;
  actions.swap(order->second.after_upgrade);
  for (base::SingleUseClosure& action : actions) std::move(action).Run();
}

void WebDriverHttpServer::AnswerUnansweredRequests(
    const net::ServerResponse& response) {
  // Requests still on their way to the command thread are answered too.
  ForwardPendingRequests();
  std::vector<int> connection_ids;
  for (const auto& [connection_id, replies] : reply_order_)
    connection_ids.push_back(connection_id);
  for (int connection_id : connection_ids) {
    auto order = reply_order_.find(connection_id);
    // A failing write closes the connection, which drops its ReplyOrder.
    if (order == reply_order_.end()) continue;
    ReplyOrder& replies = order->second;
    std::vector<net::ServerResponse> due;
    for (; replies.next_to_send < replies.next_to_assign;
         ++replies.next_to_send) {
      auto held = replies.ready.find(replies.next_to_send);
      if (held != replies.ready.end() && held->second)
        due.push_back(std::move(held->second->response));
      else
        due.push_back(response);
    }
    replies.ready.clear();
    for (const net::ServerResponse& reply : due)
      server_->SendResponse(connection_id, reply);
    CloseIfLastReplySent(connection_id);
    RunAfterUpgrade(connection_id);
  }
}

void WebDriverHttpServer::RefuseRequest(int connection_id,
                                        const char* content_type) {
  net::ServerResponse response(403);
  response.SetBody(kRequestRejectedText, content_type);
  DeliverReply(connection_id, ReserveReply(connection_id), std::move(response));
}

bool WebDriverHttpServer::AdmitWebSocketRequest(
    int connection_id, const net::ServerRequest& request) {
  if (IsRequestAllowed(request, allow_remote_, allowed_ips_, allowed_origins_,
                       local_address_, *own_host_names_)) {
    return true;
  }
  RefuseRequest(connection_id, "text/html");
  return false;
}

void WebDriverHttpServer::OnWebSocketRequest(
    int connection_id, const net::ServerRequest& request) {
  ForwardPendingRequests();
  // Requests before the upgrade on this connection still owed a reply: the
  // upgrade's answer goes after them. No request is read after an upgrade,
  // so nothing else takes a turn after it.
  auto order = reply_order_.find(connection_id);
  if (order != reply_order_.end() &&
      order->second.next_to_send < order->second.next_to_assign) {
    order->second.upgrade_turn = order->second.next_to_assign;
  }
  cmd_task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpHandler::OnWebSocketRequest, handler_,
                                     static_cast<HttpServerInterface*>(this),
                                     connection_id, request));
}

void WebDriverHttpServer::OnWebSocketMessage(int connection_id,
                                             std::string message) {
  ForwardPendingRequests();
  cmd_task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpHandler::OnWebSocketMessage, handler_,
                                     static_cast<HttpServerInterface*>(this),
                                     connection_id, std::move(message)));
}

void WebDriverHttpServer::OnClose(int connection_id) {
  ForwardPendingRequests();
  auto order = reply_order_.find(connection_id);
  if (order != reply_order_.end()) {
    // Replies held back for an earlier one's turn never go out now.
    std::vector<UndeliveredReply> lost;
    for (auto& [sequence, held] : order->second.ready) {
      if (held && held->if_undelivered)
        lost.push_back(std::move(held->if_undelivered));
    }
    reply_order_.erase(order);
    for (UndeliveredReply& if_undelivered : lost)
      std::move(if_undelivered).Run();
  }
  cmd_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(&HttpHandler::OnClose, handler_,
                          static_cast<HttpServerInterface*>(this),
                          connection_id));
}

void WebDriverHttpServer::OnAcceptFailed(int result) {
  ForwardPendingRequests();
  cmd_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(&HttpHandler::OnListenerFailed, handler_, result));
}

net::ServerResponse WebDriverHttpServer::ResponseForRefusedRequest(
    int status_code, std::string_view reason) {
  std::unique_ptr<net::ServerResponse> w3c = BuildW3cReply(
      CommandStatus::Refusal(kInvalidArgument, std::string(reason)), nullptr);
  if (w3c->status_code() == status_code) return std::move(*w3c);
  net::ServerResponse response(status_code);
  std::string content_type;
  for (const auto& [name, value] : w3c->headers()) {
    if (name == "Content-Type") content_type = value;
  }
  response.SetBody(w3c->body(), content_type);
  return response;
}

bool WebDriverHttpServer::TakeRefusal(int connection_id,
                                      net::ServerResponse& response) {
  const uint64_t sequence = ReserveReply(connection_id);
  reply_order_[connection_id].last = sequence;
  DeliverReply(connection_id, sequence, std::move(response));
  return true;
}

bool WebDriverHttpServer::TakeCloseWithoutReply(int connection_id) {
  // A slot that sends nothing: once the replies before it are out, the
  // connection ends.
  const uint64_t sequence = ReserveReply(connection_id);
  reply_order_[connection_id].last = sequence;
  SkipReply(connection_id, sequence);
  return true;
}

// The calls below act on upgraded connections, and wait for the upgrade's
// turn (see ReplyOrder). The server lives as long as this object, so the
// waiting actions may use it.

void WebDriverHttpServer::RefuseWebSocket(
    int connection_id, const net::ServerResponse& response) {
  if (!server_) return;
  AfterEarlierReplies(
      connection_id, base::BindSingleUse([this, connection_id, response] {
        server_->SendResponse(connection_id, response);
        server_->CloseWhenSent(connection_id);
      }));
}

void WebDriverHttpServer::Close(int connection_id) {
  if (!server_) return;
  AfterEarlierReplies(connection_id,
                      base::BindSingleUse([this, connection_id] {
                        server_->Close(connection_id);
                      }));
}

void WebDriverHttpServer::CloseWebSocket(int connection_id, uint16_t status,
                                         const std::string& reason) {
  if (!server_) return;
  AfterEarlierReplies(
      connection_id,
      base::BindSingleUse([this, connection_id, status, reason] {
        server_->CloseWebSocket(connection_id, status, reason);
      }));
}

void WebDriverHttpServer::AcceptWebSocket(int connection_id,
                                          const net::ServerRequest&) {
  if (!server_) return;
  // The server judged and negotiated the upgrade when the request arrived.
  AfterEarlierReplies(connection_id,
                      base::BindSingleUse([this, connection_id] {
                        server_->AcceptWebSocket(connection_id);
                      }));
}

void WebDriverHttpServer::SendOverWebSocket(int connection_id,
                                            const std::string& message) {
  if (!server_) return;
  // Every BiDi message comes this way: it is copied only when it waits.
  if (!UpgradeWaits(connection_id)) {
    server_->SendOverWebSocket(connection_id, message);
    return;
  }
  AfterEarlierReplies(
      connection_id, base::BindSingleUse([this, connection_id, message] {
        server_->SendOverWebSocket(connection_id, message);
      }));
}

void WebDriverHttpServer::SendResponse(int connection_id,
                                       const net::ServerResponse& response) {
  if (server_) server_->SendResponse(connection_id, response);
}

}  // namespace webdriver
