// The service URL loader factory and its loaders: real loads through a
// built request context to a python3 server on 127.0.0.1, and scripted
// requests for the limits and the orders of calls.

#include "services/network/loader/url_loader.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/request_context_builder.h"
#include "net/url_request/url_request_context_impl.h"
#include "net/url_request/url_request_test_util.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"

namespace network {
namespace {

constexpr int kBigBodySize = 3 * 1024 * 1024;

// Serves fixed answers on the listener it inherits as fd 3.
constexpr char kServerScript[] = R"PY(
import gzip, socket, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIG = bytes((i * 7 + i // 251) % 256 for i in range(3 * 1024 * 1024))
OK_BODY = b'{"Browser": "Vellum/1.0", "bytes": "\x00\x01\xfe\xff"}'
PLAIN = b"the quick brown fox jumps over the lazy dog\n" * 20

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        path = self.path
        if path == "/ok":
            self.send(200, OK_BODY, [("Content-Type", "application/json")])
        elif path == "/echo-headers":
            text = "".join("%s: %s\n" % (k.lower(), v) for k, v in self.headers.items())
            self.send(200, text.encode(), [("Content-Type", "text/plain")])
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"first,", b"second,", b"third"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/gzip":
            self.send(200, gzip.compress(PLAIN),
                      [("Content-Type", "text/plain"), ("Content-Encoding", "gzip")])
        elif path == "/empty":
            self.send(200, b"", [("Content-Type", "text/plain")])
        elif path == "/missing":
            self.send(404, b"not here", [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.send(302, b"", [("Location", "/ok")])
        elif path == "/big":
            self.send(200, BIG, [("Content-Type", "application/octet-stream")])
        elif path == "/sniff":
            self.send(200, b"<html><body>hi</body></html>")
        else:
            self.send(500, b"unknown path")

class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # Clients that go away mid-body are part of the tests.

server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=3)
server.serve_forever()
)PY";

std::string OkBody() {
  return std::string("{\"Browser\": \"Vellum/1.0\", \"bytes\": \"") +
         std::string("\x00\x01\xfe\xff", 4) + "\"}";
}

std::string BigBody() {
  std::string body(kBigBodySize, '\0');
  for (int i = 0; i < kBigBodySize; ++i) {
    body[i] = static_cast<char>((i * 7 + i / 251) % 256);
  }
  return body;
}

class PythonServer {
 public:
  PythonServer() {
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess({ZV_PYTHON3, "-c", kServerScript}, options);
  }
  ~PythonServer() {
    if (process_.IsValid()) process_.Terminate(0, /*wait=*/true);
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  net::test::LoopbackListener listener_;
  base::Process process_;
};

// The owner of the factory's loaders, as the CORS factory is.
class FakeOwner : public URLLoaderFactory::Owner {
 public:
  explicit FakeOwner(NetworkContext* context) : context_(context) {}
  void AddURLLoader(std::unique_ptr<URLLoader> loader) override {
    context_->LoaderCreated(loader->process_id());
    loaders_[loader.get()] = std::move(loader);
  }
  void DestroyURLLoader(URLLoader* loader) override {
    auto it = loaders_.find(loader);
    ASSERT_NE(it, loaders_.end());
    const lumom::OriginatingProcessId process = loader->process_id();
    loaders_.erase(it);
    context_->LoaderDestroyed(process);
    ++destroyed;
  }
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override {
    return nullptr;
  }
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override {
    return nullptr;
  }
  lumom::URLLoaderNetworkServiceObserver* GetURLLoaderNetworkObserver()
      override {
    return nullptr;
  }

  size_t live() const { return loaders_.size(); }
  URLLoader* only() const {
    return loaders_.size() == 1 ? loaders_.begin()->first : nullptr;
  }
  int destroyed = 0;

 private:
  NetworkContext* const context_;
  std::map<URLLoader*, std::unique_ptr<URLLoader>> loaders_;
};

// A client over a real pipe: records every call and drains the body.
class TestClient : public lumom::URLLoaderClient,
                   public lumo::DataPipeDrainer::Client {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override { calls.push_back("hints"); }
  void OnResponse(const lumom::URLResponseInfo& response_head,
                  lumo::ScopedHandle body_pipe,
                  const std::optional<std::vector<uint8_t>>&) override {
    calls.push_back("response");
    head = response_head;
    body_valid = body_pipe.is_valid();
    if (hold_body) {
      held_body = std::move(body_pipe);
    } else if (body_pipe.is_valid()) {
      drainer = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body_pipe));
    }
    MaybeQuit();
  }
  void OnRedirect(const lumom::RedirectDescriptor& redirect,
                  const lumom::URLResponseInfo&) override {
    calls.push_back("redirect");
    redirects.push_back(redirect.new_url);
    if (on_redirect) on_redirect();
  }
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const lumom::LoadCompletionStatus& completion) override {
    calls.push_back("complete");
    status = completion;
    ++completions;
    MaybeQuit();
  }
  void OnDataAvailable(const void* data, size_t num_bytes) override {
    body.append(static_cast<const char*>(data), num_bytes);
    if (on_data) on_data();
  }
  void OnDataComplete() override {
    body_done = true;
    MaybeQuit();
  }

  void StartDraining() {
    drainer = std::make_unique<lumo::DataPipeDrainer>(this, std::move(held_body));
  }
  void MaybeQuit() {
    if (quit && completions > 0 && (!body_valid || body_done || hold_body)) {
      std::move(quit).Run();
    }
  }

  std::vector<std::string> calls;
  std::optional<lumom::URLResponseInfo> head;
  bool body_valid = false;
  bool hold_body = false;
  lumo::ScopedHandle held_body;
  std::string body;
  bool body_done = false;
  std::optional<lumom::LoadCompletionStatus> status;
  int completions = 0;
  std::vector<std::string> redirects;
  std::function<void()> on_redirect;
  std::function<void()> on_data;
  base::SingleUseClosure quit;
  std::unique_ptr<lumo::DataPipeDrainer> drainer;
};

lumom::URLLoaderFactoryParams BrowserParams() {
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  params.is_trusted = true;
  return params;
}

class URLLoaderTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A context and a factory over `request_context`.
  void MakeFactory(net::URLRequestContext* request_context,
                   lumom::URLLoaderFactoryParams params = BrowserParams(),
                   bool with_scheduler = false) {
    lumo::ScopedHandle ours;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, context_pipe_), LUMO_RESULT_OK);
    context_ = std::make_unique<NetworkContext>(
        std::move(ours), request_context, std::vector<std::string>());
    owner_ = std::make_unique<FakeOwner>(context_.get());
    SchedulerClientRef scheduler;
    if (with_scheduler) {
      scheduler = SchedulerClientHandle::Create(
          ResourceScheduler::NewClientId(), /*is_browser=*/true,
          context_->resource_scheduler(), nullptr);
    }
    factory_ = std::make_unique<URLLoaderFactory>(
        context_.get(), std::move(params), std::move(scheduler),
        owner_.get());
  }

  void TearDown() override {
    factory_.reset();
    owner_.reset();
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Starts a load; the client's pipe and the loader's pipe stay with the
  // test.
  void Start(TestClient* client, const std::string& url, uint32_t options = 0,
             std::string method = "GET") {
    lumo::ScopedHandle client_ours, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    lumo::ScopedHandle loader_theirs;
    if (loader_pipe_.is_valid()) loader_pipes_.push_back(std::move(loader_pipe_));
    ASSERT_EQ(lumo::CreateMessagePipe(loader_pipe_, loader_theirs),
              LUMO_RESULT_OK);
    receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
        client, std::move(client_ours), base::GetCurrentSequencedTaskRunner()));
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.method = std::move(method);
    factory_->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 7, options,
        request, lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        lumom::TrafficAnnotation{});
  }

  // Runs until the client has its completion and body, or 20 s.
  void Wait(TestClient* client) {
    base::RunLoop loop;
    client->quit = loop.QuitClosure();
    client->MaybeQuit();
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
    loop.Run();
    client->quit = base::SingleUseClosure();
  }

  std::shared_ptr<net::HttpResponseHeaders> Headers(const TestClient& client) {
    if (!client.head || !client.head->headers) return nullptr;
    const auto& raw = client.head->headers->raw_headers;
    return net::HttpResponseHeaders::Create(
        std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  lumo::ScopedHandle context_pipe_;
  // The loader pipe of the last load, and those of the loads before it.
  lumo::ScopedHandle loader_pipe_;
  std::vector<lumo::ScopedHandle> loader_pipes_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<FakeOwner> owner_;
  std::unique_ptr<URLLoaderFactory> factory_;
  std::vector<std::unique_ptr<lumom::URLLoaderClientReceiver>> receivers_;
};

// Real loads over the HTTP stack.
class URLLoaderRealRoadTest : public URLLoaderTest {
 protected:
  void SetUp() override {
    URLLoaderTest::SetUp();
    ASSERT_TRUE(server_.ok());
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    request_context_ = builder.BuildRequestContext();
    MakeFactory(request_context_.get(), BrowserParams(),
                /*with_scheduler=*/true);
  }
  void TearDown() override {
    URLLoaderTest::TearDown();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  PythonServer server_;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
};

TEST_F(URLLoaderRealRoadTest, ResponsesArriveWholeWithOneCompletion) {
  const std::string ok_body = OkBody();
  std::string plain;
  for (int i = 0; i < 20; ++i) {
    plain += "the quick brown fox jumps over the lazy dog\n";
  }
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string mime_type;
  } cases[] = {
      {"/ok", 200, ok_body, "application/json"},
      {"/chunked", 200, "first,second,third", "text/plain"},
      {"/gzip", 200, plain, "text/plain"},
      {"/empty", 200, "", "text/plain"},
      {"/missing", 404, "not here", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestClient client;
    Start(&client, server_.Url(c.path));
    Wait(&client);
    ASSERT_EQ(client.calls,
              (std::vector<std::string>{"response", "complete"}));
    EXPECT_EQ(client.completions, 1);
    EXPECT_EQ(client.status->error_code, net::OK);
    ASSERT_TRUE(Headers(client));
    EXPECT_EQ(Headers(client)->response_code(), c.status);
    EXPECT_EQ(client.head->mime_type, c.mime_type);
    EXPECT_TRUE(client.body_done);
    EXPECT_EQ(client.body, c.body);
    EXPECT_EQ(client.status->decoded_body_length,
              static_cast<int64_t>(c.body.size()));
    EXPECT_GT(client.status->encoded_data_length, 0);
    EXPECT_EQ(client.head->encoded_data_length > 0, true);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
  EXPECT_EQ(owner_->destroyed, 5);
}

TEST_F(URLLoaderRealRoadTest, TheRequestCarriesTheFetchMetadataHeaders) {
  TestClient client;
  Start(&client, server_.Url("/echo-headers"));
  Wait(&client);
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_NE(client.body.find("user-agent: ziveziverovu\n"), std::string::npos)
      << client.body;
  EXPECT_NE(client.body.find("sec-fetch-site: none\n"), std::string::npos);
  EXPECT_NE(client.body.find("sec-fetch-mode: no-cors\n"), std::string::npos);
  EXPECT_NE(client.body.find("sec-fetch-dest: empty\n"), std::string::npos);
  EXPECT_EQ(client.body.find("origin:"), std::string::npos);
}

TEST_F(URLLoaderRealRoadTest, ARedirectWaitsForFollowRedirect) {
  TestClient client;
  lumom::URLLoaderRemote* loader = nullptr;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  client.on_redirect = [&] {
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    loader = remote.get();
    (*loader)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  Start(&client, server_.Url("/redirect"));
  Wait(&client);
  ASSERT_EQ(client.calls, (std::vector<std::string>{"redirect", "response",
                                                    "complete"}));
  EXPECT_EQ(client.redirects, (std::vector<std::string>{server_.Url("/ok")}));
  EXPECT_EQ(Headers(client)->response_code(), 200);
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, OkBody());
}

TEST_F(URLLoaderRealRoadTest, ABigBodyWaitsForRoomInThePipe) {
  TestClient client;
  client.hold_body = true;
  Start(&client, server_.Url("/big"));
  // The head arrives while the body is held back. The body is larger than
  // the pipe, so the loader cannot finish until the client reads: it fills
  // the pipe and waits for room.
  for (int i = 0; i < 400 && client.calls.empty(); ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(50));
    loop.Run();
  }
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response"}));
  base::RunLoop settle;
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, settle.QuitClosure(), base::TimeDelta::FromMilliseconds(300));
  settle.Run();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response"}));
  EXPECT_EQ(client.completions, 0);
  EXPECT_EQ(owner_->live(), 1u);
  client.hold_body = false;
  client.StartDraining();
  Wait(&client);
  EXPECT_EQ(client.completions, 1);
  EXPECT_EQ(client.status->error_code, net::OK);
  ASSERT_EQ(client.body.size(), static_cast<size_t>(kBigBodySize));
  EXPECT_TRUE(client.body == BigBody());
  EXPECT_EQ(client.status->decoded_body_length, kBigBodySize);
}

TEST_F(URLLoaderRealRoadTest, ARefusedPortCompletesWithTheError) {
  uint16_t port = 0;
  {
    // A port that was just free and that nothing listens on now.
    net::test::LoopbackListener closed;
    port = closed.port();
  }
  TestClient client;
  Start(&client, "http://127.0.0.1:" + std::to_string(port) + "/ok");
  Wait(&client);
  ASSERT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_CONNECTION_REFUSED);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

TEST_F(URLLoaderRealRoadTest, ClosingTheClientMidBodyEndsTheLoad) {
  TestClient client;
  Start(&client, server_.Url("/big"));
  client.on_data = [&] {
    if (client.body.size() < 65536) return;
    client.on_data = nullptr;
    // The client goes away: its pipe and the body pipe close.
    receivers_.clear();
    client.drainer.reset();
  };
  for (int i = 0; i < 400 && owner_->live() > 0; ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(50));
    loop.Run();
  }
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_EQ(owner_->destroyed, 1);
  EXPECT_EQ(client.completions, 0);
}

