#include "webdriver/emulation_commands.h"

#include <string>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

class EmulationCommandsTest : public testing::Test {
 protected:
  EmulationCommandsTest() : session_("s1") {
    auto browser = std::make_unique<FakeBrowser>();
    browser_ = browser.get();
    page_ = browser->AddView("w1");
    session_.browser = std::move(browser);
    session_.window = "w1";
  }

  using Body = CommandStatus (*)(Session*, const base::DictValue&,
                                 std::unique_ptr<base::Value>*);
  // "ERROR <message>", or the method and parameters sent ("" when none).
  std::string Run(Body body, const char* params) {
    size_t before = page_->sent.size();
    std::unique_ptr<base::Value> value;
    std::optional<base::DictValue> dict =
        base::JsonReadDict(params, base::JSON_READ_STRICT);
    CommandStatus status = body(&session_, *dict, &value);
    if (status.IsError()) {
      EXPECT_EQ(before, page_->sent.size()) << "sent despite the failure";
      return "ERROR " + status.message();
    }
    if (page_->sent.size() == before) return "";
    const FakeWebView::SentCommand& sent = page_->sent.back();
    return sent.method + " " +
           base::JsonWriteToString(base::JSON_MAX_DEPTH, sent.params)
               .value_or("?");
  }

  Session session_;
  FakeBrowser* browser_;
  FakeWebView* page_;
};

TEST_F(EmulationCommandsTest, SensorsAndPressure) {
  struct Case {
    Body body;
    const char* params;
    const char* expected;
  } cases[] = {
      {&ExecuteCreateVirtualSensor, R"({"type": "gyroscope"})",
       R"(Emulation.setSensorOverrideEnabled {"enabled":true,"metadata":{"available":true},"type":"gyroscope"})"},
      {&ExecuteCreateVirtualSensor,
       R"({"type": "gyroscope", "connected": false, "minSamplingFrequency": 1.5})",
       R"(Emulation.setSensorOverrideEnabled {"enabled":true,"metadata":{"available":false,"minimumFrequency":1.5},"type":"gyroscope"})"},
      {&ExecuteCreateVirtualSensor, R"({})",
       "ERROR invalid argument: 'type' must be a string"},
      {&ExecuteUpdateVirtualSensor,
       R"({"type": "ambient-light", "reading": {"illuminance": 50}})",
       R"(Emulation.setSensorOverrideReadings {"reading":{"single":{"value":50.0}},"type":"ambient-light"})"},
      {&ExecuteUpdateVirtualSensor, R"({"type": "ambient-light", "reading": {}})",
       "ERROR invalid argument: Could not parse illuminance"},
      {&ExecuteUpdateVirtualSensor,
       R"({"type": "accelerometer", "reading": {"x": 1, "y": 2}})",
       "ERROR invalid argument: Could not parse XYZ fields"},
      {&ExecuteUpdateVirtualSensor,
       R"({"type": "relative-orientation", "reading":
           {"alpha": 0, "beta": 0, "gamma": 0}})",
       R"(Emulation.setSensorOverrideReadings {"reading":{"quaternion":{"w":1.0,"x":0.0,"y":0.0,"z":0.0}},"type":"relative-orientation"})"},
      {&ExecuteUpdateVirtualSensor,
       R"({"type": "absolute-orientation", "reading":
           {"alpha": 360, "beta": 0, "gamma": 0}})",
       "ERROR invalid argument: Could not parse absolute-orientation readings. "
       "Invalid alpha/beta/gamma values"},
      {&ExecuteUpdateVirtualSensor, R"({"type": "sonar", "reading": {}})",
       "ERROR invalid argument: Unexpected type sonar in 'type' field"},
      {&ExecuteUpdateVirtualSensor, R"({"type": "gyroscope"})",
       "ERROR invalid argument: Missing 'reading' field"},
      {&ExecuteRemoveVirtualSensor, R"({"type": "gyroscope"})",
       R"(Emulation.setSensorOverrideEnabled {"enabled":false,"type":"gyroscope"})"},
      {&ExecuteCreateVirtualPressureSource,
       R"({"type": "cpu", "supported": false})",
       R"(Emulation.setPressureSourceOverrideEnabled {"enabled":true,"metadata":{"available":false},"source":"cpu"})"},
      {&ExecuteCreateVirtualPressureSource, R"({"type": "cpu", "supported": 1})",
       "ERROR invalid argument: 'supported' must be a boolean"},
      {&ExecuteUpdateVirtualPressureSource, R"({"type": "cpu", "sample": "fair"})",
       R"(Emulation.setPressureDataOverride {"ownContributionEstimate":-1.0,"source":"cpu","state":"fair"})"},
      {&ExecuteUpdateVirtualPressureSource, R"({"type": "cpu"})",
       "ERROR invalid argument: 'sample' must be a string"},
      {&ExecuteSetProtectedAudienceKAnonymity,
       R"({"owner": "o", "name": "n", "hashes": ["aGk=", 1]})",
       "ERROR invalid argument: hashes should be base64 strings"},
      {&ExecuteSetTimeZone, R"({})",
       "ERROR invalid argument: missing parameter 'time_zone'"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.expected, Run(test.body, test.params)) << test.params;
  }
}

TEST_F(EmulationCommandsTest, BrowserRefusalsThatDoNotCount) {
  page_->command_result = CommandStatus::UnknownError("refused");
  EXPECT_EQ(R"(Page.generateTestReport {"group":"default","message":"m"})",
            Run(&ExecuteGenerateTestReport, R"({"message": "m"})"));
  EXPECT_EQ(R"(Emulation.setTimezoneOverride {"timezoneId":"Europe/Oslo"})",
            Run(&ExecuteSetTimeZone, R"({"time_zone": "Europe/Oslo"})"));
  std::unique_ptr<base::Value> value;
  EXPECT_EQ("unknown error: refused",
            ExecuteSetSPCTransactionMode(
                &session_, base::DictValue().SetString("mode", "none"), &value)
                .message());
}

TEST_F(EmulationCommandsTest, StoredOverrides) {
  std::unique_ptr<base::Value> value;
  EXPECT_EQ("unknown error: Location must be set before it can be retrieved",
            ExecuteGetGeolocation(&session_, base::DictValue(), &value)
                .message());
  session_.overridden_geoposition =
      std::make_unique<Geoposition>(Geoposition{1.5, 2.5, 3});
  ASSERT_TRUE(ExecuteGetGeolocation(&session_, base::DictValue(), &value).IsOk());
  EXPECT_EQ(R"({"accuracy":3.0,"altitude":0,"latitude":1.5,"longitude":2.5})",
            base::JsonWriteToString(base::JSON_MAX_DEPTH, *value));
  EXPECT_EQ(kUnknownError,
            ExecuteGetNetworkConditions(&session_, base::DictValue(), &value)
                .code());
}

}  // namespace
}  // namespace webdriver
