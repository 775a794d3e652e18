// The frame interceptor against the throttling registry on mock time: what
// it lets through, how long throttled frames wait in each direction, frames
// held while offline, and what its destruction withdraws.
#include "services/network/websocket/websocket_interceptor.h"

#include <memory>
#include <optional>
#include <string>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {
namespace {

using Direction = WebSocketFrameInterceptor::FrameDirection;
using Result = WebSocketFrameInterceptor::InterceptResult;

const base::RandomToken kProfile(31, 32);
const base::RandomToken kRuleSet(41, 42);
constexpr uint32_t kSource = 3000000001u;
constexpr char kUrl[] = "ws://frames.test/chat";

class WebSocketFrameInterceptorTest : public testing::Test {
 protected:
  WebSocketFrameInterceptorTest() {
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(env_.GetMockTickClock());
  }
  ~WebSocketFrameInterceptorTest() override {
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(nullptr);
  }

  static void SetConditions(const std::string& pattern,
                            const ThrottlingConditions& conditions) {
    ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet,
                                     {{pattern, conditions}});
  }
  static ThrottlingNetworkInterceptor* Conditions() {
    return ThrottlingRegistry::FindInterceptor(kSource,
                                               url::CanonicalURL(kUrl));
  }

  std::unique_ptr<WebSocketFrameInterceptor> Make() {
    return std::make_unique<WebSocketFrameInterceptor>(
        kSource, url::CanonicalURL(kUrl), kProfile);
  }

  // Offers a frame; `*ran` becomes true when its retry runs.
  static Result Offer(WebSocketFrameInterceptor& interceptor,
                      Direction direction, size_t size, bool* ran) {
    return interceptor.Intercept(
        direction, size,
        base::BindSingleUse([](bool* out) { *out = true; }, ran));
  }

  base::MockTimeEnvironment env_;
};

TEST_F(WebSocketFrameInterceptorTest, TheSourceBelongsToTheProfileWhileItLives) {
  {
    auto interceptor = Make();
    EXPECT_EQ(interceptor->net_log_source_id(), kSource);
    EXPECT_EQ(ThrottlingRegistry::ProfileForSource(kSource), kProfile);
  }
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(kSource), std::nullopt);
}

// Frames go on at once without conditions, under conditions for other URLs,
// and in a direction whose throughput is unlimited.
TEST_F(WebSocketFrameInterceptorTest, UnthrottledFramesContinue) {
  auto interceptor = Make();
  bool ran = false;
  EXPECT_EQ(Offer(*interceptor, Direction::kIncoming, 5000, &ran),
            Result::kContinue);
  SetConditions("https://other.test/*", ThrottlingConditions(false, 0, 1500, 0));
  EXPECT_EQ(Offer(*interceptor, Direction::kIncoming, 5000, &ran),
            Result::kContinue);
  SetConditions("", ThrottlingConditions(false, 0, 1500, 0));
  EXPECT_EQ(Offer(*interceptor, Direction::kOutgoing, 5000, &ran),
            Result::kContinue);
  SetConditions("", ThrottlingConditions(false, 0, 0, 1500));
  EXPECT_EQ(Offer(*interceptor, Direction::kIncoming, 5000, &ran),
            Result::kContinue);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_FALSE(ran);
}

// At 1500 bytes per second a frame of b bytes waits ceil(b / 1500)
// seconds: downloads count incoming frames, uploads outgoing ones.
TEST_F(WebSocketFrameInterceptorTest, ThrottledFramesWaitForTheirBytes) {
  struct Case {
    Direction direction;
    ThrottlingConditions conditions;
    size_t size;
    int64_t wait_ms;
  };
  const Case cases[] = {
      {Direction::kIncoming, ThrottlingConditions(false, 0, 1500, 0), 3000,
       2000},
      {Direction::kIncoming, ThrottlingConditions(false, 0, 1500, 0), 3001,
       3000},
      {Direction::kOutgoing, ThrottlingConditions(false, 0, 0, 1500), 1500,
       1000},
      {Direction::kOutgoing, ThrottlingConditions(false, 0, 0, 750), 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SetConditions("", c.conditions);
    auto interceptor = Make();
    bool ran = false;
    ASSERT_EQ(Offer(*interceptor, c.direction, c.size, &ran), Result::kWait);
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(c.wait_ms - 1));
    EXPECT_FALSE(ran);
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
    EXPECT_TRUE(ran);
    ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet, {});
  }
}

// Offline, an incoming frame is held rather than failed, and goes on when
// the conditions are cleared.
TEST_F(WebSocketFrameInterceptorTest, OfflineHoldsFramesUntilTheNetworkReturns) {
  SetConditions("", ThrottlingConditions(true, 0, 0, 0));
  auto interceptor = Make();
  bool incoming = false, outgoing = false;
  EXPECT_EQ(Offer(*interceptor, Direction::kIncoming, 10, &incoming),
            Result::kWait);
  EXPECT_EQ(Offer(*interceptor, Direction::kOutgoing, 10, &outgoing),
            Result::kWait);
  EXPECT_TRUE(Conditions()->holds_downloads_when_offline());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(60));
  EXPECT_FALSE(incoming);
  EXPECT_FALSE(outgoing);
  ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet, {});
  EXPECT_TRUE(incoming);
  EXPECT_TRUE(outgoing);
}

// A destroyed interceptor withdraws its waiting frames, even after the
// rules stopped leading its URL to the interceptor that holds them.
TEST_F(WebSocketFrameInterceptorTest, DestructionWithdrawsWaitingFrames) {
  const ThrottlingConditions slow(false, 0, 1500, 1500);
  SetConditions("", slow);
  ThrottlingNetworkInterceptor* conditions = nullptr;
  bool incoming = false, outgoing = false;
  {
    auto interceptor = Make();
    conditions = Conditions();
    ASSERT_NE(conditions, nullptr);
    ASSERT_EQ(Offer(*interceptor, Direction::kIncoming, 3000, &incoming),
              Result::kWait);
    ASSERT_EQ(Offer(*interceptor, Direction::kOutgoing, 3000, &outgoing),
              Result::kWait);
    EXPECT_EQ(conditions->pending_count(), 2u);
    // Same conditions, another pattern: the rule and its pending transfers
    // stay, but the URL no longer finds them.
    SetConditions("https://elsewhere.test/*", slow);
    ASSERT_EQ(Conditions(), nullptr);
    EXPECT_EQ(conditions->pending_count(), 2u);
  }
  EXPECT_EQ(conditions->pending_count(), 0u);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_FALSE(incoming);
  EXPECT_FALSE(outgoing);
}

}  // namespace
}  // namespace network
