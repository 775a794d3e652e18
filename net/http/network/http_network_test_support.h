// Helpers of the HTTP road's tests: a session over the real socket pools
// for loopback peers, the python3 canned-bytes peer and nginx, both
// started from temporary files on 127.0.0.1 with an inherited listening
// socket (no port race; connections wait in the backlog), and scripted
// streams with the stream requests that deliver them to a transaction.

#ifndef NET_HTTP_NETWORK_HTTP_NETWORK_TEST_SUPPORT_H_
#define NET_HTTP_NETWORK_HTTP_NETWORK_TEST_SUPPORT_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "base/task/single_thread_task_runner.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/dns/host_resolver.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_stream.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/network/http_stream_request.h"
#include "net/http/location_recording_runner_test_support.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/log/net_log.h"
#include "net/socket/socket_factory.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"

namespace net::test {

namespace fs = std::filesystem;

// A session with the default parameters over the system's sockets.
class SessionEnvironment {
 public:
  explicit SessionEnvironment(
      HttpNetworkSessionParams params = HttpNetworkSessionParams(),
      base::MonotonicClockSource* tick_clock = nullptr,
      bool with_resolver = true,
      HttpAuthHandlerFactory* auth_handler_factory = nullptr,
      ProxyResolutionService* proxy_resolution_service = nullptr,
      ReportToHeaderSink* reporting_service = nullptr,
      NetworkErrorLoggingSink* network_error_logging_service = nullptr,
      std::function<void(HttpNetworkSessionContext&)> adjust_context = {}) {
    if (with_resolver) {
      resolver_ = HostResolver::CreateStandalone(&net_log_, std::nullopt, "",
                                                 /*enable_caching=*/false,
                                                 /*enable_stale=*/false);
    }
    HttpNetworkSessionContext context;
    context.client_socket_factory = SocketFactory::GetDefault();
    context.host_resolver = resolver_.get();
    context.cert_verifier = &verifier_;
    context.transport_security_state = &security_state_;
    context.http_server_properties = &server_properties_;
    context.net_log = &net_log_;
    context.tick_clock = tick_clock;
    context.http_auth_handler_factory = auth_handler_factory;
    context.proxy_resolution_service = proxy_resolution_service;
    context.reporting_service = reporting_service;
    context.network_error_logging_service = network_error_logging_service;
    if (adjust_context) adjust_context(context);
    session_ = std::make_unique<HttpNetworkSession>(params, context);
  }
  ~SessionEnvironment() {
    session_.reset();
    resolver_.reset();
  }

  HttpNetworkSession* session() { return session_.get(); }
  NetLog* net_log() { return &net_log_; }
  FakeCertVerifier* cert_verifier() { return &verifier_; }

