// The connection attempt over URL requests whose transactions a script
// answers, on a mock clock: the request it sends, how each answer and error
// ends it, the redirect rule, authentication answers and the time-out.
#include "net/websockets/client/websocket_stream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace net {
namespace {

using test::ScriptedResponse;
using test::ScriptedStart;
using test::ScriptedTransactionFactory;

// What the attempt told its connect delegate.
struct Outcome {
  // Set while the attempt is being set up: the first test sees it right after Connect, before the
  // loop has run.
  bool created = false;
  bool succeeded = false;
  std::optional<std::string> failure;
  // Stays OK for some failures too, such as a plain 403 answer, so the tests look at failure first
  // and use this value only to tell failures apart.
  int net_error = 0;
  std::optional<int> response_code;
  int auth_requests = 0;
};

// Writes what it is told into an Outcome that belongs to the test, because the attempt owns this
// delegate and takes it along when it is destroyed, while the results must still be readable
// afterwards.
class RecordingConnectDelegate : public WebSocketChannelConnectDelegate {
 public:
  explicit RecordingConnectDelegate(Outcome* outcome)
      : WebSocketChannelConnectDelegate(nullptr), outcome_(outcome) {}

  void ConnectSucceeded(
      std::unique_ptr<WebSocketFrameStream>,
      std::unique_ptr<WebSocketHandshakeResponseInfo>) override {
    outcome_->succeeded = true;
  }
  void ConnectFailed(const std::string& message, int net_error,
                     std::optional<int> response_code) override {
    // Copied to the stack because destroy_request may delete this delegate, after which outcome_
    // can no longer be read. The Outcome itself belongs to the fixture and stays.
    Outcome* const outcome = outcome_;
    // As a channel does: the attempt, and this delegate with it, go before
    // the text is looked at.
    if (destroy_request) std::function<void()>(std::move(destroy_request))();
    // The message is a reference, and it is first read here, after the attempt may be gone. It
    // therefore has to live somewhere the attempt does not own. The check also makes every test
    // fail if one attempt reports two failures.
    EXPECT_FALSE(outcome->failure) << "a second failure: " << message;
    outcome->failure = message;
    outcome->net_error = net_error;
    outcome->response_code = response_code;
  }
  void RequestCreated(URLRequest*) override { outcome_->created = true; }
  int RequestConnected(URLRequest*, const TransportInfo&,
                       NetCompletionCallback) override {
    // The callback is dropped, so with ERR_IO_PENDING the attempt waits for an answer that never
    // comes.
    return connected_result;
  }
  int OnAuthRequired(
      const AuthChallengeDetails&, const HttpResponseHeaders&,
      const IPEndPoint&,
      base::SingleUseCallback<void(const UserCredentials*)> callback,
      std::optional<UserCredentials>*) override {
    ++outcome_->auth_requests;
    // Kept only for a pending answer, where the test runs it later. With another result the return
    // value is the whole answer: OK without credentials gives up, and an error ends the attempt
    // with that error.
    if (auth_result == ERR_IO_PENDING) pending_auth = std::move(callback);
    return auth_result;
  }

  int connected_result = OK;
  int auth_result = OK;
  base::SingleUseCallback<void(const UserCredentials*)> pending_auth;
  // Moved out of the delegate before it runs, since it may delete the very object that holds it.
  std::function<void()> destroy_request;

 private:
  Outcome* const outcome_;
};

ScriptedResponse Answer(const std::string& headers, int start_result = OK) {
  ScriptedResponse response;
  response.headers = headers;
  response.start_result = start_result;
  return response;
}

// The details travel beside the headers and are not parsed from them, so the caller has to keep
// the two in step: false with a 401, true with a 407.
ScriptedResponse Challenge(const std::string& headers, bool is_proxy) {
  ScriptedResponse response = Answer(headers);
  AuthChallengeDetails challenge;
  challenge.is_proxy = is_proxy;
  challenge.scheme = "basic";
  response.challenge = challenge;
  return response;
}

// A test calls Build with its script, sets the two result fields if it needs them, calls Connect
// and then runs env_. Members are destroyed in reverse order, so request_ goes first, while the
// context it uses and the Outcome its delegate writes to still exist.
class WebSocketStreamTest : public testing::Test {
 protected:
  void Build(ScriptedTransactionFactory::Script script) {
    auto factory =
        std::make_unique<ScriptedTransactionFactory>(std::move(script));
    // The context takes ownership of the factory, so this pointer is good only until the next
    // Build replaces context_. A new factory also begins with an empty list of starts.
    factory_ = factory.get();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    context_ = builder.BuildRequestContext();
  }

