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

}  // namespace
}  // namespace webdriver
