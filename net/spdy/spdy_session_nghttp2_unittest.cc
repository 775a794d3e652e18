// The session against Debian's nghttp2 servers on 127.0.0.1: nghttpd over
// TLS (ALPN h2) and over cleartext with prior knowledge, and nghttpx over
// TLS as a reverse proxy in front of a cleartext nghttpd. Each starts from
// a temporary directory of its own and serves the same files; one table of
// cases runs against each: a GET, an echoed POST, fifty concurrent streams
// under a smaller stream limit, a body larger than both windows, a reset
// stream on a connection that goes on, and the SETTINGS they announce.
// nghttpx's graceful shutdown shows GOAWAY.

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/endpoint_list.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/tls_peer_test_util.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket.h"

namespace net {
namespace {

// Runs HTTP/2 exchanges through a SpdySession over real sockets, with the gtest parameter choosing
// the server processes behind it. SetUp starts the servers, Connect puts a session into the owner,
// and Run starts a batch of Request objects and spins the loop until their shared open counter is
// zero or a timeout hits. A Request drives one stream through delegate callbacks and keeps status,
// body and close code. When the session ends, the owner copies its closing state before destroying
// it. Connect must come before Run, which takes the session from the owner.
constexpr size_t kBigBytes = 300 * 1024;
constexpr size_t kUploadBytes = 200 * 1024;
// The servers' stream windows (2^14) and connection window (2^15), and
// ours, are all smaller than the bodies.
constexpr int32_t kOurWindow = 16384;
constexpr int kServerStreamLimit = 10;

// The values run from 0 to 250 and start over, a period that does not divide a power of two. A
// block of 16384 bytes that is lost or doubled shifts what follows by 16384 % 251 = 69, so the
// comparison of bodies notices it.
std::string Pattern(size_t bytes) {
  std::string body(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

// One request on the session: its headers, optional upload, and what came
// back. With `reset_after_first_data` it closes its stream on the first
// DATA frame, which sends RST_STREAM.
class Request : public SpdyStream::Delegate {
 public:
  Request(std::string method, std::string path, std::string upload,
          bool reset_after_first_data, int* open, base::RunLoop* loop)
      : method_(std::move(method)),
        path_(std::move(path)),
        reset_after_first_data_(reset_after_first_data),
        open_(open),
        loop_(loop) {
    // An empty upload leaves upload_ null, and that null is what later marks the request as one
    // without a body.
    if (!upload.empty())
      upload_ = MakeNetBuffer<StringNetBuffer>(std::move(upload));
  }

  void Start(base::WeakHandle<SpdySession> session, const std::string& origin,
             const std::string& authority) {
    origin_ = origin;
    authority_ = authority;
    // Counted before the stream is asked for, because a request that fails at once runs Finish
    // inside this call and takes the count down again.
    ++*open_;
    const int rv = request_.Start(
        SPDY_REQUEST_RESPONSE_STREAM, session,
        url::CanonicalURL(origin + path_), /*can_send_early=*/true,
        NetRequestPriority::MEDIUM, SourcedNetLog(),
        base::BindSingleUse([](Request* self, int rv) { self->OnStreamReady(rv); },
                            this));
    // A result that is ready at once does not come through the callback, so both ways are led into
    // OnStreamReady.
    if (rv != ERR_IO_PENDING) OnStreamReady(rv);
  }

  void OnHeadersSent() override {
    // The body waits for this callback so that it follows the headers. The flag ends our side of
    // the stream with the last byte.
    if (upload_)
      stream_->SendData(upload_.get(), upload_->size(), NO_MORE_DATA_TO_SEND);
  }
  void OnEarlyHintsReceived(const Http2HeaderBlock&) override {}
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    status = *headers.Find(":status");
  }
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override {
    // A null buffer marks the end of the data and carries no bytes. The request is finished in
    // OnClose, not here.
    if (!buffer) return;
    body.append(buffer->GetRemainingData(), buffer->GetRemainingSize());
    // Consuming reports the bytes as read, which gives the receive windows their credit back. A
    // body of 307200 bytes against a stream window of 16384 needs that many times over.
    buffer->Consume(buffer->GetRemainingSize());
    if (reset_after_first_data_ && !reset_sent) {
      reset_sent = true;
      stream_->Close();
    }
  }
  void OnDataSent() override {}
  void OnTrailers(const Http2HeaderBlock&) override {}
  void OnClose(int rv) override {
    close_status = rv;
    stream_ = base::WeakHandle<SpdyStream>();
    Finish();
  }
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return NetLogSource(); }

  std::string status;
  std::string body;
  // Net error codes are zero or negative, so 1 can only mean that the stream has not closed yet.
  int close_status = 1;
  bool reset_sent = false;

 private:
  void OnStreamReady(int rv) {
    if (rv != OK) {
      close_status = rv;
      Finish();
      return;
    }
    // The delegate is set before the headers are sent, since OnHeadersSent and everything after it
    // is reported through it.
    stream_ = request_.TakeStream();
    stream_->SetDelegate(this);
    Http2HeaderBlock headers;
    headers.Insert(":method", method_);
    headers.Insert(":scheme", origin_.substr(0, origin_.find(':')));
    headers.Insert(":authority", authority_);
    headers.Insert(":path", path_);
    // The write completes later and is reported by OnHeadersSent. With an upload the headers must
    // leave our side open, or no DATA could follow them; without one they end it.
    EXPECT_EQ(ERR_IO_PENDING,
              stream_->SendRequestHeaders(
                  std::move(headers),
                  upload_ ? MORE_DATA_TO_SEND : NO_MORE_DATA_TO_SEND));
  }
  void Finish() {
    // Reached once for a request, from OnClose or from a failed start, to match the increment in
    // Start. The last one of the batch stops the loop.
    if (--*open_ == 0) loop_->Quit();
  }

  const std::string method_;
  const std::string path_;
  const bool reset_after_first_data_;
  NetBufferRef<StringNetBuffer> upload_;
  std::string origin_;
  std::string authority_;
  SpdyStreamRequest request_;
  base::WeakHandle<SpdyStream> stream_;
  int* open_;
  base::RunLoop* loop_;
};

class Owner : public SpdySessionOwner {
 public:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {}
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    removed = true;
    // The closing state is copied first, because the reset below destroys the session that holds
    // it. From then on a null session pointer tells the tests that the session is gone.
    error_on_close = session->error_on_close();
    goaway_record = session->goaway_record();
    session.reset();
    if (on_removed) on_removed->Quit();
  }
  std::unique_ptr<SpdySession> session;
  bool removed = false;
  // Starts as an error so that a session that was never removed cannot pass for one that closed
  // with OK.
  NetError error_on_close = ERR_UNEXPECTED;
  std::optional<std::pair<uint32_t, std::string>> goaway_record;
  // Null unless a test waits for the removal; the table of exchanges leaves it so.
  base::RunLoop* on_removed = nullptr;
};

enum class Peer { kNghttpdTls, kNghttpdCleartext, kNghttpxTls };

const char* PeerName(Peer peer) {
  switch (peer) {
    case Peer::kNghttpdTls:
      return "nghttpd over TLS";
    case Peer::kNghttpdCleartext:
      return "nghttpd, cleartext prior knowledge";
    case Peer::kNghttpxTls:
      return "nghttpx over TLS in front of nghttpd";
  }
  return "";
}

class SpdySessionNghttp2Test : public testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("h2-nghttp2"));
    base::ThreadPool::CreateAndStartInstance("SpdySessionNghttp2Test");
    // A fatal assertion inside a helper returns from that helper alone. The macro makes SetUp stop
    // as well, so no later step runs on half-made certificates.
    ASSERT_NO_FATAL_FAILURE(
        test::MakeTestCertificatesAndVerifier(dir_.GetPath(), &verifier_));
    ssl_context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);
    const base::FilePath htdocs = dir_.GetPath().Append("htdocs");
    ASSERT_EQ(0, mkdir(htdocs.value().c_str(), 0755));
    ASSERT_TRUE(base::WriteFile(htdocs.Append("small.txt"), "small body\n"));
    ASSERT_TRUE(base::WriteFile(htdocs.Append("big.bin"), Pattern(kBigBytes)));
    // The text differs from the upload, so a server that answered the POST with this file instead
    // of the posted bytes would fail the body comparison.
    ASSERT_TRUE(base::WriteFile(htdocs.Append("echo"), "not echoed\n"));
    ASSERT_NO_FATAL_FAILURE(StartPeers(htdocs));
  }
  void TearDown() override {
    // The proxy goes before its backend, so it is not left running with nothing behind it.
    proxy_.Stop();
    server_.Stop();
    // The context was built with a raw pointer to the verifier, so it has to go first.
    ssl_context_.reset();
    verifier_.reset();
    // gtest runs TearDown even when SetUp stopped at a fatal assertion, perhaps before the pool
    // existed. The flush finishes pool tasks, and the idle run then handles what they posted back
    // to this thread.
    if (base::ThreadPool::Get()) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::SetInstance(nullptr);
    }
  }

  std::string CertPath(const char* name) const {
    return dir_.GetPath().Append("certs").Append(name).value();
  }

  void StartPeers(const base::FilePath& htdocs) {
    // False for nghttpx too: TLS ends at the proxy, and the nghttpd behind it speaks cleartext.
    const bool server_tls = GetParam() == Peer::kNghttpdTls;
    server_.StartOnFreePort(
        [&](uint16_t port) {
          std::vector<std::string> argv = {
              "nghttpd", "-a", "127.0.0.1", "-d", htdocs.value(),
              "--echo-upload", "-w", "14", "-W", "15", "-m",
              std::to_string(kServerStreamLimit), std::to_string(port)};
          if (server_tls) {
            argv.push_back(CertPath("leaf.key"));
            argv.push_back(CertPath("valid.crt"));
          } else {
            // Goes in right after the program name, so the port stays the last argument. In the
            // TLS case the key and the certificate follow the port, in that order.
            argv.insert(argv.begin() + 1, "--no-tls");
          }
          return argv;
        },
        dir_.GetPath().Append("nghttpd.out"));
    if (GetParam() != Peer::kNghttpxTls) return;
    const uint16_t backend = server_.port();
    // An empty configuration file of our own keeps nghttpx from reading the one installed on the
    // host.
    ASSERT_TRUE(base::WriteFile(dir_.GetPath().Append("nghttpx.conf"), ""));
    proxy_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              "nghttpx",
              "--conf=" + dir_.GetPath().Append("nghttpx.conf").value(),
              "-f127.0.0.1," + std::to_string(port),
              "-b127.0.0.1," + std::to_string(backend) + ";;proto=h2",
              "--single-thread", "--no-ocsp",
              "--frontend-http2-max-concurrent-streams=" +
                  std::to_string(kServerStreamLimit),
              "--frontend-http2-window-size=16384",
              "--frontend-http2-connection-window-size=32768",
              "--errorlog-file=" +
                  dir_.GetPath().Append("nghttpx.err").value(),
              "--pid-file=" + dir_.GetPath().Append("nghttpx.pid").value(),
              CertPath("leaf.key"), CertPath("valid.crt")};
        },
        dir_.GetPath().Append("nghttpx.out"));
  }

  uint16_t FrontPort() const {
    // The port the client talks to: the proxy's where there is one, otherwise nghttpd's own. The
    // authority and the origin are both built on it.
    return GetParam() == Peer::kNghttpxTls ? proxy_.port() : server_.port();
  }
  bool Tls() const { return GetParam() != Peer::kNghttpdCleartext; }
  std::string Authority() const {
    return "127.0.0.1:" + std::to_string(FrontPort());
  }
  std::string Origin() const {
    return std::string(Tls() ? "https://" : "http://") + Authority();
  }

  // A new session on a new connection to the front peer.
  void Connect() {
    auto tcp = std::make_unique<TcpClientSocket>(
        EndpointList(test::Loopback(FrontPort())), &net_log_, NetLogSource());
    test::TestCompletionCallback connected;
    ASSERT_EQ(OK, connected.GetResult(tcp->Connect(connected.callback())));
    std::unique_ptr<StreamSocket> socket = std::move(tcp);
    // The TLS socket takes over the connected TCP socket and offers h2 alone. The check of the
    // negotiated protocol matters because the session would otherwise speak HTTP/2 to a peer that
    // had not agreed to it.
    if (Tls()) {
      SSLConfig tls_config;
      tls_config.alpn_protos = {NextProto::kProtoHTTP2};
      std::unique_ptr<SSLClientSocket> tls = CreateTlsClientSocket(
          ssl_context_.get(), std::move(socket),
          HostAndPort("127.0.0.1", FrontPort()), tls_config);
      test::TestCompletionCallback handshake;
      ASSERT_EQ(OK, handshake.GetResult(tls->Connect(handshake.callback())));
      ASSERT_EQ(static_cast<int>(NextProto::kProtoHTTP2), tls->NegotiatedProtocol());
      socket = std::move(tls);
    }
    SpdySessionParams params;
    params.host_port = Authority();
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 4096},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, kOurWindow},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    params.net_log = &net_log_;
    params.transport_security_state = &security_state_;
    // The session is stored in the owner before it gets its socket, because the owner's removal
    // callback reads it from there.
    owner_.session = std::make_unique<SpdySession>(params);
    owner_.session->InitWithSocket(std::move(socket), &owner_);
  }

  // Starts every request and runs until all have closed (30 s at most).
  void Run(std::vector<std::unique_ptr<Request>>& requests, int* open,
           base::RunLoop* loop) {
    // No network event is handled until the loop runs, so the whole batch is under way before a
    // response can close a stream.
    for (auto& request : requests)
      request->Start(owner_.session->GetWeakHandle(), Origin(), Authority());
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop->QuitClosure(), base::TimeDelta::FromSeconds(30));
    // If every request failed while starting, the count is already zero and there is nothing to
    // wait for. After a timeout the count is still above zero, and the assertion below reports it.
    if (*open > 0) loop->Run();
    ASSERT_EQ(0, *open) << "streams left open";
  }

  // Declared first so that it is built before the other members and destroyed after them; sockets
  // and posted tasks need its message loop.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  base::ScopedTempDir dir_;
  NetLog net_log_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::unique_ptr<CertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> ssl_context_;
  test::LoopbackPeer server_;
  test::LoopbackPeer proxy_;
  Owner owner_;
};