TEST_F(URLLoaderRealRoadTest, SniffingGivesATypeToAnUntypedBody) {
  TestClient client;
  Start(&client, server_.Url("/sniff"), SniffMimeType);
  Wait(&client);
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.head->mime_type, "text/html");
  EXPECT_EQ(client.body, "<html><body>hi</body></html>");
}

// Scripted requests.
class URLLoaderScriptedTest : public URLLoaderTest {
 protected:
  net::test::FakeURLRequestContext scripted_;
};

TEST_F(URLLoaderScriptedTest, The2701stLiveLoaderIsRefused) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < NetworkContext::kMaxLoadersPerProcess; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    Start(clients.back().get(), "http://127.0.0.1:1/hang");
  }
  EXPECT_EQ(owner_->live(), 2700u);
  TestClient refused;
  Start(&refused, "http://127.0.0.1:1/hang");
  EXPECT_EQ(owner_->live(), 2700u);
  Wait(&refused);
  ASSERT_EQ(refused.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(refused.status->error_code, net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(refused.status->decoded_body_length, 0);

  // One loader ends (its client goes away): the next is accepted again.
  receivers_.front().reset();
  loader_pipes_.front().reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 2699u);
  TestClient accepted;
  Start(&accepted, "http://127.0.0.1:1/hang");
  EXPECT_EQ(owner_->live(), 2700u);
}

