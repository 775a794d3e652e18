// The service URL loader factory and its loaders: real loads through a
// built request context to a python3 server on 127.0.0.1, and scripted
// requests for the limits and the orders of calls.

#include "services/network/loader/url_loader.h"
#include "services/network/public/cpp/cross_origin_policies.h"
#include "services/network/public/cpp/small_header_parsers.h"
#include "services/network/public/bindings/accept_ch_frame_observer.lumom.h"
#include "services/network/public/bindings/client_responders.lumom.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"

#include <openssl/curve25519.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/process/run_tool_for_testing.h"
#include "base/run_loop.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/request_context_builder.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/url_request_context_impl.h"
#include "net/url_request/url_request_test_util.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/request_setup.h"
#include "services/network/loader/slop_bucket.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/cpp/link_header.h"
#include "services/network/test/apache_basic_auth_for_testing.h"
#include "services/network/test/loopback_certificate_for_testing.h"
#include "services/network/throttling/throttling_network_transaction.h"
#include "services/network/throttling/throttling_registry.h"
#include "services/network/trust_tokens/pending_token_store.h"
#include "services/network/trust_tokens/trust_token_request_helper.h"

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
        elif path == "/digested":
            # One good sha-256 digest, one unknown algorithm, one sha-512
            # given as a string.
            self.send(200, b"digested", [
                ("Unencoded-Digest",
                 "sha-256=:" + "A" * 43 + "=:, sha-384=:AAAA:, sha-512=\"x\""),
                ("Content-Security-Policy", "default-src 'none'"),
                ("Cross-Origin-Opener-Policy", "same-origin"),
                ("X-Frame-Options", "SAMEORIGIN")])
        elif path == "/missing":
            self.send(404, b"not here", [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.send(302, b"", [("Location", "/ok")])
        elif path == "/shared-storage":
            text = "".join("%s: %s\n" % (k.lower(), v) for k, v in self.headers.items())
            self.send(200, text.encode(), [("Content-Type", "text/plain"),
                                           ("Shared-Storage-Write", "clear")])
        elif path.startswith("/shared-storage-redirect?to="):
            self.send(302, b"", [("Location", path[len("/shared-storage-redirect?to="):]),
                                 ("Shared-Storage-Write", 'set;key="a";value="b", clear')])
        elif path == "/token":
            self.send(200, b"tokens", [("Content-Type", "text/plain"),
                                       ("Sec-Private-State-Token", "issued"),
                                       ("X-Kept", "yes")])
        elif path == "/redirect-echo":
            self.send(302, b"", [("Location", "/echo-headers")])
        elif path == "/redirect-dup":
            self.send(302, b"", [("X-Dup", "1"), ("X-Dup", "2"),
                                 ("Location", "/echo-headers")])
        elif path == "/set-cookie-redirect":
            self.send(302, b"", [("Set-Cookie", "b=2"),
                                 ("Location", "/set-cookie")])
        elif path == "/set-cookie":
            self.send(200, b"stored", [("Content-Type", "text/plain"),
                                       ("Set-Cookie", "a=1"),
                                       ("Set-Cookie", "d=1; Domain=other.test")])
        elif path == "/big":
            self.send(200, BIG, [("Content-Type", "application/octet-stream")])
        elif path.startswith("/bytes/"):
            self.send(200, b"x" * int(path[len("/bytes/"):]),
                      [("Content-Type", "application/octet-stream")])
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
  explicit PythonServer(const char* script = kServerScript) {
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess({ZV_PYTHON3, "-c", script}, options);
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
  void OnEarlyHints(const lumom::EarlyHintsInfo& hints) override {
    calls.push_back("hints");
    early_hints.push_back(hints);
  }
  void OnResponse(const lumom::URLResponseInfo& response_head,
                  lumo::ScopedHandle body_pipe,
                  const std::optional<std::vector<uint8_t>>&) override {
    calls.push_back("response");
    head = response_head;
    if (on_response) on_response();
    body_valid = body_pipe.is_valid();
    if (hold_body) {
      held_body = std::move(body_pipe);
    } else if (body_pipe.is_valid()) {
      drainer = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body_pipe));
    }
    MaybeQuit();
  }
  void OnRedirect(const lumom::RedirectDescriptor& redirect,
                  const lumom::URLResponseInfo& response_head) override {
    calls.push_back("redirect");
    redirects.push_back(redirect.new_url);
    redirect_heads.push_back(response_head);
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
  std::vector<lumom::EarlyHintsInfo> early_hints;
  std::optional<lumom::URLResponseInfo> head;
  bool body_valid = false;
  bool hold_body = false;
  lumo::ScopedHandle held_body;
  std::string body;
  bool body_done = false;
  std::optional<lumom::LoadCompletionStatus> status;
  int completions = 0;
  std::vector<std::string> redirects;
  std::vector<lumom::URLResponseInfo> redirect_heads;
  std::function<void()> on_redirect;
  std::function<void()> on_response;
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
  // Drops the factory, its owner and the context, in that order, so that a
  // test can make them again with other parameters.
  void DropFactory() {
    factory_.reset();
    owner_.reset();
    context_.reset();
  }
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
    DropFactory();
    base::RunLoop().RunUntilIdle();
  }

  // Starts a load; the client's pipe and the loader's pipe stay with the
  // test.
  void Start(TestClient* client, const std::string& url, uint32_t options = 0,
             std::string method = "GET") {
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.method = std::move(method);
    StartRequest(client, std::move(request), options);
  }
  void StartRequest(TestClient* client, lumom::URLRequestRecord request,
                    uint32_t options = 0) {
    lumo::ScopedHandle client_ours, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    lumo::ScopedHandle loader_theirs;
    if (loader_pipe_.is_valid()) loader_pipes_.push_back(std::move(loader_pipe_));
    ASSERT_EQ(lumo::CreateMessagePipe(loader_pipe_, loader_theirs),
              LUMO_RESULT_OK);
    receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
        client, std::move(client_ours), base::GetCurrentSequencedTaskRunner()));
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
    if (!client.head) return nullptr;
    return HeadersOf(*client.head);
  }
  static std::shared_ptr<net::HttpResponseHeaders> HeadersOf(
      const lumom::URLResponseInfo& head) {
    if (!head.headers) return nullptr;
    const auto& raw = head.headers->raw_headers;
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
    EXPECT_GT(client.status->total_received_bytes, 0);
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

// Each hop's request line and header sizes are counted as sent; the
// response headers as they came are kept only for a load with a
// developer-tools id, and a redirect drops those of the hop before.
TEST_F(URLLoaderRealRoadTest, RawHeadersOfEachHopAreCountedAndKept) {
  for (const bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "with an id" : "without one");
    TestClient client;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    int64_t redirect_line = 0, redirect_size = 0;
    int redirect_code = 0, response_code = 0;
    int64_t response_line = 0, response_size = 0;
    client.on_redirect = [&] {
      URLLoader* loader = owner_->only();
      redirect_line = loader->request_line_length();
      redirect_size = loader->request_headers_size();
      if (loader->raw_response_headers())
        redirect_code = loader->raw_response_headers()->response_code();
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
    };
    client.on_response = [&] {
      URLLoader* loader = owner_->only();
      response_line = loader->request_line_length();
      response_size = loader->request_headers_size();
      if (loader->raw_response_headers())
        response_code = loader->raw_response_headers()->response_code();
    };
    lumom::URLRequestRecord request;
    request.url.url = server_.Url("/redirect-echo");
    request.method = "GET";
    if (with_id) request.debug_request_id = "request-1";
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.status->error_code, net::OK);

    EXPECT_EQ(redirect_line,
              static_cast<int64_t>(strlen("GET /redirect-echo HTTP/1.1\r\n")));
    EXPECT_EQ(response_line,
              static_cast<int64_t>(strlen("GET /echo-headers HTTP/1.1\r\n")));
    // The server lists what it got, one "name: value" line each.
    int64_t echoed = 0;
    size_t start = 0;
    while (start < client.body.size()) {
      const size_t end = client.body.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      // "name: value" is the name and the value plus two; four are counted.
      echoed += static_cast<int64_t>(end - start) - 2 + 4;
      start = end + 1;
    }
    EXPECT_GT(echoed, 0);
    EXPECT_EQ(response_size, echoed);
    EXPECT_GT(redirect_size, 0);
    EXPECT_EQ(redirect_code, with_id ? 302 : 0);
    EXPECT_EQ(response_code, with_id ? 200 : 0);
  }
}

class RecordingCookieObserver : public lumom::CookieAccessObserver {
 public:
  void OnCookiesAccessed(
      const std::vector<lumom::CookieAccessDetailsRecord>& details) override {
    calls.push_back(details);
  }
  void CloneObserver(lumo::PendingReceiverHandle) override {}

  std::vector<std::vector<lumom::CookieAccessDetailsRecord>> calls;
};

std::vector<std::string> CookieNames(
    const lumom::CookieAccessDetailsRecord& details) {
  std::vector<std::string> names;
  for (const auto& entry : details.cookie_list) {
    const auto* cookie =
        std::get_if<lumom::StoredCookieRecord>(&entry.cookie_or_line);
    names.push_back(cookie ? cookie->name : "line");
  }
  return names;
}

// An observer with its receiving end; `remote` goes to a factory or a
// request.
template <typename Observer, typename Receiver>
struct BoundObserver {
  BoundObserver() {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver = std::make_unique<Receiver>(
        &observer, std::move(ours), base::GetCurrentSequencedTaskRunner());
    remote = lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  Observer observer;
  std::unique_ptr<Receiver> receiver;
  lumo::PendingRemoteHandle remote;
};
using BoundCookieObserver =
    BoundObserver<RecordingCookieObserver, lumom::CookieAccessObserverReceiver>;

// What the responses of a redirected load stored reaches the factory's
// cookie observer in one call when the final response starts: one change
// report per hop, without the cookie the store refused for its domain.
TEST_F(URLLoaderRealRoadTest, StoredCookiesReachTheCookieObserverInOneCall) {
  DropFactory();
  BoundCookieObserver bound_cookies;
  const RecordingCookieObserver& observer = bound_cookies.observer;
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.cookie_observer = std::move(bound_cookies.remote);
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  TestClient client;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  size_t pending_at_redirect = 0;
  client.on_redirect = [&] {
    pending_at_redirect =
        owner_->only()->pending_cookie_access_details_for_testing().size();
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  Start(&client, server_.Url("/set-cookie-redirect"));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(pending_at_redirect, 1u) << "kept until the final response";

  ASSERT_EQ(observer.calls.size(), 1u);
  const std::vector<lumom::CookieAccessDetailsRecord>& details =
      observer.calls[0];
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].type, 1);
  EXPECT_EQ(details[0].url.url, server_.Url("/set-cookie-redirect"));
  EXPECT_EQ(CookieNames(details[0]), (std::vector<std::string>{"b"}));
  EXPECT_EQ(details[1].type, 1);
  EXPECT_EQ(details[1].url.url, server_.Url("/set-cookie"));
  EXPECT_EQ(CookieNames(details[1]), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(details[1].dizirire_request_id.has_value());
}

// Records what a developer-tools observer hears of the loads.
class RecordingDizIrireObserver : public lumom::DizIrireObserver {
 public:
  struct Request {
    std::string id;
    std::vector<std::string> cookie_names;
    std::vector<lumom::StringPairRecord> headers;
    std::optional<lumom::ClientSecurityStateRecord> security_state;
  };
  struct Response {
    std::string id;
    std::vector<std::string> cookie_lines;
    std::vector<lumom::StringPairRecord> headers;
    std::optional<std::string> text;
    int32_t address_space = -1;
    int32_t status_code = 0;
  };
  struct LocalNetworkRequest {
    std::optional<std::string> id;
    std::string url;
    bool warning = false;
    int32_t address_space = -1;
  };

