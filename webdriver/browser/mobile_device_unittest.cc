#include "webdriver/browser/mobile_device.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "webdriver/browser/user_agent_builder.h"
#include "webdriver/common/server_log_recorder_for_testing.h"

namespace webdriver {
namespace {

// Every preset must be readable, and a preset with client hints must give a
// user agent of the platform its own user agent claims.
TEST(MobileDeviceTest, EveryPresetReadsAndAgreesWithItsUserAgent) {
  const std::vector<std::string> names = MobileDevicePresetNames();
  ASSERT_EQ(66u, names.size());
  std::map<std::string, int> by_kind;
  for (const std::string& name : names) {
    MobileDevice device;
    CommandStatus status = FindMobileDevice(name, &device);
    ASSERT_TRUE(status.IsOk()) << name << ": " << status.message();
    ASSERT_TRUE(device.device_metrics && device.user_agent &&
                device.client_hints)
        << name;
    const DeviceMetrics& metrics = *device.device_metrics;
    EXPECT_GT(metrics.width, 0) << name;
    EXPECT_GT(metrics.height, 0) << name;
    EXPECT_GT(metrics.device_scale_factor, 0) << name;
    EXPECT_TRUE(metrics.touch) << name;
    const ClientHints& hints = *device.client_hints;
    if (hints.platform.empty()) {
      ++by_kind["inferred"];
      continue;
    }
    ++by_kind[hints.mobile ? "mobile" : "large"];
    // A phone is emulated with a mobile viewport.
    EXPECT_TRUE(!hints.mobile || metrics.mobile) << name;
    std::string built;
    ASSERT_TRUE(BuildUserAgent(device, "131", &built).IsOk()) << name;
    // Where the prefix table knows the user agent, it names the same
    // platform as the hints.
    std::string claimed;
    if (PlatformFromUserAgent(*device.user_agent, &claimed)) {
      EXPECT_EQ(hints.platform, claimed) << name;
    }
  }
  EXPECT_EQ(10, by_kind["inferred"]);
  EXPECT_EQ(43, by_kind["mobile"]);
  EXPECT_EQ(13, by_kind["large"]);
}

TEST(MobileDeviceTest, LookupResultsAndFailures) {
  MobileDevice device;
  device.user_agent = "kept";
  CommandStatus status = FindMobileDevice("ostrel mira 3", &device);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: must be a valid device", status.message());
  EXPECT_EQ("kept", device.user_agent.value_or(""));

  ASSERT_TRUE(FindMobileDevice("Ostrel Mira 3", &device).IsOk());
  EXPECT_EQ(360, device.device_metrics->width);
  EXPECT_EQ(640, device.device_metrics->height);
  EXPECT_EQ(3.0, device.device_metrics->device_scale_factor);
  EXPECT_NE(std::string::npos, device.user_agent->find("Vellum/%s Mobile"));
  EXPECT_FALSE(device.client_hints->brands);
  std::string user_agent;
  ASSERT_TRUE(BuildUserAgent(device, "131", &user_agent).IsOk());
  EXPECT_EQ(
      "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, "
      "like Gecko) Vellum/131.0.0.0 Mobile Safari/537.36",
      user_agent);

  // Without client hints the type decides the mobile flag.
  struct Inferred {
    const char* name;
    bool mobile;
  } const inferred[] = {{"Vesk Phone 12", true}, {"Vesk Slate", false}};
  for (const Inferred& c : inferred) {
    ASSERT_TRUE(FindMobileDevice(c.name, &device).IsOk()) << c.name;
    const ClientHints& hints = *device.client_hints;
    EXPECT_EQ(c.mobile, hints.mobile) << c.name;
    EXPECT_TRUE(hints.brands && hints.brands->empty()) << c.name;
    EXPECT_TRUE(hints.full_version_list && hints.full_version_list->empty());
    status = BuildUserAgent(device, "131", &user_agent);
    EXPECT_EQ("unknown error: unable to construct userAgent for platform: \"\"",
              status.message());
  }

  // A notebook: not a mobile viewport, still touch.
  ASSERT_TRUE(FindMobileDevice("Lumisk Book 13", &device).IsOk());
  EXPECT_FALSE(device.device_metrics->mobile);
  EXPECT_TRUE(device.device_metrics->touch);
  EXPECT_EQ("Vellum OS", device.client_hints->platform);
}

// A preset without client hints says in the server log, at INFO as a
// running server writes it, what is inferred for it; one with hints says
// nothing.
TEST(MobileDeviceTest, InferredClientHintsAreInTheServerLog) {
  const struct {
    const char* name;
    std::vector<std::string> info;
  } kCases[] = {
      {"Vesk Phone 12",
       {"No 'clientHints' found. Emulation might be inadequate. Inferring "
        "clientHints as: {architecture='', bitness='', brands=[], "
        "fullVersionList=[], mobile=true, model='', platform='', "
        "platformVersion='', wow64=false}"}},
      {"Vesk Slate",
       {"No 'clientHints' found. Emulation might be inadequate. Inferring "
        "clientHints as: {architecture='', bitness='', brands=[], "
        "fullVersionList=[], mobile=false, model='', platform='', "
        "platformVersion='', wow64=false}"}},
      {"Ostrel Mira 3", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedServerLogRecorder log;
    MobileDevice device;
    ASSERT_TRUE(FindMobileDevice(c.name, &device).IsOk());
    EXPECT_EQ(c.info, log.Messages(LogLevel::kInfo));
  }
}

TEST(MobileDeviceTest, PlatformByUserAgentPrefix) {
  struct Case {
    const char* user_agent;
    const char* platform;  // "" when none matches
  } const cases[] = {
      {"Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit", "Pelorin"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "Linux"},
      {"Mozilla/5.0 (X11; Core x86_64)", "Vellum OS"},
      {"Mozilla/5.0 (X11; VeOS x86_64 14541.0.0)", "Vellum OS"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macOS"},
      {"Mozilla/5.0 (Mauvine; Mauvine 17)", "Mauvine"},
      {"mozilla/5.0 (Linux; Pelorin 10; K)", ""},
      {"Mozilla/5.0 (X11; FreeOS)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string platform = "unchanged";
    const bool found = PlatformFromUserAgent(c.user_agent, &platform);
    EXPECT_EQ(*c.platform != 0, found) << c.user_agent;
    EXPECT_EQ(*c.platform ? c.platform : "unchanged", platform) << c.user_agent;
  }
  EXPECT_EQ((std::vector<std::string>{"Pelorin", "Vellum OS", "Argentor OS",
                                      "macOS", "Windows", "Mauvine", "Linux"}),
            UserAgentPlatformNames());
}

}  // namespace
}  // namespace webdriver
