#include "webdriver/browser/navigation_tracker.h"

#include "base/time/time.h"
#include "gtest/gtest.h"
#include "webdriver/browser/web_view_impl.h"
#include "webdriver/net/scripted_sync_websocket.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

constexpr char kOne[] = R"({"result":{"value":1}})";
// The browser's own text, which the client reports as code 106.
constexpr char kNavigatedError[] =
    R"(!{"code":-32000,"message":"Inspected target navigated or closed"})";
// The same text inside another error, which comes through as code 13.
constexpr char kNavigatedErrorVariant[] =
    R"(!{"code":-32000,"message":"Inspected target navigated or closed: x"})";

class LoadStateTrackerTest : public testing::Test {
 protected:
  CommandStatus Pending(bool* pending) {
    CommandStatus status = tracker_.HasPendingNavigation(
        Deadline(base::TimeDelta::FromSeconds(30)), pending);
    return status;
  }
  // Delivers an event as the browser would send it. The first pump also
  // hands the tracker its connect notice, which resets it.
  void Deliver(const std::string& method, const std::string& frame_id) {
    scripted_.channel()->QueueEvent(method,
                                    R"({"frameId":")" + frame_id + "\"}");
    ASSERT_TRUE(scripted_.client()->PumpPendingEvents().IsOk());
  }

  ScriptedClientForTesting scripted_;
  // No page: these cases never evaluate document.readyState.
  LoadStateTracker tracker_{scripted_.client(), nullptr, false};
};

TEST_F(LoadStateTrackerTest, FrameEventsDecideWithOneProbe) {
  Deliver("Page.frameStartedLoading", "browser");
  scripted_.Script("Runtime.evaluate", kOne);
  bool pending = false;
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_TRUE(pending);

  Deliver("Page.frameStoppedLoading", "browser");
  scripted_.Script("Runtime.evaluate", kOne);
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_EQ(2u, scripted_.CountSent("Runtime.evaluate"));
  EXPECT_EQ(0u, scripted_.CountSent("DOM.describeNode"));

  // The current frame detaches: nothing is tracked until a known frame is
  // named again.
  Deliver("Page.frameStartedLoading", "child");
  tracker_.SetCurrentFrame("child");
  Deliver("Page.frameDetached", "child");
  scripted_.Script("Runtime.evaluate", kOne);
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);

  EXPECT_EQ("unknown error: missing or invalid 'frameId'",
            tracker_.OnProtocolEvent(scripted_.client(), "Page.frameAttached",
                                     {}).message());
}

TEST_F(LoadStateTrackerTest, DialogsAndNavigationsInFlight) {
  // A dialog that opens while the probe waits answers "not pending".
  scripted_.EventBefore("Runtime.evaluate", "Page.javascriptDialogOpening",
                        R"({"message":"hi","type":"alert","defaultPrompt":""})");
  scripted_.Script("Runtime.evaluate", "-");
  bool pending = true;
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);
  // With the dialog still open nothing is sent at all.
  size_t sent = scripted_.SentMethods().size();
  pending = true;
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_EQ(sent, scripted_.SentMethods().size());
}

TEST_F(LoadStateTrackerTest, NavigatedOrClosedDuringTheProbe) {
  // Code 13 with the text means a navigation replaced the page.
  scripted_.Script("Runtime.evaluate", kNavigatedErrorVariant);
  bool pending = false;
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_TRUE(pending);
  // Code 106 passes through for the page's wait to repeat.
  scripted_.Script("Runtime.evaluate", kNavigatedError);
  EXPECT_EQ(kAbortedByNavigation, Pending(&pending).code());
}

TEST_F(LoadStateTrackerTest, BlankDocumentProbeReleasesItsGroup) {
  struct Case {
    const char* document_url;
    bool pending;
  } cases[] = {{"about:blank#top", false}, {"http://a/", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document_url);
    ASSERT_TRUE(tracker_.OnClientReady(scripted_.client()).IsOk());
    scripted_.Script("Runtime.evaluate", kOne);
    scripted_.Script("Runtime.evaluate", R"({"result":{"objectId":"o1"}})");
    scripted_.Script("DOM.describeNode",
                     std::string(R"({"node":{"baseURL":"about:blank",)") +
                         R"("documentURL":")" + c.document_url + "\"}}");
    bool pending = !c.pending;
    ASSERT_TRUE(Pending(&pending).IsOk());
    EXPECT_EQ(c.pending, pending);
    base::DictValue release =
        scripted_.LastSentParams("Runtime.releaseObjectGroup");
    base::DictValue document = scripted_.LastSentParams("Runtime.evaluate");
    ASSERT_NE(nullptr, base::DictFindString(release, "objectGroup"));
    EXPECT_EQ(*base::DictFindString(document, "objectGroup"),
              *base::DictFindString(release, "objectGroup"));
  }
}

