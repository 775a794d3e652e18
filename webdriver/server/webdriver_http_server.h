// WebDriverHttpServer: the WebDriver side of one listening address.
//
// It owns the HttpServer for that address, is its delegate, and decides for
// every request whether it may be served: the peer must be on the IP
// allowlist when there is one, an "origin" header must name this server (or
// an allowed origin), the "host" header must name this machine, and no web
// page may have made the request on its own. Admitted requests go to the
// request callback, which carries them to the command thread; refused ones
// get a 403. The requests admitted in one batch of the IO thread's socket
// events go to the callback together. Replies to the requests of one connection
// go out in the order the requests arrived, whatever order the command
// thread finishes them in; a reply that is dropped unsent gives up its turn.
// A WebSocket upgrade takes its turn after those requests too: its answer
// (the handshake or a refusal), and everything the command thread then asks
// of the connection, waits until every earlier reply is out.
// WebSocket events are posted to HttpHandler on
// the command thread, which answers through HttpServerInterface; so is a
// failure to accept, which ends the server.
//
// Everything here runs on the IO thread.
#ifndef WEBDRIVER_SERVER_WEBDRIVER_HTTP_SERVER_H_
#define WEBDRIVER_SERVER_WEBDRIVER_HTTP_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/server/http_server.h"
#include "net/server/server_request.h"
#include "net/server/server_response.h"
#include "webdriver/server/batch_handoff.h"
#include "webdriver/server/own_host_names.h"

namespace webdriver {

class HttpHandler;

// Run on the IO thread in the place of a reply that cannot reach its
// client: the connection closed before the reply's turn came. Empty for
// replies whose loss needs no action.
using UndeliveredReply = base::SingleUseClosure;

// Hands one finished response to whatever takes it, on the thread it runs;
// a delivery that cannot hand it on runs the UndeliveredReply instead.
using ReplyDelivery =
    base::ReusableCallback<void(net::ServerResponse, UndeliveredReply)>;
// A delivery that always takes the response (tests, replies nobody waits
// for).
using BareDelivery = base::ReusableCallback<void(net::ServerResponse)>;

// Carries one finished response back to the connection it answers. The
// listener makes its senders with its IO thread: run there, a sender
// delivers at once; run on another thread, the reply joins the ReplyBatch
// collecting replies to that IO thread there, or else goes in a task of its
// own. A sender made from a bare delivery (tests, replies nobody waits for)
// runs it wherever it is run. Copies share one delivery.
class ResponseSender {
 public:
  ResponseSender();
  // Implicit: any delivery is a sender.
  ResponseSender(BareDelivery deliver);
  ResponseSender(BareDelivery deliver,
                 base::TaskRunnerRef<base::SingleThreadTaskRunner> io);
  ResponseSender(ReplyDelivery deliver,
                 base::TaskRunnerRef<base::SingleThreadTaskRunner> io);
  ResponseSender(const ResponseSender&);
  ResponseSender(ResponseSender&&) noexcept;
  ResponseSender& operator=(const ResponseSender&);
  ResponseSender& operator=(ResponseSender&&) noexcept;
  ~ResponseSender();

  void Run(net::ServerResponse response) const;
  // The same for a reply built on the heap.
  void Run(std::unique_ptr<net::ServerResponse> response) const;
  // Run, with `if_undelivered` run on the IO thread should the reply find
  // its connection gone.
  void RunOrElse(net::ServerResponse response,
                 UndeliveredReply if_undelivered) const;

 private:
  ReplyDelivery deliver_;
  // Null for a bare delivery.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
};

// One admitted HTTP request and the sender of its reply.
using PendingRequest = std::pair<net::ServerRequest, ResponseSender>;
// Runs on the IO thread for every batch of admitted HTTP requests, in the
// order they arrived. It may move them out of the vector (they travel on to
// the command thread without a copy, all in one task) and leave another
// empty vector in its place, whose room the next batch uses; what it leaves
// in the vector is dropped when it returns.
using HttpRequestCallback =
    base::ReusableCallback<void(std::vector<PendingRequest>*)>;

// A reply on its way to the IO thread and the delivery it goes to there.
struct PendingReply {
  PendingReply(const ReplyDelivery& deliver, net::ServerResponse response,
               UndeliveredReply if_undelivered);
  PendingReply(PendingReply&&) noexcept;
  PendingReply& operator=(PendingReply&&) noexcept;
  ~PendingReply();