TEST_F(URLLoaderScriptedTest, StartsInsideTheConstructorAndSignalsOnce) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.headers = {{"Content-Type", "text/plain"}};
    response.body_chunks = {"ab", "cd"};
    response.async_reads = true;
    return response;
  });
  MakeFactory(&scripted_);
  TestClient client;
  Start(&client, "http://127.0.0.1:1/x");
  // No scheduler and no body: the request started at once.
  ASSERT_EQ(scripted_.sent().size(), 1u);
  EXPECT_EQ(scripted_.sent()[0].method, "GET");
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(client.body, "abcd");
  EXPECT_EQ(client.status->decoded_body_length, 4);
}

TEST_F(URLLoaderScriptedTest, StartErrorsReachTheClient) {
  struct Case {
    int start_error;
    int reported;
  } cases[] = {
      {net::ERR_CONNECTION_RESET, net::ERR_CONNECTION_RESET},
      {net::ERR_INCONSISTENT_IP_ADDRESS_SPACE, net::ERR_FAILED},
  };
  for (const Case& c : cases) {
    scripted_.set_responder([&](const net::test::SentRequest&) {
      net::test::FakeResponse response;
      response.start_error = c.start_error;
      return response;
    });
    MakeFactory(&scripted_);
    TestClient client;
    Start(&client, "http://127.0.0.1:1/x");
    Wait(&client);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
    EXPECT_EQ(client.status->error_code, c.reported);
    TearDown();
  }
}