  // Starts an attempt for `url`; the delegate is kept in `delegate_`.
  void Connect(const std::string& url,
               const HttpRequestHeaders& additional = {}, int mode = 0) {
    auto delegate = std::make_unique<RecordingConnectDelegate>(&outcome_);
    delegate_ = delegate.get();
    // Copied before the attempt is created, because it may call the delegate before
    // CreateAndConnect returns. Changing the fixture's fields after Connect has no effect on the
    // running attempt.
    delegate_->connected_result = connected_result_;
    delegate_->auth_result = auth_result_;
    request_ = WebSocketStream::CreateAndConnect(
        url::CanonicalURL(url), {"chat"},
        url::SecurityOrigin(url::CanonicalURL("http://origin.test")),
        /*storage_access_status=*/0, IsolationInfo(), additional,
        context_.get(), mode, TrafficAnnotation(), std::move(delegate));
  }

  // Declared first so that it outlives everything that posts tasks to it. Mock time moves only
  // when a test advances it.
  base::MockTimeEnvironment env_;
  ScriptedTransactionFactory* factory_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
  int connected_result_ = OK;
  int auth_result_ = OK;
  Outcome outcome_;
  RecordingConnectDelegate* delegate_ = nullptr;
  std::unique_ptr<WebSocketStreamRequest> request_;
};

TEST_F(WebSocketStreamTest, RequestCarriesTheHandshakeHeadersAndCacheFlags) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 403 Forbidden"); });
  HttpRequestHeaders additional;
  additional.Put("X-Caller", "1");
  // Written in lower case to show that the caller's header is matched without regard to case and
  // its value replaced.
  additional.Put("upgrade", "h2c");
  additional.Put("Sec-WebSocket-Key", "chosen by the caller");
  additional.Put("Sec-WebSocket-Protocol", "smuggled");
  Connect("ws://a.test/p", additional);
  EXPECT_TRUE(outcome_.created);
  env_.RunUntilIdle();
  ASSERT_EQ(1u, factory_->starts().size());
  const ScriptedStart& start = factory_->starts()[0];
  EXPECT_EQ("ws://a.test/p", start.url);
  // The mask keeps the bits 0x400, 0x10 and 0x2. Expecting 0x12 means that the last two are set
  // and that 0x400, which the high priority mode adds, is clear.
  EXPECT_EQ(0x12, start.load_flags & 0x412);
  EXPECT_EQ("1", start.headers.GetHeader("X-Caller").value_or(""));
  EXPECT_EQ("websocket", start.headers.GetHeader("Upgrade").value_or(""));
  EXPECT_EQ("Upgrade", start.headers.GetHeader("Connection").value_or(""));
  EXPECT_EQ("http://origin.test",
            start.headers.GetHeader("Origin").value_or(""));
  EXPECT_EQ("13",
            start.headers.GetHeader("Sec-WebSocket-Version").value_or(""));
  // These two are removed rather than overwritten. Even the "chat" protocol that Connect asks for
  // does not show up in the headers the transaction is started with.
  EXPECT_FALSE(start.headers.GetHeader("Sec-WebSocket-Key"));
  EXPECT_FALSE(start.headers.GetHeader("Sec-WebSocket-Protocol"));
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ("", *outcome_.failure);
  EXPECT_EQ(OK, outcome_.net_error);
  EXPECT_EQ(403, outcome_.response_code);
}

TEST_F(WebSocketStreamTest, HighPriorityModeAddsItsLoadFlag) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 403 Forbidden"); });
  Connect("ws://a.test/", {}, WebSocketStream::kHighPriority);
  env_.RunUntilIdle();
  ASSERT_EQ(1u, factory_->starts().size());
  EXPECT_EQ(0x412, factory_->starts()[0].load_flags & 0x412);
}