  void ReportRequestSent(
      const std::string& id,
      const std::vector<lumom::CookieWithAccessResultRecord>& cookies,
      const std::vector<lumom::StringPairRecord>& headers,
      const lumom::TimeRecord&, const std::vector<lumom::DeviceSessionUsage>&,
      const std::optional<lumom::ClientSecurityStateRecord>& security_state,
      const std::optional<lumom::OptionalFlagRecord>&,
      const std::optional<lumom::TokenRecord>&) override {
    Request request{id, {}, headers, security_state};
    for (const auto& cookie : cookies)
      request.cookie_names.push_back(cookie.cookie.name);
    requests.push_back(std::move(request));
  }
  void ReportResponseReceived(
      const std::string& id,
      const std::vector<lumom::CookieLineWithAccessResultRecord>& cookie_lines,
      const std::vector<lumom::StringPairRecord>& headers,
      const std::optional<std::string>& text, int32_t address_space,
      int32_t status_code,
      const std::optional<lumom::CookiePartitionKeyRecord>&) override {
    Response response{id, {}, headers, text, address_space, status_code};
    for (const auto& line : cookie_lines)
      response.cookie_lines.push_back(line.cookie_line);
    responses.push_back(std::move(response));
  }
  void ReportEarlyHintsHeaders(
      const std::string& id,
      const std::vector<lumom::StringPairRecord>& headers) override {
    early_hints.push_back({id, headers});
  }
  void ReportAddressSpaceViolation(
      const std::optional<std::string>& id, const lumom::URLRecord& url,
      bool warning, int32_t address_space,
      const std::optional<lumom::ClientSecurityStateRecord>&) override {
    local_network_requests.push_back({id, url.url, warning, address_space});
  }
  void ReportPreflightRequest(const lumom::TokenRecord&,
                              const lumom::HttpRequestHeadersRecord&,
                              const std::optional<lumom::DizIrireRequestInfo>&,
                              const lumom::URLRecord&,
                              const std::string&) override {
    ++others;
  }
  void ReportPreflightResponse(
      const lumom::TokenRecord&, const lumom::URLRecord&,
      const std::optional<lumom::DizIrireResponseInfo>&) override {
    ++others;
  }
  void ReportPreflightCompletion(const lumom::TokenRecord&,
                                 const lumom::LoadCompletionStatus&) override {
    ++others;
  }
  void ReportOriginIssue(const std::string&,
                         const std::optional<lumom::OriginIssueRecord>&) override {
    ++others;
  }
  void ReportCorsError(const std::optional<std::string>&,
                       const std::optional<lumom::OriginRecord>&,
                       const std::optional<lumom::ClientSecurityStateRecord>&,
                       const lumom::URLRecord&,
                       const lumom::CorsFailureRecord&, bool) override {
    ++others;
  }
  void ReportOrbBlockedResponse(const std::optional<std::string>&,
                                const lumom::URLRecord&) override {
    ++others;
  }
  void ReportSharedDictionaryIssue(const std::string&, const lumom::URLRecord&,
                                   int32_t) override {
    ++others;
  }
  void ReportSignatureIntegrityIssues(
      const std::string& id, const lumom::URLRecord& url,
      const std::vector<lumom::SignatureIssueRecord>& issues) override {
    signature_issues.push_back({id, url.url, {}});
    for (const auto& issue : issues)
      signature_issues.back().codes.push_back(issue.issue);
  }
  void ReportUnencodedDigestIssue(const std::string& id,
                                  const lumom::URLRecord& url,
                                  int32_t issue) override {
    digest_issues.push_back(id + " " + url.url + " " + std::to_string(issue));
  }
  void ReportIntegrityPolicyIssue(const std::string&, const lumom::URLRecord&,
                                  int32_t) override {
    ++others;
  }
  void Clone(lumo::PendingReceiverHandle) override {}

  struct SignatureIssues {
    std::string id;
    std::string url;
    std::vector<int32_t> codes;
  };

  // Nothing at all was heard.
  bool silent() const {
    return requests.empty() && responses.empty() &&
           local_network_requests.empty() && signature_issues.empty() &&
           early_hints.empty() && digest_issues.empty() && others == 0;
  }

  std::vector<Request> requests;
  std::vector<Response> responses;
  std::vector<LocalNetworkRequest> local_network_requests;
  std::vector<SignatureIssues> signature_issues;
  std::vector<std::pair<std::string, std::vector<lumom::StringPairRecord>>>
      early_hints;
  std::vector<std::string> digest_issues;
  int others = 0;
};

using BoundDizIrireObserver =
    BoundObserver<RecordingDizIrireObserver, lumom::DizIrireObserverReceiver>;

// The browser's factory parameters naming `bound`'s observer.
lumom::URLLoaderFactoryParams ParamsReportingTo(BoundDizIrireObserver& bound) {
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.dizirire_observer = std::move(bound.remote);
  return params;
}

std::vector<std::string> PairNames(
    const std::vector<lumom::StringPairRecord>& pairs) {
  std::vector<std::string> names;
  for (const auto& pair : pairs) names.push_back(pair.first);
  return names;
}

// The head of a real response carries its parsed security headers and its
// parsed "unencoded-digest" header; the digest's issues reach the
// developer-tools observer under the load's id.
TEST_F(URLLoaderRealRoadTest, TheHeadCarriesParsedHeadersAndTheUnencodedDigest) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound),
              /*with_scheduler=*/true);
  TestClient client;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/digested");
  request.method = "GET";
  request.debug_request_id = "digest-1";
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(client.status);
  ASSERT_EQ(client.status->error_code, net::OK);

  ASSERT_TRUE(client.head);
  ASSERT_TRUE(client.head->parsed_headers);
  const lumom::ParsedHeaderSet& parsed = *client.head->parsed_headers;
  ASSERT_EQ(parsed.content_security_policy.size(), 1u);
  EXPECT_EQ(parsed.content_security_policy[0].header.header_value,
            "default-src 'none'");
  EXPECT_EQ(parsed.cross_origin_opener_policy.value,
            static_cast<int32_t>(CrossOriginOpenerPolicyValue::kSameOrigin));
  EXPECT_EQ(parsed.xfo,
            static_cast<int32_t>(network::XFrameOptionsValue::kSameOrigin));

  ASSERT_TRUE(client.head->unencoded_digest);
  const lumom::UnencodedDigestRecord& digest = *client.head->unencoded_digest;
  ASSERT_EQ(digest.digests.size(), 1u);
  EXPECT_EQ(digest.digests[0].algorithm, 0u);
  EXPECT_EQ(digest.digests[0].value, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(digest.issues, (std::vector<uint32_t>{1, 2}));
  const std::string url = server_.Url("/digested");
  EXPECT_EQ(bound.observer.digest_issues,
            (std::vector<std::string>{"digest-1 " + url + " 1",
                                      "digest-1 " + url + " 2"}));
}

// A redirected load with a developer-tools id: one raw request and one raw
// response report per hop, the request's header pairs as the server got
// them, the response's in order with duplicates kept, and the text form of
// the HTTP/1.1 headers.
TEST_F(URLLoaderRealRoadTest, EachHopGetsOneRawRequestAndOneRawResponse) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound),
              /*with_scheduler=*/true);
  const RecordingDizIrireObserver& observer = bound.observer;

  TestClient client;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  client.on_redirect = [&] {
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/redirect-dup");
  request.method = "GET";
  request.debug_request_id = "request-1";
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);

  ASSERT_EQ(observer.requests.size(), 2u);
  ASSERT_EQ(observer.responses.size(), 2u);
  EXPECT_TRUE(observer.local_network_requests.empty());
  EXPECT_EQ(observer.others, 0);
  // The final response's signature check reports, though it found no issue.
  ASSERT_EQ(observer.signature_issues.size(), 1u);
  EXPECT_EQ(observer.signature_issues[0].id, "request-1");
  EXPECT_EQ(observer.signature_issues[0].url, server_.Url("/echo-headers"));
  EXPECT_TRUE(observer.signature_issues[0].codes.empty());
  for (const auto& sent : observer.requests) EXPECT_EQ(sent.id, "request-1");
  // The server lists the final hop's headers as it got them, in order.
  std::vector<std::string> echoed;
  size_t start = 0;
  while (start < client.body.size()) {
    const size_t end = client.body.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    echoed.push_back(client.body.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> reported;
  for (const auto& [name, value] : observer.requests[1].headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    reported.push_back(lower + ": " + value);
  }
  EXPECT_EQ(reported, echoed);

  const RecordingDizIrireObserver::Response& hop = observer.responses[0];
  EXPECT_EQ(hop.id, "request-1");
  EXPECT_EQ(hop.status_code, 302);
  EXPECT_EQ(hop.address_space, 0) << "127.0.0.1 is loopback";
  ASSERT_EQ(PairNames(hop.headers),
            (std::vector<std::string>{"Server", "Date", "X-Dup", "X-Dup",
                                      "Location", "Content-Length"}));
  EXPECT_EQ(hop.headers[2].second, "1");
  EXPECT_EQ(hop.headers[3].second, "2");
  std::string text = "HTTP/1.1 302 Found";
  for (const auto& [name, value] : hop.headers)
    text += "\r\n" + name + ": " + value;
  text += "\r\n";
  EXPECT_EQ(hop.text, text);
  EXPECT_EQ(observer.responses[1].status_code, 200);
  ASSERT_TRUE(observer.responses[1].text);
  EXPECT_EQ(observer.responses[1].text->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// Without a developer-tools id the observer hears nothing; a request's own
// observer is told in place of the factory's.
TEST_F(URLLoaderRealRoadTest, DeveloperToolsReportsNeedAnIdAndGoToOneObserver) {
  DropFactory();
  BoundDizIrireObserver factory_observer;
  MakeFactory(request_context_.get(), ParamsReportingTo(factory_observer),
              /*with_scheduler=*/true);

  TestClient plain;
  Start(&plain, server_.Url("/ok"));
  Wait(&plain);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(plain.status->error_code, net::OK);
  EXPECT_TRUE(factory_observer.observer.silent());

  BoundDizIrireObserver own;
  TestClient client;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/ok");
  request.method = "GET";
  request.debug_request_id = "request-2";
  request.trusted_params.emplace();
  request.trusted_params->dizirire_observer = std::move(own.remote);
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_TRUE(factory_observer.observer.silent());
  ASSERT_EQ(own.observer.requests.size(), 1u);
  ASSERT_EQ(own.observer.responses.size(), 1u);
  EXPECT_EQ(own.observer.responses[0].id, "request-2");
}

// The connection check's warnings (a public client reaching loopback under
// the warning policy) and its policy blocks reach the observer, the latter
// as no warning; an allowing policy reports nothing.
TEST_F(URLLoaderRealRoadTest, LocalNetworkRequestsOfTheCheckAreReported) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound),
              /*with_scheduler=*/true);
  struct Case {
    int32_t policy;
    int error;
    size_t reports;
    bool warning;
  } cases[] = {
      {static_cast<int32_t>(LocalNetworkRequestPolicy::Warn), net::OK, 1, true},
      {static_cast<int32_t>(LocalNetworkRequestPolicy::Block),
       net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, 1, false},
      {static_cast<int32_t>(LocalNetworkRequestPolicy::Allow), net::OK, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    bound.observer.local_network_requests.clear();
    TestClient client;
    lumom::URLRequestRecord request;
    request.url.url = server_.Url("/ok");
    request.method = "GET";
    request.trusted_params.emplace();
    lumom::ClientSecurityStateRecord state;
    state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
    state.network_access_policy = c.policy;
    request.trusted_params->client_security_state = state;
    StartRequest(&client, std::move(request));
    Wait(&client);
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, c.error);
    ASSERT_EQ(bound.observer.local_network_requests.size(), c.reports);
    if (c.reports == 0) continue;
    const auto& report = bound.observer.local_network_requests[0];
    EXPECT_EQ(report.warning, c.warning);
    EXPECT_EQ(report.url, server_.Url("/ok"));
    EXPECT_EQ(report.address_space, 0);
    EXPECT_FALSE(report.id.has_value());
  }
}

