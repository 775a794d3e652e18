/*
 * Pins the handshake checks' outcomes, net errors and exact failure texts, mostly through tables
 * of raw response headers. A row's text is parsed by Headers(), judged with a check built by
 * MakeCheck(), and compared with what the reporter stored in an optional owned by the test. That
 * optional has to be empty before each check, since the reporter fails the test if it already
 * holds a value. The later tests cover the request's list headers and the histogram samples, which
 * are measured mainly as differences from a count taken beforehand.
 */
#include "net/websockets/client/websocket_handshake_checks.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/websockets/websocket_frame.h"

namespace net {
namespace {

using Result = WebSocketHandshakeResult;

// The RFC 6455 sample key's accept value.
constexpr char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// `lines` must end its last line with CRLF; the one added here then forms the blank line that
// closes the header block. A parse failure is recorded but null is still returned, so a caller
// that goes on to dereference should stop first.
std::shared_ptr<HttpResponseHeaders> Headers(const std::string& lines) {
  std::shared_ptr<HttpResponseHeaders> headers =
      HttpResponseHeaders::TryCreate(lines + "\r\n");
  EXPECT_TRUE(headers) << lines;
  return headers;
}

// A complete, acceptable HTTP/1.1 answer. `extra` is appended after the required headers, so
// passing "Upgrade: websocket\r\n" makes a repeated header rather than replacing the first.
std::string Upgrade(const std::string& extra) {
  return std::string("HTTP/1.1 101 Switching Protocols\r\n"
                     "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: ") +
         kAccept + "\r\n" + extra;
}

// What the reporter was last told; the optional around it tells "never called" from a call.
struct Reported {
  std::string message;
  int error = OK;
  std::optional<int> status;
};

// The reporter keeps the pointer, not a copy, so `*reported` must outlive the check and any copy
// of it.
WebSocketHandshakeCheck MakeCheck(std::vector<std::string> sub_protocols,
                                  std::optional<Reported>* reported) {
  WebSocketHandshakeCheck check;
  check.requested_sub_protocols = std::move(sub_protocols);
  check.expected_accept = kAccept;
  check.report_handshake_failure = [reported](const std::string& message,
                                              int error,
                                              std::optional<int> status) {
    // Guards the rule of one report per refusal. The expectation does not stop the call, so the
    // later report still overwrites the earlier one.
    EXPECT_FALSE(reported->has_value()) << "reported twice";
    *reported = Reported{message, error, status};
  };
  return check;
}

// Ties kAccept to the key computation, so the other tests can use the constant as the expected
// accept value without deriving it again.
TEST(WebSocketHandshakeChecksTest, AcceptKeyOfTheSampleKey) {
  EXPECT_EQ(kAccept, ComputeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="));
}

// Each refused row breaks one thing in an otherwise good answer, except the one without Upgrade,
// which lacks the accept header as well. That row also pins the order of the checks, since it must
// be reported as a missing Upgrade.
TEST(WebSocketHandshakeChecksTest, Http1AnswersAndTheirTexts) {
  const std::string prefix = "Error during WebSocket handshake: ";
  // The rows edit Upgrade("") in place, and the counts are the lengths of the text replaced: 9 for
  // "websocket", 19 for "Connection: Upgrade", 21 when its CRLF goes too. The search for
  // "websocket" is case-sensitive, so it finds the Upgrade value and not a "Sec-WebSocket" name.
  struct Case {
    std::string response;
    std::vector<std::string> sub_protocols;
    Result result;
    // Empty when the answer is accepted.
    std::string failure;
  } cases[] = {
      {Upgrade(""), {}, Result::kConnected, ""},
      {Upgrade("").replace(Upgrade("").find("websocket"), 9, "WebSocket"), {},
       Result::kConnected, ""},
      {Upgrade("").replace(Upgrade("").find("websocket"), 9, "WEBSOCKET"), {},
       Result::kConnected, ""},
      {Upgrade("").replace(Upgrade("").find("websocket"), 9, "websockets"), {},
       Result::kFailedUpgradeHeader,
       "'Upgrade' header value is not 'WebSocket': websockets"},
      {"HTTP/1.1 101 OK\r\nConnection: Upgrade\r\n", {},
       Result::kFailedUpgradeHeader, "'Upgrade' header is missing"},
      {Upgrade("Upgrade: websocket\r\n"), {}, Result::kFailedUpgradeHeader,
       "'Upgrade' header must not appear more than once in a response"},
      {Upgrade("").replace(Upgrade("").find("s3pP"), 4, "S3PP"), {},
       Result::kFailedAccept, "Incorrect 'Sec-WebSocket-Accept' header value"},
      {Upgrade(std::string("Sec-WebSocket-Accept: ") + kAccept + "\r\n"), {},
       Result::kFailedAccept,
       "'Sec-WebSocket-Accept' header must not appear more than once in a "
       "response"},
      {Upgrade("").replace(Upgrade("").find("Connection: Upgrade"), 19,
                           "Connection: keep-alive, Upgrade"),
       {}, Result::kConnected, ""},
      {Upgrade("").replace(Upgrade("").find("Connection: Upgrade"), 19,
                           "Connection: keep-alive"),
       {}, Result::kFailedConnectionHeader,
       "'Connection' header value must contain 'Upgrade'"},
      {Upgrade("").replace(Upgrade("").find("Connection: Upgrade\r\n"), 21, ""),
       {}, Result::kFailedConnectionHeader, "'Connection' header is missing"},
      {Upgrade("Sec-WebSocket-Protocol: chat\r\n"), {"chat", "echo"},
       Result::kConnected, ""},
      {Upgrade("Sec-WebSocket-Protocol: chat\r\n"), {}, Result::kFailedSubProtocol,
       "Response must not include 'Sec-WebSocket-Protocol' header if not "
       "present in request: chat"},
      {Upgrade(""), {"chat"}, Result::kFailedSubProtocol,
       "Sent non-empty 'Sec-WebSocket-Protocol' header but no response was "
       "received"},
      {Upgrade("Sec-WebSocket-Protocol: Chat\r\n"), {"chat"},
       Result::kFailedSubProtocol,
       "'Sec-WebSocket-Protocol' header value 'Chat' in response does not "
       "match any of sent values"},
      {Upgrade("Sec-WebSocket-Protocol: chat, echo\r\n"), {"chat", "echo"},
       Result::kFailedSubProtocol,
       "'Sec-WebSocket-Protocol' header must not appear more than once in a "
       "response"},
      {Upgrade("Sec-WebSocket-Extensions: permessage-deflate; "
               "client_max_window_bits=10\r\n"),
       {}, Result::kConnected, ""},
      {Upgrade("Sec-WebSocket-Extensions: permessage-deflate, "
               "permessage-deflate\r\n"),
       {}, Result::kFailedExtensions,
       "Received duplicate permessage-deflate response"},
      {Upgrade("Sec-WebSocket-Extensions: permessage-deflate\r\n"
               "Sec-WebSocket-Extensions: permessage-deflate\r\n"),
       {}, Result::kFailedExtensions,
       "Received duplicate permessage-deflate response"},
      {Upgrade(std::string("Sec-WebSocket-Extensions: ") +
               kOfferedDeflateExtension + "\r\n"),
       {}, Result::kFailedExtensions,
       "Error in permessage-deflate: client_max_window_bits must have value"},
      {Upgrade("Sec-WebSocket-Extensions: permessage-deflate; "
               "server_max_window_bits=16\r\n"),
       {}, Result::kFailedExtensions,
       "Error in permessage-deflate: Received invalid server_max_window_bits "
       "parameter"},
      {Upgrade("Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n"), {},
       Result::kFailedExtensions,
       "Found an unsupported extension 'x-webkit-deflate-frame' in "
       "'Sec-WebSocket-Extensions' header"},
      {Upgrade("Sec-WebSocket-Extensions: permessage-deflate; a=\"\"\r\n"), {},
       Result::kFailedExtensions,
       "'Sec-WebSocket-Extensions' header value is rejected by the parser: "
       "permessage-deflate; a=\"\""},
  };
  for (const Case& c : cases) {
    // The rows share the assertions below, so the trace is what tells which answer failed.
    SCOPED_TRACE(c.response);
    std::optional<Reported> reported;
    WebSocketHandshakeCheck check = MakeCheck(c.sub_protocols, &reported);
    std::shared_ptr<HttpResponseHeaders> headers = Headers(c.response);
    // Stops here because the next call dereferences the headers.
    ASSERT_TRUE(headers);
    const int rv = CheckHttp1HandshakeResponse(OK, headers.get(), &check);
    EXPECT_EQ(c.result, check.result);
    // An empty text stands for acceptance, which works because each HTTP/1.1 refusal in the table
    // has a text of its own.
    if (c.failure.empty()) {
      EXPECT_EQ(OK, rv);
      EXPECT_FALSE(reported);
    } else {
      // Two different errors are expected for one refusal: the caller sees ERR_INVALID_RESPONSE,
      // while the reporter below is given ERR_FAILED.
      EXPECT_EQ(ERR_INVALID_RESPONSE, rv);
      ASSERT_TRUE(reported);
      EXPECT_EQ(prefix + c.failure, reported->message);
      EXPECT_EQ(ERR_FAILED, reported->error);
      // The status was an acceptable 101, so no response code goes with a header failure.
      EXPECT_FALSE(reported->status);
    }
  }
}

// Covers the values written back on success, which the table above does not look at. "echo" is the
// second of the requested names, so the server's choice counts and not the order of the request.
TEST(WebSocketHandshakeChecksTest, Http1NegotiatesSubProtocolAndDeflate) {
  std::optional<Reported> reported;
  WebSocketHandshakeCheck check = MakeCheck({"chat", "echo"}, &reported);
  std::shared_ptr<HttpResponseHeaders> headers = Headers(
      Upgrade("Sec-WebSocket-Protocol: echo\r\n"
              "Sec-WebSocket-Extensions: permessage-deflate; "
              "server_no_context_takeover; client_max_window_bits=9\r\n"));
  ASSERT_EQ(OK, CheckHttp1HandshakeResponse(OK, headers.get(), &check));
  EXPECT_EQ("echo", check.accepted_sub_protocol);
  // The accepted text is the header value as received, not one rebuilt from the parsed parameters.
  EXPECT_EQ("permessage-deflate; server_no_context_takeover; "
            "client_max_window_bits=9",
            check.accepted_extensions);
  // Asserted because the lines below read through the optional.
  ASSERT_TRUE(check.extensions);
  EXPECT_TRUE(check.extensions->deflate_enabled);
  EXPECT_EQ(DeflateContextMode::kResetEachMessage,
            check.extensions->deflate_parameters.server_context_mode);
  EXPECT_EQ(9, check.extensions->deflate_parameters.client_max_window_bits.bits);

  // Without the header nothing is negotiated.
  WebSocketHandshakeCheck plain = MakeCheck({}, &reported);
  // The temporary headers live until the end of the full expression, so the raw pointer is valid
  // for the whole call. `reported` can be shared with the first check because that one reported
  // nothing.
  ASSERT_EQ(OK, CheckHttp1HandshakeResponse(OK, Headers(Upgrade("")).get(),
                                            &plain));
  // `extensions` is set even without the header; the flag is what says that deflate is off.
  EXPECT_FALSE(plain.extensions->deflate_enabled);
  EXPECT_EQ("", plain.accepted_extensions);
}

// Covers the three ways a status other than 101 is handled: left to authentication, refused with
// its code, and refused as HTTP/0.9 without a code.
TEST(WebSocketHandshakeChecksTest, Http1StatusOtherThanSwitching) {
  for (int status : {401, 407}) {
    std::optional<Reported> reported;
    WebSocketHandshakeCheck check = MakeCheck({}, &reported);
    EXPECT_EQ(OK, CheckHttp1HandshakeResponse(
                      OK,
                      Headers("HTTP/1.1 " + std::to_string(status) + " Auth\r\n")
                          .get(),
                      &check));
    // The value MakeCheck() left in place: an authentication challenge is not yet an outcome.
    EXPECT_EQ(Result::kIncomplete, check.result);
    EXPECT_FALSE(reported);
  }
  std::optional<Reported> reported;
  WebSocketHandshakeCheck check = MakeCheck({}, &reported);
  // 200 is a success for plain HTTP but no switch of protocols, so it is refused here; over HTTP/2
  // and HTTP/3 it is the accepting code.
  EXPECT_EQ(ERR_INVALID_RESPONSE,
            CheckHttp1HandshakeResponse(
                OK, Headers("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n").get(),
                &check));
  EXPECT_EQ(Result::kInvalidStatus, check.result);
  ASSERT_TRUE(reported);
  EXPECT_EQ("Error during WebSocket handshake: Unexpected response code: 200",
            reported->message);
  EXPECT_EQ(ERR_FAILED, reported->error);
  // Unlike a header failure, a refused status is passed on to the reporter.
  EXPECT_EQ(200, reported->status);

  // Needed before the next check, whose reporter expects an empty optional.
  reported.reset();
  check = MakeCheck({}, &reported);
  // The code is again 200, so the version alone accounts for the different text and the absent
  // status.
  std::shared_ptr<HttpResponseHeaders> old =
      HttpResponseHeaders::Create("HTTP/0.9 200 OK");
  EXPECT_EQ(ERR_INVALID_RESPONSE,
            CheckHttp1HandshakeResponse(OK, old.get(), &check));
  ASSERT_TRUE(reported);
  EXPECT_EQ("Error during WebSocket handshake: Invalid status line",
            reported->message);
  EXPECT_FALSE(reported->status);
}

// Read errors come back unchanged as the return value, with three outcomes: nothing received,
// failed after a 101, and failed otherwise.
TEST(WebSocketHandshakeChecksTest, Http1ReadErrors) {
  std::optional<Reported> reported;
  WebSocketHandshakeCheck check = MakeCheck({}, &reported);
  // Null headers are valid input when the read failed.
  EXPECT_EQ(ERR_EMPTY_RESPONSE,
            CheckHttp1HandshakeResponse(ERR_EMPTY_RESPONSE, nullptr, &check));
  EXPECT_EQ(Result::kEmptyResponse, check.result);
  EXPECT_EQ("Connection closed before receiving a handshake response",
            reported->message);
  EXPECT_EQ(ERR_EMPTY_RESPONSE, reported->error);

  // A reset after the 101 status line: the answer must not pass for a switch.
  reported.reset();
  check = MakeCheck({}, &reported);
  // These headers would be accepted with a result of OK, which shows that the read error is looked
  // at before them.
  std::shared_ptr<HttpResponseHeaders> headers = Headers(Upgrade(""));
  EXPECT_EQ(ERR_CONNECTION_RESET,
            CheckHttp1HandshakeResponse(ERR_CONNECTION_RESET, headers.get(),
                                        &check));
  EXPECT_EQ(Result::kFailedAfterSwitching, check.result);
  // The check rewrites the caller's own headers through the pointer, so the 101 is gone for later
  // readers too.
  EXPECT_EQ("HTTP/1.1 503 Connection Error", headers->StatusLine());
  EXPECT_EQ(
      "Error during WebSocket handshake: net::ERR_CONNECTION_RESET",
      reported->message);
  EXPECT_EQ(ERR_CONNECTION_RESET, reported->error);

  reported.reset();
  check = MakeCheck({}, &reported);
  // The same error without headers gives kFailed: there is no status line to show that a switch
  // had begun.
  EXPECT_EQ(ERR_CONNECTION_RESET,
            CheckHttp1HandshakeResponse(ERR_CONNECTION_RESET, nullptr, &check));
  EXPECT_EQ(Result::kFailed, check.result);
}

// Runs one table over both protocols, with `http3` choosing which family of results is expected.
// Here "HTTP/1.1 200" without a reason phrase is the accepted line, and adding " OK" is enough for
// a refusal with an empty detail.
TEST(WebSocketHandshakeChecksTest, MultiplexedAnswers) {
  struct Case {
    std::string response;
    bool http3;
    std::vector<std::string> sub_protocols;
    int rv;
    Result result;
    std::string failure;
    // The error and status given to the reporter, compared only in rows that are refused. A wrong
    // code is reported as ERR_FAILED along with the code; the other refusals as
    // ERR_INVALID_RESPONSE without one.
    int error = OK;
    std::optional<int> status;
  } cases[] = {
      {"HTTP/1.1 200\r\nsec-websocket-protocol: chat\r\n", false, {"chat"}, OK,
       Result::kHttp2Connected, "", OK, std::nullopt},
      {"HTTP/1.1 200\r\n", true, {}, OK, Result::kHttp3Connected, "", OK,
       std::nullopt},
      {"HTTP/1.1 200 OK\r\n", false, {}, ERR_INVALID_RESPONSE,
       Result::kHttp2InvalidStatus, "", ERR_INVALID_RESPONSE, std::nullopt},
      {"HTTP/1.1 200\r\n", true, {"chat"}, ERR_INVALID_RESPONSE,
       Result::kHttp3FailedSubProtocol,
       "Sent non-empty 'Sec-WebSocket-Protocol' header but no response was "
       "received",
       ERR_INVALID_RESPONSE, std::nullopt},
      {"HTTP/1.1 200\r\nsec-websocket-extensions: foo\r\n", false, {},
       ERR_INVALID_RESPONSE, Result::kHttp2FailedExtensions,
       "Found an unsupported extension 'foo' in 'Sec-WebSocket-Extensions' "
       "header",
       ERR_INVALID_RESPONSE, std::nullopt},
      {"HTTP/1.1 101\r\n", false, {}, ERR_INVALID_RESPONSE,
       Result::kHttp2InvalidStatus, "Unexpected response code: 101", ERR_FAILED,
       101},
      {"HTTP/1.1 404\r\n", true, {}, ERR_INVALID_RESPONSE,
       Result::kHttp3InvalidStatus, "Unexpected response code: 404", ERR_FAILED,
       404},
      {"HTTP/1.1 407\r\n", true, {}, OK, Result::kIncomplete, "", OK,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    std::optional<Reported> reported;
    WebSocketHandshakeCheck check = MakeCheck(c.sub_protocols, &reported);
    // No accept value takes part in these answers, so the accepted rows have to pass with none
    // expected.
    check.expected_accept.clear();
    EXPECT_EQ(c.rv,
              CheckMultiplexedHandshakeResponse(*Headers(c.response), c.http3,
                                                &check));
    EXPECT_EQ(c.result, check.result);
    // Also taken by the 407 row, which returns OK with its result still kIncomplete and nothing
    // reported.
    if (c.rv == OK) {
      EXPECT_FALSE(reported);
      continue;
    }
    ASSERT_TRUE(reported);
    EXPECT_EQ("Error during WebSocket handshake: " + c.failure,
              reported->message);
    EXPECT_EQ(c.error, reported->error);
    EXPECT_EQ(c.status, reported->status);
  }
}

// Counts one exact sample value and gives 0 when it was never recorded, so a test can take its
// baseline before the first sample exists.
int64_t Samples(std::string_view histogram, int64_t sample) {
  const std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Calls the function twice on the same headers, first without and then with sub-protocols, to see
// both the header order and the two size samples.
TEST(WebSocketHandshakeChecksTest, ListHeadersAndTheirSizeSample) {
  // A baseline, because samples recorded earlier would otherwise be counted as this test's own.
  const int64_t zeros = Samples("Net.WebSocket.ProtocolHeaderSize", 0);
  HttpRequestHeaders headers;
  // Put in first so that the order checked at the end has a header from outside the function in
  // front.
  headers.Put("Sec-WebSocket-Version", "13");
  AddHandshakeListHeaders({kOfferedDeflateExtension}, {}, &headers);
  EXPECT_EQ(kOfferedDeflateExtension, headers.Lookup("Sec-WebSocket-Extensions"));
  EXPECT_FALSE(headers.Lookup("Sec-WebSocket-Protocol"));
  // An empty list sends no header but still leaves a sample of 0.
  EXPECT_EQ(zeros + 1, Samples("Net.WebSocket.ProtocolHeaderSize", 0));

  AddHandshakeListHeaders({kOfferedDeflateExtension}, {"chat", "superchat"},
                          &headers);
  EXPECT_EQ("chat, superchat", headers.Lookup("Sec-WebSocket-Protocol"));
  // Three and not four: the second call put the extensions header again, which replaced the first
  // value in its place.
  ASSERT_EQ(3u, headers.headers().size());
  EXPECT_EQ("Sec-WebSocket-Version", headers.headers()[0].first);
  EXPECT_EQ("Sec-WebSocket-Extensions", headers.headers()[1].first);
  EXPECT_EQ("Sec-WebSocket-Protocol", headers.headers()[2].first);
  // "chat, superchat" is 4 + 2 + 9 = 15 characters long. The neighbours 14 and 16 are accepted as
  // well, so the test does not depend on exactly how the histogram's buckets divide the range.
  EXPECT_LE(1, Samples("Net.WebSocket.ProtocolHeaderSize", 15) +
                   Samples("Net.WebSocket.ProtocolHeaderSize", 14) +
                   Samples("Net.WebSocket.ProtocolHeaderSize", 16));
}

TEST(WebSocketHandshakeChecksTest, ResultSamples) {
  // Written as the number 16 rather than the enumerator, so renumbering kHttp2Connected makes this
  // test fail.
  const int64_t before = Samples("Net.WebSocket.HandshakeResult2", 16);
  RecordHandshakeResult(Result::kHttp2Connected);
  EXPECT_EQ(before + 1, Samples("Net.WebSocket.HandshakeResult2", 16));
}

// Checks the two single-header helpers directly, apart from the handshake that combines them.
TEST(WebSocketHandshakeChecksTest, SingleHeaderTexts) {
  std::string value;
  std::shared_ptr<HttpResponseHeaders> headers =
      Headers("HTTP/1.1 101 OK\r\nA: x, y\r\nB: z\r\n");
  // Asking for "a" finds the header sent as "A", and its one line "x, y" counts as two values.
  EXPECT_EQ(SingleHeaderState::kRepeated,
            ReadSingleResponseHeader(*headers, "a", &value));
  // The first value is delivered even though the header is judged repeated.
  EXPECT_EQ("x", value);
  EXPECT_EQ(SingleHeaderState::kPresentOnce,
            ReadSingleResponseHeader(*headers, "B", &value));
  EXPECT_EQ("z", value);
  EXPECT_EQ(SingleHeaderState::kMissing,
            ReadSingleResponseHeader(*headers, "C", &value));
  std::string failure;
  // Nothing is written to `failure` for a header present once, so the text compared at the end
  // comes from the kMissing call.
  EXPECT_TRUE(SingleHeaderFailureText(SingleHeaderState::kPresentOnce, "B",
                                      &failure));
  EXPECT_FALSE(SingleHeaderFailureText(SingleHeaderState::kMissing, "C",
                                       &failure));
  EXPECT_EQ("'C' header is missing", failure);
}

}  // namespace
}  // namespace net
