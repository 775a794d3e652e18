#include "webdriver/browser/target_tracker.h"

#include <memory>
#include <string>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/browser/web_view_impl.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace {

// A tab view on a channel that answers every command with {}.
class TabPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel->SetResponder(
        [](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
          const std::string* session = base::DictFindString(command, "sessionId");
          ch.QueueReply(base::DictFindInt(command, "id").value_or(0), "{}",
                        session ? *session : "");
        });
    auto client = std::make_unique<DizIrireClientImpl>("tab1", "", true);
    client_ = client.get();
    tab_ = WebViewImpl::CreateTabView("tab1", true, &info_, std::move(client),
                                      std::nullopt, "none", false, nullptr);
    ASSERT_TRUE(client_->AttachChannel(std::move(channel)).IsOk());
    ASSERT_NE(nullptr, tab_->PageTracker());
  }

  CommandStatus Event(const std::string& method, const std::string& json) {
    std::optional<base::DictValue> params = base::JsonReadDict(json, 0);
    if (!params)
      return CommandStatus::UnknownError("test JSON does not parse: " + json);
    return tab_->PageTracker()->OnProtocolEvent(client_, method, *params);
  }
  std::string ActiveId() {
    WebView* page = nullptr;
    CommandStatus status = tab_->PageTracker()->GetActivePage(&page);
    if (status.IsOk())
      return page->IdText();
    EXPECT_EQ(kActivePageNotFound, status.code());
    return status.message().ends_with("active page not found")
               ? "active page not found"
               : status.message();
  }

  BrowserInfo info_;
  DizIrireClientImpl* client_ = nullptr;
  std::unique_ptr<WebViewImpl> tab_;
};

TEST_F(TabPagesTest, AttachedTargetsAndTheActivePage) {
  const char kNotFound[] = "active page not found";
  // A page with a subtype, or not reported attached, is held but not shown.
  ASSERT_TRUE(Event("Target.attachedToTarget",
                    R"({"sessionId":"S1","targetInfo":{"targetId":"P1",)"
                    R"("type":"page","attached":true,"subtype":"prerender"}})")
                  .IsOk());
  ASSERT_TRUE(Event("Target.attachedToTarget",
                    R"({"sessionId":"S2","targetInfo":{"targetId":"P2",)"
                    R"("type":"page","attached":false}})")
                  .IsOk());
  EXPECT_EQ(kNotFound, ActiveId());
  bool unset = false;
  ASSERT_TRUE(tab_->PageTracker()->IsActivePageUnset(&unset).IsOk());
  EXPECT_TRUE(unset);

  // An info change that reports it attached without a subtype shows it; one
  // for a target the tab does not hold changes nothing.
  ASSERT_TRUE(Event("Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"P2","attached":true,)"
                    R"("subtype":""}})")
                  .IsOk());
  EXPECT_EQ("P2", ActiveId());
  ASSERT_TRUE(Event("Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"P9","attached":true}})")
                  .IsOk());
  EXPECT_EQ("P2", ActiveId());

  // A second attach of a held target makes no second page but shows it.
  WebView* first = nullptr;
  ASSERT_TRUE(Event("Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"P1","attached":true}})")
                  .IsOk());
  ASSERT_TRUE(tab_->PageTracker()->GetActivePage(&first).IsOk());
  ASSERT_TRUE(Event("Target.attachedToTarget",
                    R"({"sessionId":"S3","targetInfo":{"targetId":"P1",)"
                    R"("type":"page","attached":true}})")
                  .IsOk());
  WebView* again = nullptr;
  ASSERT_TRUE(tab_->PageTracker()->GetActivePage(&again).IsOk());
  EXPECT_EQ(first, again);
  EXPECT_EQ("S1", again->FlatSessionId());

  // The shown page detaches: none is active, the other page stays.
  ASSERT_TRUE(Event("Target.detachedFromTarget", R"({"targetId":"P1"})").IsOk());
  EXPECT_EQ(kNotFound, ActiveId());
  ASSERT_TRUE(Event("Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"P1","attached":true}})")
                  .IsOk());
  EXPECT_EQ(kNotFound, ActiveId());
  ASSERT_TRUE(tab_->PageTracker()->SetActivePage("P2").IsOk());
  EXPECT_EQ("P2", ActiveId());
  ASSERT_TRUE(Event("Target.detachedFromTarget", R"({"targetId":"P7"})").IsOk());
  EXPECT_EQ("P2", ActiveId());
}