TEST_P(SpdySessionNghttp2Test, TableOfExchanges) {
  SCOPED_TRACE(PeerName(GetParam()));
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    size_t upload;
    int copies;
    bool reset;
    std::string expected_body;
  };
  const std::string big = Pattern(kBigBytes);
  // All cases share one connection and run in this order. The fifty streams come last, when
  // earlier responses have already brought the server's SETTINGS, so ten streams can open and
  // forty requests wait for a place.
  const Case cases[] = {
      {"GET", "GET", "/small.txt", 0, 1, false, "small body\n"},
      {"missing file", "GET", "/none.txt", 0, 1, false, ""},
      {"POST echoed, body larger than the windows", "POST", "/echo",
       kUploadBytes, 1, false, Pattern(kUploadBytes)},
      {"download larger than our windows", "GET", "/big.bin", 0, 1, false,
       big},
      {"fifty concurrent streams over a limit of ten", "GET", "/small.txt", 0,
       50, false, "small body\n"},
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter and the loop are declared before the requests, which hold raw pointers to them,
    // and so outlive them.
    int open = 0;
    base::RunLoop loop;
    std::vector<std::unique_ptr<Request>> requests;
    for (int i = 0; i < c.copies; ++i) {
      requests.push_back(std::make_unique<Request>(
          c.method, c.path, c.upload ? Pattern(c.upload) : "", c.reset, &open,
          &loop));
    }
    ASSERT_NO_FATAL_FAILURE(Run(requests, &open, &loop));
    for (const auto& request : requests) {
      EXPECT_EQ(OK, request->close_status);
      // An empty expected body stands for the missing file. Its 404 page is the server's own text
      // and is not compared.
      if (c.expected_body.empty()) {
        EXPECT_EQ("404", request->status);
      } else {
        EXPECT_EQ("200", request->status);
        EXPECT_EQ(c.expected_body.size(), request->body.size());
        // Compared as a bool so that a mismatch does not print hundreds of kilobytes; the size
        // check above gives the readable hint.
        EXPECT_TRUE(request->body == c.expected_body);
      }
    }
    ASSERT_TRUE(owner_.session) << "the session went away";
  }
  // What the server's SETTINGS said.
  EXPECT_EQ(static_cast<size_t>(kServerStreamLimit),
            owner_.session->max_concurrent_streams());
  // nghttpd's window of 14 bits is 2^14 - 1 bytes; nghttpx's is as given.
  EXPECT_EQ(GetParam() == Peer::kNghttpxTls ? 16384 : 16383,
            owner_.session->stream_initial_send_window_size());

  // A stream reset by us after its first DATA frame; the connection goes
  // on and carries the next request whole.
  {
    int open = 0;
    base::RunLoop loop;
    std::vector<std::unique_ptr<Request>> requests;
    requests.push_back(std::make_unique<Request>("GET", "/big.bin", "", true,
                                                 &open, &loop));
    ASSERT_NO_FATAL_FAILURE(Run(requests, &open, &loop));
    // True only if at least one DATA frame came in. The smaller body then shows that the stream
    // ended before the whole file was delivered.
    EXPECT_TRUE(requests[0]->reset_sent);
    EXPECT_LT(requests[0]->body.size(), kBigBytes);
  }
  {
    int open = 0;
    base::RunLoop loop;
    std::vector<std::unique_ptr<Request>> requests;
    requests.push_back(std::make_unique<Request>("GET", "/big.bin", "", false,
                                                 &open, &loop));
    ASSERT_NO_FATAL_FAILURE(Run(requests, &open, &loop));
    EXPECT_EQ("200", requests[0]->status);
    EXPECT_TRUE(requests[0]->body == big);
  }
  ASSERT_TRUE(owner_.session);
  EXPECT_EQ(OK, owner_.session->error_on_close());
}

