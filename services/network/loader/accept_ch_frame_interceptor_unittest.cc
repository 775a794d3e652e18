/*
 * Tests the interceptor against a fake observer reached through a real message pipe on fake system
 * thunks. The fixture's Bind ties the observer to a fresh pipe, Make builds an interceptor on the
 * other end, and Connect runs OnConnected and then the loop, so that question and answer both
 * travel before anything is checked. The cases cover the early exits, the question and its answer,
 * a lost reply, each check reason, and the offload switch with its trace events.
 */
#include "services/network/loader/accept_ch_frame_interceptor.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/feature_list.h"
#include "base/run_loop.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/trace_event/trace_event.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

using Reason = AcceptCHFrameInterceptor::ObserverCheckReason;

// Records each question and answers with `status`, unless told to hold.
class FakeObserver : public lumom::AcceptCHFrameObserver {
 public:
  // Notes the question before answering, so `asked` also shows calls whose reply is held back.
  void OnAcceptCHFrameReceived(const lumom::OriginRecord& origin,
                               const std::vector<int32_t>& hints,
                               OnAcceptCHFrameReceivedCallback callback) override {
    origins.push_back(origin.scheme + "://" + origin.host);
    asked.push_back(hints);
    if (hold) {
      // Keeping the callback leaves the interceptor's call open until the test runs `held` itself.
      held = std::move(callback);
      return;
    }
    std::move(callback).Run(status);
  }
  void Clone(lumo::PendingReceiverHandle) override {}

  int32_t status = 0;
  bool hold = false;
  OnAcceptCHFrameReceivedCallback held;
  std::vector<std::string> origins;
  std::vector<std::vector<int32_t>> asked;
};

// These must equal the numbers of ClientHintType::kUAArch and kUAModel, because the interceptor
// casts the enum to uint32_t before searching the lists built from them.
constexpr uint32_t kUAArch = 9;
constexpr uint32_t kUAModel = 11;

// Builds an enablement from a URL string. Leaving out `not_allowed` gives an empty list, so no
// hint can be excused by it.
lumom::ClientHintsEnablement Enabled(const char* origin, bool main_frame,
                                     std::vector<uint32_t> hints,
                                     std::vector<uint32_t> not_allowed = {}) {
  lumom::ClientHintsEnablement enabled;
  enabled.origin = lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL(origin)));
  enabled.is_outermost_main_frame = main_frame;
  enabled.hints = std::move(hints);
  enabled.not_allowed_hints = std::move(not_allowed);
  return enabled;
}

class AcceptCHFrameInterceptorTest : public testing::Test {
 protected:
  // The thunks have to be in place before Bind creates the first pipe.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // The default `params` has both offloads off and does not consult the switch; tests of the
  // switch call MaybeCreate without parameters instead.
  std::unique_ptr<AcceptCHFrameInterceptor> Make(
      std::optional<lumom::ClientHintsEnablement> enabled,
      AcceptCHFrameInterceptor::OffloadParams params = {}) {
    return AcceptCHFrameInterceptor::MaybeCreate(Bind(), enabled, params);
  }
  // Binds the test's observer to a new pipe; the pending remote of it.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // Replaces the receiver of any earlier Bind, so only the interceptor made last still reaches
    // the observer. The receiver holds a plain pointer to `observer_`.
    receiver_ = std::make_unique<lumom::AcceptCHFrameObserverReceiver>(
        &observer_, std::move(ours), executor_.GetTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }

  // OnConnected's result, and the callback's status once the loop settled
  // (none when it did not run).
  std::pair<int, std::optional<int>> Connect(AcceptCHFrameInterceptor& interceptor,
                                             const char* frame,
                                             const net::HttpRequestHeaders& headers =
                                                 net::HttpRequestHeaders()) {
    // The callback writes through a pointer to this local, so the reply must arrive before Connect
    // returns. A test that holds the answer and runs it later needs a status variable of its own.
    std::optional<int> status;
    const int result = interceptor.OnConnected(
        url::CanonicalURL("https://site.test/page"), frame, headers,
        base::BindSingleUse([](std::optional<int>* status,
                               int value) { *status = value; },
                            &status));
    // Runs the tasks that carry the question to the observer and the answer back; without it
    // `status` would be empty even for a call that gets answered.
    base::RunLoop().RunUntilIdle();
    return {result, status};
  }

  // Declared first, so it is built before and destroyed after the members below. The interceptor
  // and the receiver both need its task runner, and `observer_` in turn outlives the receiver that
  // points to it.
  base::ThreadTaskExecutor executor_;
  FakeObserver observer_;
  std::unique_ptr<lumom::AcceptCHFrameObserverReceiver> receiver_;
};