TEST_F(WebSocketStreamTest, AnswersAndErrorsEndTheAttempt) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string text;
    int net_error;
    std::optional<int> response_code;
  };
  // Transport errors carry their own code and no response code. Refusals by an HTTP answer are the
  // reverse: net_error stays OK and the status is reported, as in OK with 500.
  const Case cases[] = {
      {"refused", Answer("", ERR_CONNECTION_REFUSED),
       "Error in connection establishment: net::ERR_CONNECTION_REFUSED",
       ERR_CONNECTION_REFUSED, std::nullopt},
      {"tunnel", Answer("", ERR_TUNNEL_CONNECTION_FAILED),
       "Establishing a tunnel via proxy server failed.",
       ERR_TUNNEL_CONNECTION_FAILED, std::nullopt},
      // The transport answered 101 without any handshake stream behind it.
      {"101 without a stream", Answer("HTTP/1.1 101 Switching Protocols"),
       "No handshake stream has been created or handshake stream is already "
       "destroyed.",
       ERR_FAILED, std::nullopt},
      {"401 given up", Challenge("HTTP/1.1 401 Unauthorized", false),
       "HTTP Authentication failed; no valid credentials available", OK, 401},
      {"407 given up",
       Challenge("HTTP/1.1 407 Proxy Authentication Required", true),
       "Proxy authentication failed", OK, 407},
      {"500", Answer("HTTP/1.1 500 Oops"), "", OK, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure left from the previous case would trip the delegate's check for a second failure.
    outcome_ = Outcome();
    Build([&](const ScriptedStart&) { return c.response; });
    Connect("ws://a.test/");
    env_.RunUntilIdle();
    ASSERT_TRUE(outcome_.failure);
    EXPECT_EQ(c.text, *outcome_.failure);
    EXPECT_EQ(c.net_error, outcome_.net_error);
    EXPECT_EQ(c.response_code, outcome_.response_code);
    EXPECT_FALSE(outcome_.succeeded);
    // The attempt uses context_, which the next round's Build replaces, so it has to go first.
    request_.reset();
  }
}

TEST_F(WebSocketStreamTest, HandshakeStreamFailureWinsOverTheTransport) {
  Build([](const ScriptedStart&) { return Answer("", ERR_INVALID_RESPONSE); });
  Connect("ws://a.test/");
  auto* impl = static_cast<WebSocketStreamRequestImpl*>(request_.get());
  // Called by hand in place of a handshake stream, before the loop has run. The transport's
  // ERR_INVALID_RESPONSE must then neither replace this text nor be reported as a second failure.
  impl->OnHandshakeFailure("Error during WebSocket handshake: bad", ERR_FAILED,
                           std::nullopt);
  env_.RunUntilIdle();
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ("Error during WebSocket handshake: bad", *outcome_.failure);
  EXPECT_EQ(ERR_FAILED, outcome_.net_error);
  EXPECT_EQ(std::nullopt, outcome_.response_code);
}

TEST_F(WebSocketStreamTest, FailureTextOutlivesTheAttemptItEnds) {
  Build(
      [](const ScriptedStart&) { return Answer("", ERR_CONNECTION_REFUSED); });
  Connect("ws://a.test/");
  delegate_->destroy_request = [this] { request_.reset(); };
  env_.RunUntilIdle();
  EXPECT_FALSE(request_);
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ("Error in connection establishment: net::ERR_CONNECTION_REFUSED",
            *outcome_.failure);
}

TEST_F(WebSocketStreamTest, TimesOutAfter240Seconds) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 101 Switching"); });
  // The connected notice is never answered: nothing comes back.
  connected_result_ = ERR_IO_PENDING;
  Connect("ws://a.test/");
  // Stops one millisecond short of the limit, where the attempt must still be waiting; the last
  // millisecond then ends it.
  env_.FastForwardBy(WebSocketStream::kHandshakeTimeout -
                     base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(outcome_.failure);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  env_.RunUntilIdle();
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ("WebSocket opening handshake timed out", *outcome_.failure);
  EXPECT_EQ(ERR_TIMED_OUT, outcome_.net_error);
}