// nghttpx's graceful shutdown sends GOAWAY: the session stops taking
// streams and goes once idle, without an error.
// (nghttpd has no graceful shutdown.)
class SpdySessionNghttpxTest : public SpdySessionNghttp2Test {};

TEST_P(SpdySessionNghttpxTest, GoAwayOnGracefulShutdown) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  {
    // One finished request first shows that the session works and leaves it idle, so the GOAWAY
    // has no open stream to wait for.
    int open = 0;
    base::RunLoop loop;
    std::vector<std::unique_ptr<Request>> requests;
    requests.push_back(std::make_unique<Request>("GET", "/small.txt", "",
                                                 false, &open, &loop));
    ASSERT_NO_FATAL_FAILURE(Run(requests, &open, &loop));
    EXPECT_EQ("200", requests[0]->status);
  }
  std::string pid_text;
  ASSERT_TRUE(base::ReadFileToString(dir_.GetPath().Append("nghttpx.pid"),
                                     &pid_text));
  // The signal goes to the process id that nghttpx wrote itself. SIGQUIT asks it for a graceful
  // shutdown, unlike SIGTERM, which ends it at once.
  ASSERT_EQ(0, kill(std::atoi(pid_text.c_str()), SIGQUIT));
  base::RunLoop removed;
  // Set after the signal but before the loop runs. The removal is handled on this thread, so it
  // cannot slip in between.
  owner_.on_removed = &removed;
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, removed.QuitClosure(), base::TimeDelta::FromSeconds(30));
  removed.Run();
  ASSERT_TRUE(owner_.removed) << "no GOAWAY ended the session";
  ASSERT_TRUE(owner_.goaway_record);
  EXPECT_EQ(0u, owner_.goaway_record->first);  // NO_ERROR
  EXPECT_EQ(OK, owner_.error_on_close);
}

INSTANTIATE_TEST_SUITE_P(Peers, SpdySessionNghttp2Test,
                         testing::Values(Peer::kNghttpdTls,
                                         Peer::kNghttpdCleartext,
                                         Peer::kNghttpxTls));
// A TEST_P runs for every value its suite is given, so the shutdown test has a fixture class of
// its own that gets the proxy alone.
INSTANTIATE_TEST_SUITE_P(Proxy, SpdySessionNghttpxTest,
                         testing::Values(Peer::kNghttpxTls));

}  // namespace
}  // namespace net
