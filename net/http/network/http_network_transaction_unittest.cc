// The network transaction over loopback TCP through the real stream
// factory, job and socket pools: against nginx and against the python3
// canned-bytes peer.

#include "net/http/network/http_network_transaction.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/time/clock_source.h"
#include "base/trace_event/trace_event.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/port_util.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_transaction_metrics.h"
#include "net/http/websocket_handshake_stream_create_helper.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/spdy/spdy_session.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/http_request_info.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/quic/quic_context.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

using test::CannedConnection;
using test::CannedServer;
using test::CannedStep;
using test::TestCompletionCallback;

// Builds a whole response with a matching length: Ok("x") gives "HTTP/1.1 200 OK",
// "Content-Length: 1", a blank line and "x". Lines in `extra` must each end in CRLF, because the
// blank line that ends the headers follows them directly.
std::string Ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

class HttpNetworkTransactionTest : public testing::Test {
 protected:
  // After a failed Start() only rv is meaningful. After a failed read, rv is the read's error
  // while status and body keep what had arrived by then.
  struct Result {
    int rv = ERR_UNEXPECTED;
    int status = 0;
    std::string body;
    bool reused = false;
  };

  HttpRequestInfo Get(const std::string& url) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = "GET";
    return request;
  }

  // Runs one transaction to the end of its body (or to its error).
  Result Run(const HttpRequestInfo& request, bool read_body = true) {
    Result result;
    // The transaction lives only for this call. Two Run() calls can share a connection only
    // through the session's socket pool, which is what the reuse tests depend on.
    auto trans = layer_.CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    result.rv = callback.GetResult(trans->Start(
        &request, callback.callback(),
        SourcedNetLog::Make(env_.net_log(), NetLogSourceType::URL_REQUEST)));
    if (result.rv != OK) return result;
    const HttpResponseInfo* response = trans->ResponseInfo();
    // Status 0 stands for a response without a header block.
    result.status = response->headers ? response->headers->response_code() : 0;
    // Returning here destroys the transaction with its body unread, which is how a test leaves a
    // response for the session to drain.
    if (!read_body) return result;
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      const int rv = callback.GetResult(
          trans->Read(buf.get(), buf->size(), callback.callback()));
      // An error in mid-body replaces the OK from Start() but keeps the bytes read so far; 0 is
      // the end of the body and leaves rv at OK.
      if (rv < 0) {
        result.rv = rv;
        break;
      }
      if (rv == 0) break;
      result.body.append(buf->data(), rv);
    }
    return result;
  }

  // Built in this order and destroyed in reverse: the executor must be there for the session's
  // I/O, and the layer is made from the environment's session.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  test::SessionEnvironment env_;
  HttpNetworkLayer layer_{env_.session()};
};

// The first body is read to its end before the second request starts, so the connection is idle
// and can be taken from the pool again. The 20000-byte file needs at least five reads of 4096
// bytes.
TEST_F(HttpNetworkTransactionTest, NginxTwoRequestsOnOneKeepAliveConnection) {
  test::NginxHttpServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo first = Get(server.Url("/index.txt"));
  Result a = Run(first);
  ASSERT_EQ(OK, a.rv);
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("hello from nginx\n", a.body);
  HttpRequestInfo second = Get(server.Url("/big.txt"));
  Result b = Run(second);
  ASSERT_EQ(OK, b.rv);
  EXPECT_EQ(200, b.status);
  EXPECT_EQ(std::string(20000, 'b'), b.body);
  // Both requests came on nginx's connection 1.
  std::vector<std::string> log = server.AccessLog(2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("1 GET /index.txt HTTP/1.1", log[0]);
  EXPECT_EQ("1 GET /big.txt HTTP/1.1", log[1]);
}

TEST_F(HttpNetworkTransactionTest, LoadTimingOfAFetchFromNginx) {
  test::NginxHttpServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/index.txt"));
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  LoadTimingRecord timing;
  // Before Start() there is no stream and so nothing to time; the call says so by returning false.
  EXPECT_FALSE(trans.LoadTiming(&timing));
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                               SourcedNetLog())));

  ASSERT_TRUE(trans.LoadTiming(&timing));
  EXPECT_FALSE(timing.socket_reused);
  // Direct: no proxy resolution; plain text: no TLS.
  EXPECT_TRUE(timing.proxy_resolve_start.IsNull());
  EXPECT_TRUE(timing.connect_timing.tls_start.IsNull());
  // Listed in the order in which the phases must happen. Neighbours may be equal, since two steps
  // can fall on the same clock reading, hence EXPECT_LE rather than a strict comparison.
  const base::MonotonicTime phases[] = {
      timing.connect_timing.connect_start, timing.connect_timing.connect_end,
      timing.send_start, timing.send_end, timing.receive_headers_start,
      timing.receive_non_informational_headers_start};
  for (size_t i = 0; i < std::size(phases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(phases[i].IsNull());
    if (i > 0) {
      EXPECT_LE(phases[i - 1], phases[i]);
    }
  }
  // The transaction leaves the end of the headers to its caller.
  EXPECT_TRUE(timing.receive_headers_end.IsNull());

  // These delays are optional values: one that is present shows that its step ran, even if it took
  // no measurable time, and one that is absent shows that the step was skipped.
  HttpStreamInternalTiming internal;
  trans.FillInternalLoadTiming(&internal);
  EXPECT_EQ(internal.first_response_start, timing.receive_headers_start);
  ASSERT_TRUE(internal.create_stream_delay.has_value());
  EXPECT_GE(*internal.create_stream_delay, base::TimeDelta());
  ASSERT_TRUE(internal.initialize_stream_delay.has_value());
  // No connected callback was set, so that step never ran.
  EXPECT_FALSE(internal.connected_callback_delay.has_value());
  // An HTTP/1.1 stream comes from no pooled session.
  EXPECT_FALSE(internal.session_source.has_value());
  EXPECT_TRUE(internal.quic_enabled);
}