// A cookie the first load stored is sent by the second, which reports it
// as read to the cookie observer with the other reports, and lists it in
// its raw request report.
TEST_F(URLLoaderRealRoadTest, SentCookiesAreReportedAsRead) {
  DropFactory();
  BoundCookieObserver bound_cookies;
  const RecordingCookieObserver& cookies = bound_cookies.observer;
  BoundDizIrireObserver bound;
  lumom::URLLoaderFactoryParams params = ParamsReportingTo(bound);
  params.cookie_observer = std::move(bound_cookies.remote);
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  // Same-site loads: the cookie's default SameSite rule lets it be stored
  // and sent.
  const lumom::SiteForCookiesRecord same_site = SiteForCookiesToRecord(
      net::SiteForCookiesFromUrl(url::CanonicalURL(server_.Url("/"))));
  TestClient first;
  lumom::URLRequestRecord store;
  store.url.url = server_.Url("/set-cookie");
  store.method = "GET";
  store.site_for_cookies = same_site;
  StartRequest(&first, std::move(store));
  Wait(&first);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(first.status->error_code, net::OK);
  ASSERT_EQ(cookies.calls.size(), 1u);
  ASSERT_EQ(cookies.calls[0].size(), 1u) << "nothing was sent yet";
  EXPECT_EQ(cookies.calls[0][0].type, 1);

  TestClient second;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/echo-headers");
  request.method = "GET";
  request.debug_request_id = "request-3";
  request.site_for_cookies = same_site;
  StartRequest(&second, std::move(request));
  Wait(&second);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(second.status->error_code, net::OK);
  EXPECT_NE(second.body.find("cookie: a=1\n"), std::string::npos)
      << second.body;
  ASSERT_EQ(cookies.calls.size(), 2u);
  ASSERT_EQ(cookies.calls[1].size(), 1u);
  const lumom::CookieAccessDetailsRecord& read = cookies.calls[1][0];
  EXPECT_EQ(read.type, 0);
  EXPECT_EQ(read.url.url, server_.Url("/echo-headers"));
  EXPECT_EQ(CookieNames(read), (std::vector<std::string>{"a"}));
  EXPECT_EQ(read.dizirire_request_id, std::optional<std::string>("request-3"));
  ASSERT_EQ(bound.observer.requests.size(), 1u);
  EXPECT_EQ(bound.observer.requests[0].cookie_names,
            (std::vector<std::string>{"a"}));
}

// A token helper that adds one request header when it begins and answers
// as scripted.
struct TokenScript {
  TrustTokenOperationStatus begin = TrustTokenOperationStatus::kOk;
  TrustTokenOperationStatus finalize = TrustTokenOperationStatus::kOk;
  int begins = 0;
  int finalizes = 0;
  // The token header's value in the lines the helper finalized on.
  std::optional<std::string> finalized_token = std::nullopt;
};

class ScriptedTokenHelper : public TrustTokenRequestHelper {
 public:
  explicit ScriptedTokenHelper(TokenScript* script) : script_(script) {}
  void Begin(const url::CanonicalURL&, BeginDone done) override {
    ++script_->begins;
    if (script_->begin != TrustTokenOperationStatus::kOk) {
      std::move(done).Run(std::nullopt, script_->begin);
      return;
    }
    net::HttpRequestHeaders headers;
    headers.Put("Sec-Private-State-Token", "request");
    std::move(done).Run(std::move(headers), TrustTokenOperationStatus::kOk);
  }
  // Takes the token header out of the lines, as the real helpers do.
  void Finalize(TrustTokenResponseHeaders* lines, FinalizeDone done) override {
    ++script_->finalizes;
    std::erase_if(*lines, [this](const auto& line) {
      if (base::LowercaseAscii(line.first) != "sec-private-state-token")
        return false;
      script_->finalized_token = line.second;
      return true;
    });
    std::move(done).Run(script_->finalize);
  }
  TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) override {
    TokenOperationReport report;
    report.status = status;
    return report;
  }

 private:
  TokenScript* const script_;
};

class NoTokens : public TokenStore {
 public:
  bool HasTokens(const TrustTokenSuitableOrigin&) override { return false; }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin&,
                           const TrustTokenSuitableOrigin&) override {
    return false;
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin&,
      const TrustTokenSuitableOrigin&) override {
    return std::nullopt;
  }
};

// A factory's loader context that also has a token store behind it.
class TokenLoaderContext : public URLLoaderContext {
 public:
  TokenLoaderContext(URLLoaderContext* inner, TokenScript* script)
      : inner_(inner), script_(script) {
    pending_.SetStore(&store_);
  }

  bool IsolationRequired() const override { return inner_->IsolationRequired(); }
  const cors::OriginAccessRules* GetOriginAccessList() const override {
    return inner_->GetOriginAccessList();
  }
  const lumom::URLLoaderFactoryParams& GetFactoryParams() const override {
    return inner_->GetFactoryParams();
  }
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override {
    return inner_->GetCoepReporter();
  }
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override {
    return inner_->GetDipReporter();
  }
  lumom::NetworkContextClient* GetNetworkContextClient() override {
    return inner_->GetNetworkContextClient();
  }
  lumom::TrustedURLLoaderHeaderClient* GetUrlLoaderHeaderClient() override {
    return inner_->GetUrlLoaderHeaderClient();
  }
  net::URLRequestContext* GetUrlRequestContext() const override {
    return inner_->GetUrlRequestContext();
  }
  SchedulerClientRef GetSchedulerClient() const override {
    return inner_->GetSchedulerClient();
  }
  ResponseBlockingState* GetResourceBlockingState() override {
    return inner_->GetResourceBlockingState();
  }
  bool DataUseUpdatesEnabled() const override {
    return inner_->DataUseUpdatesEnabled();
  }
  std::shared_ptr<DeviceBoundSessionObserverHolder>
  GetDeviceBoundSessionObserverHolder() override {
    return inner_->GetDeviceBoundSessionObserverHolder();
  }
  std::unique_ptr<TrustTokenRequestHelperFactory>
  CreateTrustTokenHelperFactory() override {
    auto maker = [](TokenScript* script, const TrustTokenSuitableOrigin&,
                    const TokenOperationParams&, TokenStore*,
                    const net::SourcedNetLog&) -> std::unique_ptr<TrustTokenRequestHelper> {
      return std::make_unique<ScriptedTokenHelper>(script);
    };
    return std::make_unique<TrustTokenRequestHelperFactory>(
        &pending_, base::BindReusable([] { return true; }),
        base::BindReusable(maker, script_), base::BindReusable(maker, script_));
  }

 private:
  URLLoaderContext* const inner_;
  TokenScript* const script_;
  NoTokens store_;
  PendingTokenStore pending_;
};

// A token-carrying GET of `url` made straight on `context`, its client
// bound to `client`. The loader goes as its factory's owner would drop it,
// which closes the body pipe behind the last bytes, and `done` tells that it
// went. Not to be moved: the loader's end callback holds it.
struct TokenLoad {
  TokenLoad(TokenLoaderContext& context, TestClient* client,
            const std::string& url) {
    lumo::ScopedHandle client_ours, client_theirs, loader_theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    EXPECT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    receiver = std::make_unique<lumom::URLLoaderClientReceiver>(
        client, std::move(client_ours), base::GetCurrentSequencedTaskRunner());
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.method = "GET";
    request.trust_token_params = lumom::TrustTokenParamsRecord{};
    loader = std::make_unique<URLLoader>(
        context,
        base::BindSingleUse(
            [](TokenLoad* load, URLLoader*) {
              load->done = true;
              load->loader.reset();
            },
            this),
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 0, request,
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        base::WeakHandle<lumom::URLLoaderClient>(), lumom::TrafficAnnotation{},
        7, 0);
  }
  TokenLoad(const TokenLoad&) = delete;
  TokenLoad& operator=(const TokenLoad&) = delete;

  lumo::ScopedHandle loader_ours;
  std::unique_ptr<lumom::URLLoaderClientReceiver> receiver;
  bool done = false;
  std::unique_ptr<URLLoader> loader;
};

// An issuance adds the helper's header to the request that goes out and is
// finalized on its response; a helper that fails to begin ends the load
// before anything is sent, one that fails to finalize ends it before the
// head reaches the client.
TEST_F(URLLoaderRealRoadTest, TokenOperationsBeginBeforeAndFinalizeAfter) {
  DropFactory();
  lumom::URLLoaderFactoryParams params = BrowserParams();
  // The operation needs a top frame it may run for.
  params.automatically_assign_isolation_info = true;
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  const struct {
    const char* name;
    TrustTokenOperationStatus begin;
    TrustTokenOperationStatus finalize;
    int error;
    std::vector<std::string> calls;
    int finalizes;
  } cases[] = {
      {"both succeed", TrustTokenOperationStatus::kOk,
       TrustTokenOperationStatus::kOk, net::OK, {"response", "complete"}, 1},
      {"begin fails", TrustTokenOperationStatus::kFailedPrecondition,
       TrustTokenOperationStatus::kOk, net::ERR_TRUST_TOKEN_OPERATION_FAILED,
       {"complete"}, 0},
      {"finalize fails", TrustTokenOperationStatus::kOk,
       TrustTokenOperationStatus::kBadResponse,
       net::ERR_TRUST_TOKEN_OPERATION_FAILED, {"complete"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenScript script{c.begin, c.finalize};
    TokenLoaderContext token_context(factory_.get(), &script);
    TestClient client;
    TokenLoad load(token_context, &client, server_.Url("/echo-headers"));
    Wait(&client);
    EXPECT_TRUE(load.done);
    load.loader.reset();
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, c.error);
    EXPECT_EQ(client.calls, c.calls);
    EXPECT_EQ(script.begins, 1);
    EXPECT_EQ(script.finalizes, c.finalizes);
    if (c.error == net::OK) {
      EXPECT_NE(client.body.find("sec-private-state-token: request\n"),
                std::string::npos)
          << client.body;
    }
  }
}

// The helper takes its own header out of the response it finalizes on: the
// head the client gets is the trimmed one, with the status line and every
// other header as they came. A response without the header reaches the
// client byte for byte as the request has it.
TEST_F(URLLoaderRealRoadTest, FinalizedTokenOperationsTrimTheClientsHead) {
  DropFactory();
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.automatically_assign_isolation_info = true;
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  for (const char* path : {"/token", "/ok"}) {
    SCOPED_TRACE(path);
    TokenScript script;
    TokenLoaderContext token_context(factory_.get(), &script);
    TestClient client;
    TokenLoad load(token_context, &client, server_.Url(path));
    Wait(&client);
    load.loader.reset();
    ASSERT_TRUE(client.status);
    ASSERT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(script.finalizes, 1);
    const std::shared_ptr<net::HttpResponseHeaders> head = Headers(client);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->StatusLine(), "HTTP/1.1 200 OK");
    // The server's own lines, in the order it sent them.
    std::vector<std::string> names;
    size_t position = 0;
    std::string_view name, value;
    while (head->NextLine(&position, &name, &value))
      names.emplace_back(name);
    if (std::string_view(path) == "/token") {
      EXPECT_EQ(script.finalized_token, "issued");
      EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date",
                                                 "Content-Type", "X-Kept",
                                                 "Content-Length"}));
      EXPECT_EQ(head->JoinedValue("X-Kept"), "yes");
      EXPECT_EQ(head->JoinedValue("Content-Length"), "6");
      EXPECT_EQ(client.body, "tokens");
    } else {
      EXPECT_FALSE(script.finalized_token.has_value());
      EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date",
                                                 "Content-Type",
                                                 "Content-Length"}));
      EXPECT_EQ(client.body, OkBody());
    }
  }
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