TEST_F(AcceptCHFrameInterceptorTest, OnlyAnObserverMakesAnInterceptor) {
  // A default-constructed handle is not valid, which is enough for MaybeCreate to give nothing.
  EXPECT_EQ(AcceptCHFrameInterceptor::MaybeCreate(lumo::PendingRemoteHandle(),
                                                  std::nullopt),
            nullptr);
  EXPECT_NE(Make(std::nullopt), nullptr);
}

TEST_F(AcceptCHFrameInterceptorTest, FramesWithNothingMissingGoOnAtOnce) {
  // Without an enablement any missing hint would lead to a question, so the OK results below can
  // come only from the exits that precede that check.
  auto interceptor = Make(std::nullopt);
  net::HttpRequestHeaders headers;
  // Mixed case here and lower case in the frame and in the next test: the header lookup must not
  // depend on case.
  headers.Put("Sec-CH-UA-Arch", "\"x86\"");
  // The empty optional in the pair shows that the callback did not run, since the caller keeps it
  // when the result is 0.
  EXPECT_EQ(Connect(*interceptor, ""), std::make_pair(0, std::optional<int>()));
  EXPECT_EQ(Connect(*interceptor, "sec-ch-ua-arch", headers),
            std::make_pair(0, std::optional<int>()));
  // The two width hints are never asked for; a frame that does not parse
  // asks for nothing.
  EXPECT_EQ(Connect(*interceptor, "width, sec-ch-width"),
            std::make_pair(0, std::optional<int>()));
  EXPECT_EQ(Connect(*interceptor, "(unclosed"),
            std::make_pair(0, std::optional<int>()));
  EXPECT_TRUE(observer_.asked.empty());
}

TEST_F(AcceptCHFrameInterceptorTest, MissingHintsAreAskedForAndTheAnswerRuns) {
  auto interceptor = Make(std::nullopt);
  // A status other than OK shows that the observer's answer reaches the callback unchanged.
  observer_.status = net::ERR_ABORTED;
  net::HttpRequestHeaders headers;
  headers.Put("sec-ch-ua-arch", "x");
  // Of the three hints, the first is already in the headers and `width` is skipped, which leaves
  // only the model hint, number 11, to be asked for.
  EXPECT_EQ(Connect(*interceptor, "sec-ch-ua-arch, sec-ch-ua-model, width",
                    headers),
            std::make_pair(static_cast<int>(net::ERR_IO_PENDING),
                           std::optional<int>(net::ERR_ABORTED)));
  ASSERT_EQ(observer_.asked.size(), 1u);
  EXPECT_EQ(observer_.asked[0], std::vector<int32_t>{kUAModel});
  EXPECT_EQ(observer_.origins[0], "https://site.test");
}

TEST_F(AcceptCHFrameInterceptorTest, AnAnswerThatNeverComesDropsTheCallback) {
  auto interceptor = Make(std::nullopt);
  observer_.hold = true;
  std::optional<int> status;
  EXPECT_EQ(interceptor->OnConnected(
                url::CanonicalURL("https://site.test/"), "sec-ch-ua-model",
                net::HttpRequestHeaders(),
                base::BindSingleUse([](std::optional<int>* status,
                                       int value) { *status = value; },
                                    &status)),
            net::ERR_IO_PENDING);
  // Delivers the question, so the observer holds the reply callback before the interceptor goes
  // away.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(observer_.asked.size(), 1u);
  // Destroys the remote along with the reply bound to it, so the answer sent next finds nobody to
  // run the callback and `status` stays empty.
  interceptor.reset();
  std::move(observer_.held).Run(0);
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(status.has_value());
}