TEST_F(WebSocketStreamTest, OnlyTheUpgradeToWssIsFollowed) {
  Build([](const ScriptedStart& start) {
    if (start.url == "ws://a.test/p")
      return Answer("HTTP/1.1 307 Internal\nLocation: wss://a.test/p");
    if (start.url == "ws://b.test/p")
      return Answer("HTTP/1.1 307 Internal\nLocation: wss://elsewhere.test/p");
    return Answer("HTTP/1.1 403 Forbidden");
  });
  Connect("ws://a.test/p");
  env_.RunUntilIdle();
  // One start for the ws URL and one for the redirect to the same host and path over wss. The 403
  // comes from the second.
  ASSERT_EQ(2u, factory_->starts().size());
  EXPECT_EQ("wss://a.test/p", factory_->starts()[1].url);
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ(403, outcome_.response_code);

  // Both attempts write to the same Outcome, so the first failure is cleared before the second
  // attempt reports its own.
  outcome_ = Outcome();
  Connect("ws://b.test/p");
  env_.RunUntilIdle();
  // The count runs on from the first attempt: 2 + 1 = 3. A fourth start would mean that the
  // redirect to another host had been followed.
  EXPECT_EQ(3u, factory_->starts().size());
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ("WebSocket opening handshake was canceled", *outcome_.failure);
  EXPECT_EQ(ERR_ABORTED, outcome_.net_error);
}

TEST_F(WebSocketStreamTest, CredentialsGivenLaterRetryTheRequest) {
  // The final status shows which credentials arrived: none gives the challenge again, "u:p" gives
  // 403 and anything else gives 500.
  Build([](const ScriptedStart& start) {
    if (!start.credentials)
      return Challenge("HTTP/1.1 401 Unauthorized", false);
    return Answer(*start.credentials == "u:p" ? "HTTP/1.1 403 Forbidden"
                                              : "HTTP/1.1 500 Oops");
  });
  auth_result_ = ERR_IO_PENDING;
  Connect("ws://a.test/");
  env_.RunUntilIdle();
  EXPECT_EQ(1, outcome_.auth_requests);
  // While the answer is pending the 401 must not end the attempt.
  EXPECT_FALSE(outcome_.failure);
  ASSERT_TRUE(delegate_->pending_auth);
  // Passed by pointer, and kept in scope until the loop has run the retry.
  UserCredentials credentials(u"u", u"p");
  std::move(delegate_->pending_auth).Run(&credentials);
  env_.RunUntilIdle();
  ASSERT_EQ(2u, factory_->starts().size());
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ(403, outcome_.response_code);
}

TEST_F(WebSocketStreamTest, AFailedAuthAnswerEndsTheAttemptWithIt) {
  Build([](const ScriptedStart&) {
    return Challenge("HTTP/1.1 401 Unauthorized", false);
  });
  // Unlike OK, which gives up with the 401 text, an error from the delegate becomes the attempt's
  // own error, and its name goes into the message.
  auth_result_ = ERR_ACCESS_DENIED;
  Connect("ws://a.test/");
  env_.RunUntilIdle();
  ASSERT_TRUE(outcome_.failure);
  EXPECT_EQ("Error in connection establishment: net::ERR_ACCESS_DENIED",
            *outcome_.failure);
  EXPECT_EQ(ERR_ACCESS_DENIED, outcome_.net_error);
}

TEST(WebSocketStreamHeadersTest, CallerHeadersKeepTheirPlaceAndSpelling) {
  HttpRequestHeaders additional;
  additional.Put("X-Caller", "1");
  additional.Put("upgrade", "h2c");
  additional.Put("Sec-WebSocket-Extensions", "x");
  additional.Put("Sec-WebSocket-Key", "k");
  additional.Put("Sec-WebSocket-Protocol", "p");
  additional.Put("ORIGIN", "http://forged.test");
  // X-Caller passes through unchanged. The upgrade and ORIGIN entries keep their spelling and
  // order but get new values, the three Sec-WebSocket entries disappear, and the headers the
  // caller did not give, Connection and Sec-WebSocket-Version, are added at the end.
  EXPECT_EQ(
      "X-Caller: 1\r\nupgrade: websocket\r\nORIGIN: http://origin.test\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
      MakeWebSocketRequestHeaders(
          additional,
          url::SecurityOrigin(url::CanonicalURL("http://origin.test")))
          .ToWireText());
}

}  // namespace
}  // namespace net
