#include "webdriver/browser/target_tracker.h"

#include <memory>
#include <string>

#include "base/json/json_writer.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

TEST(TargetListTest, ListShapesAndFilter) {
  ScriptedClientForTesting scripted;
  scripted.Script("Target.getTargets",
                  R"({"targetInfos":[{"targetId":"T","type":"tab","url":"u"}]})");
  TargetList targets;
  ASSERT_TRUE(GetTargetList(scripted.client(), nullptr, &targets).IsOk());
  ASSERT_EQ(1u, targets.size());
  EXPECT_EQ(WindowType::kTab, targets[0].type);
  EXPECT_EQ(
      R"([{"exclude":true,"type":"browser"},{"exclude":true,"type":"page"},{"exclude":false}])",
      *base::JsonWriteToString(
          20, *base::DictFindList(scripted.LastSentParams("Target.getTargets"),
                                  "filter")));
  struct Case {
    const char* reply;
    const char* error;
  } cases[] = {
      {"{}", "result of call to Target.getTargets does not contain targetInfos"},
      {R"({"targetInfos":{}})",
       "targetInfos in Target.getTargets response is not a list"},
      {R"({"targetInfos":[{"type":"tab","url":"u"}]})",
       "DizIrire did not include 'id' or 'targetId'"},
  };
  for (const Case& c : cases) {
    scripted.Script("Target.getTargets", c.reply);
    EXPECT_EQ(std::string("unknown error: ") + c.error,
              GetTargetList(scripted.client(), nullptr, &targets).message());
  }
}

TEST(TargetListTest, WaitForTabAsksAtLeastOnce) {
  ScriptedClientForTesting scripted;
  scripted.Script("Target.getTargets",
                  R"({"targetInfos":[{"targetId":"T","type":"tab","url":"u"}]})");
  const Deadline passed(base::TimeDelta::FromSeconds(0));
  EXPECT_TRUE(WaitForTabTarget(scripted.client(), passed).IsOk());
  scripted.Script("Target.getTargets", R"({"targetInfos":[]})");
  scripted.Script("Target.getTargets", R"({"targetInfos":[]})");
  CommandStatus status = WaitForTabTarget(
      scripted.client(), Deadline(base::TimeDelta::FromMilliseconds(60)));
  EXPECT_EQ(kTimeout, status.code());
  EXPECT_EQ("timeout: unable to discover open pages", status.message());
}

TEST(TargetListTest, AttachGivesAClientOfTheSession) {
  ScriptedClientForTesting scripted;
  std::unique_ptr<DizIrireClient> client;
  EXPECT_EQ("unknown error: No sessionId in the response to Target.attachToTarget",
            AttachToTarget(scripted.client(), "T", nullptr, &client, false)
                .message());
  EXPECT_EQ(nullptr, client);
  scripted.Script("Target.attachToTarget", R"({"sessionId":"S"})");
  ASSERT_TRUE(
      AttachToTarget(scripted.client(), "T", nullptr, &client, false).IsOk());
  EXPECT_EQ("T", client->IdText());
  EXPECT_EQ("S", client->FlatSessionId());
  EXPECT_TRUE(client->IsPageRoot());
  EXPECT_FALSE(client->IsTabRoot());
  base::DictValue sent = scripted.LastSentParams("Target.attachToTarget");
  EXPECT_TRUE(*base::DictFindBool(sent, "flatten"));
}

}  // namespace
}  // namespace webdriver