// Pins the order on the wire: the request line, Host, Connection, then the caller's extra headers.
TEST_F(HttpNetworkTransactionTest, HeaderBlockHostConnectionThenExtras) {
  // The nested braces are connections, then the steps on each connection, then the reply of a step
  // with an optional action after it. This script is one connection with one reply.
  CannedServer server(std::vector<CannedConnection>{{{Ok("{}")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/json/version"));
  request.extra_headers.Put("Accept", "application/json");
  Result r = Run(request);
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("{}", r.body);
  std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(1u, log.size());
  // The peer logs the request in escaped form, so the expected text holds a backslash and a letter
  // where the wire had a control character.
  const std::string expected =
      "GET /json/version HTTP/1.1\\r\\nHost: 127.0.0.1:" +
      std::to_string(server.port()) +
      "\\r\\nConnection: keep-alive\\r\\nAccept: application/json\\r\\n\\r\\n";
  EXPECT_NE(std::string::npos, log[0].find(expected)) << log[0];
}

// The WebDriver server's fetch of the browser's version document, against
// the stand-in browser behind a relay that records the request as the
// browser's endpoint received it.
TEST_F(HttpNetworkTransactionTest, StandInBrowserVersionDocument) {
  test::StandInBrowser browser;
  ASSERT_TRUE(browser.ok());
  test::RecordingRelay relay(browser.port());
  ASSERT_TRUE(relay.ok());
  HttpRequestInfo request = Get(relay.Url("/json/version"));
  // The extras the server's fetch sends, in its order.
  request.extra_headers.Put("User-Agent", "ziveziverovu");
  request.extra_headers.Put("Accept", "*/*");
  Result r = Run(request);
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ(200, r.status);

  // The Host header comes from the URL, so it names the relay's port and not the browser's. The
  // same string is expected back in the WebSocket URL below.
  const std::string host = "127.0.0.1:" + std::to_string(relay.port());
  EXPECT_EQ("GET /json/version HTTP/1.1\r\nHost: " + host +
                "\r\nConnection: keep-alive\r\nUser-Agent: ziveziverovu"
                "\r\nAccept: */*\r\n\r\n",
            relay.Sent(0));

  std::optional<base::DictValue> version =
      base::JsonReadDict(r.body, base::JSON_READ_STRICT, 200);
  // The checks on single keys dereference the parsed document, so a body that is not a JSON
  // dictionary has to stop the test here; the body is printed to show what came instead.
  ASSERT_TRUE(version) << r.body;
  const std::string* product = base::DictFindString(*version, "Browser");
  ASSERT_TRUE(product);
  EXPECT_TRUE(product->starts_with("Vellum/")) << *product;
  EXPECT_TRUE(base::DictFindString(*version, "WebKit-Version"));
  EXPECT_TRUE(base::DictFindString(*version, "User-Agent"));
  // The endpoint builds the WebSocket URL from the "Host" it was sent.
  const std::string* ws = base::DictFindString(*version, "webSocketDebuggerUrl");
  ASSERT_TRUE(ws);
  EXPECT_EQ("ws://" + host + browser.browser_path(), *ws);
}

// A read with no room answers 0 at once and the body is still there.
TEST_F(HttpNetworkTransactionTest, ZeroLengthReadLeavesTheBody) {
  CannedServer server(std::vector<CannedConnection>{{{Ok("body")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/zero"));
  auto trans = layer_.CreateTransaction(NetRequestPriority::MEDIUM);
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans->Start(
                    &request, callback.callback(),
                    SourcedNetLog::Make(env_.net_log(),
                                        NetLogSourceType::URL_REQUEST))));
  auto buf = SizedNetBuffer::Create(64);
  // Elsewhere 0 from Read() means the end of the body, so a caller must not take the 0 it gets for
  // an empty buffer as the end. The loop below proves that the four bytes are still to come.
  EXPECT_EQ(0, trans->Read(buf.get(), 0, callback.callback()));
  std::string body;
  // The limit keeps a Read() that goes on returning data from spinning for ever; the comparison
  // after the loop then decides.
  for (int reads = 0; reads < 100; ++reads) {
    const int rv = callback.GetResult(
        trans->Read(buf.get(), buf->size(), callback.callback()));
    ASSERT_GE(rv, 0);
    if (rv == 0) break;
    body.append(buf->data(), rv);
  }
  EXPECT_EQ("body", body);
}

// A POST without upload data has a computed length of 0. If the caller's 10 were sent instead, the
// server would wait for ten bytes that do not come.
TEST_F(HttpNetworkTransactionTest, CallerFramingHeadersDoNotReplaceComputed) {
  CannedServer server(std::vector<CannedConnection>{{{Ok("x")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/post"));
  request.method = "POST";
  request.extra_headers.Put("Content-Length", "10");
  request.extra_headers.Put("Connection", "close");
  Result r = Run(request);
  ASSERT_EQ(OK, r.rv);
  std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(1u, log.size());
  // The caller's Connection replaces the built one in its place; the
  // computed length stays.
  EXPECT_NE(std::string::npos,
            log[0].find("\\r\\nConnection: close\\r\\nContent-Length: 0\\r\\n"))
      << log[0];
}

// A server may drop an idle connection just as the next request is sent, so a reset on a reused
// connection is answered by sending the request again on another one, unseen by the caller.
TEST_F(HttpNetworkTransactionTest, ResetOnReusedConnectionIsResent) {
  // Connection 0 answers the first request and resets on the second; connection 1 takes the
  // resend.
  CannedServer server(std::vector<CannedConnection>{
      {{Ok("one")}, {"", "reset"}},
      {{Ok("two")}},
  });
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  Result a = Run(request);
  ASSERT_EQ(OK, a.rv);
  EXPECT_EQ("one", a.body);
  Result b = Run(request);
  ASSERT_EQ(OK, b.rv);
  EXPECT_EQ("two", b.body);
  // Three requests reached the peer for two Run() calls: the first one, the one that was reset,
  // and its resend.
  EXPECT_EQ(3u, server.LogLines().size());
}

// The same reset on a connection's first request cannot be blamed on an idle connection going
// stale, so it goes to the caller.
TEST_F(HttpNetworkTransactionTest, ResetOnFreshConnectionIsReported) {
  CannedServer server(std::vector<CannedConnection>{{{"", "reset"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  EXPECT_EQ(ERR_CONNECTION_RESET, Run(request).rv);
}

// A close before any response byte has an error of its own, different from the reset above.
TEST_F(HttpNetworkTransactionTest, CloseOnFreshConnectionIsEmptyResponse) {
  CannedServer server(std::vector<CannedConnection>{{{"", "close"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  EXPECT_EQ(ERR_EMPTY_RESPONSE, Run(request).rv);
}

// On a reused connection a 408 can mean that the server gave up waiting on the idle connection, so
// it is handled like a reset there: the request is resent and the caller sees only the 200.
TEST_F(HttpNetworkTransactionTest, RequestTimeoutOnReusedConnectionIsResent) {
  const std::string timeout =
      "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  CannedServer server(std::vector<CannedConnection>{
      {{Ok("one")}, {timeout, "close"}},
      {{Ok("two")}},
  });
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  ASSERT_EQ(OK, Run(request).rv);
  Result b = Run(request);
  ASSERT_EQ(OK, b.rv);
  EXPECT_EQ(200, b.status);
  EXPECT_EQ("two", b.body);
}

// The same 408 bytes on a connection's first request are the real answer, so reuse of the
// connection is what separates this test from the one before.
TEST_F(HttpNetworkTransactionTest, RequestTimeoutOnFreshConnectionIsDelivered) {
  CannedServer server(std::vector<CannedConnection>{{{"HTTP/1.1 408 Request Timeout\r\nContent-Length: "
                         "0\r\nConnection: close\r\n\r\n",
                         "close"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  Result r = Run(request);
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ(408, r.status);
}

// A 421 says that the request reached a server that cannot answer for this host, so another
// connection may do better. One resend is allowed: 421 then 200 gives 200, while 421 twice gives
// the second 421.
TEST_F(HttpNetworkTransactionTest, MisdirectedIsResentOnceThenDelivered) {
  const std::string misdirected =
      "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  {
    CannedServer server(std::vector<CannedConnection>{{{misdirected, "close"}}, {{Ok("fine")}}});
    ASSERT_TRUE(server.ok());
    HttpRequestInfo request = Get(server.Url("/a"));
    Result r = Run(request);
    ASSERT_EQ(OK, r.rv);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("fine", r.body);
  }
  {
    CannedServer server(std::vector<CannedConnection>{{{misdirected, "close"}}, {{misdirected, "close"}}});
    ASSERT_TRUE(server.ok());
    HttpRequestInfo request = Get(server.Url("/a"));
    Result r = Run(request);
    ASSERT_EQ(OK, r.rv);
    EXPECT_EQ(421, r.status);
    // Two requests in the log show that the second 421 ended the attempts.
    EXPECT_EQ(2u, server.LogLines().size());
  }
}

// One reply holds three header blocks, 100, 103 and 200, so the transaction has to go on parsing
// what is already buffered until it reaches a final status.
TEST_F(HttpNetworkTransactionTest, InformationalResponsesAreSkipped) {
  CannedServer server(std::vector<CannedConnection>
      {{{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: "
         "</a>\r\n\r\n" +
         Ok("final")}}});
  ASSERT_TRUE(server.ok());
  // The observer is a local, so it is removed right after the run and before the checks; the log
  // must not be left pointing at it.
  test::RecordingNetLogObserver observer;
  env_.net_log()->AddObserver(&observer, NetLogCaptureMode::kDefault);
  HttpRequestInfo request = Get(server.Url("/a"));
  Result r = Run(request);
  env_.net_log()->RemoveObserver(&observer);
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("final", r.body);
  // Every header block read is logged with its lines, skipped ones too.
  const auto logged = [&](NetLogEventType type) {
    std::vector<std::vector<std::string>> blocks;
    for (const auto* entry : observer.Find(type)) {
      // A block is added before the parameters are looked at, so an entry without headers shows as
      // an empty list and fails the comparison instead of going unnoticed.
      std::vector<std::string>& lines = blocks.emplace_back();
      const base::ListValue* headers =
          base::DictFindList(entry->params, "headers");
      if (!headers) continue;
      for (const base::Value& line : *headers)
        lines.push_back(base::ValueGetString(line));
    }
    return blocks;
  };
  // The 100 and the final 200 share one event type, in the order read, while the 103 has a type of
  // its own. The length 5 is that of "final".
  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"HTTP/1.1 100 Continue"},
                {"HTTP/1.1 200 OK", "Content-Length: 5"}}),
            logged(NetLogEventType::HTTP_TRANSACTION_READ_RESPONSE_HEADERS));
  EXPECT_EQ(
      (std::vector<std::vector<std::string>>{
          {"HTTP/1.1 103 Early Hints", "Link: </a>"}}),
      logged(
          NetLogEventType::HTTP_TRANSACTION_READ_EARLY_HINTS_RESPONSE_HEADERS));
}

// A server that answered 100 Continue has taken the request: when it then
// drops a reused connection the POST is not sent again, and the close is
// reported rather than delivered as a response.
TEST_F(HttpNetworkTransactionTest, CloseAfterContinueOnReusedConnectionIsNotResent) {
  CannedServer server(std::vector<CannedConnection>{
      {{Ok("one")}, {"HTTP/1.1 100 Continue\r\n\r\n", "close"}},
      {{Ok("two")}},
  });
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  request.method = "POST";
  ASSERT_EQ(OK, Run(request).rv);
  // The second POST goes out on the connection that served the first. Bytes of a 100 did arrive,
  // so the close is not reported as an empty response.
  Result b = Run(request);
  EXPECT_EQ(ERR_CONNECTION_CLOSED, b.rv);
  // Two requests in the log: the reply "two", scripted for a further connection, was not asked
  // for.
  EXPECT_EQ(2u, server.LogLines().size());
}

// The peer's port is not port 80, so bytes without a status line are an error here. The next test
// sends the same bytes on the default port, where a GET takes them as its body.
TEST_F(HttpNetworkTransactionTest, Http09OnANonDefaultPortIsRefused) {
  // HTTP/0.9 is only accepted on the scheme's default port.
  CannedServer server(std::vector<CannedConnection>{
      {{"plain old bytes without a status line", "close"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  EXPECT_EQ(ERR_INVALID_HTTP_RESPONSE, Run(request).rv);
}

TEST_F(HttpNetworkTransactionTest, Http09OnTheDefaultPortServesGetButNotPut) {
  // The URLs name port 80; the session's fixed testing port sends the
  // connections to the peer.
  CannedServer server(std::vector<CannedConnection>{
      {{"plain old bytes without a status line", "close"}},
      {{"plain old bytes without a status line", "close"}}});
  ASSERT_TRUE(server.ok());
  HttpNetworkSessionParams params;
  // The fixed port is a parameter of the session, so this test needs an environment of its own;
  // the fixture's session was built without it.
  params.testing_fixed_http_port = server.port();
  test::SessionEnvironment env(params);
  HttpNetworkLayer layer(env.session());
  struct Case {
    const char* method;
    int rv;
    const char* body;
  } const kCases[] = {
      {"GET", OK, "plain old bytes without a status line"},
      {"PUT", ERR_METHOD_NOT_SUPPORTED, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    HttpRequestInfo request = Get("http://127.0.0.1/old");
    request.method = c.method;
    auto trans = layer.CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    const int rv = callback.GetResult(
        trans->Start(&request, callback.callback(), SourcedNetLog()));
    ASSERT_EQ(c.rv, rv);
    // The PUT ends with its error from Start() and leaves no response to read.
    if (rv != OK) continue;
    EXPECT_EQ(kConnectionProtocolHttp09,
              trans->ResponseInfo()->connection_info);
    // An HTTP/0.9 response has no header block, so everything the peer sent is body, from its
    // first byte.
    std::string body;
    auto buf = SizedNetBuffer::Create(4096);
    for (int n; (n = callback.GetResult(trans->Read(buf.get(), buf->size(),
                                                    callback.callback()))) > 0;)
      body.append(buf->data(), n);
    EXPECT_EQ(c.body, body);
  }
  // Both requests were sent: the PUT is refused only when the old-style answer arrives, not
  // beforehand.
  EXPECT_EQ(2u, server.LogLines().size());
}

TEST_F(HttpNetworkTransactionTest, EarlyHintsOverHttp11OnlyWithTheSwitch) {
  const std::string reply =
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" +
      Ok("final");
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // A new peer for each round, since its script holds a single answer.
    CannedServer server(std::vector<CannedConnection>{{{reply}}});
    ASSERT_TRUE(server.ok());
    HttpRequestInfo request = Get(server.Url("/hints"));
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    // Has to be set before Start(), as the 103 is read on the way to the final headers.
    trans.set_early_hints_on_http11_for_testing(enabled);
    std::vector<std::string> hints;
    trans.SetEarlyResponseHeadersCallback(base::BindReusable(
        [](std::vector<std::string>* out,
           std::shared_ptr<const HttpResponseHeaders> headers) {
          // Status and Link are joined into one string, so the one comparison below also shows
          // that the callback ran exactly once.
          out->push_back(std::to_string(headers->response_code()) + " " +
                         headers->JoinedValue("Link").value_or(""));
        },
        &hints));
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                                 SourcedNetLog())));
    // The 103 is skipped either way; only the switch lets it out.
    EXPECT_EQ(200, trans.ResponseInfo()->headers->response_code());
    if (enabled) {
      EXPECT_EQ(std::vector<std::string>{"103 </style.css>; rel=preload"},
                hints);
    } else {
      EXPECT_TRUE(hints.empty());
    }
  }
}

// The request accepts only br, so a response labelled gzip is an error. The redirect, also
// labelled gzip, goes through. The script gives each of the two requests a connection of its own.
TEST_F(HttpNetworkTransactionTest, GzipToBrOnlyRequestFailsDecoding) {
  CannedServer server(std::vector<CannedConnection>{{{Ok("zz", "Content-Encoding: gzip\r\n")}},
                       {{"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-"
                         "Encoding: gzip\r\nContent-Length: 0\r\n\r\n"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  request.extra_headers.Put("Accept-Encoding", "br");
  EXPECT_EQ(ERR_CONTENT_DECODING_FAILED, Run(request).rv);
  // A redirect is accepted whatever its coding.
  Result redirect = Run(request);
  ASSERT_EQ(OK, redirect.rv);
  EXPECT_EQ(302, redirect.status);
}

// A malformed Accept-Encoding fails the response even when the response
// names no coding; a well-formed one lets an uncoded response through.
TEST_F(HttpNetworkTransactionTest,
       MalformedAcceptEncodingFailsUncodedResponse) {
  CannedServer server(
      std::vector<CannedConnection>{{{Ok("zz")}}, {{Ok("zz")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  // The space inside the coding name makes the header malformed. The response itself is plain, so
  // the failure can only come from the request's own header.
  request.extra_headers.Put("Accept-Encoding", "g zip");
  EXPECT_EQ(ERR_CONTENT_DECODING_FAILED, Run(request).rv);
  // Put() replaces the earlier value, so the second run differs from the first only in this
  // header.
  request.extra_headers.Put("Accept-Encoding", "br");
  Result accepted = Run(request);
  EXPECT_EQ(OK, accepted.rv);
  EXPECT_EQ(200, accepted.status);
}

// Without credentials to offer, the transaction hands the 401 to its caller as a finished
// response, with its body readable, rather than as an error.
TEST_F(HttpNetworkTransactionTest, UnauthorizedIsDeliveredAsItIs) {
  CannedServer server(std::vector<CannedConnection>{{{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: "
                         "Basic realm=\"x\"\r\nContent-Length: 4\r\n\r\nnope"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  Result r = Run(request);
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ(401, r.status);
  EXPECT_EQ("nope", r.body);
}

// No proxy is in use, so no proxy can have asked for credentials. Passing the 407 on would let an
// origin server pose as one, so it becomes an error.
TEST_F(HttpNetworkTransactionTest, ProxyAuthOnDirectConnectionIsUnexpected) {
  CannedServer server(std::vector<CannedConnection>{{{"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"x\"\r\n"
                         "Content-Length: 0\r\n\r\n"}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  EXPECT_EQ(ERR_UNEXPECTED_PROXY_AUTH, Run(request).rv);
}

TEST_F(HttpNetworkTransactionTest, UnsafePortFailsWithoutASocket) {
  // Nothing listens on 127.0.0.1:6000; the refusal comes before any
  // connect, so no connection attempt is recorded.
  HttpRequestInfo request = Get("http://127.0.0.1:6000/json/version");
  auto trans = layer_.CreateTransaction(NetRequestPriority::MEDIUM);
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_UNSAFE_PORT,
            callback.GetResult(trans->Start(&request, callback.callback(),
                                            SourcedNetLog())));
  EXPECT_TRUE(trans->GetConnectionAttempts().empty());
}

// The unsafe port fails each attempt without any network traffic, which makes it a cheap way to
// use up the restarts: numbers 1 to 31 give the port's error again and number 32 hits the limit.
TEST_F(HttpNetworkTransactionTest, ThirtySecondRestartIsTooMany) {
  HttpRequestInfo request = Get("http://127.0.0.1:6000/");
  auto trans = layer_.CreateTransaction(NetRequestPriority::MEDIUM);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_UNSAFE_PORT,
            callback.GetResult(trans->Start(&request, callback.callback(),
                                            SourcedNetLog())));
  for (int i = 1; i < 32; ++i) {
    ASSERT_EQ(ERR_UNSAFE_PORT, callback.GetResult(trans->RestartIgnoringLastError(
                                   callback.callback())))
        << "restart " << i;
  }
  // Compared without GetResult(), so the limit has to be reported synchronously, without the
  // callback.
  EXPECT_EQ(ERR_TOO_MANY_RETRIES,
            trans->RestartIgnoringLastError(callback.callback()));
}

// The "true" samples of the too-many-retries histogram so far.
int64_t TooManyRetriesSamples() {
  const std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(
          "Net.NetworkTransaction.TooManyRetriesOnConnectionErrors");
  // A boolean histogram counts true in bucket 1. The bucket is absent until the first such sample,
  // which has to read as 0.
  const auto it = samples.find(1);
  return it == samples.end() ? 0 : it->second;
}

TEST_F(HttpNetworkTransactionTest, FiftyFirstConnectionErrorIsTooManyRetries) {
  // Histograms last as long as the process, so other tests may have added samples; only the
  // difference is checked.
  const int64_t too_many_before = TooManyRetriesSamples();
  // Every stream is on a connection that served before, and its peer
  // resets it as soon as a request is sent.
  test::ScriptedStreamRequests requests(
      ProxyDecision::Direct(),
      std::deque<test::ScriptedExchange>(
          51, {ERR_CONNECTION_RESET, "", /*connection_reused=*/true}));
  // Streams are scripted here, so the host name is not looked up and needs no address.
  HttpRequestInfo request = Get("http://resets.test/");
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  trans.set_stream_request_factory_for_testing(requests.Factory());
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_TOO_MANY_RETRIES,
            callback.GetResult(
                trans.Start(&request, callback.callback(), SourcedNetLog())));
  // The first attempt and 50 resends; the 51st reset is reported.
  EXPECT_EQ(50u, trans.num_connection_error_retries());
  // One flag per stream request: true when the request was made from inside the delivery of the
  // previous stream. The first request comes from Start(), so it is false.
  const std::vector<bool>& during = requests.asked_during_delivery();
  // Flag 0 is the first attempt, flags 1 to 24 are nested resends and flags 25 to 50 are posted
  // ones. Posting lets the stack unwind, so the calls nest no deeper however long the resets go
  // on.
  ASSERT_EQ(51u, during.size());
  // Resends 1 to 24 follow at once; from the 25th on each continues from
  // a task of its own.
  for (size_t i = 0; i < during.size(); ++i)
    EXPECT_EQ(i >= 1 && i <= 24, during[i]) << "attempt " << i;
  EXPECT_EQ(1, TooManyRetriesSamples() - too_many_before);
}

// From the 25th resend on, each continuation is posted under the retry
// decision's fixed location.
TEST_F(HttpNetworkTransactionTest, PostedRetryContinuationsCarryTheirLocation) {
  // Wraps the thread's own runner, so the tasks still run while the place each was posted from is
  // noted.
  const auto recording = base::MakeTaskRunnerRef<test::LocationRecordingRunner>(
      base::GetCurrentSingleThreadTaskRunner());
  // The thread already has a current runner, so replacing it has to be asked for with Override().
  // The scope puts the old one back when the test ends.
  base::CurrentSingleThreadRunnerScope scope(
      recording, base::CurrentSingleThreadRunnerScope::Override());
  // 25 resets: only the last resend continues from a posted task.
  std::deque<test::ScriptedExchange> exchanges(
      25, {ERR_CONNECTION_RESET, "", /*connection_reused=*/true});
  // The 26th exchange succeeds. Resends 1 to 24 are nested and resend 25 is posted, which gives
  // the single match counted below.
  exchanges.push_back({OK, Ok("x")});
  test::ScriptedStreamRequests requests(ProxyDecision::Direct(),
                                        std::move(exchanges));
  HttpRequestInfo request = Get("http://resets.test/");
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  trans.set_stream_request_factory_for_testing(requests.Factory());
  TestCompletionCallback callback;
  EXPECT_EQ(OK,
            callback.GetResult(
                trans.Start(&request, callback.callback(), SourcedNetLog())));
  const std::vector<std::string>& posted = recording->posted_from();
  EXPECT_EQ(1, std::count(posted.begin(), posted.end(),
                          "HandleIOError@net/http/http_network_transaction:2132"));
}

// The samples of `name` at `value` so far.
int64_t Samples(const char* name, int64_t value) {
  const std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(name);
  // A value that has not been recorded has no bucket, so an absent entry counts as 0. Callers
  // compare two readings, because the counts build up over the whole process.
  const auto it = samples.find(value);
  return it == samples.end() ? 0 : it->second;
}

// A QUIC protocol error over an alternative service, before any answer, is
// resent once: without that alternative when so configured (which then
// counts as broken once the resent request has read its body), or as it is
// when the alternative is known to be broken already.
TEST_F(HttpNetworkTransactionTest, QuicProtocolErrorOverAnAlternativeIsResent) {
  // The alternative's host differs from the origin's, so marking it broken cannot be confused with
  // something recorded for the origin itself.
  const AlternativeService alternative(NextProto::kProtoQUIC, "alt.test", 443);
  struct Case {
    const char* name;
    bool retry_configured;
    bool broken_before;
    bool over_alternative;
    int rv;
    bool marked_broken;  // By this transaction.
  } const kCases[] = {
      {"resent without the alternative", true, false, true, OK, true},
      {"resending not configured", false, false, true, ERR_QUIC_PROTOCOL_ERROR,
       false},
      {"alternative already broken", false, true, true, OK, false},
      {"not over an alternative", true, false, false, ERR_QUIC_PROTOCOL_ERROR,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared before the environment because the session's context is given its address; it
    // therefore outlives the session. The setting is filled in before the session is built.
    QuicContext quic;
    quic.params()->retry_without_alt_svc_on_quic_errors = c.retry_configured;
    test::SessionEnvironment env(
        HttpNetworkSessionParams(), nullptr, /*with_resolver=*/false, nullptr,
        nullptr, nullptr, nullptr,
        [&](HttpNetworkSessionContext& context) {
          context.quic_context = &quic;
        });
    // Each case has a session of its own, so an alternative marked broken in one case is not
    // broken in the next.
    HttpServerProperties* properties = env.session()->http_server_properties();
    if (c.broken_before) {
      properties->MarkAlternativeServiceBroken(alternative,
                                               NetworkAnonymizationKey());
    }
    const int64_t broken_before =
        Samples("Net.AlternateProtocolBrokenLocation", 5);
    const int64_t retries_before =
        Samples("Net.NetworkTransaction.RetryReason", 18);
    // The first exchange fails before any answer. The second one is used only if the request is
    // resent.
    test::ScriptedExchange failing{ERR_QUIC_PROTOCOL_ERROR, ""};
    if (c.over_alternative) failing.alternative_service = alternative;
    test::ScriptedStreamRequests requests(
        ProxyDecision::Direct(),
        std::deque<test::ScriptedExchange>{failing, {OK, Ok("body")}});
    HttpRequestInfo request = Get("https://origin.test/");
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    TestCompletionCallback callback;
    int rv = callback.GetResult(
        trans.Start(&request, callback.callback(), SourcedNetLog()));
    std::string body;
    auto buf = SizedNetBuffer::Create(64);
    // A failed Start() skips the loop. Otherwise the body is read to the end, since the
    // alternative is marked broken only then, and rv becomes the last read's result: 0, which
    // equals OK.
    while (rv == OK) {
      const int read = callback.GetResult(
          trans.Read(buf.get(), buf->size(), callback.callback()));
      if (read <= 0) {
        rv = read;
        break;
      }
      body.append(buf->data(), read);
    }
    EXPECT_EQ(c.rv, rv);
    // Two requests sent means a resend. The cases that expect an error must have stopped after
    // one.
    EXPECT_EQ(c.rv == OK ? 2u : 1u, requests.sent().size());
    EXPECT_EQ(c.rv == OK ? "body" : "", body);
    EXPECT_EQ(c.rv == OK ? 1 : 0,
              Samples("Net.NetworkTransaction.RetryReason", 18) -
                  retries_before);
    EXPECT_EQ(c.marked_broken ? 1 : 0,
              Samples("Net.AlternateProtocolBrokenLocation", 5) -
                  broken_before);
    // An alternative that was broken beforehand stays broken, although this transaction adds no
    // new sample for it.
    EXPECT_EQ(c.marked_broken || c.broken_before,
              properties->IsAlternativeServiceBroken(
                  alternative, NetworkAnonymizationKey()));
  }
}

// Resends to the maker's primary hosts are counted apart from the others.
TEST_F(HttpNetworkTransactionTest, RetryReasonOfPrimaryHostsHasItsOwnHistogram) {
  // Both histograms are checked for each address, so a resend counted in both of them, or in the
  // wrong one, fails the test.
  struct Case {
    const char* url;
    const char* counted_in;
    const char* not_in;
  } const kCases[] = {
      {"http://zivezi.example/",
       "Net.NetworkTransactionH3SupportedTalvioHost.RetryReason",
       "Net.NetworkTransaction.RetryReason"},
      {"http://other.test/", "Net.NetworkTransaction.RetryReason",
       "Net.NetworkTransactionH3SupportedTalvioHost.RetryReason"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const int64_t counted_before = Samples(c.counted_in, 4);
    const int64_t other_before = Samples(c.not_in, 4);
    // A reset on a reused connection is the cheapest way to cause one resend; the second exchange
    // then succeeds.
    test::ScriptedStreamRequests requests(
        ProxyDecision::Direct(),
        std::deque<test::ScriptedExchange>{
            {ERR_CONNECTION_RESET, "", /*connection_reused=*/true},
            {OK, Ok("x")}});
    HttpRequestInfo request = Get(c.url);
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    TestCompletionCallback callback;
    EXPECT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                                 SourcedNetLog())));
    EXPECT_EQ(1, Samples(c.counted_in, 4) - counted_before);
    EXPECT_EQ(0, Samples(c.not_in, 4) - other_before);
  }
}

TEST_F(HttpNetworkTransactionTest, ClientCertificateRequestThenRestart) {
  // openssl s_server asks for a certificate of the TLS tests' authority.
  auto server = test::OpensslServer::Start(
      {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
       test::TlsTestFile("ec-leaf.key"), "-www", "-Verify", "1", "-CAfile",
       test::TlsTestFile("ca.pem")});
  // Start() gives a null server when openssl could not be started, and the port is read from it
  // next.
  ASSERT_TRUE(server);
  const std::string url =
      "https://127.0.0.1:" + std::to_string(server->port()) + "/";
  HttpRequestInfo request = Get(url);
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  TestCompletionCallback callback;
  // The handshake stops for lack of a certificate. This is not the end of the transaction: the
  // response record says what the server asked for, and RestartWithCertificate() carries on from
  // there.
  ASSERT_EQ(ERR_SSL_CLIENT_AUTH_CERT_NEEDED,
            callback.GetResult(
                trans.Start(&request, callback.callback(), SourcedNetLog())));
  ASSERT_TRUE(trans.ResponseInfo()->cert_request_info);
  EXPECT_EQ(HostAndPort("127.0.0.1", server->port()),
            trans.ResponseInfo()->cert_request_info->host_and_port);
  EXPECT_FALSE(trans.ResponseInfo()->cert_request_info->is_proxy);

  auto key =
      test::TestSSLPrivateKey::FromPkcs8File(test::TlsTestFile("client.pk8"));
  ASSERT_TRUE(key);
  ASSERT_EQ(OK, callback.GetResult(trans.RestartWithCertificate(
                    test::TlsTestCertificate("client.der"), key,
                    callback.callback())));
  EXPECT_EQ(200, trans.ResponseInfo()->headers->response_code());
  // One signature belongs to one handshake with the certificate. More would mean that the restart
  // had connected again.
  EXPECT_EQ(1, key->sign_count());
  // s_server serves one connection at a time: read this one to its end.
  auto buf = SizedNetBuffer::Create(4096);
  int rv;
  while ((rv = callback.GetResult(
              trans.Read(buf.get(), buf->size(), callback.callback()))) > 0) {
  }
  ASSERT_EQ(0, rv);

  // The session remembers the answer for the host: a new transaction
  // goes through at once.
  Result again = Run(request, /*read_body=*/false);
  // Success without another error for the caller to answer: the certificate and key chosen before
  // are taken from the session, not from the new transaction.
  EXPECT_EQ(OK, again.rv);
  EXPECT_EQ(200, again.status);
}

// A TLS 1.2 server that asks for a certificate only once the request is
// in, by renegotiating: the request surfaces while the response headers
// are read, and must carry what the server asked so the caller can answer.
class RenegotiatingServer {
 public:
  // With -state the server notes each handshake step; they go to stderr,
  // which is sent to the output the test reads.
  RenegotiatingServer()
      : server_(test::OpensslServer::StartCommand(
            {"sh", "-c",
             "exec openssl s_server -accept 127.0.0.1:0 -state -tls1_2 "
             "-cert \"$0\" -key \"$1\" 2>&1",
             test::TlsTestFile("ec-leaf.pem"), test::TlsTestFile("ec-leaf.key")},
            "ACCEPT 127.0.0.1:")) {}
  // Has to be checked before the other methods, which use server_ without a check.
  bool ok() const { return server_ != nullptr; }
  uint16_t port() const { return server_->port(); }

  // Runs the client's side until the server has printed `count` requests,
  // then asks for a certificate.
  bool RenegotiateAfterRequest(size_t count) {
    // The count covers the server's output since its launch, so the request on the second
    // connection is waited for with 2, not 1.
    if (!RunClientUntil("GET / HTTP/1.1", count)) return false;
    // On a line of its own, R tells s_server to renegotiate and to ask for a client certificate
    // this time.
    return server_->WriteInput("R\n");
  }
  // Runs the client's side until the server has finished `count`
  // handshakes, so that the answer is not sent inside a handshake.
  bool RespondAfterHandshakes(size_t count, const std::string& bytes) {
    // The -state output prints this text as a handshake step, so counting it tells how many
    // handshakes the server has got through, on both connections together.
    return RunClientUntil("write finished", count) &&
           server_->WriteInput(bytes);
  }
  std::string Output() { return server_->Output(); }

 private:
  bool RunClientUntil(const std::string& text, size_t count) {
    // The number of rounds is limited, so a server that does not get as far as expected gives
    // false and fails the caller's assertion rather than hanging the test.
    for (int i = 0; i < 400; ++i) {
      // The client runs on this same thread. Its pending work has to be done here, or the server
      // would wait for bytes that are not sent.
      base::RunLoop().RunUntilIdle();
      if (Occurrences(text) >= count) return true;
      // Gives the server a chance to print more before the next look, so the loop does not spin.
      server_->AwaitOutput(25);
    }
    return false;
  }
  size_t Occurrences(const std::string& text) {
    const std::string output = server_->Output();
    size_t count = 0;
    // The whole output is searched again on each call, so no position has to be kept between
    // calls.
    for (size_t at = output.find(text); at != std::string::npos;
         at = output.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  std::unique_ptr<test::OpensslServer> server_;
};

TEST_F(HttpNetworkTransactionTest, CertificateRequestedByRenegotiation) {
  RenegotiatingServer server;
  ASSERT_TRUE(server.ok());
  const std::string url =
      "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  HttpRequestInfo request = Get(url);
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  TestCompletionCallback callback;
  // Start() has to return pending: the test thread must be free to drive both the client's loop
  // and the server's commands.
  ASSERT_EQ(ERR_IO_PENDING,
            trans.Start(&request, callback.callback(), SourcedNetLog()));
  ASSERT_TRUE(server.RenegotiateAfterRequest(1));
  // The handshake had finished without a certificate and the request was sent, so the error
  // arrives while the response is being read, through the callback and not from Start().
  ASSERT_EQ(ERR_SSL_CLIENT_AUTH_CERT_NEEDED, callback.WaitForResult());
  const HttpResponseInfo* response = trans.ResponseInfo();
  ASSERT_TRUE(response->cert_request_info);
  EXPECT_EQ(HostAndPort("127.0.0.1", server.port()),
            response->cert_request_info->host_and_port);
  EXPECT_FALSE(response->cert_request_info->is_proxy);

  // The restart sends the request again on a new connection; the server
  // asks again and this time gets the certificate.
  auto key =
      test::TestSSLPrivateKey::FromPkcs8File(test::TlsTestFile("client.pk8"));
  ASSERT_TRUE(key);
  // The request goes out a second time, so the server's next step waits for the second request
  // line in its output.
  ASSERT_EQ(ERR_IO_PENDING,
            trans.RestartWithCertificate(test::TlsTestCertificate("client.der"),
                                         key, callback.callback()));
  ASSERT_TRUE(server.RenegotiateAfterRequest(2));
  // The first connection's handshake, then the second's and its
  // renegotiation.
  ASSERT_TRUE(server.RespondAfterHandshakes(
      3, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"))
      << server.Output();
  // Without -www, s_server sends its input to the client as it is, so the response the client
  // parses here is the text written by the line above.
  ASSERT_EQ(OK, callback.WaitForResult()) << server.Output();
  EXPECT_EQ(200, trans.ResponseInfo()->headers->response_code());
  // The first connection was given up without a certificate, so only the renegotiation on the
  // second one needed a signature.
  EXPECT_EQ(1, key->sign_count());
}

// The answer is the return value of Start(), so the callback must not run as well; the one passed
// in fails the test if it does.
TEST_F(HttpNetworkTransactionTest, SuspendedSessionRefusesAtOnce) {
  env_.session()->OnSuspend();
  HttpRequestInfo request = Get("http://127.0.0.1:1/");
  auto trans = layer_.CreateTransaction(NetRequestPriority::MEDIUM);
  EXPECT_EQ(ERR_NETWORK_IO_SUSPENDED,
            trans->Start(&request, base::BindSingleUse([](int) {
                           ADD_FAILURE() << "callback ran";
                         }),
                         SourcedNetLog()));
  // Resumes the session, so the environment is torn down in its normal state.
  env_.session()->OnResume();
}

TEST_F(HttpNetworkTransactionTest, ExplicitlyAllowedPortIsUsed) {
  CannedServer server(std::vector<CannedConnection>{{{Ok("{}")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/json/version"));
  // The exception lasts until the end of the test, so it covers the whole run below.
  ScopedPortException allow(server.port());
  EXPECT_EQ(OK, Run(request).rv);
}

// The first Run() destroys its transaction with 10000 bytes unread. Closing the connection would
// be simple but would lose it for reuse, so the session reads the rest away first.
TEST_F(HttpNetworkTransactionTest, UnreadBodyIsDrainedAndConnectionKept) {
  CannedServer server(std::vector<CannedConnection>{{{Ok(std::string(10000, 'x'))}, {Ok("second")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  // Headers only: the transaction goes with its body unread.
  Result a = Run(request, /*read_body=*/false);
  ASSERT_EQ(OK, a.rv);
  // Draining goes on after the transaction is gone, so the loop has to run before the second
  // request looks for an idle connection.
  base::RunLoop().RunUntilIdle();
  // The drainer reads the rest and returns the socket to the pool; the
  // second request comes on the same connection (the script's connection
  // 0 serves both).
  Result b = Run(request);
  ASSERT_EQ(OK, b.rv);
  EXPECT_EQ("second", b.body);
  std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(2u, log.size());
  EXPECT_NE(std::string::npos, log[1].find("\"conn\": 0")) << log[1];
  // The drainer has finished and left the session, so none is still holding a connection.
  EXPECT_EQ(0u, env_.session()->response_drainer_count());
}

// Every step of a plain fetch opens its trace scope, linked to the
// transaction's net-log source, and the stream request's metrics name the
// protocol, the address family and a new connection.
TEST_F(HttpNetworkTransactionTest, StepsOpenTraceScopesAndRecordStreamMetrics) {
  CannedServer server(std::vector<CannedConnection>{{{Ok("abc")}}});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/a"));
  ScopedPortException allow(server.port());
  // A recorder for this test alone starts with no samples, which is why the counts below can be
  // exact numbers and not differences.
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  namespace te = base::trace_event;
  // Trace events are kept for the whole process. They are cleared first, recorded only around the
  // run, and cleared again once they have been copied out.
  te::ClearTraceEventsForTesting();
  te::SetCategoryEnabledForTesting("net", true);
  test::RecordingNetLogObserver observer;
  env_.net_log()->AddObserver(&observer, NetLogCaptureMode::kDefault);
  const Result result = Run(request);
  env_.net_log()->RemoveObserver(&observer);
  te::SetCategoryEnabledForTesting("net", false);
  ASSERT_EQ(OK, result.rv);
  EXPECT_EQ("abc", result.body);

  // The stream factory's job names what it was started for.
  const std::vector<const test::RecordingNetLogObserver::Entry*> jobs =
      observer.Find(NetLogEventType::HTTP_STREAM_JOB, NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, jobs.size());
  const auto param = [&](const char* name) {
    // The value is written out as JSON, so strings come back in quotes and booleans as bare words.
    // A parameter that is not there gives "(none)", which no expected value equals.
    const base::Value* value = base::DictFind(jobs[0]->params, name);
    return value ? base::JsonWriteToString(4, *value).value_or("?")
                 : std::string("(none)");
  };
  const std::string origin = "\"http://127.0.0.1:" +
                             std::to_string(server.port()) + "\"";
  EXPECT_EQ(origin, param("logical_destination"));
  EXPECT_EQ(origin, param("destination"));
  EXPECT_EQ("false", param("expect_spdy"));
  EXPECT_EQ("false", param("using_quic"));
  EXPECT_EQ("\"MEDIUM\"", param("priority"));
  EXPECT_EQ("\"main\"", param("type"));
  EXPECT_NE("(none)", param("source_dependency"));

  std::vector<std::string> steps;
  std::map<std::string, te::TracedValue> args;
  std::set<uint64_t> flows;
  int open = 0;
  for (const te::TraceEvent& event : te::GetTraceEventsForTesting()) {
    if (event.phase == te::TracePhase::kEnd && open > 0) --open;
    if (event.phase != te::TracePhase::kBegin ||
        event.name.rfind("HttpNetworkTransaction::", 0) != 0) {
      continue;
    }
    ++open;
    // 24 is the length of "HttpNetworkTransaction::": 22 letters and two colons. What is left is
    // the bare step name.
    const std::string step = event.name.substr(24);
    // A step that runs more than once, such as ReadBody, is listed at its first appearance, while
    // args keeps its latest values.
    if (args.count(step) == 0) steps.push_back(step);
    args[step] = event.args;
    // Collected in a set: if each scope carries the same flow id, a single element remains.
    flows.insert(event.args.flows().begin(), event.args.flows().end());
  }
  te::ClearTraceEventsForTesting();
  // Listed in order of first appearance. The connected-callback steps show up here although no
  // callback was set: the state is passed through even when there is nothing to call.
  const std::vector<std::string> kSteps = {
      "Start",           "CreateStream",      "CreateStreamComplete",
      "ConnectedCallback", "ConnectedCallbackComplete", "InitStream",
      "InitStreamComplete", "InitRequestBody", "InitRequestBodyComplete",
      "BuildRequest",    "BuildRequestComplete", "SendRequest",
      "SendRequestComplete", "ReadHeaders",  "ReadHeadersComplete",
      "ReadBody",        "ReadBodyComplete"};
  EXPECT_EQ(kSteps, steps);
  EXPECT_EQ(1u, flows.size()) << "one source links every scope";
  const auto arg = [&](const std::string& step, const char* name) {
    const std::string* text = args[step].Find(name);
    return text ? *text : std::string("(none)");
  };
  EXPECT_EQ(server.Url("/a"), arg("Start", "url"));
  // Both counters are 0 because the request succeeded at its first attempt.
  EXPECT_EQ("0", arg("CreateStream", "retry_attempts"));
  EXPECT_EQ("0", arg("CreateStream", "num_restarts"));
  EXPECT_EQ("0", arg("CreateStreamComplete", "result"));
  EXPECT_EQ("0", arg("CreateStreamComplete", "negotiated_protocol"));
  EXPECT_EQ("200", arg("ReadHeadersComplete", "response_code"));
  // The last body read: its end of body, after the three bytes.
  EXPECT_EQ("0", arg("ReadBodyComplete", "result"));
  EXPECT_EQ("3", arg("ReadBodyComplete", "received_body_bytes"));

  const auto count = [](const char* name) {
    std::unique_ptr<base::HistogramSamples> samples =
        base::SnapshotHistogramForTesting(name);
    // A histogram without a snapshot has not been recorded to, so it counts as 0 and is not an
    // error.
    return samples ? samples->TotalCount() : 0;
  };
  for (const char* name :
       {"Net.NetworkTransaction.StreamRequestCompleteTime3.Success",
        "Net.NetworkTransaction.NegotiatedProtocol2",
        "Net.NetworkTransaction.StreamAddressFamily2",
        "Net.NetworkTransaction.CreateHttpStreamTime3.H1",
        "Net.NetworkTransaction.CreateHttpStreamTime3.H1.IPv4",
        "Net.NetworkTransaction.H1StreamCreationTime2.New",
        "Net.NetworkTransaction.InitializeStreamBlocked.Unknown",
        "Net.NetworkTransaction.RequestStreamCpuTime",
        "Net.HttpStreamFactory.OnStreamReadyCallbackDelay"}) {
    // One request gives one sample in each of these; the name is printed because the failing line
    // is the same for the whole list.
    EXPECT_EQ(1, count(name)) << name;
  }
  EXPECT_EQ(1, Samples("Net.NetworkTransaction.StreamAddressFamily2", 1));
  EXPECT_EQ(1, Samples("Net.NetworkTransaction.NegotiatedProtocol2", 0));
  // The connection was newly made, so only the histogram for new ones may have a sample.
  EXPECT_EQ(0, count("Net.NetworkTransaction.H1StreamCreationTime2.Existing"));
}

// A clock the test moves by hand.
class HandClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now_; }
  // The time moves only here, so the interval under test is exact and does not depend on how fast
  // the test runs.
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  // Starts an hour in, because a default-constructed MonotonicTime counts as a null time.
  base::MonotonicTime now_ =
      base::MonotonicTime() + base::TimeDelta::FromSeconds(3600);
};

// With the duplicate-request log on, a GET repeated 3 s later records that
// interval even when it goes through another session: the log is the
// process's. Other methods are not logged, and with the feature off
// nothing is kept.
TEST_F(HttpNetworkTransactionTest, RepeatedGetsReachTheProcessDuplicateLog) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  HandClock clock;
  // The log is shared by the whole process, so the test has to leave it without its entries and
  // its clock.
  DuplicateRequestLog* log = DuplicateRequestLog::ForProcess();
  // Declared after the clock and therefore destroyed before it: the log lets go of the clock while
  // that still exists, even when an assertion ends the test early.
  struct Reset {
    DuplicateRequestLog* log;
    ~Reset() { log->ResetForTesting(nullptr); }
  } reset{log};
  log->ResetForTesting(&clock);
  test::SessionEnvironment first;
  test::SessionEnvironment second;
  const auto send = [&](test::SessionEnvironment& env, const char* method) {
    // Each call has its own scripted stream and transaction, so the only things that can link two
    // calls are the session passed in and the log of the process.
    test::ScriptedStreamRequests requests(
        ProxyDecision::Direct(), std::deque<test::ScriptedExchange>{{OK, Ok("x")}});
    HttpRequestInfo request = Get("http://repeat.test/a");
    request.method = method;
    // Marks the request for the MainFrame histogram, which is checked beside the general one.
    request.is_main_frame_navigation = true;
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    TestCompletionCallback callback;
    EXPECT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                                 SourcedNetLog())));
  };
  send(first, "GET");
  EXPECT_EQ(0u, log->size()) << "the feature is off by default";
  base::ScopedFeatureStateForTesting on("LogDuplicateRequests", true);
  // From here on: a GET at 0 s, a POST at 3 s that is not logged, then a GET at 3 s through the
  // other session. That makes two entries and one interval of 3000 ms.
  send(first, "GET");
  clock.Advance(base::TimeDelta::FromSeconds(3));
  send(first, "POST");
  send(second, "GET");
  EXPECT_EQ(2u, log->size());
  for (const char* name :
       {"Net.NetworkTransaction.DuplicateRequestInterval",
        "Net.NetworkTransaction.DuplicateRequestInterval.MainFrame"}) {
    std::unique_ptr<base::HistogramSamples> samples =
        base::SnapshotHistogramForTesting(name);
    ASSERT_TRUE(samples) << name;
    // One sample with a sum of 3000 fixes both the number of intervals and their length. A POST
    // that was logged too would add a sample.
    EXPECT_EQ(1, samples->TotalCount()) << name;
    EXPECT_EQ(3000, samples->sum()) << name;
  }
  // The host does not belong to this group, so the histogram must not even have been created.
  EXPECT_FALSE(base::SnapshotHistogramForTesting(
      "Net.NetworkTransaction.DuplicateRequestInterval.TalvioHost"));
}

// DNS times that a QUIC job reported to the stream request replace the
// stream's own in the load timing only when both are earlier.
TEST_F(HttpNetworkTransactionTest, QuicDnsTimesReplaceLaterStreamDnsTimes) {
  const base::MonotonicTime t0 =
      base::MonotonicTime() + base::TimeDelta::FromSeconds(100);
  const auto at = [t0](int ms) {
    return t0 + base::TimeDelta::FromMilliseconds(ms);
  };
  // The stream's own DNS times are 10 ms and 20 ms after t0. Each case sets a reported pair
  // against them.
  ConnectTiming stream_timing;
  stream_timing.dns_start = at(10);
  stream_timing.dns_end = at(20);
  // With (1, 5) both times are earlier and the pair is taken whole. (1, 25) and (10, 15) each fail
  // on one side, and then neither value is used: start and end are not mixed. An equal time does
  // not count as earlier.
  const struct {
    std::optional<std::pair<int, int>> overrides;
    int dns_start;
    int dns_end;
  } kCases[] = {
      {std::nullopt, 10, 20},
      {std::pair(1, 5), 1, 5},
      {std::pair(1, 25), 10, 20},   // the end is not earlier
      {std::pair(10, 15), 10, 20},  // the start is not earlier
  };
  for (const auto& c : kCases) {
    test::ScriptedExchange exchange(OK, Ok("x"));
    exchange.connect_timing = stream_timing;
    // Without a reported pair, dns_overrides stays unset, which is the plain case of a stream that
    // keeps its own times.
    if (c.overrides) {
      exchange.dns_overrides =
          std::pair(at(c.overrides->first), at(c.overrides->second));
    }
    test::ScriptedStreamRequests requests(
        ProxyDecision::Direct(),
        std::deque<test::ScriptedExchange>{std::move(exchange)});
    HttpRequestInfo request = Get("http://timing.test/");
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                                 SourcedNetLog())));
    LoadTimingRecord timing;
    ASSERT_TRUE(trans.LoadTiming(&timing));
    EXPECT_EQ(at(c.dns_start), timing.connect_timing.dns_start);
    EXPECT_EQ(at(c.dns_end), timing.connect_timing.dns_end);
  }
}

// The stream factory never sees this helper: the tests' stream requests
// stand in for it.
class UnusedWebSocketHelper : public WebSocketHandshakeStreamCreateHelper {
 public:
  // A call to one of these three methods fails the test, and the null stream is there only to
  // satisfy the return type.
  std::unique_ptr<HttpStream> CreateBasicStream(
      std::unique_ptr<ClientSocketHandle>, bool,
      WebSocketEndpointLockManager*) override {
    ADD_FAILURE();
    return nullptr;
  }
  std::unique_ptr<HttpStream> CreateHttp2HandshakeStream(
      base::WeakHandle<SpdySession>, std::set<std::string>) override {
    ADD_FAILURE();
    return nullptr;
  }
  std::unique_ptr<HttpStream> CreateHttp3HandshakeStream(
      std::unique_ptr<QuicSessionHandle>, std::set<std::string>) override {
    ADD_FAILURE();
    return nullptr;
  }
};

// A WebSocket handshake has no use for Early Hints and fails on them; its
// stream request is counted as a WebSocket one and its request call is not
// timed.
TEST_F(HttpNetworkTransactionTest, WebSocketHandshakeFailsOnEarlyHints) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::ScriptedStreamRequests requests(
      ProxyDecision::Direct(),
      std::deque<test::ScriptedExchange>{
          {OK, "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"}});
  HttpRequestInfo request = Get("ws://socket.test/chat");
  // Declared before the transaction, which is given its address, so it is destroyed after it.
  UnusedWebSocketHelper helper;
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  trans.set_stream_request_factory_for_testing(requests.Factory());
  // Set before Start(), since it is what makes the stream request a WebSocket one.
  trans.SetWebSocketHandshakeStreamCreateHelper(&helper);
  TestCompletionCallback callback;
  // In InformationalResponsesAreSkipped the same kind of 103 is passed over on an ordinary
  // request; here it ends the transaction.
  EXPECT_EQ(ERR_FAILED, callback.GetResult(trans.Start(
                            &request, callback.callback(), SourcedNetLog())));
  const auto count = [](const char* name) {
    std::unique_ptr<base::HistogramSamples> samples =
        base::SnapshotHistogramForTesting(name);
    return samples ? samples->TotalCount() : 0;
  };
  // The WebSocket histogram takes the sample in place of the ordinary one, so both are checked to
  // rule out counting it twice.
  EXPECT_EQ(1, count("Net.NetworkTransaction.CreateWebSocketStreamTime3.H1"));
  EXPECT_EQ(0, count("Net.NetworkTransaction.CreateHttpStreamTime3.H1"));
  EXPECT_EQ(0, count("Net.NetworkTransaction.RequestStreamCpuTime"));
}

// Every informational status is final to a WebSocket handshake, not only
// the 101 that upgrades it: the handshake stream judges it.
TEST_F(HttpNetworkTransactionTest, WebSocketHandshakeTakesAnyInformationalStatus) {
  struct Case {
    const char* response;
    int status;
  } const kCases[] = {
      {"HTTP/1.1 100 Continue\r\n\r\n"
       "HTTP/1.1 101 Switching Protocols\r\n\r\n",
       100},
      {"HTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 101 Switching Protocols\r\n\r\n",
       102},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", 101},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    test::ScriptedStreamRequests requests(
        ProxyDecision::Direct(),
        std::deque<test::ScriptedExchange>{{OK, c.response}});
    HttpRequestInfo request = Get("ws://socket.test/chat");
    UnusedWebSocketHelper helper;
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    trans.SetWebSocketHandshakeStreamCreateHelper(&helper);
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                                 SourcedNetLog())));
    // The transaction reports OK whatever the status, so telling an upgrade from a refusal is left
    // to whoever reads this code.
    EXPECT_EQ(c.status, trans.ResponseInfo()->headers->response_code());
  }
}

// The 408 retry is for connections known to speak HTTP/1: over a reused
// connection whose protocol is unknown the 408 is the answer.
TEST_F(HttpNetworkTransactionTest, RequestTimeoutOverAnUnknownProtocolIsDelivered) {
  // The second exchange is there for a resend that must not happen. Reuse alone would allow one,
  // as RequestTimeoutOnReusedConnectionIsResent shows, so the unknown protocol is what prevents
  // it.
  test::ScriptedStreamRequests requests(
      ProxyDecision::Direct(),
      std::deque<test::ScriptedExchange>{
          {OK, "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n",
           /*connection_reused=*/true},
          {OK, Ok("two")}});
  HttpRequestInfo request = Get("http://timeout.test/");
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  trans.set_stream_request_factory_for_testing(requests.Factory());
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                               SourcedNetLog())));
  EXPECT_EQ(0, trans.ResponseInfo()->connection_info);
  EXPECT_EQ(408, trans.ResponseInfo()->headers->response_code());
  // One request sent, so the scripted "two" was left untouched.
  EXPECT_EQ(1u, requests.sent().size());
}

// A stream request that failed on the host name leaves the resolution's
// error in the response record, and in the error details.
TEST_F(HttpNetworkTransactionTest, ResolveErrorReachesTheResponseRecord) {
  // With no exchange scripted, the first stream request already runs out and fails with the errors
  // set below.
  test::ScriptedStreamRequests requests(ProxyDecision::Direct(), {});
  requests.exhausted_error = ERR_NAME_NOT_RESOLVED;
  // Carries an error of its own, different from the general ERR_NAME_NOT_RESOLVED, and a flag that
  // is set, so that a default-constructed record could not pass the comparison.
  requests.exhausted_resolve_error =
      ResolutionErrorInfo(ERR_DNS_SERVER_FAILURE, /*is_secure_network_error=*/true);
  HttpRequestInfo request = Get("http://unresolved.test/");
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  trans.set_stream_request_factory_for_testing(requests.Factory());
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED,
            callback.GetResult(
                trans.Start(&request, callback.callback(), SourcedNetLog())));
  EXPECT_EQ(requests.exhausted_resolve_error,
            trans.ResponseInfo()->resolve_error_info);
  NetErrorDetails details;
  // The details are filled in after the failure, so the resolution error has to outlast the stream
  // request that brought it.
  trans.FillErrorDetails(&details);
  EXPECT_EQ(requests.exhausted_resolve_error, details.resolve_error_info);
}

}  // namespace
}  // namespace net