// Response checks through real loads: opaque response blocking on a
// factory that asks for it, message signatures made by a python3 key, the
// slop bucket while the client does not read, and the synthetic fallback.
constexpr char kChecksServerScript[] = R"PY(
import base64, gzip, hashlib, socket, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

def generated(size):
    text = b"".join(b"%d:%d\n" % (i, i * i * 7919 % 10007) for i in range(size))
    return text[:size]

def signing_key(seed_byte):
    return Ed25519PrivateKey.from_private_bytes(bytes([seed_byte]) * 32)

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send(self, code, body, headers):
        # No Server or Date lines: the headers are exactly these.
        self.send_response_only(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True,
                                  encoding="latin-1")
        if url.path == "/signed":
            return self.signed(q)
        body = q.get("b", [""])[0].encode("latin-1")
        if "gen" in q:
            body += generated(int(q["gen"][0]))
        headers = [("Content-Type", v) for v in q.get("ct", [])]
        headers += [("X-Content-Type-Options", v) for v in q.get("xcto", [])]
        if "gzip" in q:
            body = gzip.compress(body, mtime=0)
            headers.append(("Content-Encoding", "gzip"))
        headers += [("Content-Encoding", v) for v in q.get("enc", [])]
        status = 200
        wanted = self.headers.get("Range")
        if wanted:
            first = int(wanted[len("bytes="):].split("-")[0])
            headers.append(("Content-Range", "bytes %d-%d/%d" %
                            (first, len(body) - 1, len(body))))
            body = body[first:]
            status = 206
        self.send(status, body, headers)
    def signed(self, q):
        key = signing_key(int(q.get("key", ["1"])[0]))
        body = b"signed body\n"
        digest = "sha-256=:%s:" % base64.b64encode(hashlib.sha256(body).digest()).decode()
        public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        params = ('("unencoded-digest";sf);keyid="%s";tag="ed25519-integrity"' %
                  base64.b64encode(public).decode())
        base = '"unencoded-digest";sf: %s\n"@signature-params": %s' % (digest, params)
        signature = base64.b64encode(key.sign(base.encode())).decode()
        if "tamper" in q:
            digest = "sha-256=:%s:" % base64.b64encode(hashlib.sha256(b"x").digest()).decode()
        self.send(200, body, [
            ("Content-Type", "text/plain"), ("Unencoded-Digest", digest),
            ("Signature-Input", "sig1=" + params),
            ("Signature", "sig1=:%s:" % signature),
            ("Echo-Accept-Signature", self.headers.get("Accept-Signature", "none"))])

class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass

server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=3)
server.serve_forever()
)PY";

std::string Generated(size_t size) {
  std::string text;
  for (int64_t i = 0; text.size() < size; ++i) {
    text += std::to_string(i) + ":" + std::to_string(i * i * 7919 % 10007) + "\n";
  }
  text.resize(size);
  return text;
}

// Every byte but letters and digits percent-encoded.
std::string QueryEscape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (std::isalnum(b)) {
      out.push_back(c);
    } else {
      out += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return out;
}

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 31), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// Collects what a loader hands its body recorder, in order.
struct CollectingBodyRecorder : BodyRecorder {
  void OnBodyEncodings(
      const std::vector<net::ContentCodingType>& codings) override {
    events.push_back("encodings");
    encodings = codings;
  }
  void OnBodyChunk(std::string_view chunk) override {
    events.push_back("chunk");
    EXPECT_FALSE(chunk.empty());
    body.append(chunk);
  }
  void OnBodyEnd() override { events.push_back("end"); }
  // "chunk" repeated runs are folded into one, so a test does not depend
  // on how the body was cut up.
  std::vector<std::string> Folded() const {
    std::vector<std::string> folded;
    for (const std::string& e : events) {
      if (folded.empty() || e != "chunk" || folded.back() != "chunk") {
        folded.push_back(e);
      }
    }
    return folded;
  }
  size_t chunks() const {
    return static_cast<size_t>(std::count(events.begin(), events.end(),
                                          std::string("chunk")));
  }
  std::vector<std::string> events;
  std::vector<net::ContentCodingType> encodings;
  std::string body;
};

TEST_F(URLLoaderRealRoadTest, TheBodyRecorderGetsACopyOfEveryChunk) {
  std::string plain;
  for (int i = 0; i < 20; ++i) {
    plain += "the quick brown fox jumps over the lazy dog\n";
  }
  struct Case {
    std::string path;
    bool client_decodes;
    std::vector<net::ContentCodingType> encodings;
    std::vector<std::string> events;
  } cases[] = {
      {"/chunked", false, {}, {"encodings", "chunk", "end"}},
      {"/gzip", false, {}, {"encodings", "chunk", "end"}},
      // The client decodes: the recorder is told so and sees the gzip bytes.
      {"/gzip", true, {net::ContentCodingType::kGzip},
       {"encodings", "chunk", "end"}},
      {"/empty", false, {}, {"encodings", "end"}},
      {"/missing", false, {}, {"encodings", "chunk", "end"}},
      // Larger than the pipe: the body goes in many writes.
      {"/big", false, {}, {"encodings", "chunk", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.client_decodes ? " decoded by the client" : ""));
    CollectingBodyRecorder recorder;
    factory_->set_body_recorder(&recorder);
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(c.path);
    request.method = "GET";
    request.client_side_content_decoding_enabled = c.client_decodes;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    base::RunLoop().RunUntilIdle();
    factory_->set_body_recorder(nullptr);
    ASSERT_EQ(client.completions, 1);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(recorder.Folded(), c.events);
    EXPECT_EQ(recorder.encodings, c.encodings);
    EXPECT_TRUE(recorder.body == client.body)
        << recorder.body.size() << " recorded, " << client.body.size()
        << " received";
    if (c.path == "/big") {
      EXPECT_EQ(recorder.body.size(), static_cast<size_t>(kBigBodySize));
      EXPECT_GT(recorder.chunks(), 1u);
    }
    if (c.client_decodes) {
      EXPECT_EQ(Gunzip(recorder.body), plain);
    }
    EXPECT_EQ(owner_->live(), 0u);
  }
}

class URLLoaderResponseChecksTest : public URLLoaderTest {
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
    lumom::URLLoaderFactoryParams params = BrowserParams();
    params.orb_enabled = true;
    MakeFactory(request_context_.get(), std::move(params));
  }
  void TearDown() override {
    URLLoaderTest::TearDown();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  lumom::URLRequestRecord Request(const std::string& path) {
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    return request;
  }
  static lumom::OriginRecord Origin(const std::string& url) {
    return OriginToRecord(url::SecurityOrigin(url::CanonicalURL(url)));
  }

  PythonServer server_{kChecksServerScript};
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
};

enum class Orb { kAllowed, kEmptied, kFailed };