TEST_F(LoadStateTrackerTest, FailedProbeStillReleasesGroup) {
  scripted_.Script("Runtime.evaluate", kOne);
  scripted_.Script("Runtime.evaluate", R"({"result":{"objectId":"o1"}})");
  scripted_.Script("DOM.describeNode", R"(!{"code":-32000,"message":"gone"})");
  bool pending = false;
  CommandStatus status = Pending(&pending);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ(0u, status.message().find(
                    "unknown error: cannot determine loading status"));
  EXPECT_EQ(1u, scripted_.CountSent("Runtime.releaseObjectGroup"));
}

TEST_F(LoadStateTrackerTest, NavigationErrorsAndUrlCheck) {
  DizIrireClient* client = scripted_.client();
  const Deadline expired(base::TimeDelta::FromSeconds(0));
  struct Case {
    const char* error_text;
    bool fails;
  } cases[] = {{"net::ERR_NAME_NOT_RESOLVED", true},
               {"net::ERR_CONNECTION_REFUSED", true},
               {"net::ERR_ABORTED", false},
               {"net::ERR_CERT_DATE_INVALID", false},
               {"net::ERR_NOT_A_REAL_NAME", false},
               {"NAME_NOT_RESOLVED", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_text);
    base::DictValue result = base::DictValue().SetString("errorText",
                                                         c.error_text);
    CommandStatus status =
        tracker_.OnCommandDone(client, "Page.navigate", &result, expired);
    EXPECT_EQ(c.fails, status.IsError());
    if (c.fails) {
      EXPECT_EQ(std::string("unknown error: ") + c.error_text, status.message());
    }
  }
  EXPECT_EQ(-105, NetErrorCodesByName().at("NAME_NOT_RESOLVED"));

  // The URL check after a navigation retries at most three sends.
  const Deadline deadline(base::TimeDelta::FromSeconds(30));
  for (int i = 0; i < 3; ++i)
    scripted_.Script("Runtime.evaluate", kNavigatedErrorVariant);
  CommandStatus status =
      tracker_.OnCommandDone(client, "Page.navigate", nullptr, deadline);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ(0u, status.message().find(
                    "unknown error: cannot determine loading status\nfrom"));
  EXPECT_EQ(3u, scripted_.CountSent("Runtime.evaluate"));
  // An aborted check is not retried and passes through.
  scripted_.Script("Runtime.evaluate", kNavigatedError);
  EXPECT_EQ(kAbortedByNavigation,
            tracker_.OnCommandDone(client, "Page.navigate", nullptr, deadline)
                .code());
  EXPECT_EQ(4u, scripted_.CountSent("Runtime.evaluate"));

  // An empty URL marks the frame loading; later navigations send no check.
  scripted_.Script("Runtime.evaluate", R"({"result":{"value":""}})");
  ASSERT_TRUE(
      tracker_.OnCommandDone(client, "Page.navigate", nullptr, deadline).IsOk());
  ASSERT_TRUE(tracker_.OnCommandDone(client, "Page.navigateToHistoryEntry",
                                     nullptr, deadline).IsOk());
  EXPECT_EQ(5u, scripted_.CountSent("Runtime.evaluate"));
}