  ReplyDelivery deliver;
  net::ServerResponse response;
  UndeliveredReply if_undelivered;
};

// The way of the reply batches to one IO thread without a task or a vector
// made per batch: the batches queued, and the task, bound once, that
// delivers the oldest of them on the IO thread (ReplyBatch::DeliverOldest).
struct ReplyRoute {
  ReplyRoute();
  ReplyRoute(const ReplyRoute&) = delete;
  ReplyRoute& operator=(const ReplyRoute&) = delete;
  ~ReplyRoute();

  BatchHandoff<PendingReply> queue;
  base::ReusableClosure deliver_oldest;
};

// The replies given on one thread (the command thread) while it routes one
// batch of requests. They go back to the IO thread in one task once the
// batch is done, so that the IO thread is woken and runs a task once per
// batch. A command that runs a nested loop first sends what was collected,
// and the tasks of that loop send their replies themselves, so that no reply
// waits for a long command of the same batch. Lives on the stack of that
// thread for the time of the batch.
class ReplyBatch : public base::RunLoopNestingObserver {
 public:
  using Reply = PendingReply;

  // The replies go by `route`, which must outlive the IO thread's tasks.
  ReplyBatch(base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
             ReplyRoute* route);
  ReplyBatch(const ReplyBatch&) = delete;
  ReplyBatch& operator=(const ReplyBatch&) = delete;
  ~ReplyBatch() override;

  // On the IO thread: delivers the oldest batch of `route`, in the order
  // its replies were given.
  static void DeliverOldest(ReplyRoute* route);

  // The batch collecting replies to `io_task_runner` on this thread now, or
  // null.
  static ReplyBatch* Current(
      const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner);

  // Room for `count` replies, so that a batch grows its list once.
  void Reserve(size_t count) { replies_.reserve(count); }
  void Add(const ReplyDelivery& deliver, net::ServerResponse response,
           UndeliveredReply if_undelivered);

  // base::RunLoopNestingObserver:
  void OnNestedLoopBegin() override;
  void OnNestedLoopEnd() override;

 private:
  void Flush();

  static thread_local ReplyBatch* current_;

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  ReplyRoute* const route_;
  ReplyBatch* const outer_;
  int nested_loops_ = 0;
  std::vector<Reply> replies_;
};

// Off the IO thread: hands `response` to `deliver` on the IO thread, with
// the replies of the batch collecting here now, or in a task of its own.
void SendResponseOnCmdThread(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
    const ReplyDelivery& deliver, net::ServerResponse response,
    UndeliveredReply if_undelivered = UndeliveredReply());

// What the command thread may ask of a listener, by connection id. Calls
// are posted to the IO thread; unknown ids are ignored.
class HttpServerInterface {
 public:
  HttpServerInterface() = default;
  // A copy has handles of its own: a handle names the object it came from.
  HttpServerInterface(const HttpServerInterface&) {}
  HttpServerInterface& operator=(const HttpServerInterface&) { return *this; }
  virtual ~HttpServerInterface();
  // Dies with the listener, on the IO thread: what another thread posted
  // there may outlive it. Made on any thread while the listener lives.
  base::WeakHandle<HttpServerInterface> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  virtual void Close(int connection_id) = 0;
  // Ends a WebSocket with a close frame carrying `status` and `reason`.
  virtual void CloseWebSocket(int connection_id, uint16_t status,
                              const std::string& reason) = 0;
  virtual void AcceptWebSocket(int connection_id,
                               const net::ServerRequest& request) = 0;
  virtual void SendOverWebSocket(int connection_id,
                                 const std::string& message) = 0;
  virtual void SendResponse(int connection_id,
                            const net::ServerResponse& response) = 0;
  // Answers a WebSocket upgrade with `response` instead of the handshake,
  // and ends the connection once it is out. Like the handshake, it goes
  // after the replies to the connection's earlier requests.
  virtual void RefuseWebSocket(int connection_id,
                               const net::ServerResponse& response) = 0;

