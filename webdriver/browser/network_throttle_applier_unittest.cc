#include "webdriver/browser/network_throttle_applier.h"

#include "gtest/gtest.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

TEST(NetworkConditionsTest, PresetsAreFoundByTitle) {
  struct Case {
    const char* name;
    double latency;
    double throughput;
  } cases[] = {
      {"Regular 4G", 20, 4194304},  {"GPRS", 500, 51200},
      {"Good 3G", 40, 1572864},     {"WiFi", 2, 31457280},
      {"Offline", 0, 0},            {"No throttling", 0, -1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkConditions conditions;
    conditions.offline = true;
    ASSERT_TRUE(FindNetworkConditions(c.name, &conditions).IsOk());
    EXPECT_FALSE(conditions.offline);
    EXPECT_EQ(c.latency, conditions.latency);
    EXPECT_EQ(c.throughput, conditions.download_throughput);
    EXPECT_EQ(c.throughput, conditions.upload_throughput);
  }
  // Ids and names differing in case are not titles; the output stays as it
  // was.
  for (const char* name : {"4g", "regular 4G", ""}) {
    SCOPED_TRACE(name);
    NetworkConditions conditions;
    conditions.latency = 7;
    CommandStatus status = FindNetworkConditions(name, &conditions);
    EXPECT_EQ(kUnknownError, status.code());
    EXPECT_EQ("unknown error: must be a valid network", status.message());
    EXPECT_EQ(7, conditions.latency);
  }
}

TEST(NetworkThrottleApplierTest, KeptConditionsFollowMainFrameNavigations) {
  ScriptedClientForTesting scripted;
  NetworkThrottleApplier applier(scripted.client());
  // Nothing kept: the connect notice sends nothing.
  ASSERT_TRUE(scripted.client()->IssueCommand("Page.enable", {}).IsOk());
  EXPECT_EQ(0u, scripted.CountSent("Network.emulateNetworkConditions"));

  NetworkConditions conditions;
  conditions.latency = 20;
  conditions.download_throughput = 1000;
  conditions.upload_throughput = -1;
  applier.KeepConditions(conditions);
  scripted.channel()->QueueEvent("Page.frameNavigated",
                                 R"({"frame":{"id":"c","parentId":"m"}})");
  scripted.channel()->QueueEvent("Page.frameNavigated", R"({"frame":{"id":"m"}})");
  scripted.Script("Network.canEmulateNetworkConditions", R"({"result":true})");
  ASSERT_TRUE(scripted.client()->IssueCommand("Page.enable", {}).IsOk());
  ASSERT_EQ(1u, scripted.CountSent("Network.emulateNetworkConditions"));
  base::DictValue sent =
      scripted.LastSentParams("Network.emulateNetworkConditions");
  EXPECT_EQ(20, *base::DictFindDouble(sent, "latency"));
  EXPECT_EQ(1000, *base::DictFindDouble(sent, "downloadThroughput"));
  EXPECT_EQ(-1, *base::DictFindDouble(sent, "uploadThroughput"));
  EXPECT_FALSE(*base::DictFindBool(sent, "offline"));

  scripted.Script("Network.canEmulateNetworkConditions", R"({"result":false})");
  EXPECT_EQ("unknown error: Cannot emulate network conditions",
            ApplyNetworkConditions(&applier, conditions).message());
  EXPECT_EQ(0u, ApplyNetworkConditions(&applier, conditions).message().find(
                    "unknown error: unable to detect if vellum can emulate "
                    "network conditions"));
}

}  // namespace
}  // namespace webdriver
