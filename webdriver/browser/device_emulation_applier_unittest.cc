#include "webdriver/browser/device_emulation_applier.h"

#include "gtest/gtest.h"
#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

MobileDevice PhoneWithHints() {
  MobileDevice device;
  device.device_metrics = DeviceMetrics{360, 640, 3.0, true, true};
  device.user_agent = "Mozilla/5.0 (Linux; Pelorin 14) Vellum/%s Mobile";
  ClientHints hints;
  hints.platform = "Pelorin";
  hints.mobile = true;
  device.client_hints = hints;
  return device;
}

// Sends one command; the listeners see the connect notice and the queued
// events during its wait.
void Pump(ScriptedClientForTesting& scripted) {
  ASSERT_TRUE(scripted.client()->IssueCommand("Page.enable", {}).IsOk());
}

TEST(DeviceEmulationApplierTest, OverridesAtConnectAndMainFrameNavigation) {
  ScriptedClientForTesting scripted;
  DeviceEmulationApplier applier(scripted.client(), PhoneWithHints(), 120);
  Pump(scripted);
  EXPECT_EQ((std::vector<std::string>{
                "Page.enable", "Emulation.setDeviceMetricsOverride",
                "Emulation.setTouchEmulationEnabled",
                "Emulation.setUserAgentOverride"}),
            scripted.SentMethods());
  base::DictValue agent =
      scripted.LastSentParams("Emulation.setUserAgentOverride");
  EXPECT_EQ("Mozilla/5.0 (Linux; Pelorin 14) Vellum/120.0.0.0 Mobile",
            *base::DictFindString(agent, "userAgent"));
  EXPECT_EQ("Pelorin",
            *base::DictFindStringByPath(agent, "userAgentMetadata.platform"));
  EXPECT_EQ(360, *base::DictFindInt(
                     scripted.LastSentParams("Emulation.setDeviceMetricsOverride"),
                     "width"));

  scripted.channel()->QueueEvent("Page.frameNavigated",
                                 R"({"frame":{"id":"c","parentId":"m"}})");
  Pump(scripted);
  EXPECT_EQ(1u, scripted.CountSent("Emulation.setDeviceMetricsOverride"));
  scripted.channel()->QueueEvent("Page.frameNavigated", R"({"frame":{"id":"m"}})");
  Pump(scripted);
  EXPECT_EQ(2u, scripted.CountSent("Emulation.setDeviceMetricsOverride"));
  EXPECT_EQ(2u, scripted.CountSent("Emulation.setUserAgentOverride"));
}

TEST(DeviceEmulationApplierTest, NoDeviceSendsNothing) {
  ScriptedClientForTesting scripted;
  DeviceEmulationApplier applier(scripted.client(), std::nullopt, 120);
  scripted.channel()->QueueEvent("Page.frameNavigated", R"({"frame":{"id":"m"}})");
  Pump(scripted);
  EXPECT_EQ(std::vector<std::string>{"Page.enable"}, scripted.SentMethods());
  EXPECT_FALSE(applier.EmulatesTouch());
}

TEST(GeolocationPinnerTest, PinnedPositionFollowsMainFrameNavigations) {
  ScriptedClientForTesting scripted;
  GeolocationPinner pinner(scripted.client());
  Pump(scripted);
  EXPECT_EQ(0u, scripted.CountSent("Page.setGeolocationOverride"));
  pinner.SetOverride(Geoposition{45.5, 13.7, 10});
  scripted.channel()->QueueEvent("Page.frameNavigated",
                                 R"({"frame":{"id":"c","parentId":"m"}})");
  scripted.channel()->QueueEvent("Page.frameNavigated", R"({"frame":{"id":"m"}})");
  Pump(scripted);
  ASSERT_EQ(1u, scripted.CountSent("Page.setGeolocationOverride"));
  EXPECT_EQ(13.7, *base::DictFindDouble(
                      scripted.LastSentParams("Page.setGeolocationOverride"),
                      "longitude"));
}

}  // namespace
}  // namespace webdriver