TEST_F(AcceptCHFrameInterceptorTest, TheObserverCheckReasons) {
  const url::SecurityOrigin site(url::CanonicalURL("https://site.test/"));
  struct Case {
    const char* name;
    std::optional<lumom::ClientHintsEnablement> enabled;
    AcceptCHFrameInterceptor::OffloadParams params;
    std::vector<ClientHintType> missing;
    Reason reason;
  } cases[] = {
      {"no enabled hints", std::nullopt, {}, {ClientHintType::kUAArch},
       Reason::NoEnabledHints},
      {"main frame, other origin", Enabled("https://other.test/", true, {kUAArch}),
       {}, {ClientHintType::kUAArch}, Reason::OriginMismatch},
      {"main frame, all enabled", Enabled("https://site.test/", true, {kUAArch, kUAModel}),
       {}, {ClientHintType::kUAArch, ClientHintType::kUAModel}, Reason::NotNeeded},
      {"main frame, one missing", Enabled("https://site.test/", true, {kUAArch}),
       {}, {ClientHintType::kUAArch, ClientHintType::kUAModel}, Reason::HintMismatch},
      {"subframe, not offloaded", Enabled("https://other.test/", false, {kUAArch}),
       {}, {ClientHintType::kUAArch}, Reason::SubframeNotOffloaded},
      {"subframe, offloaded", Enabled("https://other.test/", false, {kUAArch}),
       {true, false}, {ClientHintType::kUAArch}, Reason::NotNeeded},
      {"not allowed, excused", Enabled("https://site.test/", true, {}, {kUAModel}),
       {false, true}, {ClientHintType::kUAModel}, Reason::NotNeeded},
      {"not allowed, not excused", Enabled("https://site.test/", true, {}, {kUAModel}),
       {}, {ClientHintType::kUAModel}, Reason::HintMismatch},
  };
  // Each row gets its own interceptor, as the enablement and the parameters are fixed at
  // construction.
  for (const Case& c : cases) {
    auto interceptor = Make(c.enabled, c.params);
    EXPECT_EQ(interceptor->NeedsObserverCheck(site, c.missing), c.reason)
        << c.name;
  }
  // NotNeeded goes on without asking.
  auto interceptor = Make(Enabled("https://site.test/", true, {kUAModel}));
  // The same decision seen through OnConnected: the hint is missing from the headers but enabled
  // for the origin, so the result is 0 and no question is sent.
  EXPECT_EQ(Connect(*interceptor, "sec-ch-ua-model"),
            std::make_pair(0, std::optional<int>()));
  EXPECT_TRUE(observer_.asked.empty());
}

// The offload parameters come from their switch, and only while it is on;
// an observer call is traced with its answer on one flow.
TEST_F(AcceptCHFrameInterceptorTest, TheSwitchGivesTheOffloadParameters) {
  EXPECT_FALSE(AcceptCHOffloadParams::FromFeatures().for_subframe);
  // The parameters are set while the switch is still off, to show that FromFeatures then ignores
  // them.
  base::ScopedFeatureParamsForTesting params(
      kOffloadAcceptCHFrameCheck, {{"AcceptCHOffloadForSubframe", "true"},
                                   {"AcceptCHFrameOffloadNotAllowedHints", "true"}});
  const AcceptCHOffloadParams off = AcceptCHOffloadParams::FromFeatures();
  EXPECT_FALSE(off.for_subframe || off.not_allowed_hints);
  base::ScopedFeatureStateForTesting on("OffloadAcceptCHFrameCheck", true);
  const AcceptCHOffloadParams read = AcceptCHOffloadParams::FromFeatures();
  EXPECT_TRUE(read.for_subframe);
  EXPECT_TRUE(read.not_allowed_hints);

  // Made with the switch's parameters: a subframe whose hints are enabled
  // goes on without asking; one that misses a hint asks, traced.
  auto enabled = AcceptCHFrameInterceptor::MaybeCreate(
      Bind(), Enabled("https://other.test/", false, {kUAArch}));
  // The enablement names another origin than the request's, which does not matter for a subframe:
  // with `for_subframe` read as true, only the hint list decides.
  EXPECT_EQ(Connect(*enabled, "sec-ch-ua-arch"),
            std::make_pair(0, std::optional<int>()));
  EXPECT_TRUE(observer_.asked.empty());
  base::trace_event::SetCategoryEnabledForTesting("loading", true);
  // Cleared after the category is turned on, so that only the next connection's events are
  // counted.
  base::trace_event::ClearTraceEventsForTesting();
  // Neither list names the hint, so excusing not-allowed hints does not help and the observer is
  // asked. Bind also gives the observer a new pipe here.
  auto missing = AcceptCHFrameInterceptor::MaybeCreate(
      Bind(), Enabled("https://other.test/", false, {}));
  EXPECT_EQ(Connect(*missing, "sec-ch-ua-arch"),
            std::make_pair(static_cast<int>(net::ERR_IO_PENDING),
                           std::optional<int>(0)));
  base::trace_event::SetCategoryEnabledForTesting("loading", false);
  std::vector<std::string> slices;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Only begin events are kept, so each slice counts once, and the order of the list is call
    // first, answer second.
    if (event.phase != base::trace_event::TracePhase::kBegin) continue;
    std::string text = event.name;
    if (const std::string* url = event.args.Find("url")) text += " " + *url;
    if (const std::string* status = event.args.Find("status"))
      text += " " + *status;
    slices.push_back(text);
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(slices, (std::vector<std::string>{
                        "AcceptCHObserver::OnAcceptCHFrameReceived call "
                        "https://site.test/page",
                        "AcceptCHObserver::OnAcceptCHFrameReceived answer 0"}));
}

}  // namespace
}  // namespace network
