/*
 * Drives HttpBasicStream over scripted sockets under mock time. The fixture builds a connected
 * handle with a chosen reuse type and can capture the request line through the headers callback.
 * The tests check the two forms of the request line, what counts as a reused connection, and how
 * the stream answers before initialization and after Close.
 */
#include "net/http/network/http_basic_stream.h"

#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

class HttpBasicStreamTest : public testing::Test {
 protected:
  // A handle holding a connected socket, as a pool hands one out.
  std::unique_ptr<ClientSocketHandle> Connection(
      StreamSocketHandle::SocketReuseType reuse =
          StreamSocketHandle::SocketReuseType::kUnused) {
    // The connect is expected to finish synchronously with OK, so the completion callback is never
    // waited for.
    auto socket = std::make_unique<test::ScriptedSocket>(
        test::Loopback(9222), test::ScriptedConnect(), &net_log_);
    test::TestCompletionCallback connect;
    EXPECT_EQ(OK, socket->Connect(connect.callback()));
    // Borrowed pointer: the handle owns the socket from SetSocket on, so socket_ may be used only
    // while the stream still holds its connection. Each call to Connection() replaces it.
    socket_ = socket.get();
    auto handle = std::make_unique<ClientSocketHandle>();
    handle->SetSocket(std::move(socket));
    handle->set_reuse_type(reuse);
    return handle;
  }

  // The request line the stream sends for a GET of `url`.
  std::string RequestLine(bool is_for_get_to_http_proxy,
                          const std::string& url) {
    HttpBasicStream stream(Connection(), is_for_get_to_http_proxy);
    HttpRequestInfo request;
    request.method = "GET";
    request.url = url::CanonicalURL(url);
    stream.RegisterRequest(&request);
    // With can_send_early true the stream returns OK without asking the parser to confirm the
    // handshake, so an empty callback is enough.
    EXPECT_EQ(OK, stream.InitializeStream(/*can_send_early=*/true,
                                          NetRequestPriority::MEDIUM,
                                          SourcedNetLog(),
                                          NetCompletionCallback()));
    std::string line;
    // Must be set before SendRequest, which runs the callback synchronously; `line` is therefore
    // filled by the time that call returns.
    stream.SetRequestHeadersCallback(base::BindReusable(
        [](std::string* out, const RawRequestHeaders& raw) {
          *out = raw.request_line;
        },
        &line));
    HttpResponseInfo response;
    const int rv = stream.SendRequest(HttpRequestHeaders(), &response,
                                      NetCompletionCallback());
    // Either result will do, since the line is captured before the parser starts to write.
    EXPECT_TRUE(rv == OK || rv == ERR_IO_PENDING) << rv;
    // Lets work posted by the send run while the request, the response and the stream are still in
    // scope.
    env_.RunUntilIdle();
    return line;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::ScriptedSocket* socket_ = nullptr;
};

TEST_F(HttpBasicStreamTest, RequestLineNamesThePathOrTheWholeUrl) {
  // A direct request names only the path; through a plain HTTP proxy the target keeps scheme, host
  // and port so the proxy knows where to forward it.
  EXPECT_EQ("GET /json/version HTTP/1.1\r\n",
            RequestLine(false, "http://127.0.0.1:9222/json/version"));
  EXPECT_EQ("GET http://127.0.0.1:9222/json/version HTTP/1.1\r\n",
            RequestLine(true, "http://127.0.0.1:9222/json/version"));
}

// Close before initialization leaves the connection alone; an idle socket
// counts as reused whether it was used before or not; once the socket has
// gone back, the peer is no longer known.
TEST_F(HttpBasicStreamTest, ReuseCloseAndTheReleasedSocket) {
  // Covers both idle types because they share the answer true, although only kReusedIdle has
  // carried a request before.
  const struct {
    StreamSocketHandle::SocketReuseType reuse;
    bool reused;
  } kCases[] = {
      {StreamSocketHandle::SocketReuseType::kUnused, false},
      {StreamSocketHandle::SocketReuseType::kUnusedIdle, true},
      {StreamSocketHandle::SocketReuseType::kReusedIdle, true},
  };
  for (const auto& c : kCases) {
    // Adds the numeric reuse type to any failure message, since all cases share the same
    // assertions.
    SCOPED_TRACE(static_cast<int>(c.reuse));
    HttpBasicStream stream(Connection(c.reuse), false);
    EXPECT_EQ(c.reused, stream.IsConnectionReused());
    // No parser exists yet, so even not_reusable leaves the socket connected and its peer address
    // readable.
    stream.Close(/*not_reusable=*/true);
    EXPECT_TRUE(socket_->IsConnected()) << "nothing to close yet";
    IPEndPoint peer;
    EXPECT_EQ(OK, stream.GetRemoteEndpoint(&peer));
    EXPECT_EQ(test::Loopback(9222), peer);

    HttpRequestInfo request;
    request.method = "GET";
    request.url = url::CanonicalURL("http://127.0.0.1:9222/");
    stream.RegisterRequest(&request);
    // ASSERT rather than EXPECT: without a parser the later SendRequest would abort the whole test
    // program.
    ASSERT_EQ(OK, stream.InitializeStream(true, NetRequestPriority::MEDIUM,
                                          SourcedNetLog(),
                                          NetCompletionCallback()));
    stream.Close(/*not_reusable=*/true);
    // The second call finds the parser still present but no socket in the handle, and must pass
    // through without harm.
    stream.Close(/*not_reusable=*/true);
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, stream.GetRemoteEndpoint(&peer));
    // Still answered by the parser, which outlives Close; nothing was sent, so the count is zero.
    EXPECT_EQ(0, stream.GetTotalSentBytes());
    // What needs the socket answers that it is gone.
    HttpResponseInfo response;
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
              stream.SendRequest(HttpRequestHeaders(), &response,
                                 NetCompletionCallback()));
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
              stream.ReadResponseHeaders(NetCompletionCallback()));
    auto buffer = SizedNetBuffer::Create(8);
    // The socket check comes before the buffer is used, so the 8 bytes are never filled.
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
              stream.ReadResponseBody(buffer.get(), 8, NetCompletionCallback()));
  }
}

}  // namespace
}  // namespace net
