// What the URL loader tests share: the python3 server on 127.0.0.1 and its
// script, the factory owner and client of the tests, the fixtures that make
// a network context and a factory over a real request context, and the
// cookie and developer-tools observers the loads report to.

#ifndef SERVICES_NETWORK_LOADER_TEST_URL_LOADER_FIXTURE_H_
#define SERVICES_NETWORK_LOADER_TEST_URL_LOADER_FIXTURE_H_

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
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/url_request_context_impl.h"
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

inline constexpr int kBigBodySize = 3 * 1024 * 1024;

// Serves fixed answers on the listener it inherits as fd 3.
inline constexpr char kServerScript[] = R"PY(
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
                ("X-Frame-Options", "SAMEORIGIN"),
                # Issues 1 and 3 enforced, issue 2 report-only.
                ("Connection-Allowlist", "(a), (b)"),
                ("Connection-Allowlist-Report-Only", "\"p\"")])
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
        elif path == "/auth-cookie":
            self.send(401, b"who", [("WWW-Authenticate", 'Basic realm="r"'),
                                    ("Set-Cookie", "z=1")])
        elif path == "/big":
            self.send(200, BIG, [("Content-Type", "application/octet-stream")])
        elif path.startswith("/bytes/"):
            self.send(200, b"x" * int(path[len("/bytes/"):]),
                      [("Content-Type", "application/octet-stream")])
        elif path == "/cacheable":
            self.send(200, b"cached body", [("Content-Type", "text/plain"),
                                            ("Cache-Control", "max-age=3600")])
        elif path == "/activate-load":
            self.send(200, b"activate", [("Activate-Storage-Access", "load; x=1")])
        elif path == "/activate-quoted":
            self.send(200, b"activate", [("Activate-Storage-Access", '"load"')])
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

inline std::string OkBody() {
  return std::string("{\"Browser\": \"Vellum/1.0\", \"bytes\": \"") +
         std::string("\x00\x01\xfe\xff", 4) + "\"}";
}

inline std::string BigBody() {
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
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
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

inline lumom::URLLoaderFactoryParams BrowserParams() {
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
                   bool with_scheduler = false,
                   bool browser_scheduler_client = true) {
    lumo::ScopedHandle ours;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, context_pipe_), LUMO_RESULT_OK);
    context_ = std::make_unique<NetworkContext>(
        std::move(ours), request_context, std::vector<std::string>());
    owner_ = std::make_unique<FakeOwner>(context_.get());
    SchedulerClientRef scheduler;
    if (with_scheduler) {
      scheduler = SchedulerClientHandle::Create(
          ResourceScheduler::NewClientId(), browser_scheduler_client,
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

class RecordingCookieObserver : public lumom::CookieAccessObserver {
 public:
  void OnCookiesAccessed(
      const std::vector<lumom::CookieAccessDetailsRecord>& details) override {
    calls.push_back(details);
  }
  void CloneObserver(lumo::PendingReceiverHandle) override {}

  std::vector<std::vector<lumom::CookieAccessDetailsRecord>> calls;
};

inline std::vector<std::string> CookieNames(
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
// Records what a developer-tools observer hears of the loads.
class RecordingDizIrireObserver : public lumom::DizIrireObserver {
 public:
  struct Request {
    std::string id;
    std::vector<std::string> cookie_names;
    std::vector<lumom::StringPairRecord> headers;
    std::optional<lumom::ClientSecurityStateRecord> security_state;
    std::vector<lumom::DeviceSessionUsage> session_uses;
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
      const lumom::TimeRecord&,
      const std::vector<lumom::DeviceSessionUsage>& session_uses,
      const std::optional<lumom::ClientSecurityStateRecord>& security_state,
      const std::optional<lumom::OptionalFlagRecord>&,
      const std::optional<lumom::TokenRecord>&) override {
    Request request{id, {}, headers, security_state, session_uses};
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
  void ReportIntegrityPolicyIssue(const std::string& id,
                                  const lumom::URLRecord& url,
                                  int32_t issue) override {
    allowlist_issues.push_back(id + " " + url.url + " " +
                               std::to_string(issue));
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
           early_hints.empty() && digest_issues.empty() &&
           allowlist_issues.empty() && others == 0;
  }

  std::vector<Request> requests;
  std::vector<Response> responses;
  std::vector<LocalNetworkRequest> local_network_requests;
  std::vector<SignatureIssues> signature_issues;
  std::vector<std::pair<std::string, std::vector<lumom::StringPairRecord>>>
      early_hints;
  std::vector<std::string> digest_issues;
  // The connection-allowlist issues, as "id url code".
  std::vector<std::string> allowlist_issues;
  int others = 0;
};

using BoundDizIrireObserver =
    BoundObserver<RecordingDizIrireObserver, lumom::DizIrireObserverReceiver>;

// The browser's factory parameters naming `bound`'s observer.
inline lumom::URLLoaderFactoryParams ParamsReportingTo(BoundDizIrireObserver& bound) {
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.dizirire_observer = std::move(bound.remote);
  return params;
}

inline std::vector<std::string> PairNames(
    const std::vector<lumom::StringPairRecord>& pairs) {
  std::vector<std::string> names;
  for (const auto& pair : pairs) names.push_back(pair.first);
  return names;
}

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_TEST_URL_LOADER_FIXTURE_H_
