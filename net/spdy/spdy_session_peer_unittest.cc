// The session against real peers on 127.0.0.1: node's http2 module, which
// accepts our preface, settings and PING answer and ends with a GOAWAY (and,
// over TLS, announces alternative services), and a python3-h2 server that
// checks our preface and settings and then sends the frames of one case.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/endpoint_list.h"
#include "net/http/server_properties/http_server_properties.h"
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

// Reads a line with a bound on the wait, so that a peer that never
// answers fails the test instead of hanging it.
std::string ReadLine(int fd) {
  // Takes one byte at a time, so nothing past the newline leaves the pipe and the next call starts
  // at the next line. The limit of 30000 ms holds for each byte, not for the whole line. On a
  // timeout, an error or end of file it returns what it has so far, which may be empty.
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  return line;
}

// An empty or non-numeric line gives 0, which the callers reject with their check that the port is
// above 0.
int ReadPort(int fd) { return std::atoi(ReadLine(fd).c_str()); }

// Every line up to end of file.
std::vector<std::string> ReadLines(int fd) {
  std::vector<std::string> lines;
  // ReadLine returns an empty string at end of file, and that stops the loop. A blank line or a
  // timeout looks the same, so the peers must not print blank lines before their last one.
  for (std::string line = ReadLine(fd); !line.empty(); line = ReadLine(fd)) {
    lines.push_back(line);
  }
  return lines;
}

// Starts `argv` with its standard output on a pipe; returns the pipe.
base::Process StartPeer(std::vector<std::string> argv, int* out) {
  int pipe_fds[2];
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that return
  // void.
  EXPECT_EQ(0, pipe(pipe_fds));
  base::LaunchOptions options;
  // The write end becomes the child's descriptor 1, so what the peer prints arrives in our pipe.
  options.descriptor_remaps = {{pipe_fds[1], 1}};
  // A failed assertion leaves the test without stopping the peer; this keeps such a peer from
  // outliving the test process.
  options.die_with_parent = true;
  base::Process process = base::LaunchProcess(argv, options);
  // Our copy of the write end has to go. While it is open the pipe has no end of file, and
  // ReadLines would sit out its timeout after the peer had exited.
  close(pipe_fds[1]);
  *out = pipe_fds[0];
  // The caller now owns the read end and has to close it.
  return process;
}