 private:
  NetLog net_log_;
  FakeCertVerifier verifier_{0};
  FakeTransportSecurityState security_state_;
  HttpServerProperties server_properties_;
  std::unique_ptr<HostResolver> resolver_;
  std::unique_ptr<HttpNetworkSession> session_;
};

inline fs::path ScratchDir(const std::string& name) {
  fs::path dir = fs::path(ZV_HTTP_TEST_SCRATCH_DIR) /
                 (name + "-" + std::to_string(getpid()));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  return dir;
}

// One step of a canned connection: the bytes sent after a request, then
// "keep", "close" or "reset".
struct CannedStep {
  std::string reply;
  std::string then = "keep";
};
using CannedConnection = std::vector<CannedStep>;

inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The python3 peer of testdata/canned_http_server.py.
class CannedServer {
 public:
  explicit CannedServer(const std::vector<CannedConnection>& script)
      : dir_(ScratchDir("canned")) {
    std::ofstream json(dir_ / "script.json");
    json << "[";
    for (size_t i = 0; i < script.size(); ++i) {
      json << (i ? "," : "") << "[";
      for (size_t j = 0; j < script[i].size(); ++j) {
        json << (j ? "," : "") << "{\"reply\":" << JsonString(script[i][j].reply)
             << ",\"then\":" << JsonString(script[i][j].then) << "}";
      }
      json << "]";
    }
    json << "]";
    json.close();
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {ZV_PYTHON3, std::string(ZV_HTTP_TESTDATA_DIR) + "/canned_http_server.py",
         (dir_ / "script.json").string(), (dir_ / "log.jsonl").string()},
        options);
  }
  ~CannedServer() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  uint16_t port() const { return listener_.port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // The logged requests as "conn:request" lines' raw JSON, in order.
  std::vector<std::string> LogLines() const {
    std::ifstream log(dir_ / "log.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// nginx in the foreground with one worker, plain HTTP/1.1 and keep-alive.
class NginxHttpServer {
 public:
  NginxHttpServer() : dir_(ScratchDir("nginx")) {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "index.txt") << "hello from nginx\n";
    std::ofstream(dir_ / "html" / "big.txt") << std::string(20000, 'b');
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  log_format conn '$connection $request';\n"
         << "  access_log " << d << "/access.log conn;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  keepalive_timeout 30s;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n"
         << "  }\n}\n";
    conf.close();

    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~NginxHttpServer() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  uint16_t port() const { return listener_.port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  // The access log once it holds at least `lines` lines, or as it is after
  // 10 s. nginx writes a request's line after the response has gone out, so
  // a client that has read the whole body may look before it is there.
  std::vector<std::string> AccessLog(size_t lines) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> read = ReadAccessLog();
      if (read.size() >= lines || std::chrono::steady_clock::now() > deadline)
        return read;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::vector<std::string> ReadAccessLog() const {
    std::ifstream log(dir_ / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// The stand-in browser (a node program) with its debugging endpoint on a
// loopback port it picks itself, read from the port file it writes once it
// listens (so there is no race for the port). Waits at most 30 s for it.
class StandInBrowser {
 public:
  StandInBrowser() : dir_(ScratchDir("standin")) {
    const fs::path profile = dir_ / "profile";
    base::LaunchOptions options;
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {ZV_NODE_PROGRAM, ZV_STANDIN_BROWSER_MAIN, "--headless",
         "--user-data-dir=" + profile.string(), "--remote-debugging-port=0"},
        options);
    if (!process_.IsValid()) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadPortFile(profile / "DizIrireActivePort")) return;
      int exit_code = 0;
      if (process_.WaitForExitWithTimeout(base::TimeDelta::FromMilliseconds(10),
                                          &exit_code)) {
        process_ = base::Process();
        return;
      }
    }
  }
  ~StandInBrowser() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ok() const { return process_.IsValid() && port_ != 0; }
  uint16_t port() const { return port_; }
  // The path of the browser's WebSocket endpoint, "/dizirire/browser/<id>".
  const std::string& browser_path() const { return browser_path_; }

 private:
  // The file is written whole under another name and renamed into place.
  bool ReadPortFile(const fs::path& file) {
    std::ifstream in(file);
    std::string port_line;
    if (!in || !std::getline(in, port_line) ||
        !std::getline(in, browser_path_)) {
      return false;
    }
    unsigned value = 0;
    const char* end = port_line.data() + port_line.size();
    auto [ptr, ec] = std::from_chars(port_line.data(), end, value);
    if (ec != std::errc() || ptr != end || value == 0 || value > 65535)
      return false;
    port_ = static_cast<uint16_t>(value);
    return true;
  }

  fs::path dir_;
  base::Process process_;
  uint16_t port_ = 0;
  std::string browser_path_;
};

// The python3 relay of testdata/recording_relay.py in front of a loopback
// port: what each client connection sent, as its peer received it.
class RecordingRelay {
 public:
  explicit RecordingRelay(uint16_t upstream_port)
      : dir_(ScratchDir("relay")) {
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {ZV_PYTHON3, std::string(ZV_HTTP_TESTDATA_DIR) + "/recording_relay.py",
         std::to_string(upstream_port), dir_.string()},
        options);
  }
  ~RecordingRelay() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  uint16_t port() const { return listener_.port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // The bytes the client of connection `index` sent so far.
  std::string Sent(int index) const {
    std::ifstream in(dir_ / ("conn-" + std::to_string(index) + ".bin"),
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// One scripted exchange of a ScriptedHttpStream: the answer to SendRequest
// and, when that is OK, the response text (header block, then body).
struct ScriptedExchange {
  ScriptedExchange(int send_result = OK, std::string response = "",
                   bool connection_reused = false,
                   std::optional<AlternativeService> alternative_service = {})
      : send_result(send_result),
        response(std::move(response)),
        connection_reused(connection_reused),
        alternative_service(std::move(alternative_service)) {}

  int send_result = OK;
  std::string response;
  bool connection_reused = false;
  // The alternative service the stream says it runs over, if any.
  std::optional<AlternativeService> alternative_service;
  // The stream's connect timing; without one it has no load timing.
  std::optional<ConnectTiming> connect_timing;
  // DNS times a QUIC job gave the stream request before it completed.
  std::optional<std::pair<base::MonotonicTime, base::MonotonicTime>>
      dns_overrides;
};

// A stream that answers from its script and notes the header blocks it
// was asked to send. Its connection is never kept.
class ScriptedHttpStream : public HttpStream {
 public:
  ScriptedHttpStream(ScriptedExchange exchange, std::vector<std::string>* sent)
      : exchange_(std::move(exchange)), sent_(sent) {}

  void RegisterRequest(const HttpRequestInfo*) override {}
  [[nodiscard]] int InitializeStream(bool, NetRequestPriority,
                                     const SourcedNetLog&,
                                     NetCompletionCallback) override {
    return OK;
  }
  [[nodiscard]] int SendRequest(const HttpRequestHeaders& request_headers,
                                HttpResponseInfo* response,
                                NetCompletionCallback) override {
    sent_->push_back(request_headers.ToWireText());
    response_ = response;
    return exchange_.send_result;
  }
  // Each call reads the next header block, as after an informational one.
  [[nodiscard]] int ReadResponseHeaders(NetCompletionCallback) override {
    const size_t end = exchange_.response.find("\r\n\r\n", next_block_);
    if (end == std::string::npos) return ERR_INVALID_HTTP_RESPONSE;
    response_->headers = HttpResponseHeaders::TryCreate(
        exchange_.response.substr(next_block_, end + 4 - next_block_));
    if (!response_->headers) return ERR_INVALID_HTTP_RESPONSE;
    next_block_ = end + 4;
    body_ = exchange_.response.substr(next_block_);
    headers_read_ = true;
    return OK;
  }
  [[nodiscard]] int ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback) override {
    const size_t n =
        std::min(body_.size() - offset_, static_cast<size_t>(buf_len));
    std::copy_n(body_.data() + offset_, n, buf->data());
    offset_ += n;
    return static_cast<int>(n);
  }
  void Close(bool) override {}
  bool IsResponseBodyComplete() const override {
    return headers_read_ && offset_ == body_.size();
  }
  bool IsConnectionReused() const override {
    return exchange_.connection_reused;
  }
  void SetConnectionReused() override {}
  bool CanReuseConnection() const override { return false; }
  int64_t GetTotalReceivedBytes() const override { return 0; }
  int64_t GetTotalSentBytes() const override { return 0; }
  bool GetLoadTimingInfo(LoadTimingRecord* timing) const override {
    if (!exchange_.connect_timing) return false;
    timing->connect_timing = *exchange_.connect_timing;
    return true;
  }
  void PopulateInternalTimingInfo(HttpStreamInternalTiming*) const override {}
  void GetSSLInfo(SSLInfo* ssl_info) override { *ssl_info = SSLInfo(); }
  bool GetAlternativeService(
      AlternativeService* alternative_service) const override {
    if (!exchange_.alternative_service) return false;
    *alternative_service = *exchange_.alternative_service;
    return true;
  }
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) override {
    *endpoint = IPEndPoint(IPAddress(127, 0, 0, 1), 80);
    return OK;
  }
  void Drain(HttpNetworkSession*) override { delete this; }
  void PopulateNetErrorDetails(NetErrorDetails*) override {}
  void SetPriority(NetRequestPriority) override {}
  std::unique_ptr<HttpStream> RenewStreamForAuth() override { return nullptr; }
  void SetRequestHeadersCallback(RequestHeadersCallback) override {}
  void SetRequestIdempotency(Idempotency) override {}
  const std::set<std::string>& GetDnsAliases() const override {
    return aliases_;
  }
  std::string_view GetAcceptChViaAlps() const override { return {}; }
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override {
    return std::nullopt;
  }

 private:
  const ScriptedExchange exchange_;
  std::vector<std::string>* const sent_;
  HttpResponseInfo* response_ = nullptr;
  std::string body_;
  size_t offset_ = 0;
  size_t next_block_ = 0;
  bool headers_read_ = false;
  std::set<std::string> aliases_;
};

// Stream requests for HttpNetworkTransaction's testing hook: each delivers
// the next scripted stream through `decision` from a posted task (an
// exhausted script fails the request, by default with
// ERR_CONNECTION_REFUSED). Notes whether the transaction asked from within
// the previous delivery (its next attempt followed at once) or from a task
// of its own.
class ScriptedStreamRequests : public HttpStreamRequest::Helper {
 public:
  ScriptedStreamRequests(ProxyDecision decision,
                         std::deque<ScriptedExchange> script)
      : decision_(std::move(decision)), script_(std::move(script)) {}

  HttpNetworkTransaction::StreamRequestFactoryForTesting Factory() {
    return
        [this](HttpStreamRequestDelegate* delegate) { return Make(delegate); };
  }

  std::unique_ptr<HttpStreamRequest> Make(HttpStreamRequestDelegate* delegate) {
    asked_during_delivery_.push_back(delivering_);
    auto request = std::make_unique<HttpStreamRequest>(this, SourcedNetLog(),
                                                       StreamType::HTTP_STREAM);
    std::optional<ScriptedExchange> next;
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    }
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](ScriptedStreamRequests* self,
               HttpStreamRequestDelegate* delegate, HttpStreamRequest* request,
               std::optional<ScriptedExchange> exchange) {
              request->Complete(StreamCompletionDetails());
              if (exchange && exchange->dns_overrides) {
                request->SetDnsResolutionTimeOverrides(
                    exchange->dns_overrides->first,
                    exchange->dns_overrides->second);
              }
              self->delivering_ = true;
              if (exchange) {
                delegate->OnStreamReady(
                    self->decision_, std::make_unique<ScriptedHttpStream>(
                                         std::move(*exchange), &self->sent_));
              } else {
                delegate->OnStreamFailed(self->exhausted_error,
                                         NetErrorDetails(), self->decision_,
                                         self->exhausted_resolve_error);
              }
              self->delivering_ = false;
            },
            this, delegate, request.get(), std::move(next)));
    return request;
  }

  const std::vector<bool>& asked_during_delivery() const {
    return asked_during_delivery_;
  }
  // The header blocks sent, in order.
  const std::vector<std::string>& sent() const { return sent_; }

  // How a request fails once the script is exhausted.
  int exhausted_error = ERR_CONNECTION_REFUSED;
  ResolutionErrorInfo exhausted_resolve_error;

  LoadState GetLoadState() const override { return LoadState::IDLE; }
  void OnRequestComplete() override {}
  int RestartTunnelWithProxyAuth() override { return ERR_UNEXPECTED; }
  void SetPriority(NetRequestPriority) override {}

 private:
  const ProxyDecision decision_;
  std::deque<ScriptedExchange> script_;
  bool delivering_ = false;
  std::vector<bool> asked_during_delivery_;
  std::vector<std::string> sent_;
};

}  // namespace net::test

#endif  // NET_HTTP_NETWORK_HTTP_NETWORK_TEST_SUPPORT_H_
