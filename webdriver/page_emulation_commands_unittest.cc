#include "webdriver/page_emulation_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

TEST_F(WindowCommandsTest, RefusedOverridesAreNotKept) {
  page_->page_status = CommandStatus::UnknownError("refused");
  EXPECT_EQ(kUnknownError,
            Run(&ExecuteSetGeolocation,
                R"({"location": {"latitude": 51, "longitude": 0}})")
                .code());
  EXPECT_FALSE(session_.overridden_geoposition);
  EXPECT_EQ(kUnknownError,
            Run(&ExecuteSetNetworkConditions,
                R"({"network_conditions": {"latency": 5, "throughput": 500}})")
                .code());
  EXPECT_FALSE(session_.overridden_network_conditions);

  page_->page_status = CommandStatus();
  ASSERT_TRUE(Run(&ExecuteSetGeolocation,
                  R"({"location": {"latitude": 51, "longitude": 0}})")
                  .IsOk());
  ASSERT_TRUE(session_.overridden_geoposition);
  EXPECT_EQ(100.0, session_.overridden_geoposition->accuracy);
  ASSERT_TRUE(Run(&ExecuteSetNetworkConditions,
                  R"({"network_conditions": {"latency": 5, "throughput": 500}})")
                  .IsOk());
  ASSERT_TRUE(session_.overridden_network_conditions);
  EXPECT_EQ(500, session_.overridden_network_conditions->upload_throughput);
  ASSERT_TRUE(Run(&ExecuteDeleteNetworkConditions).IsOk());
  EXPECT_FALSE(session_.overridden_network_conditions);
}

TEST_F(WindowCommandsTest, EmulationParameterErrors) {
  struct Case {
    Body body;
    const char* params;
    const char* error;
  } cases[] = {
      {&ExecuteSetGeolocation, R"({"location": {"latitude": "1", "longitude": 0}})",
       "missing or invalid 'location.latitude'"},
      {&ExecuteSetGeolocation,
       R"({"location": {"latitude": 1, "longitude": 0, "accuracy": null}})",
       "invalid 'accuracy'"},
      {&ExecuteSetNetworkConditions,
       R"({"network_name": 5})",
       "either 'network_conditions' or 'network_name' must be supplied"},
      {&ExecuteSetNetworkConditions,
       R"({"network_conditions": {"latency": 5, "download_throughput": 100}})",
       "invalid 'network_conditions' is missing 'throughput' or "
       "'download_throughput'/'upload_throughput' pair"},
      {&ExecuteSetNetworkConditions,
       R"({"network_conditions": {"latency": 5, "throughput": "1",
           "download_throughput": 1, "upload_throughput": 1}})",
       "invalid 'throughput'"},
      {&ExecuteSetPermission, R"({"state": "granted"})", "no descriptor dictionary"},
      {&ExecuteSetPermission, R"({"descriptor": {"name": "x"}, "state": "Granted"})",
       "unrecognized permission state"},
      {&ExecuteSetDisplayFeatures,
       R"({"features": [{"maskLength": 0, "offset": -1, "orientation": "vertical"}]})",
       "a feature must have a positive offset attribute"},
      {&ExecuteSetDisplayFeatures,
       R"({"features": [{"maskLength": 1.5, "offset": 1, "orientation": "vertical"}]})",
       "a feature must contain the maskLength attribute"},
      {&ExecuteSetDevicePosture, R"({"posture": 1})", "'posture' must be a string"},
      {&ExecuteSetRPHRegistrationMode, "{}", "missing parameter 'mode'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    page_->sent.clear();
    EXPECT_EQ(std::string("invalid argument: ") + c.error,
              Run(c.body, c.params).message());
    EXPECT_TRUE(page_->sent.empty());
  }
  ASSERT_TRUE(Run(&ExecuteSetDisplayFeatures, R"({"features": []})").IsOk());
  ASSERT_EQ(1u, page_->sent.size());
  EXPECT_EQ("Emulation.setDisplayFeaturesOverride", page_->sent[0].method);
  EXPECT_EQ(R"({"features":[]})", ToJson(page_->sent[0].params));
}

TEST_F(WindowCommandsTest, BounceTrackingNeedsAnAnswer) {
  // The fake page answers {"answered": ...} without "deletedSites".
  ASSERT_TRUE(Run(&ExecuteRunBounceTrackingMitigations).IsOk());
  EXPECT_EQ("[]", ValueJson());
  auto owned = std::make_unique<MetricsPage>();
  page_ = browser_->AddView(std::move(owned));
  CommandStatus status = Run(&ExecuteRunBounceTrackingMitigations);
  EXPECT_EQ(kUnsupportedOperation, status.code());
}