SpdySessionParams Params(int port, NetLog* net_log) {
  SpdySessionParams params;
  params.host_port = "127.0.0.1:" + std::to_string(port);
  // The stream window is 6291456 bytes, or 6 MiB. The test that downloads 10 MiB relies on being
  // larger than that.
  params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                             {SETTINGS_ENABLE_PUSH, 0},
                             {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                             {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
  params.net_log = net_log;
  return params;
}

std::unique_ptr<StreamSocket> ConnectTo(int port, NetLog* net_log) {
  auto socket = std::make_unique<TcpClientSocket>(
      EndpointList(test::Loopback(static_cast<uint16_t>(port))), net_log,
      NetLogSource());
  test::TestCompletionCallback connected;
  // Runs the loop until the connect finishes. A failure is recorded, but the socket is still
  // returned, because this function cannot stop its caller.
  EXPECT_EQ(OK, connected.GetResult(socket->Connect(connected.callback())));
  return socket;
}

// Keeps what the test checks of the session, then destroys it, which
// closes the connection.
class QuittingOwner : public SpdySessionOwner {
 public:
  explicit QuittingOwner(base::RunLoop* loop) : loop_(loop) {}
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {}
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    // All results are copied out before the reset, because the session that holds them is
    // destroyed there. Quitting the loop comes last and hands control back to the test, which then
    // reads the copies alone.
    removed = true;
    error_on_close = session->error_on_close();
    drain_description = session->drain_description().value_or("");
    goaway_record = session->goaway_record();
    support_websocket = session->support_websocket();
    max_concurrent_streams = session->max_concurrent_streams();
    stream_initial_send_window_size =
        session->stream_initial_send_window_size();
    session.reset();
    loop_->Quit();
  }
  std::unique_ptr<SpdySession> session;
  bool removed = false;
  // An error to start with, so a session that never finished does not look like one that closed
  // with OK.
  NetError error_on_close = ERR_UNEXPECTED;
  std::string drain_description;
  std::optional<std::pair<uint32_t, std::string>> goaway_record;
  bool support_websocket = false;
  size_t max_concurrent_streams = 0;
  // No real window in these tests is -1, while 0 is a valid result that one case expects. The two
  // must stay apart.
  int32_t stream_initial_send_window_size = -1;

 private:
  base::RunLoop* loop_;
};

TEST(SpdySessionNodeTest, SettingsPingAndGoAwayWithNode) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  int out = -1;
  base::Process node = StartPeer(
      {ZV_NODE_PROGRAM, std::string(ZV_SPDY_TESTDATA) + "/h2_session_peer.js"},
      &out);
  ASSERT_TRUE(node.IsValid());
  int port = ReadPort(out);
  // Nothing but the port is read from this peer, so the pipe can go now. The scripted tests keep
  // theirs open for the peer's log.
  close(out);
  ASSERT_GT(port, 0) << "the peer did not start";

  NetLog net_log;
  std::unique_ptr<StreamSocket> socket = ConnectTo(port, &net_log);
  SpdySessionParams params = Params(port, &net_log);
  base::RunLoop loop;
  QuittingOwner owner(&loop);
  owner.session = std::make_unique<SpdySession>(params);
  owner.session->InitWithSocket(std::move(socket), &owner);
  // Bounds the wait. If the timeout ends the loop, removed is still false and the next assertion
  // says so.
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
  loop.Run();

  ASSERT_TRUE(owner.removed) << "the session did not finish";
  EXPECT_EQ(OK, owner.error_on_close);
  // This text shows that the session ended by way of the GOAWAY rather than because the connection
  // dropped.
  EXPECT_EQ("Finished going away", owner.drain_description);
  ASSERT_TRUE(owner.goaway_record);
  EXPECT_EQ(0u, owner.goaway_record->first);
  EXPECT_EQ("bye from peer", owner.goaway_record->second);
  EXPECT_TRUE(owner.support_websocket);
  EXPECT_EQ(7u, owner.max_concurrent_streams);
  // The GOAWAY came only after the peer had our PING acknowledgement; a
  // peer that had seen a protocol error would have exited.
  int exit_code = -1;
  EXPECT_FALSE(node.WaitForExitWithTimeout(base::TimeDelta(), &exit_code))
      << "the peer exited with " << exit_code;
  EXPECT_TRUE(node.Terminate(0, /*wait=*/true));
}