 private:
  base::WeakHandleFactory<HttpServerInterface> weak_factory_{this};
};

// The body of every 403 the filter sends.
inline constexpr char kRequestRejectedText[] =
    "The request was rejected by the server (e.g. unauthorized IP, or "
    "invalid Host/Origin header).";

// Whether the request may be served. `local_address` is the listener's
// bound address: an "origin" naming a loopback host with its port is the
// server's own. `allowed_origins` entries are compared with the "origin"
// header, an entry "*" admits any origin; they never widen the "host"
// check. Requests a browser made for a page (told by its "sec-fetch-"
// headers) are refused when they come from another site whose origin is
// not admitted, and when they load an image, a frame or a document. With
// `allow_remote`, a Host naming neither loopback nor an address of this
// machine must be one of `own_host_names`.
bool IsRequestAllowed(const net::ServerRequest& request, bool allow_remote,
                      const std::vector<net::IPAddress>& allowed_ips,
                      const std::vector<std::string>& allowed_origins,
                      const net::IPEndPoint& local_address,
                      OwnHostNames& own_host_names);

class WebDriverHttpServer : public net::HttpServerDelegate,
                            public HttpServerInterface {
 public:
  // Does not listen yet. The listeners of one server share their
  // `own_host_names`, so that the machine's names are looked up once.
  WebDriverHttpServer(
      const std::vector<net::IPAddress>& allowed_ips,
      const std::vector<std::string>& allowed_origins,
      HttpRequestCallback request_callback,
      base::WeakHandle<HttpHandler> handler,
      base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
      std::shared_ptr<OwnHostNames> own_host_names);
  WebDriverHttpServer(const WebDriverHttpServer&) = delete;
  WebDriverHttpServer& operator=(const WebDriverHttpServer&) = delete;
  ~WebDriverHttpServer() override;

  // Listens on the loopback address of the family ("127.0.0.1" or "::1"),
  // or on its any-address when `allow_remote`, with a backlog of 5.
  // Returns a NetError.
  [[nodiscard]] int StartListening(uint16_t port, bool allow_remote, bool ipv4);

  // The address bound by a successful StartListening.
  const net::IPEndPoint& local_address() const { return local_address_; }

  // Answers every request not answered yet with `response`, in each
  // connection's order (replies already given but held for their turn go
  // out as they are); replies given later are dropped. For the end of the
  // server: no client is left waiting for a command that will not finish.
  void AnswerUnansweredRequests(const net::ServerResponse& response);

  // net::HttpServerDelegate:
  void OnConnect(int connection_id) override;
  void OnHttpRequest(int connection_id, net::ServerRequest request) override;
  void TakeHttpRequest(int connection_id,
                       net::ServerRequest& request) override;
  // The filter of every request, run on an upgrade before the HTTP server
  // judges its form: a refused peer gets the 403 whatever else is wrong.
  bool AdmitWebSocketRequest(int connection_id,
                             const net::ServerRequest& request) override;
  // Only admitted upgrades of a sound form arrive here.
  void OnWebSocketRequest(int connection_id,
                          const net::ServerRequest& request) override;
  void OnWebSocketMessage(int connection_id, std::string message) override;
  void OnClose(int connection_id) override;
  void OnAcceptFailed(int result) override;
  // The W3C error body, "invalid argument" with `reason` as its message,
  // under the HTTP status the server chose (400 or 413).
  net::ServerResponse ResponseForRefusedRequest(
      int status_code, std::string_view reason) override;
  // Sends the refusal after the replies to the connection's earlier
  // requests, then ends the connection.
  bool TakeRefusal(int connection_id, net::ServerResponse& response) override;
  // Closes the connection after the replies to its earlier requests.
  bool TakeCloseWithoutReply(int connection_id) override;

  // HttpServerInterface:
  void Close(int connection_id) override;
  void CloseWebSocket(int connection_id, uint16_t status,
                      const std::string& reason) override;
  void AcceptWebSocket(int connection_id,
                       const net::ServerRequest& request) override;
  void SendOverWebSocket(int connection_id,
                         const std::string& message) override;
  void SendResponse(int connection_id,
                    const net::ServerResponse& response) override;
  void RefuseWebSocket(int connection_id,
                       const net::ServerResponse& response) override;

 private:
  // The replies of one connection, held back until every earlier request
  // of that connection has been answered.
  struct ReplyOrder {
    uint64_t next_to_assign = 0;
    uint64_t next_to_send = 0;
    struct Held {
      net::ServerResponse response;
      UndeliveredReply if_undelivered;
    };
    // Filled slots waiting for their turn; an empty value is a skipped one.
    std::map<uint64_t, std::optional<Held>> ready;
    // The slot of a refused request: the connection ends once it is sent.
    std::optional<uint64_t> last;
    // Set when the connection was upgraded while replies to its earlier
    // requests were still owed: how many replies go before the upgrade's
    // answer. Until they are out, what the command thread asks of the
    // connection (the handshake or a refusal, frames, a close) waits in
    // `after_upgrade`, in the order it was asked: a handshake sent before
    // them would make the client read them as frames, and a close would
    // lose them.
    std::optional<uint64_t> upgrade_turn;
    std::vector<base::SingleUseClosure> after_upgrade;

    bool UpgradeWaits() const {
      return upgrade_turn && next_to_send < *upgrade_turn;
    }
  };

  friend class ReplySlot;

  void FilterAndForwardRequest(int connection_id, net::ServerRequest&& request);
  // Hands every admitted request held back so far to the request callback
  // as one batch. Runs after the IO thread's current batch of socket
  // events, so the command thread is woken once for the requests of one
  // batch, and before anything else is posted to the command thread, so
  // nothing overtakes a request.
  void ForwardPendingRequests();
  // The target of every ResponseSender made here.
  void OnResponse(int connection_id, uint64_t sequence, bool keep_alive,
                  net::ServerResponse&& response,
                  UndeliveredReply if_undelivered);
  // A reply slot whose sender was destroyed unrun: later replies go on.
  void SkipReply(int connection_id, uint64_t sequence);
  // Sends every reply whose turn has come.
  void SendReadyReplies(int connection_id);
  // Takes the next reply slot of the connection.
  uint64_t ReserveReply(int connection_id);
  // Fills a slot and sends every reply whose turn has come.
  void DeliverReply(int connection_id, uint64_t sequence,
                    net::ServerResponse&& response,
                    UndeliveredReply if_undelivered = UndeliveredReply());
  void RefuseRequest(int connection_id, const char* content_type);
  // Ends the connection once its last reply (see ReplyOrder) is out.
  void CloseIfLastReplySent(int connection_id);
  // Whether the connection's upgrade waits for replies owed before it.
  bool UpgradeWaits(int connection_id) const;
  // Runs `action` on the connection now, or once the replies owed before
  // its upgrade's answer are out.
  void AfterEarlierReplies(int connection_id, base::SingleUseClosure action);
  // Runs what waited for the upgrade's turn, once it has come.
  void RunAfterUpgrade(int connection_id);

  HttpRequestCallback request_callback_;
  // Admitted requests waiting for ForwardPendingRequests.
  std::vector<PendingRequest> pending_requests_;
  // The task that calls ForwardPendingRequests, bound once and posted for
  // every batch.
  base::ReusableClosure forward_pending_requests_;
  std::unique_ptr<net::HttpServer> server_;
  bool allow_remote_ = false;
  const std::vector<net::IPAddress> allowed_ips_;
  const std::vector<std::string> allowed_origins_;
  const std::shared_ptr<OwnHostNames> own_host_names_;
  base::WeakHandle<HttpHandler> handler_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner_;
  // This thread's runner, taken at the first request.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  net::IPEndPoint local_address_;
  // Looked up for every request and reply: hashed, not ordered.
  std::unordered_map<int, ReplyOrder> reply_order_;
  base::WeakHandleFactory<WebDriverHttpServer> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_WEBDRIVER_HTTP_SERVER_H_