TEST_F(URLLoaderResponseChecksTest, OpaqueResponseBlockingDecisions) {
  const std::string page = "http://page.test";
  struct Case {
    std::string name;
    std::string query;
    Orb outcome;
    std::string initiator = "http://page.test";
    int32_t mode = 1;
    int32_t destination = 0;
  } cases[] = {
      {"cors mode", "ct=application/pdf&b=x", Orb::kAllowed, page, 2},
      {"navigation", "ct=application/pdf&b=x", Orb::kAllowed, page, 4},
      {"no initiator", "ct=application/pdf&b=x", Orb::kAllowed, ""},
      {"same origin", "ct=application/pdf&b=x", Orb::kAllowed, "self"},
      {"svg in capitals", "ct=IMAGE/SVG%2BXML&b=%3Chtml%3E", Orb::kAllowed},
      {"css in mixed case", "ct=Text/CSS&b=%3Chtml%3E", Orb::kAllowed},
      {"pdf", "ct=application/pdf&b=x", Orb::kEmptied},
      {"pdf with nosniff", "ct=application/pdf&xcto=nosniff&b=x",
       Orb::kEmptied},
      {"pdf for a script", "ct=application/pdf&b=x", Orb::kFailed, page, 1,
       5},
      {"html with nosniff", "ct=text/html&xcto=nosniff&b=hello",
       Orb::kEmptied},
      {"plain text with nosniff", "ct=text/plain&xcto=nosniff&b=hello",
       Orb::kEmptied},
      {"plain text sniffed", "ct=text/plain&b=just%20words", Orb::kAllowed},
      {"nosniff then another token",
       "ct=text/plain&xcto=nosniff%2C%20other&b=words", Orb::kEmptied},
      {"another token then nosniff",
       "ct=text/plain&xcto=other%2C%20nosniff&b=words", Orb::kAllowed},
      {"two lines, nosniff second",
       "ct=text/plain&xcto=other&xcto=nosniff&b=words", Orb::kAllowed},
      {"comment, line feed, div",
       "ct=text/plain&b=" + QueryEscape("<!-- c -->\n<div>x</div>"),
       Orb::kEmptied},
      {"an unclosed comment", "ct=text/plain&b=" + QueryEscape("<!-- never"),
       Orb::kAllowed},
      {"a closed comment without a line end",
       "ct=text/plain&b=" + QueryEscape("<!-- c --> text"), Orb::kAllowed},
      {"byte-order mark and a script breaker",
       "ct=text/plain&b=" + QueryEscape("\xEF\xBB\xBF)]}'\n{\"a\":1}"),
       Orb::kEmptied},
      {"a JSON object after spaces",
       "ct=application/javascript&b=" + QueryEscape("  {\"key\": 1}"),
       Orb::kEmptied},
      {"empty braces", "ct=text/plain&b=" + QueryEscape("{}"), Orb::kAllowed},
      {"xml", "ct=text/plain&b=" + QueryEscape("<?xml version=\"1.0\"?>"),
       Orb::kEmptied},
      {"a body longer than the sniffing limit",
       "ct=text/plain&gen=1100&b=" + QueryEscape("plain "), Orb::kAllowed},
      {"no type, unknown body", "b=" + QueryEscape("<html>"), Orb::kAllowed},
      {"a png under a wrong type",
       "ct=text/html&b=" + QueryEscape("\x89PNG\r\n\x1A\n<html>"),
       Orb::kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request("/orb?" + c.query);
    request.mode = c.mode;
    request.destination = c.destination;
    if (c.initiator == "self") {
      request.request_initiator = Origin(server_.Url("/"));
    } else if (!c.initiator.empty()) {
      request.request_initiator = Origin(c.initiator);
    }
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.completions, 1);
    switch (c.outcome) {
      case Orb::kAllowed:
        EXPECT_EQ(client.calls,
                  (std::vector<std::string>{"response", "complete"}));
        EXPECT_EQ(client.status->error_code, net::OK);
        EXPECT_FALSE(client.body.empty());
        ASSERT_TRUE(Headers(client));
        EXPECT_EQ(Headers(client)->response_code(), 200);
        break;
      case Orb::kEmptied: {
        EXPECT_EQ(client.calls,
                  (std::vector<std::string>{"response", "complete"}));
        EXPECT_EQ(client.status->error_code, net::OK);
        EXPECT_TRUE(client.body_done);
        EXPECT_EQ(client.body, "");
        EXPECT_EQ(client.head->content_length, 0);
        auto headers = Headers(client);
        ASSERT_TRUE(headers);
        size_t position = 0;
        std::string_view name, value;
        EXPECT_FALSE(headers->NextLine(&position, &name, &value)) << name;
        EXPECT_TRUE(client.status->report_orb_blocking);  // Worth reporting.
        EXPECT_EQ(client.status->decoded_body_length, 0);
        break;
      }
      case Orb::kFailed:
        EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
        EXPECT_EQ(client.status->error_code, net::ERR_BLOCKED_BY_ORB);
        break;
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
}

TEST_F(URLLoaderResponseChecksTest, RangesOfAUrlSniffedAsMediaAreAllowed) {
  const std::string media = "/media?b=" + QueryEscape("ID3\x03") + "&gen=300";
  auto load = [&](const std::string& path, const char* range) {
    lumom::URLRequestRecord request = Request(path);
    request.request_initiator = Origin("http://page.test");
    if (range) request.headers.headers.push_back({"Range", {range}});
    auto client = std::make_unique<TestClient>();
    StartRequest(client.get(), std::move(request));
    Wait(client.get());
    return client;
  };
  // A range from byte 0 is sniffed like any response.
  auto first = load(media, "bytes=0-");
  EXPECT_EQ(Headers(*first)->response_code(), 206);
  EXPECT_EQ(first->body.size(), 304u);
  // A later range of another URL is blocked: nothing was sniffed there.
  auto other = load("/other?gen=300", "bytes=100-");
  EXPECT_EQ(other->body, "");
  EXPECT_EQ(other->head->content_length, 0);
  // The same range of the media URL passes.
  auto later = load(media, "bytes=100-");
  EXPECT_EQ(Headers(*later)->response_code(), 206);
  EXPECT_EQ(later->body.size(), 204u);
}

TEST_F(URLLoaderResponseChecksTest, GzipBodiesAreSniffedDecodedButSentEncoded) {
  struct Case {
    std::string name;
    std::string plain;
    bool blocked;
  } cases[] = {
      {"html", "<html><body>" + Generated(20000), true},
      {"text", "plain " + Generated(20000), false},
      {"short text", "plain words", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = c.plain.substr(0, c.plain.find(Generated(1)));
    std::string query = "ct=text/plain&gzip=1&b=" + QueryEscape(prefix);
    if (c.plain.size() > prefix.size()) {
      query += "&gen=" + std::to_string(c.plain.size() - prefix.size());
    }
    lumom::URLRequestRecord request = Request("/orb?" + query);
    request.request_initiator = Origin("http://page.test");
    request.client_side_content_decoding_enabled = true;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.completions, 1);
    EXPECT_EQ(client.status->error_code, net::OK);
    if (c.blocked) {
      EXPECT_EQ(client.body, "");
      continue;
    }
    // The pipe carries the gzip stream itself, whole.
    ASSERT_GE(client.body.size(), 2u);
    EXPECT_EQ(client.body.substr(0, 2), "\x1F\x8B");
    EXPECT_EQ(Gunzip(client.body), c.plain);
    EXPECT_EQ(client.status->decoded_body_length,
              static_cast<int64_t>(client.body.size()));
  }
}

TEST_F(URLLoaderResponseChecksTest, ABodyThatDoesNotDecodeEndsTheSniffing) {
  lumom::URLRequestRecord request =
      Request("/orb?ct=text/plain&enc=gzip&b=" + QueryEscape("not gzip at all"));
  request.request_initiator = Origin("http://page.test");
  request.client_side_content_decoding_enabled = true;
  TestClient client;
  StartRequest(&client, std::move(request));
  Wait(&client);
  // The head still goes out before the error.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_CONTENT_DECODING_FAILED);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

TEST_F(URLLoaderResponseChecksTest, SignedResponsesAreCheckedAgainstTheKeys) {
  auto public_key = [](uint8_t seed_byte) {
    uint8_t seed[32], private_key[64];
    std::fill(std::begin(seed), std::end(seed), seed_byte);
    std::vector<uint8_t> key(32);
    ED25519_keypair_from_seed(key.data(), private_key, seed);
    return key;
  };
  struct Case {
    std::string name;
    std::string query;
    std::vector<std::vector<uint8_t>> keys;
    bool blocked;
  } cases[] = {
      {"the expected key", "key=1", {public_key(1)}, false},
      {"no key expected", "key=1", {}, false},
      {"one of two keys", "key=1", {public_key(3), public_key(1)}, false},
      {"another key", "key=2", {public_key(1)}, true},
      {"a digest changed after signing", "key=1&tamper=1", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request("/signed?" + c.query);
    request.accept_signature_keys = c.keys;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.completions, 1);
    if (c.blocked) {
      EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
      EXPECT_EQ(client.status->error_code, net::ERR_BLOCKED_BY_RESPONSE);
      ASSERT_TRUE(client.status->blocking_reason);
      EXPECT_EQ(client.status->blocking_reason->reason, 7);
      continue;
    }
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body, "signed body\n");
    const std::optional<std::string> asked =
        Headers(client)->JoinedValue("Echo-Accept-Signature");
    EXPECT_EQ(asked, c.keys.empty() ? "none"
                                    : AcceptSignatureHeaderValue(c.keys));
  }
}

// A load with a developer-tools id tells the factory's observer what its
// signature check found: the key mismatch of a response signed by another
// key.
TEST_F(URLLoaderResponseChecksTest, SignatureIssuesReachTheDeveloperToolsObserver) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound));
  uint8_t seed[32], private_key[64];
  std::fill(std::begin(seed), std::end(seed), uint8_t{1});
  std::vector<uint8_t> key(32);
  ED25519_keypair_from_seed(key.data(), private_key, seed);

  lumom::URLRequestRecord request = Request("/signed?key=2");
  request.accept_signature_keys = {key};
  request.debug_request_id = "signed-1";
  TestClient client;
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client.status->error_code, net::ERR_BLOCKED_BY_RESPONSE);
  ASSERT_EQ(bound.observer.signature_issues.size(), 1u);
  EXPECT_EQ(bound.observer.signature_issues[0].id, "signed-1");
  EXPECT_EQ(bound.observer.signature_issues[0].codes,
            (std::vector<int32_t>{static_cast<int32_t>(
                MessageSignatureIssueCode::kValidationFailedIntegrityMismatch)}));
}

TEST_F(URLLoaderResponseChecksTest, TheSlopBucketReadsOnWhileThePipeIsFull) {
  SlopBucketParams params;
  params.enabled = true;
  params.chunk_size = 65536;
  params.min_buffer_size = 4096;
  params.max_chunks_per_request = 4;
  params.max_chunks_total = 8;
  SlopBucket::ScopedPoolForTesting pool(params, false,
                                        base::DefaultClocks::Get<
                                            base::MonotonicClockSource>());
  const size_t size = 3 * 1024 * 1024;
  lumom::URLRequestRecord request =
      Request("/orb?ct=application/octet-stream&gen=" + std::to_string(size));
  request.priority = 4;
  // Bytes that wait in the bucket reach the body recorder once, in order.
  CollectingBodyRecorder recorder;
  factory_->set_body_recorder(&recorder);
  TestClient client;
  client.hold_body = true;
  StartRequest(&client, std::move(request));
  // The pipe (2 MiB) fills; the loader then borrows its four chunks. The
  // bound is generous: under a loaded machine the peer's 3 MiB arrives slowly.
  for (int i = 0; i < 3000 && pool.pool()->chunks_in_use() < 4; ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(20));
    loop.Run();
  }
  EXPECT_EQ(pool.pool()->chunks_in_use(), 4u);
  EXPECT_EQ(client.completions, 0);
  client.hold_body = false;
  client.StartDraining();
  Wait(&client);
  ASSERT_EQ(client.completions, 1);
  EXPECT_EQ(client.status->error_code, net::OK);
  ASSERT_EQ(client.body.size(), size);
  EXPECT_TRUE(client.body == Generated(size));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_EQ(pool.pool()->chunks_in_use(), 0u);
  factory_->set_body_recorder(nullptr);
  EXPECT_EQ(recorder.Folded(),
            (std::vector<std::string>{"encodings", "chunk", "end"}));
  EXPECT_EQ(recorder.body.size(), size);
  EXPECT_TRUE(recorder.body == client.body);
}