TEST(SpdySessionScriptedPeerTest, ConnectionLevelFrames) {
  struct Case {
    const char* name;
    NetError error;
    // The GOAWAY the peer saw from us, if any.
    const char* goaway;
    size_t max_concurrent_streams;
    int32_t stream_initial_send_window_size;
  };
  // A line such as "goaway 0 1 text" holds the last stream id, 0 as the peer opened no stream, the
  // HTTP/2 error code, 1 for PROTOCOL_ERROR, and the debug text. Values of 100 and 65535 are what
  // the session keeps when the peer changes nothing. An announced limit of 1000 is cut to 256, a
  // limit of 0 is taken as it is, and an initial window of 2^31, one above the largest allowed,
  // leaves 65535 in place.
  const Case cases[] = {
      {"ping-ack-without-ping", ERR_HTTP2_PROTOCOL_ERROR,
       "goaway 0 1 Unexpected PING ACK.", 100, 65535},
      {"session-window-update-0", ERR_HTTP2_PROTOCOL_ERROR,
       "goaway 0 1 Received WINDOW_UPDATE with an invalid delta_window_size 0",
       100, 65535},
      {"initial-window-2-31", OK, nullptr, 100, 65535},
      {"initial-window-0", OK, nullptr, 100, 0},
      {"max-concurrent-1000", OK, nullptr, 256, 65535},
      {"max-concurrent-0", OK, nullptr, 0, 65535},
      {"connect-protocol-1-then-0", ERR_HTTP2_PROTOCOL_ERROR,
       "goaway 0 1 Invalid value for spdy::SETTINGS_ENABLE_CONNECT_PROTOCOL.",
       100, 65535},
      {"push-promise", ERR_HTTP2_PROTOCOL_ERROR,
       "goaway 0 1 PUSH_PROMISE received", 100, 65535},
      {"unknown-frame-types", OK, nullptr, 100, 65535},
  };
  // One executor serves all cases, while each case gets a new peer process, connection and
  // session, so no setting carries over to the next.
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int out = -1;
    base::Process peer = StartPeer(
        {ZV_H2_PYTHON3, std::string(ZV_SPDY_TESTDATA) + "/h2_scripted_peer.py",
         c.name},
        &out);
    ASSERT_TRUE(peer.IsValid());
    int port = ReadPort(out);
    ASSERT_GT(port, 0) << "the peer did not start";

    // The log and the loop come before the owner, so they outlive the session, which keeps a
    // pointer to the log.
    NetLog net_log;
    base::RunLoop loop;
    QuittingOwner owner(&loop);
    owner.session = std::make_unique<SpdySession>(Params(port, &net_log));
    owner.session->InitWithSocket(ConnectTo(port, &net_log), &owner);
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
    ASSERT_TRUE(owner.removed) << "the session did not finish";
    EXPECT_EQ(c.error, owner.error_on_close);
    EXPECT_EQ(c.max_concurrent_streams, owner.max_concurrent_streams);
    EXPECT_EQ(c.stream_initial_send_window_size,
              owner.stream_initial_send_window_size);

    // The session is gone, so the peer has seen the connection close.
    std::vector<std::string> seen = ReadLines(out);
    close(out);
    int exit_code = -1;
    ASSERT_TRUE(peer.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                            &exit_code));
    EXPECT_EQ(0, exit_code) << "the peer refused our preface or settings";
    // Fatal, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("closed", seen.back());
    auto goaway = std::find_if(seen.begin(), seen.end(), [](const auto& l) {
      return l.starts_with("goaway ");
    });
    // A null entry means that the peer must not have seen a GOAWAY from us at all.
    if (c.goaway) {
      ASSERT_NE(seen.end(), goaway);
      EXPECT_EQ(c.goaway, *goaway);
    } else {
      // gtest evaluates the streamed message only when the check fails, and then the iterator
      // points at a real line. When the check passes, end() is not dereferenced.
      EXPECT_EQ(seen.end(), goaway) << *goaway;
    }
  }
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// Uploads `upload_bytes` once its headers are out and checks every byte
// of the response body against the peer's pattern.
class PatternStreamUser : public SpdyStream::Delegate {
 public:
  // Builds the upload with the rule that OnDataReceived uses to check the response: the byte at
  // position i is i % 251.
  explicit PatternStreamUser(size_t upload_bytes) {
    std::string body(upload_bytes, '\0');
    for (size_t i = 0; i < upload_bytes; ++i) {
      body[i] = static_cast<char>(i % 251);
    }
    upload_ = MakeNetBuffer<StringNetBuffer>(std::move(body));
  }