TEST_F(URLLoaderScriptedTest, BodiesOtherThanBytesAreRefused) {
  MakeFactory(&scripted_);
  TestClient client;
  lumo::ScopedHandle client_ours, client_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
      &client, std::move(client_ours), base::GetCurrentSequencedTaskRunner()));
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:1/upload";
  request.method = "POST";
  request.request_body.emplace();
  request.request_body->elements.push_back(lumom::BytesElement{{'a'}});
  request.request_body->elements.push_back(
      lumom::ChunkedDataPipeElement{lumo::PendingRemoteHandle(), false});
  factory_->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(), 1, 0, request,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{});
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_NOT_IMPLEMENTED);
  EXPECT_TRUE(scripted_.sent().empty());
}

TEST_F(URLLoaderScriptedTest, ABytesBodyIsUploaded) {
  MakeFactory(&scripted_);
  TestClient client;
  lumo::ScopedHandle client_ours, client_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
      &client, std::move(client_ours), base::GetCurrentSequencedTaskRunner()));
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:1/upload";
  request.method = "POST";
  request.request_body.emplace();
  request.request_body->elements.push_back(lumom::BytesElement{{'a', 'b'}});
  request.request_body->elements.push_back(lumom::BytesElement{{'c'}});
  factory_->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(), 1, 0, request,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{});
  Wait(&client);
  ASSERT_EQ(scripted_.sent().size(), 1u);
  EXPECT_EQ(scripted_.sent()[0].method, "POST");
  EXPECT_EQ(scripted_.sent()[0].body, "abc");
  EXPECT_EQ(client.status->error_code, net::OK);
}

TEST_F(URLLoaderScriptedTest, FollowRedirectWithoutARedirectFailsTheLoad) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  TestClient client;
  Start(&client, "http://127.0.0.1:1/x");
  lumom::URLLoaderRemote loader(std::move(loader_pipe_),
                                base::GetCurrentSequencedTaskRunner());
  loader->FollowRedirect({}, {}, {}, std::nullopt);
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_INVALID_ARGUMENT);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

TEST_F(URLLoaderScriptedTest, AnInProcessClientIsCalledInsteadOfThePipe) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.body_chunks = {"xyz"};
    return response;
  });
  MakeFactory(&scripted_);
  TestClient in_process;
  base::WeakHandleFactory<lumom::URLLoaderClient> weak(&in_process);
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:1/x";
  factory_->CreateLoaderAndStartWithSyncClient(
      lumo::PendingReceiverHandle(), 1, 0, request, lumo::PendingRemoteHandle(),
      weak.GetWeakHandle(), lumom::TrafficAnnotation{});
  Wait(&in_process);
  EXPECT_EQ(in_process.calls,
            (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(in_process.body, "xyz");
  EXPECT_EQ(owner_->live(), 0u);
}

}  // namespace
}  // namespace network