TEST_F(URLLoaderResponseChecksTest, DifferentHeadersFallBackToAReloadingPage) {
  struct Case {
    std::string name;
    std::string stored;
    bool falls_back;
  } cases[] = {
      {"the same headers",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Date: another day\r\n\r\n",
       false},
      {"another type",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request("/orb?ct=text/plain&b=hello");
    request.trusted_params.emplace();
    const std::string raw =
        net::HttpResponseHeaders::TryCreate(c.stored)->raw_headers();
    request.trusted_params->provided_response_headers =
        lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
    EXPECT_EQ(client.status->error_code, net::OK);
    if (!c.falls_back) {
      EXPECT_EQ(client.body, "hello");
      continue;
    }
    EXPECT_EQ(client.body, "<meta http-equiv=\"refresh\" content=\"0;\" />");
    EXPECT_EQ(client.status->decoded_body_length, 42);
    EXPECT_EQ(Headers(client)->JoinedValue("Content-Type"), "text/html");
  }
}

TEST_F(URLLoaderResponseChecksTest, ARedirectWithStoredHeadersFallsBack) {
  // The redirect comes from the other script's server.
  PythonServer redirects;
  ASSERT_TRUE(redirects.ok());
  lumom::URLRequestRecord request;
  request.url.url = redirects.Url("/redirect");
  request.trusted_params.emplace();
  const std::string raw =
      net::HttpResponseHeaders::TryCreate("HTTP/1.1 200 OK\r\n\r\n")
          ->raw_headers();
  request.trusted_params->provided_response_headers =
      lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
  TestClient client;
  StartRequest(&client, std::move(request));
  Wait(&client);
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, "<meta http-equiv=\"refresh\" content=\"0;\" />");
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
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

// Answers every Accept-CH question with ERR_ABORTED, recording the hints.
class AbortingAcceptCHObserver : public lumom::AcceptCHFrameObserver {
 public:
  void OnAcceptCHFrameReceived(const lumom::OriginRecord&,
                               const std::vector<uint32_t>& hints,
                               OnAcceptCHFrameReceivedCallback callback) override {
    asked.push_back(hints);
    std::move(callback).Run(net::ERR_ABORTED);
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  std::vector<std::vector<uint32_t>> asked;
};

// A connection's ACCEPT_CH frame reaches the observer the request's trusted
// parameters name, and its answer completes the connection step.
TEST_F(URLLoaderScriptedTest, AcceptCHFramesGoToTheRequestsObserver) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  net::TransportInfo info;
  info.endpoint = net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 1);
  info.accept_ch_frame = "sec-ch-ua-model";
  for (bool with_observer : {false, true}) {
    SCOPED_TRACE(with_observer ? "observer" : "none");
    AbortingAcceptCHObserver observer;
    std::unique_ptr<lumom::AcceptCHFrameObserverReceiver> receiver;
    lumom::URLRequestRecord request;
    request.url.url = "http://127.0.0.1:1/hang";
    request.method = "GET";
    if (with_observer) {
      lumo::ScopedHandle ours, theirs;
      ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
      receiver = std::make_unique<lumom::AcceptCHFrameObserverReceiver>(
          &observer, std::move(ours), base::GetCurrentSequencedTaskRunner());
      request.trusted_params.emplace();
      request.trusted_params->accept_ch_frame_observer =
          lumo::PendingRemoteHandle(std::move(theirs), 0);
    }
    TestClient client;
    StartRequest(&client, std::move(request));
    URLLoader* loader = owner_->only();
    ASSERT_TRUE(loader);
    std::optional<int> answer;
    const int result = loader->OnConnected(
        loader->url_request(), info,
        base::BindSingleUse([](std::optional<int>* answer,
                               int value) { *answer = value; },
                            &answer));
    base::RunLoop().RunUntilIdle();
    if (with_observer) {
      EXPECT_EQ(result, net::ERR_IO_PENDING);
      EXPECT_EQ(answer, net::ERR_ABORTED);
      EXPECT_EQ(observer.asked, (std::vector<std::vector<uint32_t>>{{11}}));
    } else {
      EXPECT_EQ(result, net::OK);
      EXPECT_FALSE(answer.has_value());
    }
    receivers_.clear();
    loader_pipe_.reset();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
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

TEST_F(URLLoaderScriptedTest, ABodyOfNeitherShapeIsRefused) {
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
  EXPECT_EQ(client.status->error_code, net::ERR_INVALID_ARGUMENT);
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

// Real loads through a context whose network layer is wrapped in the
// throttling transactions. The interceptors measure time on a mock clock
// and run their timers on a mock runner; the loads themselves run on the
// IO loop. Mock time stands still while the IO loop runs, so each step of
// a load lands exactly on the emulated packet boundaries.
class URLLoaderThrottlingRoadTest : public URLLoaderTest {
 protected:
  static constexpr uint32_t kProbeSource = 4000000000u;

  void SetUp() override {
    URLLoaderTest::SetUp();
    ASSERT_TRUE(server_.ok());
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(mock_->GetMockTickClock(), mock_);
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    builder.set_network_layer_wrapper(base::BindSingleUse(
        [](std::unique_ptr<net::HttpTransactionFactory> network_layer)
            -> std::unique_ptr<net::HttpTransactionFactory> {
          return std::make_unique<ThrottlingNetworkTransactionFactory>(
              std::move(network_layer));
        }));
    request_context_ = builder.BuildRequestContext();
    MakeFactory(request_context_.get(), BrowserParams(),
                /*with_scheduler=*/true);
    // A source of the test's own, to look the profile's interceptor up.
    ThrottlingRegistry::BindSourceToProfile(kProbeSource, profile_);
  }
  void TearDown() override {
    URLLoaderTest::TearDown();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(nullptr, nullptr);
  }

  void SetConditions(const ThrottlingConditions& conditions) {
    ThrottlingRegistry::ApplyRuleSet(profile_, rule_set_,
                                     {{std::string(), conditions}});
  }
  ThrottlingNetworkInterceptor* Interceptor(const std::string& url) {
    return ThrottlingRegistry::FindInterceptor(kProbeSource,
                                               url::CanonicalURL(url));
  }
  void StartThrottled(TestClient* client, const std::string& url) {
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.throttling_profile =
        lumom::TokenRecord{profile_.high(), profile_.low()};
    StartRequest(client, std::move(request));
  }
  static bool Done(const TestClient& client) {
    return client.completions > 0 && (!client.body_valid || client.body_done);
  }
  // Runs the IO loop until `done` holds, for at most 20 s.
  void RunIoUntil(const std::function<bool()>& done) {
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    while (!done() && base::MonotonicNow() < deadline) {
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(1));
      loop.Run();
    }
  }
  // Runs the load to its end: the IO loop until the load waits in the
  // interceptor, then mock time up to the interceptor's next timer.
  void Drive(TestClient* client, const std::string& url) {
    for (int i = 0; i < 1000 && !Done(*client); ++i) {
      ThrottlingNetworkInterceptor* interceptor = Interceptor(url);
      RunIoUntil([&] {
        return Done(*client) || (interceptor && interceptor->pending_count());
      });
      if (Done(*client)) return;
      ASSERT_TRUE(interceptor && interceptor->pending_count());
      mock_->FastForwardBy(mock_->NextPendingTaskDelay());
    }
  }
  base::TimeDelta MockElapsed() const { return mock_->NowTicks() - start_; }

  base::TaskRunnerRef<base::MockTimeTaskRunner> mock_ =
      new base::MockTimeTaskRunner();
  const base::MonotonicTime start_ = mock_->NowTicks();
  const base::RandomToken profile_{11, 12};
  const base::RandomToken rule_set_{21, 22};
  PythonServer server_;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
};

TEST_F(URLLoaderThrottlingRoadTest, ThroughputPaysEveryReceivedByteInPackets) {
  // Every received byte, header bytes included, is paid for in packets of
  // 1500 bytes at one packet a second; the load ends with the tick of its
  // last packet.
  SetConditions(ThrottlingConditions(false, 0, 1500, 0));
  const std::string url = server_.Url("/bytes/2900");
  TestClient client;
  StartThrottled(&client, url);
  // The load is registered under its profile while it lives.
  RunIoUntil([&] { return owner_->only() != nullptr; });
  ASSERT_TRUE(owner_->only());
  const int32_t source =
      static_cast<int32_t>(owner_->only()->url_request()->net_log_source().id);
  EXPECT_NE(source, 0);
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(source), profile_);

  Drive(&client, url);
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, std::string(2900, 'x'));
  const int64_t received = client.status->total_received_bytes;
  ASSERT_GT(received, 3000);
  ASSERT_LE(received, 4500);
  EXPECT_EQ(MockElapsed(), base::TimeDelta::FromSeconds(3));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(source), std::nullopt);
}

TEST_F(URLLoaderThrottlingRoadTest, LatencyHoldsBackOnlyTheStartOfTheLoad) {
  SetConditions(ThrottlingConditions(false, 100, 0, 0));
  const std::string url = server_.Url("/bytes/40000");
  TestClient client;
  StartThrottled(&client, url);
  ThrottlingNetworkInterceptor* interceptor = Interceptor(url);
  ASSERT_TRUE(interceptor);
  RunIoUntil([&] { return interceptor->pending_count() > 0; });
  ASSERT_EQ(interceptor->pending_count(), 1u);
  // The headers are in, but held back for the latency.
  EXPECT_TRUE(client.calls.empty());
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(99));
  EXPECT_EQ(interceptor->pending_count(), 1u);
  // After the latency the header bytes still take their packet: one tick
  // of 1 µs, as there is no throughput limit.
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(interceptor->pending_count(), 1u);
  mock_->FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  RunIoUntil([&] { return !client.calls.empty(); });
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response"}));
  // The body reads after it wait no latency: without a throughput limit
  // they only pass through the interceptor's 1 µs ticks.
  Drive(&client, url);
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body.size(), 40000u);
  EXPECT_GE(MockElapsed(), base::TimeDelta::FromMilliseconds(100));
  EXPECT_LT(MockElapsed(), base::TimeDelta::FromMilliseconds(101));
}

TEST_F(URLLoaderThrottlingRoadTest, OfflineFailsTheLoadAndClearingLetsItThrough) {
  SetConditions(ThrottlingConditions(true, 0, 0, 0));
  const std::string url = server_.Url("/bytes/100");
  TestClient offline;
  StartThrottled(&offline, url);
  Wait(&offline);
  EXPECT_EQ(offline.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(offline.status->error_code, net::ERR_INTERNET_DISCONNECTED);

  // A load of another profile, or of none, is not affected.
  TestClient unprofiled;
  Start(&unprofiled, url);
  Wait(&unprofiled);
  EXPECT_EQ(unprofiled.status->error_code, net::OK);
  EXPECT_EQ(unprofiled.body, std::string(100, 'x'));

  // With the conditions cleared the profile's loads go through at once.
  ThrottlingRegistry::ApplyRuleSet(profile_, rule_set_, {});
  EXPECT_EQ(Interceptor(url), nullptr);
  TestClient cleared;
  StartThrottled(&cleared, url);
  Wait(&cleared);
  EXPECT_EQ(cleared.status->error_code, net::OK);
  EXPECT_EQ(cleared.body, std::string(100, 'x'));
  EXPECT_EQ(MockElapsed(), base::TimeDelta());
}

TEST_F(URLLoaderThrottlingRoadTest, ChangingTheConditionsOfAPendingLoad) {
  // Setting the same conditions keeps the interceptor and the load's
  // place in it; clearing them releases the load at once.
  SetConditions(ThrottlingConditions(false, 0, 1500, 0));
  const std::string url = server_.Url("/bytes/2900");
  TestClient client;
  StartThrottled(&client, url);
  ThrottlingNetworkInterceptor* interceptor = Interceptor(url);
  ASSERT_TRUE(interceptor);
  RunIoUntil([&] { return interceptor->pending_count() > 0; });
  ASSERT_EQ(interceptor->pending_count(), 1u);
  SetConditions(ThrottlingConditions(false, 0, 1500, 0));
  EXPECT_EQ(Interceptor(url), interceptor);
  EXPECT_EQ(interceptor->pending_count(), 1u);
  // The header bytes are paid for with the first packet.
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(interceptor->pending_count(), 1u);
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  RunIoUntil([&] { return !client.calls.empty(); });
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response"}));
  RunIoUntil([&] { return interceptor->pending_count() > 0 || Done(client); });
  ASSERT_EQ(interceptor->pending_count(), 1u);

  ThrottlingRegistry::ApplyRuleSet(profile_, rule_set_, {});
  RunIoUntil([&] { return Done(client); });
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, std::string(2900, 'x'));
  EXPECT_EQ(MockElapsed(), base::TimeDelta::FromSeconds(1));
}

}  // namespace
}  // namespace network

namespace network {
namespace {

// An observer that records the questions and answers them as the test says.
class RecordingNetworkObserver : public lumom::URLLoaderNetworkServiceObserver {
 public:
  void ReportCertificateError(const lumom::URLRecord&, int32_t net_error, bool,
                              const lumom::SSLInfoRecord& ssl_info,
                              ReportCertificateErrorCallback callback) override {
    certificate_errors.push_back(net_error);
    certificate_error_infos.push_back(ssl_info);
    std::move(callback).Run(certificate_error_answer);
  }
  void RequestClientCertificate(const std::optional<lumom::TokenRecord>&,
                                const lumom::CertificateRequestRecord& info,
                                lumo::PendingRemoteHandle responder) override {
    certificate_requests.push_back(info.host_and_port.host);
    // Dropping the responder closes its pipe unanswered.
    if (keep_certificate_responder)
      certificate_responder = std::move(responder);
  }
  void RequestAuthCredentials(
      const std::optional<lumom::TokenRecord>&, int32_t,
      bool first_auth_attempt, const lumom::URLRecord& url,
      const lumom::AuthChallengeRecord& challenge,
      const std::optional<lumom::ResponseHeadersRecord>& headers,
      lumo::PendingRemoteHandle responder) override {
    auth_questions.push_back(std::string(first_auth_attempt ? "first " : "again ") +
                             challenge.scheme + " " + challenge.realm + " " +
                             url.url.substr(url.url.rfind('/')) +
                             (headers ? " headers" : ""));
    if (close_auth_responder) return;
    auto remote = std::make_unique<lumom::AuthChallengeResponderRemote>(
        responder.PassPipe(), base::GetCurrentSequencedTaskRunner());
    std::optional<lumom::AuthCredentialsRecord> answer;
    if (!credentials.empty()) {
      answer.emplace();
      const std::string& user = credentials.front().first;
      const std::string& pass = credentials.front().second;
      answer->username.units.assign(user.begin(), user.end());
      answer->password.units.assign(pass.begin(), pass.end());
      credentials.erase(credentials.begin());
    }
    (*remote)->AnswerAuthChallenge(answer);
    auth_responders.push_back(std::move(remote));
  }
  void AskPrivateNetworkPermission(int32_t, int32_t,
                                   AskPrivateNetworkPermissionCallback) override {}
  void AskLocalNetworkPermission(
      AskLocalNetworkPermissionCallback callback) override {
    ++local_network_questions;
    std::move(callback).Run(local_network_answer);
  }
  void ReportUrlEvent(const lumom::URLRecord&, const std::string&, int32_t, bool,
                      const std::optional<lumom::CookiePartitionKeyRecord>&,
                      ReportUrlEventCallback) override {}
  void ReportTimedRecord(const lumom::TimedReportRecord&,
                         ReportTimedRecordCallback) override {}
  void ReportDataUse(int32_t, const lumom::ByteCountRecord&,
                     const lumom::ByteCountRecord&) override {}
  void ReportSharedStorageWrites(const lumom::OriginRecord&,
                                 const lumom::StorageMethodList&,
                                 const std::optional<lumom::LockNameRecord>&,
                                 ReportSharedStorageWritesCallback) override {}
  void ReportEventRecordHeader(const lumom::EventHeaderRecord&,
                               const std::optional<lumom::OriginRecord>&) override {}
  void Clone(lumo::PendingReceiverHandle) override {}
  void ReportWebSocketAddressSpace(const lumom::URLRecord&, int32_t) override {}
  void ReportPrivateNetworkRequest(const lumom::URLRecord& url,
                                   int32_t client_space, int32_t resource_space,
                                   int32_t required_space) override {
    private_network_requests.push_back(url.url + " " +
                                       std::to_string(client_space) + " " +
                                       std::to_string(resource_space) + " " +
                                       std::to_string(required_space));
  }