  void OnHeadersSent() override {
    // The headers were sent with more data to follow. The whole upload goes in as one call and
    // ends our side of the stream; cutting it to fit the windows is left to the stream.
    stream->SendData(upload_.get(), upload_->size(), NO_MORE_DATA_TO_SEND);
  }
  void OnEarlyHintsReceived(const Http2HeaderBlock&) override {}
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    status = *headers.Find(":status");
    // If the header is missing the string stays empty, and the test's comparison with the upload
    // size fails.
    if (const std::string* count = headers.Find("x-received-bytes")) {
      peer_received = *count;
    }
  }
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override {
    // The upload ended first, so END_STREAM closes the stream instead.
    ASSERT_TRUE(buffer);
    const char* data = buffer->GetRemainingData();
    for (size_t i = 0; i < buffer->GetRemainingSize(); ++i) {
      // The position counts from the start of the body, not of the buffer: with 16384 bytes
      // already received, the first byte here must be 16384 % 251 = 69. The cast is needed because
      // char may be signed, and a byte of 200 would then read as -56.
      if (static_cast<unsigned char>(data[i]) != (received + i) % 251) {
        ++wrong_bytes;
      }
    }
    // Added after the loop, which needs the old total as the position of the buffer's first byte.
    received += buffer->GetRemainingSize();
    buffer->Consume(buffer->GetRemainingSize());
  }
  void OnDataSent() override { upload_done = true; }
  void OnTrailers(const Http2HeaderBlock&) override {}
  void OnClose(int rv) override { close_status = rv; }
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return NetLogSource(); }

  base::WeakHandle<SpdyStream> stream;
  std::string status;
  std::string peer_received;
  size_t received = 0;
  size_t wrong_bytes = 0;
  bool upload_done = false;
  int close_status = 1;

 private:
  NetBufferRef<StringNetBuffer> upload_;
};

TEST(SpdyStreamNodeTest, TenMebibytesEachWayThroughBothWindows) {
  // 10485760 bytes, which is 4194304 more than our stream window of 6291456. The download can
  // finish only if credit is given back along the way.
  constexpr size_t kBytes = 10 * 1024 * 1024;
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  int out = -1;
  base::Process node = StartPeer(
      {ZV_NODE_PROGRAM, std::string(ZV_SPDY_TESTDATA) + "/h2_stream_peer.js"},
      &out);
  ASSERT_TRUE(node.IsValid());
  int port = ReadPort(out);
  close(out);
  ASSERT_GT(port, 0) << "the peer did not start";

  NetLog net_log;
  base::RunLoop loop;
  QuittingOwner owner(&loop);
  owner.session = std::make_unique<SpdySession>(Params(port, &net_log));
  owner.session->InitWithSocket(ConnectTo(port, &net_log), &owner);

  SpdyStreamRequest request;
  // An empty callback is enough because the stream must be there at once. A new session allows 100
  // streams before it has heard the peer's limit, so there is no queue.
  ASSERT_EQ(OK, request.Start(SPDY_REQUEST_RESPONSE_STREAM,
                              owner.session->GetWeakHandle(),
                              url::CanonicalURL("http://127.0.0.1/upload"),
                              /*can_send_early=*/true,
                              NetRequestPriority::MEDIUM, SourcedNetLog(),
                              NetCompletionCallback()));
  PatternStreamUser user(kBytes);
  user.stream = request.TakeStream();
  user.stream->SetDelegate(&user);
  Http2HeaderBlock headers;
  headers.Insert(":method", "POST");
  headers.Insert(":scheme", "http");
  headers.Insert(":authority", "127.0.0.1:" + std::to_string(port));
  headers.Insert(":path", "/upload");
  EXPECT_EQ(ERR_IO_PENDING,
            user.stream->SendRequestHeaders(headers, MORE_DATA_TO_SEND));
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(50));
  // The session's removal ends this loop, not the stream's close, so by then both the stream and
  // the connection are finished.
  loop.Run();

  ASSERT_TRUE(owner.removed) << "the session did not finish";
  EXPECT_EQ(OK, owner.error_on_close);
  EXPECT_TRUE(user.upload_done);
  EXPECT_EQ("200", user.status);
  // The peer's own count comes back as text, so it is compared with "10485760". Together with the
  // count of wrong bytes this covers both directions.
  EXPECT_EQ(std::to_string(kBytes), user.peer_received);
  EXPECT_EQ(kBytes, user.received);
  EXPECT_EQ(0u, user.wrong_bytes);
  EXPECT_EQ(OK, user.close_status);
  int exit_code = -1;
  // This peer is expected to leave by itself with code 0, unlike the one in the GOAWAY test, which
  // must still be running at the end.
  EXPECT_TRUE(node.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10),
                                          &exit_code));
  EXPECT_EQ(0, exit_code);
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// A GET whose events are written down; quits `loop` when the last of
// `*open` streams closes.
class ScriptedStreamUser : public SpdyStream::Delegate {
 public:
  ScriptedStreamUser(base::RunLoop* loop, int* open)
      : loop_(loop), open_(open) {}

