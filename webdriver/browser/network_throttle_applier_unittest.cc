#include "webdriver/browser/network_throttle_applier.h"

#include "gtest/gtest.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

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