  std::vector<std::pair<std::string, std::string>> credentials;
  bool close_auth_responder = false;
  bool keep_certificate_responder = false;
  int32_t certificate_error_answer = 0;
  bool local_network_answer = false;
  int local_network_questions = 0;
  std::vector<std::string> auth_questions;
  // "URL client resource required" of each private-network report.
  std::vector<std::string> private_network_requests;
  std::vector<int32_t> certificate_errors;
  std::vector<lumom::SSLInfoRecord> certificate_error_infos;
  std::vector<std::string> certificate_requests;
  lumo::PendingRemoteHandle certificate_responder;
  std::vector<std::unique_ptr<lumom::AuthChallengeResponderRemote>>
      auth_responders;
};

class URLLoaderRoundTripsTest : public URLLoaderRealRoadTest {
 protected:
  void SetUp() override {
    // The certificate verifier works on the thread pool.
    base::ThreadPool::CreateAndStartInstance("URLLoaderRoundTripsTest");
    URLLoaderRealRoadTest::SetUp();
  }
  void TearDown() override {
    observer_receivers_.clear();
    URLLoaderRealRoadTest::TearDown();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }
  // Names `observer` in the trusted parameters of `request`, a GET of `url`;
  // the observer's receiver lives as long as the test.
  void ObserveRequest(lumom::URLRequestRecord& request, const std::string& url,
                      RecordingNetworkObserver* observer) {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    observer_receivers_.push_back(
        std::make_unique<lumom::URLLoaderNetworkServiceObserverReceiver>(
            observer, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    request.url.url = url;
    request.method = "GET";
    request.trusted_params.emplace();
    request.trusted_params->url_loader_network_observer =
        lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  // Starts a load of `url` whose trusted parameters name `observer`.
  void StartObserved(TestClient* client, const std::string& url,
                     RecordingNetworkObserver* observer,
                     bool do_not_prompt_for_login = false) {
    lumom::URLRequestRecord request;
    ObserveRequest(request, url, observer);
    ASSERT_FALSE(HasFatalFailure());
    request.do_not_prompt_for_login = do_not_prompt_for_login;
    StartRequest(client, std::move(request));
  }
  std::vector<std::unique_ptr<lumom::URLLoaderNetworkServiceObserverReceiver>>
      observer_receivers_;
};

// Basic challenges come from apache2 (its password file made by htpasswd). Without an observer a 401 arrives as it
// is; an observer that declines leaves the 401 as the response; wrong
// credentials bring the challenge again (no longer the first attempt), the
// right ones the page.
TEST_F(URLLoaderRoundTripsTest, AuthChallengesGoToTheObserver) {
  using Apache = test::ApacheBasicAuthServer;
  Apache apache;
  apache.Start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string url = apache.Url("/dir/page");
  const std::string challenge_page = Apache::kChallengePage;
  TestClient unobserved;
  Start(&unobserved, url);
  Wait(&unobserved);
  ASSERT_TRUE(Headers(unobserved));
  EXPECT_EQ(Headers(unobserved)->response_code(), 401);
  EXPECT_EQ(unobserved.status->error_code, net::OK);
  EXPECT_EQ(unobserved.body, challenge_page);

  RecordingNetworkObserver declining;
  TestClient declined;
  StartObserved(&declined, url, &declining);
  Wait(&declined);
  EXPECT_EQ(declining.auth_questions.size(), 1u);
  ASSERT_TRUE(Headers(declined));
  EXPECT_EQ(Headers(declined)->response_code(), 401);
  EXPECT_EQ(declined.body, challenge_page);

  RecordingNetworkObserver observer;
  observer.credentials = {{Apache::kUser, "wrong"},
                          {Apache::kUser, Apache::kPassword}};
  TestClient client;
  StartObserved(&client, url, &observer);
  Wait(&client);
  EXPECT_EQ(observer.auth_questions,
            (std::vector<std::string>{"first basic Basic Realm /page headers",
                                      "again basic Basic Realm /page headers"}));
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  ASSERT_TRUE(Headers(client));
  EXPECT_EQ(Headers(client)->response_code(), 200);
  EXPECT_EQ(client.body, Apache::kPage);
}

// A load that must not prompt for a login never asks the observer: the 401
// arrives as it is, however willing the observer would be.
TEST_F(URLLoaderRoundTripsTest, DoNotPromptForLoginKeepsTheObserverOut) {
  using Apache = test::ApacheBasicAuthServer;
  Apache apache;
  apache.Start();
  ASSERT_FALSE(HasFatalFailure());
  RecordingNetworkObserver observer;
  observer.credentials = {{Apache::kUser, Apache::kPassword}};
  TestClient client;
  StartObserved(&client, apache.Url("/dir/page"), &observer,
                /*do_not_prompt_for_login=*/true);
  Wait(&client);
  EXPECT_TRUE(observer.auth_questions.empty());
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  ASSERT_TRUE(Headers(client));
  EXPECT_EQ(Headers(client)->response_code(), 401);
  EXPECT_EQ(client.body, Apache::kChallengePage);
  EXPECT_EQ(client.status->error_code, net::OK);
}

// An observer that drops the auth responder unanswered ends the load with
// one completion, ERR_FAILED.
TEST_F(URLLoaderRoundTripsTest, AClosedAuthResponderFailsTheLoad) {
  test::ApacheBasicAuthServer apache;
  apache.Start();
  ASSERT_FALSE(HasFatalFailure());
  RecordingNetworkObserver observer;
  observer.close_auth_responder = true;
  TestClient client;
  StartObserved(&client, apache.Url("/dir/page"), &observer);
  Wait(&client);
  EXPECT_EQ(observer.auth_questions.size(), 1u);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_FAILED);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

// openssl s_server asks for a client certificate. Its self-signed
// certificate goes to the observer first (accepted with 0); the certificate
// question follows, and a responder closed unanswered completes the load
// with ERR_SSL_CLIENT_AUTH_CERT_NEEDED. An observer that keeps the
// certificate error fails the load with it.
TEST_F(URLLoaderRoundTripsTest, ClientCertificateAndCertificateErrorQuestions) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("loader_tls"));
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  net::test::LoopbackPeer tls_server;
  tls_server.StartOnFreePort(
      [&](uint16_t port) {
        return std::vector<std::string>{
            "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert", dir.GetPath().Append("cert.pem").value(), "-key",
            dir.GetPath().Append("key.pem").value(), "-Verify", "1", "-www",
            "-naccept", "10"};
      },
      dir.GetPath().Append("s_server.out"));
  ASSERT_FALSE(HasFatalFailure());
  const std::string url =
      "https://127.0.0.1:" + std::to_string(tls_server.port()) + "/";

  RecordingNetworkObserver observer;
  TestClient client;
  StartObserved(&client, url, &observer);
  Wait(&client);
  ASSERT_EQ(observer.certificate_errors.size(), 1u);
  EXPECT_LT(observer.certificate_errors[0], 0);
  // The question carries the certificate the server showed.
  ASSERT_EQ(base::RunToolForTesting({"openssl", "x509", "-in", "cert.pem",
                                     "-outform", "DER", "-out", "cert.der"},
                                    dir.GetPath()),
            0);
  std::string der;
  ASSERT_TRUE(base::ReadFileToString(dir.GetPath().Append("cert.der"), &der));
  ASSERT_EQ(observer.certificate_error_infos.size(), 1u);
  const lumom::SSLInfoRecord& shown = observer.certificate_error_infos[0];
  ASSERT_TRUE(shown.cert.has_value());
  EXPECT_EQ(shown.cert->leaf_der, std::vector<uint8_t>(der.begin(), der.end()));
  EXPECT_NE(shown.cert_status & kCertStatusErrorBits, 0u);
  EXPECT_EQ(observer.certificate_requests,
            (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);

  RecordingNetworkObserver refusing;
  refusing.certificate_error_answer = net::ERR_CERT_AUTHORITY_INVALID;
  TestClient refused;
  StartObserved(&refused, url, &refusing);
  Wait(&refused);
  EXPECT_EQ(refusing.certificate_errors.size(), 1u);
  EXPECT_TRUE(refusing.certificate_requests.empty());
  EXPECT_EQ(refused.status->error_code, net::ERR_CERT_AUTHORITY_INVALID);
}

// A load to the python3 server on 127.0.0.1 tells the network observer
// once that it reached a loopback address, with the unknown client space
// and no required space; the same server taken for a public address is not
// reported.
TEST_F(URLLoaderRoundTripsTest, LoopbackConnectionsReachTheNetworkObserver) {
  RecordingNetworkObserver observer;
  TestClient client;
  StartObserved(&client, server_.Url("/ok"), &observer);
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(observer.private_network_requests,
            (std::vector<std::string>{server_.Url("/ok") + " 3 0 3"}));

  SetAddressSpaceOverridesForTesting("127.0.0.1:0=public");
  RecordingNetworkObserver public_observer;
  TestClient public_client;
  StartObserved(&public_client, server_.Url("/ok"), &public_observer);
  Wait(&public_client);
  base::RunLoop().RunUntilIdle();
  SetAddressSpaceOverridesForTesting("");
  ASSERT_EQ(public_client.status->error_code, net::OK);
  EXPECT_TRUE(public_observer.private_network_requests.empty());
}

// Loads from a node HTTP/2 server over TLS that sends one 103 response
// before each final one; its self-signed certificate is accepted by the
// request's network observer.
class URLLoaderEarlyHintsTest : public URLLoaderRoundTripsTest {
 protected:
  void SetUp() override {
    URLLoaderRoundTripsTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(dir_.CreateUniqueTempDir("loader_hints"));
    ASSERT_EQ(WriteLoopbackCertificateForTesting(dir_.GetPath()), 0);
    server_h2_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_NODE_PROGRAM, ZV_EARLY_HINTS_SERVER,
              dir_.GetPath().Append("cert.pem").value(),
              dir_.GetPath().Append("key.pem").value(), std::to_string(port),
              "120"};
        },
        dir_.GetPath().Append("node.out"));
  }
  void TearDown() override {
    server_h2_.Stop();
    URLLoaderRoundTripsTest::TearDown();
    cached_context_.reset();
    base::RunLoop().RunUntilIdle();
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_h2_.port()) + path;
  }
  // Starts a load whose trusted parameters name `observer` and, when
  // `dizirire` is given, that developer-tools observer; `id` is the
  // developer-tools id, if any.
  void StartHinted(TestClient* client, const std::string& url,
                   RecordingNetworkObserver* observer,
                   BoundDizIrireObserver* dizirire,
                   std::optional<std::string> id) {
    lumom::URLRequestRecord request;
    ObserveRequest(request, url, observer);
    ASSERT_FALSE(HasFatalFailure());
    request.debug_request_id = std::move(id);
    if (dizirire)
      request.trusted_params->dizirire_observer = std::move(dizirire->remote);
    StartRequest(client, std::move(request));
  }
  // Puts the factory over a context with an HTTP cache in memory.
  void UseCachedContext() {
    DropFactory();
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.EnableHttpCache({});
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    cached_context_ = builder.BuildRequestContext();
    MakeFactory(cached_context_.get(), BrowserParams(),
                /*with_scheduler=*/true);
  }

