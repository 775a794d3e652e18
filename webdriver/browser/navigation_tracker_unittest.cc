#include "webdriver/browser/navigation_tracker.h"

#include "base/time/time.h"
#include "gtest/gtest.h"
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

TEST(NoWaitPolicyTest, NeverPending) {
  NoWaitPolicy policy;
  bool pending = true;
  ASSERT_TRUE(policy.HasPendingNavigation(Deadline(), &pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_TRUE(policy.DoesNotWaitForLoads());
}

}  // namespace
}  // namespace webdriver