// Pages that detach while commands hold them wait for their locks; an
// attach of the same target meanwhile gets a page of its own at once.
TEST_F(TabPagesTest, HeldPagesOfTargetsAttachedAgainGoWithTheirLocks) {
  auto attach = [this](const std::string& session) {
    return Event("Target.attachedToTarget",
                 R"({"sessionId":")" + session +
                     R"(","targetInfo":{"targetId":"P","type":"page",)"
                     R"("attached":true}})");
  };
  auto detach = [this] {
    return Event("Target.detachedFromTarget", R"({"targetId":"P"})");
  };
  auto active = [this]() -> WebView* {
    WebView* page = nullptr;
    return tab_->PageTracker()->GetActivePage(&page).IsOk() ? page : nullptr;
  };
  ASSERT_TRUE(attach("S1").IsOk());
  WebView* first = active();
  ASSERT_NE(nullptr, first);
  auto first_lock = first->MakeViewLock();
  ASSERT_TRUE(detach().IsOk());
  EXPECT_TRUE(first->IsDetached());
  EXPECT_EQ("active page not found", ActiveId());
  // Reported attached again before a new attach: a detached page shows
  // nothing.
  ASSERT_TRUE(Event("Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"P","attached":true}})")
                  .IsOk());
  EXPECT_EQ("active page not found", ActiveId());

  ASSERT_TRUE(attach("S2").IsOk());
  WebView* second = active();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ("S2", second->FlatSessionId());
  // The second page is held, detaches and comes back as well.
  auto second_lock = second->MakeViewLock();
  ASSERT_TRUE(detach().IsOk());
  ASSERT_TRUE(attach("S3").IsOk());
  WebView* third = active();
  ASSERT_NE(nullptr, third);
  EXPECT_EQ("S3", third->FlatSessionId());

  // Locks end in any order; each takes only its own page with it.
  second_lock.reset();
  EXPECT_FALSE(client_->RemoveChildSession("S2"));
  EXPECT_EQ("S1", first->FlatSessionId());
  EXPECT_EQ(third, active());
  first_lock.reset();
  EXPECT_FALSE(client_->RemoveChildSession("S1"));
  EXPECT_EQ(third, active());
  EXPECT_FALSE(third->IsDetached());
  // An attach of a page that is still attached makes no second page.
  ASSERT_TRUE(attach("S4").IsOk());
  EXPECT_EQ(third, active());

  // A held page that is not attached again goes with its lock, and the tab
  // is left without an active page.
  auto third_lock = third->MakeViewLock();
  ASSERT_TRUE(detach().IsOk());
  third_lock.reset();
  EXPECT_FALSE(client_->RemoveChildSession("S3"));
  EXPECT_EQ("active page not found", ActiveId());
  bool unset = false;
  ASSERT_TRUE(tab_->PageTracker()->IsActivePageUnset(&unset).IsOk());
  EXPECT_TRUE(unset);
}

TEST_F(TabPagesTest, MalformedTargetEvents) {
  struct Case {
    const char* method;
    const char* params;
    const char* error;
  } cases[] = {
      {"Target.attachedToTarget", R"({"targetInfo":{"targetId":"P","type":"page"}})",
       "missing session ID in Target.attachedToTarget event"},
      {"Target.attachedToTarget", R"({"sessionId":"S","targetInfo":{"type":"page"}})",
       "missing target ID in Target.attachedToTarget event"},
      {"Target.attachedToTarget", R"({"sessionId":"S","targetInfo":{"targetId":"P"}})",
       "missing target type in Target.attachedToTarget event"},
      {"Target.attachedToTarget",
       R"({"sessionId":"S","targetInfo":{"targetId":"P","type":""}})",
       "unknown target page type in Target.attachedToTarget event"},
      {"Target.detachedFromTarget", R"({"sessionId":"S"})",
       "missing target ID in Target.detachedFromTarget event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    CommandStatus status = Event(c.method, c.params);
    EXPECT_EQ(kUnknownError, status.code());
    EXPECT_EQ(std::string("unknown error: ") + c.error, status.message());
  }
  EXPECT_EQ(kUnknownError,
            Event("Target.targetInfoChanged", R"({"targetInfo":{}})").code());
  // Nothing was added.
  ASSERT_TRUE(Event("Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"P","attached":true}})")
                  .IsOk());
  EXPECT_EQ("active page not found", ActiveId());
}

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