  void OnHeadersSent() override {}
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override {
    // Each event becomes one line of text, so a single string comparison checks both the content
    // and the order of the callbacks.
    events += "early-hints " + *headers.Find(":status") + "\n";
  }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    events += "headers " + *headers.Find(":status") + "\n";
  }
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override {
    // The null buffer at the end of the data adds no line, so the expected texts do not mention
    // it.
    if (!buffer) return;
    // One line for each buffer: a body delivered in two pieces would show up as two data lines and
    // fail the comparison.
    events += "data " + std::string(buffer->GetRemainingData(),
                                    buffer->GetRemainingSize()) + "\n";
  }
  void OnDataSent() override {}
  void OnTrailers(const Http2HeaderBlock& trailers) override {
    // No newline is added here, because DebugString ends its line itself.
    events += "trailers " + trailers.DebugString();
  }
  void OnClose(int rv) override {
    close_status = rv;
    // The counter belongs to the test, which sets it to the number of streams before the first one
    // is created.
    if (--*open_ == 0) loop_->Quit();
  }
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return NetLogSource(); }

  std::string events;
  int close_status = 1;

 private:
  base::RunLoop* loop_;
  int* open_;
};

TEST(SpdyStreamScriptedPeerTest, ResponsesResetsAndGoAway) {
  struct Case {
    const char* name;
    int streams;
    // Per stream: what it heard, then how it closed.
    std::vector<std::pair<std::string, int>> expected;
    // An RST_STREAM the peer must have seen from us, if any.
    const char* rst;
  };
  // Client streams have odd ids, so the three streams of "goaway-last-3" are 1, 3 and 5. With 3 as
  // the last id, the first two complete and stream 5 closes as refused without having heard
  // anything. A reset in the middle of a body closes the stream with an error although it carries
  // NO_ERROR, and the part that arrived is still delivered. "rst 1 1" is stream 1 with error code
  // 1, PROTOCOL_ERROR.
  const Case cases[] = {
      {"early-hints-and-trailers", 1,
       {{"early-hints 103\nheaders 200\ndata body\ntrailers x-trailer: done\n",
         OK}},
       nullptr},
      {"goaway-last-3", 3,
       {{"headers 200\n", OK},
        {"headers 200\n", OK},
        {"", ERR_HTTP2_SERVER_REFUSED_STREAM}},
       nullptr},
      {"reset-no-error-mid-body", 1,
       {{"headers 200\ndata partial\n", ERR_HTTP2_PROTOCOL_ERROR}}, nullptr},
      {"bad-header-name", 1, {{"", ERR_HTTP2_PROTOCOL_ERROR}}, "rst 1 1"},
      {"bad-header-value", 1, {{"", ERR_HTTP2_PROTOCOL_ERROR}}, "rst 1 1"},
  };
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int out = -1;
    base::Process peer = StartPeer(
        {ZV_H2_PYTHON3,
         std::string(ZV_SPDY_TESTDATA) + "/h2_stream_scripted_peer.py", c.name},
        &out);
    ASSERT_TRUE(peer.IsValid());
    int port = ReadPort(out);
    ASSERT_GT(port, 0) << "the peer did not start";

    NetLog net_log;
    base::RunLoop loop;
    QuittingOwner owner(&loop);
    owner.session = std::make_unique<SpdySession>(Params(port, &net_log));
    owner.session->InitWithSocket(ConnectTo(port, &net_log), &owner);
    int open = c.streams;
    std::vector<std::unique_ptr<ScriptedStreamUser>> users;
    for (int i = 0; i < c.streams; ++i) {
      users.push_back(std::make_unique<ScriptedStreamUser>(&loop, &open));
      SpdyStreamRequest request;
      // Must succeed at once, since there is no callback to wait with. The loop has not handled
      // the peer's frames for this session yet, so three streams fit under the starting limit of
      // 100.
      ASSERT_EQ(OK, request.Start(SPDY_REQUEST_RESPONSE_STREAM,
                                  owner.session->GetWeakHandle(),
                                  url::CanonicalURL("https://h.test/"),
                                  /*can_send_early=*/true,
                                  NetRequestPriority::MEDIUM, SourcedNetLog(),
                                  NetCompletionCallback()));
      base::WeakHandle<SpdyStream> stream = request.TakeStream();
      stream->SetDelegate(users.back().get());
      Http2HeaderBlock headers;
      headers.Insert(":method", "GET");
      headers.Insert(":scheme", "https");
      headers.Insert(":authority", "h.test");
      headers.Insert(":path", "/");
      EXPECT_EQ(ERR_IO_PENDING,
                stream->SendRequestHeaders(headers, NO_MORE_DATA_TO_SEND));
    }
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    // Either the last stream to close or the removal of the session ends this loop. The check of
    // the counter below tells a finished run from a timeout.
    loop.Run();
    ASSERT_EQ(0, open) << "streams still open";
    for (int i = 0; i < c.streams; ++i) {
      EXPECT_EQ(c.expected[i].first, users[i]->events) << "stream " << i;
      EXPECT_EQ(c.expected[i].second, users[i]->close_status)
          << "stream " << i;
    }
    // A GOAWAY may already have removed the session, and then there is nothing left to close.
    // Otherwise the test has to close it here, or the peer would not see the connection end and
    // ReadLines would wait for nothing.
    if (owner.session) {
      // Let the resets go out before the connection closes.
      base::RunLoop().RunUntilIdle();
      owner.session.reset();
    }
    std::vector<std::string> seen = ReadLines(out);
    close(out);
    int exit_code = -1;
    ASSERT_TRUE(peer.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                            &exit_code));
    EXPECT_EQ(0, exit_code) << "the peer refused what we sent";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("closed", seen.back());
    if (c.rst) {
      // The reset may stand anywhere among the lines, so the whole log is searched for an exact
      // match.
      EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), c.rst));
    }
  }
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// Over TLS to node's http2 module (certificates made now by openssl and
// verified through a test anchor): the ALTSVC frame on the request's stream
// and the one on stream 0 for an origin the certificate covers reach the
// server properties; the one for the cleartext origin does not.
class SpdySessionTlsNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("h2-altsvc"));
    base::ThreadPool::CreateAndStartInstance("SpdySessionTlsNodeTest");
    // Fills the "certs" directory that CertPath points into and creates the verifier that accepts
    // those certificates. It therefore has to run before the context is built and before a peer is
    // started.
    ASSERT_NO_FATAL_FAILURE(
        test::MakeTestCertificatesAndVerifier(dir_.GetPath(), &verifier_));
    ssl_context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);
  }
  void TearDown() override {
    // The context holds a raw pointer to the verifier, so it is destroyed first.
    ssl_context_.reset();
    verifier_.reset();
    // SetUp may have stopped before the pool was created, and TearDown runs all the same. Pending
    // pool work and its replies are finished before the instance is dropped.
    if (base::ThreadPool::Get()) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::SetInstance(nullptr);
    }
  }
  std::string CertPath(const char* name) const {
    return dir_.GetPath().Append("certs").Append(name).value();
  }

  // First member, so it is destroyed last, after the objects that may still use its message loop.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  base::ScopedTempDir dir_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::unique_ptr<CertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> ssl_context_;
};