// The commands that send one protocol command: the method and the
// parameters the browser receives (the cast commands pass the client's on
// as they are), and the browser's answer where the command has one.
TEST_F(WindowCommandsTest, OneCommandPassthroughs) {
  struct Case {
    Body body;
    const char* params;
    const char* method;
    const char* sent;
    const char* result;
  } cases[] = {
      {&ExecuteSetDevicePosture, R"({"posture": "folded"})",
       "Emulation.setDevicePostureOverride", R"({"posture":{"type":"folded"}})",
       "<none>"},
      {&ExecuteClearDevicePosture, R"({"posture": "folded"})",
       "Emulation.clearDevicePostureOverride", "{}", "<none>"},
      {&ExecuteClearDisplayFeatures, "{}",
       "Emulation.clearDisplayFeaturesOverride", "{}", "<none>"},
      {&ExecuteSetDisplayFeatures,
       R"({"features": [{"maskLength": 0, "offset": 0, "orientation": "x"}], "extra": 1})",
       "Emulation.setDisplayFeaturesOverride",
       R"({"extra":1,"features":[{"maskLength":0,"offset":0,"orientation":"x"}]})",
       "<none>"},
      {&ExecuteSetRPHRegistrationMode, R"({"mode": "autoAccept"})",
       "Page.setRPHRegistrationMode", R"({"mode":"autoAccept"})",
       R"({"answered":"Page.setRPHRegistrationMode"})"},
      {&ExecuteSetSinkToUse, R"({"sinkName": "tv"})", "Cast.setSinkToUse",
       R"({"sinkName":"tv"})", "<none>"},
      {&ExecuteStartDesktopMirroring, R"({"sinkName": "tv"})",
       "Cast.startDesktopMirroring", R"({"sinkName":"tv"})", "<none>"},
      {&ExecuteStartTabMirroring, R"({"sinkName": "tv"})",
       "Cast.startTabMirroring", R"({"sinkName":"tv"})", "<none>"},
      {&ExecuteStopCasting, R"({"sinkName": "tv"})", "Cast.stopCasting",
       R"({"sinkName":"tv"})", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    page_->sent.clear();
    ASSERT_TRUE(Run(c.body, c.params).IsOk());
    ASSERT_EQ(1u, page_->sent.size());
    EXPECT_EQ(c.method, page_->sent[0].method);
    EXPECT_EQ(c.sent, ToJson(page_->sent[0].params));
    EXPECT_EQ(c.result, ValueJson());
  }
  // The browser's refusal is the command's.
  page_->command_result = CommandStatus::UnknownError("no sink");
  EXPECT_EQ("unknown error: no sink",
            Run(&ExecuteStopCasting, R"({"sinkName": "tv"})").message());
}

// The cast listener's sinks and issue message, as the page last saw them.
TEST_F(WindowCommandsTest, CastSinksAndIssueComeFromTheListener) {
  class CastPage : public TestPage {
   public:
    std::unique_ptr<base::Value> CastWatcher() override {
      return base::ValueNewOnHeap(Parse(R"([{"name":"tv","id":"1"}])"));
    }
    std::unique_ptr<base::Value> CastIssueMessage() override {
      return base::ValueNewOnHeap(base::ValueFromString("sink lost"));
    }
  } page;
  Deadline deadline;
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(
      ExecuteGetSinks(&session_, &page, base::DictValue(), &value, &deadline)
          .IsOk());
  ASSERT_TRUE(value);
  EXPECT_EQ(R"([{"id":"1","name":"tv"}])", ToJson(*value));
  ASSERT_TRUE(ExecuteGetIssueMessage(&session_, &page, base::DictValue(),
                                     &value, &deadline)
                  .IsOk());
  ASSERT_TRUE(value);
  EXPECT_EQ(R"("sink lost")", ToJson(*value));
}

// A permission goes to the browser with the whole descriptor, the state and
// the current frame.
TEST_F(WindowCommandsTest, PermissionCarriesTheWholeDescriptor) {
  class PermissionBrowser : public TestBrowser {
   public:
    std::string granted;
    CommandStatus GrantPermission(base::DictValue descriptor,
                                  PermissionState state, WebView* page,
                                  const std::string& frame) override {
      granted = ToJson(descriptor) + " " +
                std::to_string(static_cast<int>(state)) + " " + page->IdText() +
                " " + frame;
      return CommandStatus();
    }
  };
  auto browser = std::make_unique<PermissionBrowser>();
  PermissionBrowser* permissions = browser.get();
  page_ = browser->AddView(std::make_unique<TestPage>());
  session_.browser = std::move(browser);
  session_.SwitchToSubFrame("frame-1", "m");
  struct Case {
    const char* state;
    int number;
  } cases[] = {{"granted", 0}, {"denied", 1}, {"prompt", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(Run(&ExecuteSetPermission,
                    std::string(R"({"descriptor": {"name": "midi", "sysex": true},)"
                                R"( "state": ")") +
                        c.state + "\"}")
                    .IsOk());
    EXPECT_EQ(R"({"name":"midi","sysex":true} )" + std::to_string(c.number) +
                  " page frame-1",
              permissions->granted);
  }
}

}  // namespace
}  // namespace webdriver