TEST(LoadStateTrackerLoadEventsTest, StrategyAndPageRootDecideLoadEvents) {
  struct Case {
    bool eager;
    bool page_root;
    const char* event;
    const char* ready_state;
    bool main_pending;   // after the event, main frame current
    bool child_pending;  // after the event, with "child" current
  } cases[] = {
      {false, true, "Page.loadEventFired", "complete", false, false},
      {false, true, "Page.loadEventFired", "interactive", false, true},
      {true, true, "Page.loadEventFired", "interactive", false, false},
      {false, true, "Page.domContentEventFired", "complete", true, true},
      {true, true, "Page.domContentEventFired", "loading", false, true},
      // An out-of-process frame's client does not mark the main frame loaded.
      {false, false, "Page.loadEventFired", "complete", true, true},
      {true, false, "Page.domContentEventFired", "complete", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event) + (c.eager ? " eager " : " normal ") +
                 c.ready_state + (c.page_root ? "" : " not root"));
    // The page view (waiting for nothing itself) evaluates document.readyState
    // for the tracker under test; the browser answers the probe "1" and the
    // readiness by expression.
    std::vector<std::string> readiness_contexts;
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    ScriptedSyncWebSocket* raw_channel = channel.get();
    channel->SetResponder([&](ScriptedSyncWebSocket& ch,
                              const base::DictValue& command) {
      const int id = base::DictFindInt(command, "id").value_or(0);
      const std::string* expression =
          base::DictFindStringByPath(command, "params.expression");
      if (!expression) {
        ch.QueueReply(id, "{}");
      } else if (*expression == "document.readyState") {
        const std::string* context =
            base::DictFindStringByPath(command, "params.uniqueContextId");
        readiness_contexts.push_back(context ? *context : "");
        ch.QueueReply(id, std::string(R"({"result":{"type":"string","value":")") +
                              c.ready_state + "\"}}");
      } else {
        ch.QueueReply(id, kOne);
      }
    });
    auto client = std::make_unique<DizIrireClientImpl>("browser", "", false);
    DizIrireClientImpl* raw_client = client.get();
    raw_client->SetPageRoot(c.page_root);
    BrowserInfo info;
    std::unique_ptr<WebViewImpl> page = WebViewImpl::CreatePageView(
        "browser", true, nullptr, &info, std::move(client), std::nullopt,
        "none", false);
    LoadStateTracker tracker(raw_client, page.get(), c.eager);
    ASSERT_TRUE(raw_client->AttachChannel(std::move(channel)).IsOk());
    raw_channel->QueueEvent(
        "Runtime.executionContextCreated",
        R"({"context":{"id":2,"uniqueId":"ctx-child",)"
        R"("auxData":{"frameId":"child","isDefault":true}}})");
    for (const char* frame : {"browser", "child"}) {
      raw_channel->QueueEvent("Page.frameStartedLoading",
                              std::string(R"({"frameId":")") + frame + "\"}");
    }
    ASSERT_TRUE(page->PumpPendingEvents().IsOk());
    tracker.SetCurrentFrame("child");
    raw_channel->QueueEvent(c.event, "{}");
    ASSERT_TRUE(page->PumpPendingEvents().IsOk());
    // Only a handled load event asks the current (child) frame's readiness,
    // in the child's own context.
    const bool handled =
        c.page_root && (c.eager || c.event == std::string("Page.loadEventFired"));
    EXPECT_EQ(handled ? std::vector<std::string>{"ctx-child"}
                      : std::vector<std::string>{},
              readiness_contexts);

    const Deadline deadline(base::TimeDelta::FromSeconds(30));
    bool pending = false;
    ASSERT_TRUE(tracker.HasPendingNavigation(deadline, &pending).IsOk());
    EXPECT_EQ(c.child_pending, pending);
    tracker.SetCurrentFrame("");
    ASSERT_TRUE(tracker.HasPendingNavigation(deadline, &pending).IsOk());
    EXPECT_EQ(c.main_pending, pending);
  }
}

TEST_F(LoadStateTrackerTest, UnknownFrameAndTimedOut) {
  // A frame no event has named leaves nothing tracked.
  Deliver("Page.frameAttached", "other");
  tracker_.SetCurrentFrame("nowhere");
  scripted_.Script("Runtime.evaluate", kOne);
  bool pending = true;
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_EQ(0u, scripted_.CountSent("DOM.describeNode"));

  // While timed out, a loading frame answers "not pending" after the probe,
  // and a navigation still checks document.URL but leaves the state unknown.
  tracker_.SetCurrentFrame("");
  Deliver("Page.frameStartedLoading", "browser");
  tracker_.SetTimedOut(true);
  scripted_.Script("Runtime.evaluate", kOne);
  pending = true;
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);
  scripted_.Script("Runtime.evaluate", R"({"result":{"value":""}})");
  const size_t before = scripted_.CountSent("Runtime.evaluate");
  ASSERT_TRUE(tracker_.OnCommandDone(scripted_.client(), "Page.navigate",
                                     nullptr,
                                     Deadline(base::TimeDelta::FromSeconds(30)))
                  .IsOk());
  EXPECT_EQ(before + 1, scripted_.CountSent("Runtime.evaluate"));
  tracker_.SetTimedOut(false);
  // Unknown, not loading: the next answer probes the document.
  scripted_.Script("Runtime.evaluate", kOne);
  scripted_.Script("Runtime.evaluate", R"({"result":{"objectId":"o1"}})");
  scripted_.Script("DOM.describeNode",
                   R"({"node":{"baseURL":"about:blank","documentURL":"about:blank"}})");
  ASSERT_TRUE(Pending(&pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_EQ(1u, scripted_.CountSent("DOM.describeNode"));
}

TEST(NoWaitPolicyTest, NeverPending) {
  NoWaitPolicy policy;
  bool pending = true;
  ASSERT_TRUE(policy.HasPendingNavigation(Deadline(), &pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_TRUE(policy.DoesNotWaitForLoads());
}

}  // namespace
}  // namespace webdriver