TEST_F(SpdySessionTlsNodeTest, AltSvcFramesReachTheServerProperties) {
  int out = -1;
  base::Process node = StartPeer(
      {ZV_NODE_PROGRAM, std::string(ZV_SPDY_TESTDATA) + "/h2_altsvc_peer.js",
       CertPath("valid.crt"), CertPath("leaf.key")},
      &out);
  ASSERT_TRUE(node.IsValid());
  const int port = ReadPort(out);
  close(out);
  ASSERT_GT(port, 0) << "the peer did not start";

  NetLog net_log;
  SSLConfig tls_config;
  tls_config.alpn_protos = {NextProto::kProtoHTTP2};
  std::unique_ptr<SSLClientSocket> tls = CreateTlsClientSocket(
      ssl_context_.get(), ConnectTo(port, &net_log),
      HostAndPort("127.0.0.1", static_cast<uint16_t>(port)), tls_config);
  test::TestCompletionCallback handshake;
  // The handshake has to be complete before the session takes over the socket, because
  // InitWithSocket starts to use the connection.
  ASSERT_EQ(OK, handshake.GetResult(tls->Connect(handshake.callback())));

  // Declared before the owner so that it outlives the session, which is given a raw pointer to it.
  HttpServerProperties properties;
  SpdySessionParams params = Params(port, &net_log);
  params.http_server_properties = &properties;
  params.transport_security_state = &security_state_;
  base::RunLoop loop;
  QuittingOwner owner(&loop);
  owner.session = std::make_unique<SpdySession>(params);
  owner.session->InitWithSocket(std::move(tls), &owner);

  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  // The stream user needs a loop to quit when its stream closes, but the test waits for the
  // session to go. With a loop of its own, the closing stream does not end that wait before the
  // GOAWAY is handled.
  base::RunLoop unused;
  int open = 1;
  ScriptedStreamUser user(&unused, &open);
  SpdyStreamRequest request;
  ASSERT_EQ(OK, request.Start(SPDY_REQUEST_RESPONSE_STREAM,
                              owner.session->GetWeakHandle(),
                              url::CanonicalURL(origin + "/"),
                              /*can_send_early=*/true,
                              NetRequestPriority::MEDIUM, SourcedNetLog(),
                              NetCompletionCallback()));
  base::WeakHandle<SpdyStream> stream = request.TakeStream();
  stream->SetDelegate(&user);
  Http2HeaderBlock headers;
  headers.Insert(":method", "GET");
  headers.Insert(":scheme", "https");
  headers.Insert(":authority", "127.0.0.1:" + std::to_string(port));
  headers.Insert(":path", "/");
  EXPECT_EQ(ERR_IO_PENDING,
            stream->SendRequestHeaders(headers, NO_MORE_DATA_TO_SEND));
  // The session goes once the peer's GOAWAY is in and the stream is done.
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
  loop.Run();

  ASSERT_TRUE(owner.removed) << "the session did not finish";
  EXPECT_EQ(OK, owner.error_on_close);
  EXPECT_EQ("headers 200\ndata ok\n", user.events);
  EXPECT_EQ(OK, user.close_status);
  // Looks up what the session stored for one origin and turns it into strings, so that a failed
  // comparison shows protocol, host and port.
  const auto alternatives = [&](const std::string& server) {
    std::vector<std::string> found;
    for (const AlternativeServiceInfo& info :
         properties.GetAlternativeServiceInfos(
             url::SchemeHostPortTuple(url::CanonicalURL(server)),
             NetworkAnonymizationKey())) {
      found.push_back(info.alternative_service().ToString());
    }
    return found;
  };
  // The announced ":port" names the origin's own host.
  EXPECT_EQ(std::vector<std::string>{"h2 127.0.0.1:9443"},
            alternatives(origin));
  // Without a port this is the https origin on 443, a different one from the origin the request
  // went to. Each origin must have just its own entry, so neither announcement may leak into the
  // other.
  EXPECT_EQ(std::vector<std::string>{"h2 127.0.0.1:8443"},
            alternatives("https://127.0.0.1"));
  // Nothing may be stored for the cleartext origin, even though its host is the same.
  EXPECT_EQ(std::vector<std::string>{}, alternatives("http://127.0.0.1"));
  int exit_code = -1;
  // A timeout of zero only asks whether the peer has exited. It must still be running, and the
  // test then ends it and waits for it.
  EXPECT_FALSE(node.WaitForExitWithTimeout(base::TimeDelta(), &exit_code))
      << "the peer exited with " << exit_code;
  EXPECT_TRUE(node.Terminate(0, /*wait=*/true));
}

}  // namespace
}  // namespace net
