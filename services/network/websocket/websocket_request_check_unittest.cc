/*
 * Runs the request check against a real throttler on mock time. One test goes through malformed
 * requests and the order in which they are refused; the other fills a process up to its limit of
 * pending connections. Both rely on the fixture's defaults being acceptable, so that a refusal
 * comes from the one thing a case changes.
 */
#include "services/network/websocket/websocket_request_check.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/test/mock_time_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cookies/site_for_cookies.h"
#include "services/network/websocket/websocket_throttler.h"
#include "url/security_origin.h"

namespace network {
namespace {

using Kind = WebSocketRequestRefusal::Kind;

class WebSocketRequestCheckTest : public testing::Test {
 protected:
  // By default the request has no protocols, comes from process 3 and uses an isolation info that
  // passes the first check.
  std::optional<WebSocketRequestRefusal> Check(
      std::string_view url, std::vector<std::string> protocols = {},
      std::optional<int32_t> process_id = 3) {
    return CheckWebSocketRequest(url::CanonicalURL(url), protocols, other_,
                                 process_id, throttler_);
  }

  // Declared before the throttler, so mock time is in place before the throttler is built and
  // until after it is destroyed.
  base::MockTimeEnvironment env_;
  WebSocketThrottler throttler_;
  net::IsolationInfo other_ = net::IsolationInfo::CreateTransient();
};

TEST_F(WebSocketRequestCheckTest, MalformedRequestsAreBadMessages) {
  const url::SecurityOrigin origin(url::CanonicalURL("https://127.0.0.1/"));
  const net::IsolationInfo main_frame = net::IsolationInfo::Create(
      net::IsolationInfo::RequestType::kMainFrame, origin, origin,
      net::SiteForCookies());
  ASSERT_EQ(main_frame.request_type(),
            net::IsolationInfo::RequestType::kMainFrame);
  // Calls the function directly because the helper always passes the fixture's own isolation info.
  // URL and protocols are fine here, so only the request type can cause the refusal.
  std::optional<WebSocketRequestRefusal> refusal = CheckWebSocketRequest(
      url::CanonicalURL("ws://127.0.0.1/"), {}, main_frame, 3, throttler_);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, Kind::kBadMessage);
  EXPECT_EQ(refusal->message,
            "WebSocket's IsolationInfo::RequestType must be kOther");

  // "del\x7f" lies just past 0x7E, the last byte allowed. In the "chat" and "caf\xc3\xa9" case the
  // first name is fine, so later names must be checked too.
  const struct {
    const char* url;
    std::vector<std::string> protocols;
    const char* message;
  } kCases[] = {
      {"http://127.0.0.1/", {}, "Invalid scheme."},
      // The scheme is checked before the protocols.
      {"https://127.0.0.1/", {"a", "a"}, "Invalid scheme."},
      {"ws://127.0.0.1/", {"chat", "chat"}, "Invalid protocols."},
      {"wss://127.0.0.1/", {"a b"}, "Invalid protocols."},
      {"ws://127.0.0.1/", {""}, "Invalid protocols."},
      {"ws://127.0.0.1/", {"a,b"}, "Invalid protocols."},
      {"ws://127.0.0.1/", {"chat", "caf\xc3\xa9"}, "Invalid protocols."},
      {"ws://127.0.0.1/", {"del\x7f"}, "Invalid protocols."},
  };
  for (const auto& c : kCases) {
    refusal = Check(c.url, c.protocols);
    ASSERT_TRUE(refusal) << c.url;
    EXPECT_EQ(refusal->kind, Kind::kBadMessage) << c.url;
    EXPECT_EQ(refusal->message, c.message) << c.url;
  }
  // Names that differ only in case are not repeats, and "wss" passes like "ws".
  EXPECT_FALSE(Check("wss://127.0.0.1/", {"chat", "Chat"}));
}

TEST_F(WebSocketRequestCheckTest, The256thPendingConnectionGetsInsufficientResources) {
  // Holds the trackers so that their connections still count as pending at the final check.
  std::vector<PendingConnectionTracker> pending;
  // The check passes with 0 to 254 connections pending, and each round then adds one. After the
  // loop 255 are pending, and the next request is refused.
  for (int i = 0; i < 255; ++i) {
    ASSERT_FALSE(Check("ws://127.0.0.1/")) << i;
    pending.push_back(*throttler_.IssuePendingConnectionTracker(3));
  }
  std::optional<WebSocketRequestRefusal> refusal = Check("ws://127.0.0.1/");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, Kind::kHandshakeFailure);
  EXPECT_EQ(refusal->message, "Insufficient resources");
  EXPECT_EQ(refusal->net_error, net::ERR_INSUFFICIENT_RESOURCES);
  // A malformed request is still a bad message, and the browser is never
  // refused for load.
  EXPECT_EQ(Check("ws://127.0.0.1/", {"a,b"})->kind, Kind::kBadMessage);
  EXPECT_FALSE(Check("ws://127.0.0.1/", {}, std::nullopt));
}

}  // namespace
}  // namespace network