  base::ScopedTempDir dir_;
  net::test::LoopbackPeer server_h2_;
  std::unique_ptr<net::URLRequestContextImpl> cached_context_;
};

// The client gets the hints once, before the response: the two Link lines
// parsed against the URL, the default referrer policy and the loopback
// space. The developer-tools observer gets every line of the 103 response
// in order, only for a load with an id; through a context with an HTTP
// cache the same holds.
TEST_F(URLLoaderEarlyHintsTest, HintsReachTheClientBeforeTheResponse) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    if (cached) UseCachedContext();
    for (const bool with_id : {true, false}) {
      SCOPED_TRACE(with_id ? "with id" : "without id");
      RecordingNetworkObserver observer;
      BoundDizIrireObserver dizirire;
      TestClient client;
      StartHinted(&client, Url("/page"), &observer, &dizirire,
                  with_id ? std::optional<std::string>("hinted-1")
                          : std::nullopt);
      Wait(&client);
      base::RunLoop().RunUntilIdle();
      ASSERT_TRUE(client.status);
      ASSERT_EQ(client.status->error_code, net::OK);
      EXPECT_EQ(client.body, "/page");
      EXPECT_EQ(client.calls,
                (std::vector<std::string>{"hints", "response", "complete"}));
      ASSERT_EQ(client.early_hints.size(), 1u);
      const lumom::EarlyHintsInfo& hints = client.early_hints[0];
      ASSERT_EQ(hints.headers.link_headers.size(), 2u);
      EXPECT_EQ(hints.headers.link_headers[0].href.url, Url("/a.css"));
      EXPECT_EQ(hints.headers.link_headers[0].rel,
                static_cast<int32_t>(LinkHeader::Rel::kPreload));
      EXPECT_EQ(hints.headers.link_headers[0].as,
                static_cast<int32_t>(LinkHeader::As::kStyle));
      EXPECT_EQ(hints.headers.link_headers[1].href.url, Url("/b.js"));
      EXPECT_EQ(hints.headers.link_headers[1].as,
                static_cast<int32_t>(LinkHeader::As::kScript));
      // The other parsed headers travel too, not only the Link lines.
      ASSERT_EQ(hints.headers.content_security_policy.size(), 1u);
      EXPECT_EQ(hints.headers.content_security_policy[0].header.header_value,
                "script-src 'self'");
      EXPECT_EQ(hints.headers.content_security_policy[0].directives.size(), 1u);
      EXPECT_EQ(hints.headers.xfo,
                static_cast<int32_t>(network::XFrameOptionsValue::kDeny));
      EXPECT_EQ(hints.referrer_policy, 1);
      EXPECT_EQ(hints.ip_address_space,
                static_cast<int32_t>(IPAddressSpace::kLoopback));
      if (!with_id) {
        EXPECT_TRUE(dizirire.observer.early_hints.empty());
        continue;
      }
      ASSERT_EQ(dizirire.observer.early_hints.size(), 1u);
      EXPECT_EQ(dizirire.observer.early_hints[0].first, "hinted-1");
      std::vector<std::string> lines;
      for (const auto& [name, value] : dizirire.observer.early_hints[0].second)
        lines.push_back(name + ": " + value);
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "link: </a.css>; rel=preload; as=style",
                           "link: </b.js>; rel=preload; as=script",
                           "x-hint: one",
                           "content-security-policy: script-src 'self'",
                           "x-frame-options: DENY"}));
    }
  }
}

// Loads over scripted transactions whose first start needs local-network
// permission; the start after a granted permission answers 200.
class URLLoaderLocalNetworkPermissionTest : public URLLoaderRoundTripsTest {
 protected:
  void SetUp() override {
    URLLoaderRoundTripsTest::SetUp();
    DropFactory();
    auto transactions = std::make_unique<net::test::ScriptedTransactionFactory>(
        [this](const net::test::ScriptedStart&) {
          net::test::ScriptedResponse response;
          if (starts_++ % 2 == 0) {
            response.start_result = net::ERR_LOCAL_NETWORK_PERMISSION_MISSING;
            response.headers.clear();
          } else {
            response.body_chunks = {"granted"};
          }
          return response;
        });
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(transactions));
    scripted_context_ = builder.BuildRequestContext();
    MakeFactory(scripted_context_.get());
  }
  void TearDown() override {
    URLLoaderRoundTripsTest::TearDown();
    scripted_context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  int starts_ = 0;
  std::unique_ptr<net::URLRequestContextImpl> scripted_context_;
};

// The observer's answer decides: granted resumes the same load to its
// response, denied fails it; without an observer nobody can grant, and the
// load fails without a question.
TEST_F(URLLoaderLocalNetworkPermissionTest, TheObserverGrantsOrDenies) {
  RecordingNetworkObserver granting;
  granting.local_network_answer = true;
  TestClient granted;
  StartObserved(&granted, "http://192.168.0.1/", &granting);
  Wait(&granted);
  EXPECT_EQ(granting.local_network_questions, 1);
  ASSERT_EQ(granted.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(granted.body, "granted");
  EXPECT_EQ(granted.status->error_code, net::OK);
  EXPECT_EQ(starts_, 2);

  RecordingNetworkObserver denying;
  TestClient denied;
  StartObserved(&denied, "http://192.168.0.1/", &denying);
  Wait(&denied);
  EXPECT_EQ(denying.local_network_questions, 1);
  EXPECT_EQ(denied.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(denied.status->error_code,
            net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
  EXPECT_EQ(starts_, 3);

  starts_ = 0;
  TestClient unobserved;
  Start(&unobserved, "http://192.168.0.1/");
  Wait(&unobserved);
  EXPECT_EQ(unobserved.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(unobserved.status->error_code,
            net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
  EXPECT_EQ(starts_, 1);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

// Hears the shared-storage writes of responses and lets the load go on.
class SharedStorageObserver : public RecordingNetworkObserver {
 public:
  void ReportSharedStorageWrites(
      const lumom::OriginRecord& origin, const lumom::StorageMethodList& methods,
      const std::optional<lumom::LockNameRecord>&,
      ReportSharedStorageWritesCallback callback) override {
    writes.emplace_back(origin.host, methods.methods.size());
    if (hold_first && writes.size() == 1) {
      held = std::move(callback);
      if (on_held) std::move(on_held).Run();
      return;
    }
    std::move(callback).Run();
  }
  std::vector<std::pair<std::string, size_t>> writes;
  // Keeps the answer to the first report until the test gives it.
  bool hold_first = false;
  ReportSharedStorageWritesCallback held;
  base::SingleUseClosure on_held;
};

// An eligible request goes out marked writable; the response's write
// header reaches the observer and not the client. A request that is not
// eligible is neither marked nor reported, and its client does not see
// the header either.
TEST_F(URLLoaderRoundTripsTest, SharedStorageWritesGoToTheObserver) {
  for (const bool eligible : {true, false}) {
    SCOPED_TRACE(eligible ? "eligible" : "not eligible");
    SharedStorageObserver observer;
    lumom::URLRequestRecord request;
    ObserveRequest(request, server_.Url("/shared-storage"), &observer);
    ASSERT_FALSE(HasFatalFailure());
    request.shared_storage_writable = eligible;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body.find("sec-shared-storage-writable: ?1") !=
                  std::string::npos,
              eligible)
        << client.body;
    EXPECT_FALSE(Headers(client)->JoinedValue("Shared-Storage-Write").has_value());
    using Writes = std::vector<std::pair<std::string, size_t>>;
    const Writes expected = eligible ? Writes{{"127.0.0.1", 1}} : Writes{};
    EXPECT_EQ(observer.writes, expected);
  }
}

// A redirect's write header goes to the observer before the client hears
// of the redirect, with the redirecting origin, and the client's redirect
// head never shows it. Each hop is judged by the eligibility of the request
// that got it: a request that is not eligible reports nothing, and one whose
// writable header is removed when the redirect is followed reports the
// redirect's writes but not those of the final response.
TEST_F(URLLoaderRoundTripsTest, RedirectWritesReachTheObserverFirst) {
  using Writes = std::vector<std::pair<std::string, size_t>>;
  const struct {
    const char* name;
    bool eligible;
    const char* target;
    bool remove_writable;
    Writes writes;
  } cases[] = {
      {"eligible", true, "/echo-headers", false, {{"127.0.0.1", 2}}},
      {"eligible, both hops write", true, "/shared-storage", false,
       {{"127.0.0.1", 2}, {"127.0.0.1", 1}}},
      {"writable header removed", true, "/shared-storage", true,
       {{"127.0.0.1", 2}}},
      {"not eligible", false, "/shared-storage", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedStorageObserver observer;
    observer.hold_first = true;
    lumom::URLRequestRecord request;
    ObserveRequest(
        request,
        server_.Url(std::string("/shared-storage-redirect?to=") + c.target),
        &observer);
    ASSERT_FALSE(HasFatalFailure());
    request.shared_storage_writable = c.eligible;
    TestClient client;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    client.on_redirect = [&] {
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      std::vector<std::string> removed;
      if (c.remove_writable) removed.push_back("Sec-Shared-Storage-Writable");
      (*remote)->FollowRedirect(removed, {}, {}, std::nullopt);
    };
    StartRequest(&client, std::move(request));
    if (!c.writes.empty()) {
      base::RunLoop held;
      observer.on_held = held.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, held.QuitClosure(), base::TimeDelta::FromSeconds(20));
      held.Run();
      ASSERT_TRUE(observer.held);
      base::RunLoop().RunUntilIdle();
      EXPECT_TRUE(client.calls.empty()) << "the redirect waits for the answer";
      std::move(observer.held).Run();
    }
    Wait(&client);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(observer.writes, c.writes);
    ASSERT_EQ(client.redirect_heads.size(), 1u);
    const std::shared_ptr<net::HttpResponseHeaders> redirect_head =
        HeadersOf(client.redirect_heads[0]);
    ASSERT_TRUE(redirect_head);
    EXPECT_EQ(redirect_head->response_code(), 302);
    EXPECT_FALSE(redirect_head->Contains("Shared-Storage-Write"));
    EXPECT_EQ(redirect_head->JoinedValue("Location"), c.target);
    ASSERT_TRUE(Headers(client));
    EXPECT_FALSE(Headers(client)->Contains("Shared-Storage-Write"));
    // The final request is marked writable only while it is eligible.
    EXPECT_EQ(client.body.find("sec-shared-storage-writable: ?1") !=
                  std::string::npos,
              c.eligible && !c.remove_writable)
        << client.body;
  }
}

// While the observer has not answered, the client has not been told of the
// redirect: a FollowRedirect sent then is refused and fails the load, and
// the late answer finds nothing to go on with.
TEST_F(URLLoaderRoundTripsTest, FollowingARedirectNotYetAnnouncedFailsTheLoad) {
  SharedStorageObserver observer;
  observer.hold_first = true;
  lumom::URLRequestRecord request;
  ObserveRequest(request, server_.Url("/shared-storage-redirect?to=/ok"),
                 &observer);
  ASSERT_FALSE(HasFatalFailure());
  request.shared_storage_writable = true;
  TestClient client;
  StartRequest(&client, std::move(request));
  base::RunLoop held;
  observer.on_held = held.QuitClosure();
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, held.QuitClosure(), base::TimeDelta::FromSeconds(20));
  held.Run();
  ASSERT_TRUE(observer.held);

  lumom::URLLoaderRemote loader(std::move(loader_pipe_),
                                base::GetCurrentSequencedTaskRunner());
  loader->FollowRedirect({}, {}, {}, std::nullopt);
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_INVALID_ARGUMENT);
  std::move(observer.held).Run();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(owner_->live(), 0u);
}

}  // namespace
}  // namespace network
