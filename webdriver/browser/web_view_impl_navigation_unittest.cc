/*
 * Drives page and tab views against a scripted web socket and checks both what they send and what
 * they report back. Replies are scripted per protocol method and events are queued on the channel;
 * the sent commands are then read back through Sent() or channel_. Clearing the scripted replies
 * does not empty the log of sent commands, so checks that follow earlier traffic compare against a
 * count taken beforehand. Tests that look at an event's effect directly pump the view first, while
 * the waits take in queued events themselves. Time-out cases use a spent deadline or a responder
 * that stays silent, and two of them read the error log through a process-wide hook.
 */
#include "webdriver/browser/web_view_impl.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/frame_tracker.h"
#include "webdriver/browser/key_event.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/page_script_helpers.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/browser/web_view_page_test_fixture_for_testing.h"
#include "webdriver/common/server_log_recorder_for_testing.h"

namespace webdriver {
namespace web_view_test {
namespace {

TEST_F(WebViewPageTest, ProfilesGesturesAndWatchers) {
  // A successful stop keeps the profiler enabled; a second replaces the first.
  Reply("Profiler.stop", R"({"profile":{"n":1}})");
  // Replies scripted for one method are used in order: the first stop gets n 1, the second n 2.
  Reply("Profiler.stop", R"({"profile":{"n":2}})");
  std::unique_ptr<base::Value> profile;
  ASSERT_TRUE(view_->BeginCpuProfile().IsOk());
  ASSERT_TRUE(view_->FinishCpuProfile(&profile).IsOk());
  ASSERT_TRUE(view_->FinishCpuProfile(&profile).IsOk());
  EXPECT_EQ(R"({"profile":{"n":2}})", ToJson(*profile));
  EXPECT_TRUE(Sent("Debugger.disable").empty());
  EXPECT_TRUE(Sent("Profiler.disable").empty());
  std::vector<std::string> methods = channel_->SentMethods();
  EXPECT_NE(methods.end(),
            std::find(methods.begin(), methods.end(), "Profiler.enable"));

  // A failed stop disables both domains, the second even when the first
  // fails, and reports the first failure.
  replies_.clear();
  ReplyError("Profiler.stop", R"({"code":-32000,"message":"not started"})");
  // The stop and the first of the two disables both fail, so the returned text shows which error
  // wins: "no debugger" from the disable, not "not started" from the stop.
  ReplyError("Debugger.disable", R"({"code":-32000,"message":"no debugger"})");
  CommandStatus status = view_->FinishCpuProfile(&profile);
  EXPECT_NE(std::string::npos, status.message().find("no debugger"));
  EXPECT_EQ(1u, Sent("Debugger.disable").size());
  EXPECT_EQ(1u, Sent("Profiler.disable").size());
  // A failed stop must leave the caller's profile alone, so the value of the last successful stop
  // is still there.
  EXPECT_EQ(R"({"profile":{"n":2}})", ToJson(*profile));
  // Without a scripted reply the disable succeeds again, and now the stop's own error is the one
  // that comes back.
  replies_.erase("Debugger.disable");
  status = view_->FinishCpuProfile(&profile);
  EXPECT_NE(std::string::npos, status.message().find("not started"));

  // The last argument decides about the duration: false leaves the field out, true adds 1500.
  ASSERT_TRUE(view_->EmulateTap(1, 2, 2, false).IsOk());
  ASSERT_TRUE(view_->EmulateTap(1, 2, 1, true).IsOk());
  std::vector<base::DictValue> taps = Sent("Input.synthesizeTapGesture");
  ASSERT_EQ(2u, taps.size());
  EXPECT_EQ(R"({"tapCount":2,"x":1,"y":2})", ToJson(*base::DictFind(taps[0], "params")));
  EXPECT_EQ(R"({"duration":1500,"tapCount":1,"x":1,"y":2})",
            ToJson(*base::DictFind(taps[1], "params")));
  // The gesture's distances are the offsets negated: (10, -20) goes out as xDistance -10 and
  // yDistance 20.
  ASSERT_TRUE(view_->EmulateScroll(1, 2, 10, -20).IsOk());
  EXPECT_EQ(R"({"x":1,"xDistance":-10,"y":2,"yDistance":20})",
            ToJson(*base::DictFind(Sent("Input.synthesizeScrollGesture")[0],
                                   "params")));

  // This browser gives no download-directory setter.
  size_t sent = channel_->sent().size();
  // The missing setter is not an error for the caller: the call succeeds, and the count taken
  // before it shows that nothing was sent.
  ASSERT_TRUE(view_->ApplyDownloadDir("/tmp/d").IsOk());
  EXPECT_EQ(sent, channel_->sent().size());

  // The cast watcher starts empty and follows the events seen since.
  EXPECT_EQ("[]", ToJson(*view_->CastWatcher()));
  EXPECT_EQ(R"("")", ToJson(*view_->CastIssueMessage()));
  // The domain is enabled once for both getters; the count must stay at one here and after the
  // event below.
  EXPECT_EQ(1u, Sent("Cast.enable").size());
  // No pump is called between the event and the check, so CastWatcher() must show an event that
  // was still queued when it was called.
  channel_->QueueEvent("Cast.sinksUpdated", R"({"sinks":[{"name":"tv"}]})");
  EXPECT_EQ(R"([{"name":"tv"}])", ToJson(*view_->CastWatcher()));
  EXPECT_EQ(1u, Sent("Cast.enable").size());

  // A watcher whose domain cannot be enabled is not kept.
  ReplyError("FedCm.enable", R"({"code":-32000,"message":"no FedCM"})");
  FedCmDialogWatcher* watcher = nullptr;
  EXPECT_TRUE(view_->FedCmWatcher(&watcher).IsError());
  replies_.erase("FedCm.enable");
  ASSERT_TRUE(view_->FedCmWatcher(&watcher).IsOk());
  EXPECT_NE(nullptr, watcher);
  FedCmDialogWatcher* again = nullptr;
  ASSERT_TRUE(view_->FedCmWatcher(&again).IsOk());
  EXPECT_EQ(watcher, again);
  // Two in all: the refused enable and the one that worked. The third call finds the kept watcher
  // and sends nothing.
  EXPECT_EQ(2u, Sent("FedCm.enable").size());
}

TEST_F(WebViewPageTest, DialogEndsThePendingNavigationWait) {
  channel_->QueueEvent("Page.javascriptDialogOpening",
                       R"({"message":"hello","type":"alert","url":"u",)"
                       R"("hasBrowserHandler":false,"defaultPrompt":""})");
  // The dialog is recorded before the wait starts, so the wait has to notice one that is already
  // open and end with the alert status, not with a time-out.
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  CommandStatus status = view_->AwaitPendingNavigations(
      "", Deadline(base::TimeDelta::FromSeconds(20)), true);
  EXPECT_EQ(kUnexpectedAlertOpen, status.code());
  EXPECT_NE(std::string::npos, status.message().find("{Alert text : hello}"));
  // The wait only reports the dialog; it must not close it.
  EXPECT_TRUE(view_->HasOpenDialog());
}

TEST_F(WebViewPageTest, NavigationAndHistory) {
  // The mixed case shows that the scheme is matched without regard to case. The refusal has to
  // come before the stop and the navigation are sent.
  EXPECT_EQ("unknown error: unsupported protocol",
            view_->Navigate("JavaScript:alert(1)", Deadline()).message());
  EXPECT_TRUE(Sent("Page.navigate").empty());
  // Strategy "none": stop, then navigate without waiting.
  ASSERT_TRUE(view_->Navigate("http://a/", Deadline()).IsOk());
  std::vector<std::string> methods = channel_->SentMethods();
  ASSERT_GE(methods.size(), 2u);
  // Other commands may stand earlier in the log, so the order is read from its end.
  EXPECT_EQ("Page.stopLoading", methods[methods.size() - 2]);
  EXPECT_EQ("Page.navigate", methods.back());

  Reply("Page.getNavigationHistory",
        R"({"currentIndex":0,"entries":[{"id":4,"url":"http://a/"}]})");
  std::string url;
  ASSERT_TRUE(view_->CurrentUrl(&url).IsOk());
  EXPECT_EQ("http://a/", url);
  // Entry 0 is current, so a step of -1 aims at index -1. A step out of the list is success
  // without a command.
  ASSERT_TRUE(view_->StepHistory(-1, Deadline()).IsOk());
  EXPECT_TRUE(Sent("Page.navigateToHistoryEntry").empty());

  replies_.clear();
  // Index 3 lies past the only entry, so the error is about the missing entry and not about the
  // url that the empty dictionary lacks.
  Reply("Page.getNavigationHistory", R"({"currentIndex":3,"entries":[{}]})");
  EXPECT_NE(std::string::npos,
            view_->CurrentUrl(&url).message().find(
                "navigation history missing entry"));
}

TEST_F(WebViewPageTest, HistoryStepsAndTheirFailures) {
  const char* history =
      R"({"currentIndex":1,"entries":[{"id":4},{"id":5},{"id":6}]})";
  // The target is currentIndex plus delta, and index 1 is current. Delta -1 gives index 0 with id
  // 4, and 1 gives index 2 with id 6; -2 and 2 give -1 and 3, both outside the list. Delta 0 is
  // not skipped: it navigates to the current entry, id 5.
  struct Step {
    int delta;
    int entry;  // -1: nothing is sent
  } steps[] = {{-1, 4}, {1, 6}, {-2, -1}, {2, -1}, {0, 5}};
  for (const Step& step : steps) {
    replies_.clear();
    Reply("Page.getNavigationHistory", history);
    // The log still holds the commands of earlier steps, so each step is measured from its own
    // starting count.
    size_t before = Sent("Page.navigateToHistoryEntry").size();
    ASSERT_TRUE(view_->StepHistory(step.delta, Deadline()).IsOk());
    std::vector<base::DictValue> sent = Sent("Page.navigateToHistoryEntry");
    if (step.entry < 0) {
      EXPECT_EQ(before, sent.size()) << step.delta;
      continue;
    }
    ASSERT_EQ(before + 1, sent.size()) << step.delta;
    EXPECT_EQ(step.entry, base::DictFindInt(ParamsOf(sent.back()), "entryId"));
  }

  // Both calls read the same reply but need different parts of it: CurrentUrl wants the url at
  // currentIndex, StepHistory(1) the id of the entry after it. Entries with urls but no ids
  // therefore pass the first and fail the second. With currentIndex -1 it is the other way round:
  // there is no entry at -1, but the step lands on -1 + 1 = 0, whose id is 1. A target that is not
  // a dictionary, the "x", lets the step end in success.
  struct Failure {
    const char* reply;
    const char* url_text;   // CurrentUrl
    const char* step_text;  // StepHistory(+1); "" for success
  } failures[] = {
      {R"({"entries":[]})", "navigation history missing currentIndex",
       "DizIrire didn't return currentIndex"},
      {R"({"currentIndex":0})", "navigation history missing entries",
       "DizIrire didn't return entries"},
      {R"({"currentIndex":0,"entries":[{"url":"u"},{"url":"v"}]})", "",
       "history entry does not have an id"},
      {R"({"currentIndex":0,"entries":[{"id":1},"x"]})",
       "navigation history entry is missing url", ""},
      {R"({"currentIndex":-1,"entries":[{"id":1,"url":"u"}]})",
       "navigation history missing entry", ""},
  };
  for (const Failure& f : failures) {
    replies_.clear();
    // The last reply scripted for a method keeps being used, so this single one answers both calls
    // below.
    Reply("Page.getNavigationHistory", f.reply);
    std::string url;
    CommandStatus status = view_->CurrentUrl(&url);
    // Rows whose text has no characters expect success, for the url as well as for the step.
    if (*f.url_text == '\0') {
      EXPECT_TRUE(status.IsOk()) << f.reply;
    } else {
      // A status message starts with the name of its code, which the table leaves out.
      EXPECT_EQ(std::string("unknown error: ") + f.url_text, status.message());
    }
    status = view_->StepHistory(1, Deadline());
    if (*f.step_text == '\0') {
      EXPECT_TRUE(status.IsOk()) << f.reply << " " << status.message();
    } else {
      EXPECT_EQ(std::string("unknown error: ") + f.step_text, status.message());
    }
  }
}

TEST_F(WebViewPageTest, PendingNavigationWaitsRefusedOrSettled) {
  // The fixture's usual view has the strategy "none", which does not wait for loads; these waits
  // need a view that does.
  MakeView(true, "normal");
  // The wait also questions the page through Runtime.evaluate. With that answered, what keeps the
  // load pending is the frame event alone.
  Reply("Runtime.evaluate", R"({"result":{"type":"number","value":1}})");
  channel_->QueueEvent("Page.frameStartedLoading", R"({"frameId":"page1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  // This budget is spent from the start, so a wait on a loading frame gives kTimeout at once while
  // a settled one still gives success.
  const Deadline soon{base::TimeDelta()};
  // A frame the page does not know counts as settled, loading or not.
  EXPECT_TRUE(view_->AwaitPendingNavigations("unknown-frame", soon, false)
                  .IsOk());
  EXPECT_EQ(kTimeout, view_->AwaitPendingNavigations("", soon, false).code());
  // The page's own frame is never one the page does not know: between its
  // old document's contexts and its new one's, the load is still waited for.
  for (const char* gone :
       {R"({"executionContextId":1,"executionContextUniqueId":"ctx-main"})",
        ""}) {
    // Contexts can go in two ways, one by its id or all of them together, and the load must stay
    // pending after either.
    if (*gone) {
      channel_->QueueEvent("Runtime.executionContextDestroyed", gone);
    } else {
      channel_->QueueEvent("Runtime.executionContextsCleared", "{}");
    }
    ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
    EXPECT_EQ(kTimeout, view_->AwaitPendingNavigations("", soon, false).code());
    // Naming the page's own frame must not take the path of the unknown frame above, which counts
    // as settled and would end the wait in success.
    EXPECT_EQ(kTimeout,
              view_->AwaitPendingNavigations("page1", soon, false).code());
  }

  // Only a tab view can wait for its active page. This is a page view, so it refuses at once.
  EXPECT_EQ("unknown error: Call WaitForActivePage only on the parent WebView",
            view_->AwaitActivePage(soon).message());

  channel_->QueueEvent("Target.attachedToTarget",
                       R"({"sessionId":"S1","targetInfo":{"targetId":"F1",)"
                       R"("type":"iframe"}})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  // Handling the attach event made a view for the frame. The tracker holds it, so the test keeps
  // only a plain pointer.
  WebViewImpl* child = view_->FrameTracker()->FindViewForFrame("F1");
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(
      "unknown error: Call WaitForPendingNavigations only on the parent WebView",
      child->AwaitPendingNavigations("", soon, false).message());

  // The page's target goes while it loads, and no tab can name its successor.
  channel_->QueueEvent("Inspector.detached", R"({"reason":"gone"})");
  CommandStatus status = view_->AwaitPendingNavigations(
      "", Deadline(base::TimeDelta::FromSeconds(20)), true);
  // The wait takes in the detachment and tries to go on with the tab's active page. With no tab
  // behind this view, the refusal of that step becomes the result of the whole wait. The case with
  // a tab is in DetachedPageHandsTheWaitToTheTabsActivePage.
  EXPECT_EQ("unknown error: Call WaitForActivePage only on the parent WebView",
            status.message());
}

// The first tree is visited as page1, A, B, C: a whole level before the next one. A node met
// before the wanted one is checked too, so a bad node can fail the lookup of another frame, as the
// 7 among the children does when A is asked for.
TEST_F(WebViewPageTest, FrameLoaderIdsComeFromTheFrameTreeBreadthFirst) {
  struct Case {
    const char* tree;
    const char* frame;
    int32_t code;
    const char* text;  // the whole message, or the loader id found
  } cases[] = {
      {R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"},
           "childFrames":[{"frame":{"id":"A","loaderId":"LA"},
             "childFrames":[{"frame":{"id":"C","loaderId":"LC"}}]},
           {"frame":{"id":"B","loaderId":"LB"}}]}})",
       "C", kOk, "LC"},
      // Not in the tree: success, and nothing is written.
      {R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"}}})", "Z", kOk,
       "untouched"},
      // B's empty loader is met before C, one level deeper.
      {R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"},
           "childFrames":[{"frame":{"id":"A","loaderId":"LA"},
             "childFrames":[{"frame":{"id":"C","loaderId":"LC"}}]},
           {"frame":{"id":"B","loaderId":""}}]}})",
       "C", kAbortedByNavigation,
       "aborted by navigation: no loaderId found for the current frame"},
      {R"({})", "page1", kUnknownError,
       "unknown error: no frameTree in the response to Page.getFrameTree"},
      {R"({"frameTree":{"frame":{"loaderId":"L1"}}})", "page1", kUnknownError,
       "unknown error: no frame.id in one of the nodes of the "
       "Page.getFrameTree response"},
      {R"({"frameTree":{"frame":{"id":"page1"}}})", "page1", kUnknownError,
       "unknown error: no frame.loaderId in one of the nodes of the "
       "Page.getFrameTree response"},
      {R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"},
           "childFrames":[7]}})",
       "A", kUnknownError,
       "unknown error: child frame is not a dictionary in one of the nodes "
       "of the Page.getFrameTree response"},
  };
  for (const Case& c : cases) {
    replies_.clear();
    Reply("Page.getFrameTree", c.tree);
    // Success does not mean found: for frame Z the call returns kOk and leaves this marker in
    // place. A caller that must tell the two apart needs a starting value it can recognise.
    std::string loader = "untouched";
    Deadline deadline(base::TimeDelta::FromSeconds(20));
    CommandStatus status =
        GetFrameLoaderId(view_->client(), c.frame, &deadline, &loader);
    EXPECT_EQ(c.code, status.code()) << c.tree;
    if (status.IsOk()) {
      EXPECT_EQ(c.text, loader);
    } else {
      EXPECT_EQ(c.text, status.message());
    }
  }
}

TEST_F(WebViewPageTest, CookieQueriesFollowTheBrowserKind) {
  Reply("Network.getCookies", R"({"cookies":[{"name":"a"}]})");
  Reply("Page.getCookies", R"({"cookies":[{"name":"b"}]})");
  std::unique_ptr<base::Value> cookies;
  ASSERT_TRUE(view_->ListCookies(&cookies, "http://a/x").IsOk());
  EXPECT_EQ(R"([{"name":"a"}])", ToJson(*cookies));
  // The single url is wrapped in a list, as the command takes several.
  EXPECT_EQ(R"({"urls":["http://a/x"]})",
            ToJson(*base::DictFind(Sent("Network.getCookies")[0], "params")));

  // The view reads the browser's description through info_, so changing the name here changes the
  // command used by the next call, without a new view.
  info_.browser_name = "webview";
  ASSERT_TRUE(view_->ListCookies(&cookies, "http://a/x").IsOk());
  EXPECT_EQ(R"([{"name":"b"}])", ToJson(*cookies));
  EXPECT_EQ("{}", ToJson(*base::DictFind(Sent("Page.getCookies")[0], "params")));
  // Still the one call from before the change: the Page command is used instead of the Network
  // one, not after it.
  EXPECT_EQ(1u, Sent("Network.getCookies").size());

  replies_.clear();
  // A dictionary where the list should be is treated like a missing field.
  Reply("Page.getCookies", R"({"cookies":{}})");
  EXPECT_EQ("unknown error: DizIrire didn't return cookies",
            view_->ListCookies(&cookies, "u").message());

  // The browser name is still "webview" here, yet the deletion goes through the Network domain; it
  // does not switch as the listing does.
  ASSERT_TRUE(view_->RemoveCookie("n", "http://a/", "a", "/p").IsOk());
  EXPECT_EQ(R"({"domain":"a","name":"n","path":"/p","url":"http://a/"})",
            ToJson(*base::DictFind(Sent("Network.deleteCookies")[0], "params")));

  // Only an explicit success sets the cookie.
  for (const char* reply : {R"({"success":false})", "{}"}) {
    replies_.clear();
    Reply("Network.setCookie", reply);
    CommandStatus status =
        view_->PutCookie("n", "u", "v", "", "/", "", false, false, -1);
    EXPECT_EQ(kUnableToSetCookie, status.code()) << reply;
  }
}

TEST_F(WebViewPageTest, BidiRelayPostsAndKeepsOnlyItsOwnReply) {
  base::DictValue command = base::ValueTakeDict(*base::ValueNewOnHeap(
      ParseValue(R"({"id":5,"method":"session.status","talv:channel":"/x"})")));
  base::DictValue reply;
  const size_t sent_before = channel_->sent().size();
  // Refused before anything is sent.
  base::DictValue no_id = base::DictClone(command);
  base::DictRemove(no_id, "id");
  EXPECT_EQ("unknown error: BiDi command has no 'id' of type js-uint",
            view_->RelayBidiCommand(no_id, Deadline(), &reply).message());
  for (const char* channel : {"", "x"}) {
    base::DictValue bad = base::DictClone(command);
    base::DictSetString(bad, "talv:channel", channel);
    EXPECT_EQ("unknown error: BiDi command does not contain a non-empty string "
              "'talv:channel' with a leading '/'",
              view_->RelayBidiCommand(bad, Deadline(), &reply).message());
  }
  EXPECT_EQ(sent_before, channel_->sent().size());

  // The tunnel session has to be bound before a command is relayed, because the command is sent to
  // that session, as the sessionId check below shows.
  ASSERT_TRUE(static_cast<DizIrireClientImpl*>(view_->client())
                  ->BindTunnelSession("tunnel")
                  .IsOk());
  auto answer = [this](const char* payload) {
    base::DictValue params;
    // A reply arrives as a call of a page binding, with the whole BiDi message as JSON text in the
    // payload field.
    params.SetCString("name", "sendBidiResponse").SetCString("payload", payload);
    channel_->QueueEvent("Runtime.bindingCalled",
                         ToJson(base::ValueFromDict(std::move(params))));
  };
  // All three replies are queued first, because the relay blocks until it has its answer. Only the
  // last one fits: the first has the text "5" where the command has the number 5, and the second
  // belongs to channel /y.
  answer(R"({"id":"5","talv:channel":"/x/bidi","type":"success"})");
  answer(R"({"id":5,"talv:channel":"/y/bidi","type":"success"})");
  answer(R"({"id":5,"talv:channel":"/x/bidi","type":"error","error":"e"})");
  CommandStatus status = view_->RelayBidiCommand(
      command, Deadline(base::TimeDelta::FromSeconds(20)), &reply);
  ASSERT_TRUE(status.IsOk()) << status.message();
  // A BiDi error is a reply like any other.
  EXPECT_EQ(R"({"error":"e","id":5,"talv:channel":"/x","type":"error"})",
            ToJson(base::ValueFromDict(std::move(reply))));
  std::vector<base::DictValue> posted = Sent("Runtime.evaluate");
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ("tunnel", *base::DictFindString(posted.back(), "sessionId"));
  // The command travels inside a script expression, so the test looks for its method name in the
  // text and does not fix the script itself.
  EXPECT_NE(std::string::npos,
            base::DictFindStringByPath(posted.back(), "params.expression")
                ->find("session.status"));
}

TEST_F(WebViewPageTest, CookiesAndGestures) {
  Reply("Network.setCookie", R"({"success":true})");
  ASSERT_TRUE(
      view_->PutCookie("n", "http://a/", "v", "", "/", "", false, false, -1)
          .IsOk());
  ASSERT_TRUE(
      view_->PutCookie("n", "http://a/", "v", "", "/", "Lax", true, true, 0)
          .IsOk());
  std::vector<base::DictValue> sets = Sent("Network.setCookie");
  ASSERT_EQ(2u, sets.size());
  // An expiry of -1 means none and leaves the field out, while 0 is a real value and must be sent.
  // Testing for zero instead of a negative number would lose the second case.
  EXPECT_FALSE(base::DictFind(ParamsOf(sets[0]), "expires"));
  EXPECT_FALSE(base::DictFind(ParamsOf(sets[0]), "sameSite"));
  EXPECT_EQ(0.0, base::DictFindDouble(ParamsOf(sets[1]), "expires"));
  replies_.clear();
  // A command that fails outright gives the same code as a reply without success, so callers have
  // one code to check for both.
  ReplyError("Network.setCookie", R"({"code":-32000,"message":"no"})");
  EXPECT_EQ(kUnableToSetCookie,
            view_->PutCookie("n", "u", "v", "", "/", "", false, false, -1).code());

  ASSERT_TRUE(view_->EmulateScroll(1, 2, 10, -20).IsOk());
  std::vector<base::DictValue> scrolls = Sent("Input.synthesizeScrollGesture");
  ASSERT_EQ(1u, scrolls.size());
  // This reference can point into scrolls, so it is read only before scrolls is assigned again
  // further down.
  const base::DictValue& scroll = ParamsOf(scrolls[0]);
  EXPECT_EQ(-10, base::DictFindInt(scroll, "xDistance"));
  EXPECT_EQ(20, base::DictFindInt(scroll, "yDistance"));
  // The most negative offset a client can send has no opposite in 32 bits:
  // it scrolls as far as the other way goes.
  ASSERT_TRUE(view_->EmulateScroll(1, 2, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max())
                  .IsOk());
  scrolls = Sent("Input.synthesizeScrollGesture");
  ASSERT_EQ(2u, scrolls.size());
  // Negating -2147483648 would give 2147483648, one more than 32 bits hold, so xDistance stops at
  // 2147483647. The y offset 2147483647 has an exact opposite, -2147483647.
  EXPECT_EQ(std::numeric_limits<int32_t>::max(),
            base::DictFindInt(ParamsOf(scrolls[1]), "xDistance"));
  EXPECT_EQ(-std::numeric_limits<int32_t>::max(),
            base::DictFindInt(ParamsOf(scrolls[1]), "yDistance"));
}

TEST_F(WebViewPageTest, BidiRelayWaitsForTheReplyWithTheSameId) {
  base::DictValue command =
      base::ValueTakeDict(*base::ValueNewOnHeap(ParseValue(
          R"({"id":5,"method":"session.status","talv:channel":"/x"})")));
  base::DictValue reply;
  base::DictValue no_channel = base::DictClone(command);
  base::DictSetString(no_channel, "talv:channel", "x");
  EXPECT_NE(std::string::npos,
            view_->RelayBidiCommand(no_channel, Deadline(), &reply)
                .message()
                .find("with a leading '/'"));
  // The ids are compared by type as well as by value, in both directions: the number 5 does not
  // match an arrived "5", and the text "5" does not match an arrived 5.
  base::Value five = base::ValueFromInt(5);
  base::Value text_five = base::ValueFromString("5");
  base::DictValue arrived;
  // It starts as true so that the first check proves that false was written and not just left
  // there.
  bool met = true;
  base::DictSetString(arrived, "id", "5");
  ASSERT_TRUE(BidiReplyArrived(&five, &arrived, &met).IsOk());
  EXPECT_FALSE(met);
  base::DictSetInt(arrived, "id", 5);
  ASSERT_TRUE(BidiReplyArrived(&five, &arrived, &met).IsOk());
  EXPECT_TRUE(met);
  ASSERT_TRUE(BidiReplyArrived(&text_five, &arrived, &met).IsOk());
  EXPECT_FALSE(met);

  // Containers compare entry by entry, at any depth: lists 250 deep
  // holding 1 and 2 differ, the same one matches.
  auto deep = [](int leaf) {
    base::Value value = base::ValueFromInt(leaf);
    for (int i = 0; i < 250; ++i) {
      // Each pass moves the value built so far into a new list of one entry, which then becomes
      // the value; the leaf ends up inside 250 lists.
      base::ListValue outer;
      base::ListAppend(outer, std::move(value));
      value = base::ValueFromList(std::move(outer));
    }
    return value;
  };
  base::Value deep_one = deep(1);
  // The two values differ only in the innermost number, so a comparison that gave up at some
  // depth, or looked only at types and sizes, would wrongly call them equal.
  base::DictSet(arrived, "id", deep(2));
  ASSERT_TRUE(BidiReplyArrived(&deep_one, &arrived, &met).IsOk());
  EXPECT_FALSE(met);
  base::DictSet(arrived, "id", deep(1));
  ASSERT_TRUE(BidiReplyArrived(&deep_one, &arrived, &met).IsOk());
  EXPECT_TRUE(met);
  // {"a":1} and {"b":1} have the same size and the same value, so only a comparison of the keys
  // tells them apart.
  base::DictValue keyed;
  base::DictSetInt(keyed, "a", 1);
  base::Value keyed_id = base::ValueFromDict(std::move(keyed));
  base::DictValue other_key;
  base::DictSetInt(other_key, "b", 1);
  base::DictSet(arrived, "id", base::ValueFromDict(std::move(other_key)));
  ASSERT_TRUE(BidiReplyArrived(&keyed_id, &arrived, &met).IsOk());
  EXPECT_FALSE(met);
}

TEST_F(WebViewPageTest, InputEventsBecomeProtocolCommands) {
  std::vector<MouseEvent> wheel = {
      MouseEvent(kMovedMouseEventType, kNoneMouseButton, 1, 2, 0, 0, 0),
      MouseEvent(kWheelMouseEventType, kNoneMouseButton, 1, 2, 0, 0, 0)};
  wheel[1].delta_x = 3;
  wheel[1].delta_y = -4;
  ASSERT_TRUE(view_->SendMouseEvents(wheel, "", false).IsOk());
  std::vector<base::DictValue> mouse = Sent("Input.dispatchMouseEvent");
  ASSERT_EQ(2u, mouse.size());
  // Deltas belong to the wheel event alone; a move must go out without the fields, not with zeros.
  EXPECT_FALSE(base::DictFind(ParamsOf(mouse[0]), "deltaX"));
  EXPECT_EQ("mouseWheel", *base::DictFindString(ParamsOf(mouse[1]), "type"));
  EXPECT_EQ(-4, base::DictFindInt(ParamsOf(mouse[1]), "deltaY"));

  KeyEvent paste;
  paste.type = KeyEvent::kRawKeyDown;
  paste.modifiers = 2 | 8;
  paste.code = "KeyV";
  paste.is_code_set = true;
  // The copy takes over the type and is_code_set, so the two events differ only in modifiers and
  // code.
  KeyEvent bold = paste;
  bold.modifiers = 2;
  bold.code = "KeyB";
  KeyEvent keypad;
  keypad.type = KeyEvent::kChar;
  keypad.location = 3;
  keypad.modified_text = "1";
  ASSERT_TRUE(view_->SendKeyEvents({paste, bold, keypad}, false).IsOk());
  std::vector<base::DictValue> keys = Sent("Input.dispatchKeyEvent");
  ASSERT_EQ(3u, keys.size());
  EXPECT_EQ(R"(["PasteAndMatchStyle"])",
            ToJson(*base::DictFind(ParamsOf(keys[0]), "commands")));
  // A key combination without an editing command still sends the commands field, as a list of one
  // empty string.
  EXPECT_EQ(R"([""])", ToJson(*base::DictFind(ParamsOf(keys[1]), "commands")));
  // Location 3 is turned into isKeypad, and the location field itself is then left out.
  EXPECT_EQ(true, base::DictFindBool(ParamsOf(keys[2]), "isKeypad"));
  EXPECT_FALSE(base::DictFind(ParamsOf(keys[2]), "location"));
  // The test gives this event no key of its own; its modified text fills the field.
  EXPECT_EQ("1", *base::DictFindString(ParamsOf(keys[2]), "key"));

  // Three touches go in but two commands come out, with touchEnd as the second, so commands cannot
  // be matched to touches by position.
  std::vector<TouchEvent> touches = {TouchEvent(kTouchStart, 1, 1),
                                     TouchEvent(kTouchCancel, 1, 1),
                                     TouchEvent(kTouchEnd, 1, 1)};
  ASSERT_TRUE(view_->SendMultiTouchEvent(touches, false).IsOk());
  std::vector<base::DictValue> sent = Sent("Input.dispatchTouchEvent");
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("touchEnd", *base::DictFindString(ParamsOf(sent[1]), "type"));
  // A missing timestamp counts as 0 here and fails, and so does one that counts seconds from a
  // recent start such as that of the process.
  EXPECT_GT(base::DictFindDouble(ParamsOf(sent[1]), "timestamp").value_or(0),
            1.6e9);
}

TEST_F(WebViewPageTest, LoadTimeoutStopsTheNavigation) {
  MakeView(true, "normal");
  Reply("Runtime.evaluate", R"({"result":{"type":"number","value":1}})");
  channel_->QueueEvent("Page.frameStartedLoading", R"({"frameId":"page1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  bool pending = false;
  // Makes sure that the load is really pending. Otherwise the wait below could find the page
  // settled and succeed without ever reaching its time-out.
  ASSERT_TRUE(view_->HasPendingNavigation(Deadline(), &pending).IsOk());
  ASSERT_TRUE(pending);

  size_t before = Sent("Page.stopLoading").size();
  // Declared outside the block because it is checked after the recorder, which must cover only
  // this one wait, has gone.
  CommandStatus status;
  {
    // The wait, its stop and its end are in the server log at INFO, as a
    // running server writes it.
    ScopedServerLogRecorder log;
    status = view_->AwaitPendingNavigations("", Deadline(base::TimeDelta()),
                                            true);
    // The lists are compared whole, so an extra INFO line, a missing one or another order fails.
    // The order also shows that the stop falls between the time-out and the end of the wait.
    EXPECT_EQ((std::vector<std::string>{
                  "Waiting for pending navigations...",
                  "Timed out. Stopping navigation...",
                  "Done waiting for pending navigations. Status: " +
                      status.message()}),
              log.Messages(LogLevel::kInfo));
  }
  EXPECT_EQ(kTimeout, status.code()) << status.message();
  EXPECT_EQ(before + 1, Sent("Page.stopLoading").size());
  // Without the stop flag nothing is stopped.
  status = view_->AwaitPendingNavigations("", Deadline(base::TimeDelta()), false);
  EXPECT_EQ(kTimeout, status.code());
  EXPECT_EQ(before + 1, Sent("Page.stopLoading").size());

  // Sending the stop did not settle the page by itself, as the second time-out shows. Only this
  // event ends the load and lets the next wait succeed.
  channel_->QueueEvent("Page.frameStoppedLoading", R"({"frameId":"page1"})");
  status = view_->AwaitPendingNavigations(
      "", Deadline(base::TimeDelta::FromSeconds(20)), true);
  EXPECT_TRUE(status.IsOk()) << status.message();
}

// The error lines logged while it lives.
std::string* g_error_lines = nullptr;

// The hook is a plain function with no object to carry state, so the string it appends to has to
// be a global.
bool CaptureErrorLine(base::LogSeverity severity, const char*, int,
                      size_t message_start, const std::string& full_line) {
  // The text is cut at message_start, which leaves off the prefix of the line. The null check
  // covers a call made while no capture is alive.
  if (severity == base::LOGGING_ERROR && g_error_lines)
    *g_error_lines += full_line.substr(message_start);
  return true;
}

// Collects error lines in the caller's string, which must outlive this object. Only one may be
// alive at a time: a second would take over the global string, and whichever is destroyed first
// would remove the hook for both.
class ScopedErrorLogCapture {
 public:
  explicit ScopedErrorLogCapture(std::string* lines) {
    // The string is in place before the hook, so the first line that arrives already has somewhere
    // to go.
    g_error_lines = lines;
    base::SetLogHook(&CaptureErrorLine);
  }
  ~ScopedErrorLogCapture() {
    // Reverse order of the constructor: the hook goes first, so it is not left installed while the
    // string is being dropped.
    base::SetLogHook(nullptr);
    g_error_lines = nullptr;
  }
};

// A stop that the page does not answer is waited for within the short
// budget of the stop, not for the wait of a command without a deadline.
TEST_F(WebViewPageTest, UnansweredStopIsWaitedForWithinItsBudget) {
  MakeView(true, "normal");
  Reply("Runtime.evaluate", R"({"result":{"type":"number","value":1}})");
  channel_->QueueEvent("Page.frameStartedLoading", R"({"frameId":"page1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  // Everything but the stop is answered as usual. The wait's own questions therefore succeed, and
  // the stop is the only command that can run out of time.
  channel_->SetResponder(
      [this](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
        if (MethodOf(command) != "Page.stopLoading") Respond(ch, command);
      });
  std::string errors;
  CommandStatus status;
  {
    ScopedErrorLogCapture capture(&errors);
    status = view_->AwaitPendingNavigations("", Deadline(base::TimeDelta()),
                                            true);
  }
  EXPECT_EQ(kTimeout, status.code()) << status.message();
  // The returned status only says that the wait timed out. How long the stop was given shows in
  // the error line alone: 10.000, where the wait of a command without a deadline would show
  // 600.000.
  EXPECT_NE(std::string::npos,
            errors.find("Timed out receiving message from renderer: 10.000"))
      << errors;
  EXPECT_EQ(std::string::npos, errors.find("600.000")) << errors;
}

// A navigation that does not wait for loads stops the page first; a page
// that does not answer the stop holds the navigation for its deadline only.
TEST_F(WebViewPageTest, UnansweredStopBeforeANavigationKeepsItsDeadline) {
  MakeView(true, "none");
  channel_->SetResponder(
      [this](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
        if (MethodOf(command) != "Page.stopLoading") Respond(ch, command);
      });
  std::string errors;
  {
    ScopedErrorLogCapture capture(&errors);
    // The navigation succeeds although its stop timed out: the failed stop is logged and the page
    // is sent on all the same.
    EXPECT_TRUE(view_->Navigate("http://a.test/",
                                Deadline(base::TimeDelta::FromSeconds(7)))
                    .IsOk());
  }
  // The limit here is the caller's own 7 seconds, not the 10.000 given to a stop after a timed-out
  // wait.
  EXPECT_NE(std::string::npos,
            errors.find("Timed out receiving message from renderer: 7.000"))
      << errors;
  const std::vector<std::string> methods = channel_->SentMethods();
  EXPECT_EQ("Page.navigate", methods.back());
}

// A page that answers none of the wait's questions (a script in an endless
// loop) is not sent a stop, which it would not answer either: the wait ends
// with its time-out at once.
TEST_F(WebViewPageTest, SilentPageIsNotStoppedOnTimeout) {
  MakeView(true, "normal");
  channel_->QueueEvent("Page.frameStartedLoading", R"({"frameId":"page1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  // Without a responder commands are still recorded but none is answered.
  channel_->SetResponder(nullptr);
  const size_t sent_before = channel_->sent().size();
  CommandStatus status = view_->AwaitPendingNavigations(
      "", Deadline(base::TimeDelta::FromSeconds(20)), true);
  EXPECT_EQ(kTimeout, status.code()) << status.message();
  const std::vector<std::string> methods = channel_->SentMethods();
  // Skipping the first sent_before entries leaves what the wait itself sent: one question and,
  // although the stop flag is true, no Page.stopLoading.
  EXPECT_EQ((std::vector<std::string>{"Runtime.evaluate"}),
            std::vector<std::string>(methods.begin() + sent_before,
                                     methods.end()));
}

// Once a page has left the check for a pending navigation unanswered, the
// navigation waits on it take a few seconds, not their whole deadline, until
// the page says anything again; then they take their whole deadline again.
TEST_F(WebViewPageTest, SilentPageGetsShortWaitsUntilItSpeaks) {
  MakeView(true, "normal");
  channel_->QueueEvent("Page.frameStartedLoading", R"({"frameId":"page1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  const Deadline long_deadline(base::TimeDelta::FromSeconds(20));
  const std::string timed_out =
      "timeout: Timed out receiving message from renderer: ";

  // A page not known to be silent gets the whole deadline; the check it
  // leaves unanswered there makes it known.
  Reply("Runtime.evaluate", R"({"result":{"type":"number","value":1}})");
  bool pending = false;
  // This check is still answered, so the view has no reason to think the page silent when the
  // responder is taken away.
  ASSERT_TRUE(view_->HasPendingNavigation(long_deadline, &pending).IsOk());
  channel_->SetResponder(nullptr);
  // The number in the message is the time the wait was given, which is how this test tells a long
  // wait from a short one.
  EXPECT_EQ(timed_out + "20.000",
            view_->AwaitPendingNavigations("", long_deadline, false).message());

  // Unanswered since: a short wait, however often.
  for (int i = 0; i < 2; ++i) {
    // The caller passes the same 20 seconds as before, so the 3.000 comes from what the view
    // remembers about the page. The second pass shows that a short wait does not clear that
    // memory.
    EXPECT_EQ(timed_out + "3.000",
              view_->AwaitPendingNavigations("", long_deadline, false)
                  .message());
  }

  // The page speaks: the whole deadline again.
  channel_->QueueEvent("Page.frameStartedLoading", R"({"frameId":"page1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  // The page still answers no command, so the event alone was enough to bring back the full 20
  // seconds.
  EXPECT_EQ(timed_out + "20.000",
            view_->AwaitPendingNavigations("", long_deadline, false).message());
}

TEST_F(WebViewPageTest, DetachedPageHandsTheWaitToTheTabsActivePage) {
  auto channel = std::make_unique<ScriptedSyncWebSocket>();
  // The plain pointer is taken before the socket moves into the client. Pointing channel_ at the
  // new socket makes the fixture's helpers work on the tab's traffic from here on.
  channel_ = channel.get();
  channel_->SetResponder(
      [this](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
        Respond(ch, command);
      });
  auto client = std::make_unique<DizIrireClientImpl>("tab1", "", true);
  // Taken before the client moves into the tab view, because the channel is attached through it
  // afterwards.
  DizIrireClientImpl* raw = client.get();
  std::unique_ptr<WebViewImpl> tab = WebViewImpl::CreateTabView(
      "tab1", true, &info_, std::move(client), std::nullopt, "normal", false,
      nullptr);
  ASSERT_TRUE(raw->AttachChannel(std::move(channel)).IsOk());
  Reply("Runtime.evaluate", R"({"result":{"type":"number","value":1}})");
  const Deadline deadline(base::TimeDelta::FromSeconds(20));

  // This starts as true and pending below as false, each the opposite of the expected answer, so
  // both calls must have written theirs.
  bool has_page = true;
  ASSERT_TRUE(tab->HasActivePage(deadline, &has_page).IsOk());
  EXPECT_FALSE(has_page);
  bool pending = false;
  ASSERT_TRUE(tab->HasPendingNavigation(deadline, &pending).IsOk());
  EXPECT_TRUE(pending) << "a tab without an active page is still loading";

  channel_->QueueEvent("Target.attachedToTarget",
                       R"({"sessionId":"S1","targetInfo":{"targetId":"P1",)"
                       R"("type":"page","attached":true}})");
  ASSERT_TRUE(tab->AwaitActivePage(deadline).IsOk());
  WebView* first = nullptr;
  ASSERT_TRUE(tab->FindActivePage(&first).IsOk());
  ASSERT_EQ("P1", first->IdText());
  // A page that belongs to a tab answers with the tab's id; one without a tab answers with its
  // own, as ViewsWithoutATabAndTheirFrameViews shows.
  EXPECT_EQ("tab1", first->OwningTabId());

  // A navigation replaces the page's target while a command holds it.
  auto lock = first->MakeViewLock();
  // The lock just taken keeps the P1 view alive through this event. Without it the tab could
  // delete the view as it detaches, and first would point to freed memory in the calls below.
  channel_->QueueEvent("Target.detachedFromTarget",
                       R"({"sessionId":"S1","targetId":"P1"})");
  channel_->QueueEvent("Target.attachedToTarget",
                       R"({"sessionId":"S2","targetInfo":{"targetId":"P2",)"
                       R"("type":"page","attached":true}})");
  // The last argument puts the event in the new page's session, so it is P2 that counts as loaded
  // and not the page that went away.
  channel_->QueueEvent("Page.frameStoppedLoading", R"({"frameId":"P2"})", "S2");
  ASSERT_TRUE(tab->PumpPendingEvents().IsOk());
  EXPECT_TRUE(first->IsDetached());

  // The wait is asked of the detached view and must carry on with the tab's new active page
  // instead of failing.
  CommandStatus status = first->AwaitPendingNavigations("", deadline, true);
  EXPECT_TRUE(status.IsOk()) << status.message();
  // Success alone would not show that P2 was consulted; a question sent under session S2 does.
  bool asked_new_page = false;
  for (const base::DictValue& command : Sent("Runtime.evaluate")) {
    const std::string* session = base::DictFindString(command, "sessionId");
    asked_new_page |= session && *session == "S2";
  }
  EXPECT_TRUE(asked_new_page);

  // With the lock gone nothing holds the old view, so first must not be used from here on.
  lock.reset();
  WebView* active = nullptr;
  ASSERT_TRUE(tab->FindActivePage(&active).IsOk());
  EXPECT_EQ("P2", active->IdText());
}

TEST_F(WebViewPageTest, ElementLookupAndFileInputs) {
  // An id such as f.page1.d.L1.e.12 names the frame page1, the loader L1 and the node 12. An id
  // from another frame is no such element. One with an old loader is a stale element, or a
  // detached shadow root when it came under the shadow key.
  struct Case {
    const char* frame;
    const char* element;
    int32_t code;
    const char* text;
  } cases[] = {
      {"", R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.12"})",
       kOk, ""},
      {"", R"({"element-6066-11e4-a52e-4f735466cecf":"f.other.d.L1.e.12"})",
       kNoSuchElement, "element not found"},
      {"", R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.OLD.e.12"})",
       kStaleElementReference, "stale element not found"},
      {"", R"({"shadow-6066-11e4-a52e-4f735466cecf":"f.page1.d.OLD.e.12"})",
       kDetachedShadowRoot, "detached shadow root not found"},
      {"", R"({"ELEMENT":5})", kNoSuchElement,
       "element id does not refer an element or a shadow root"},
      {"", R"({"element-6066-11e4-a52e-4f735466cecf":5})", kInvalidArgument,
       "invalid element id"},
      {"", R"("text")", kUnknownError, "'element' is not a dictionary"},
      {"unknown-frame",
       R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.12"})",
       kNoSuchWindow, "frame not found"},
  };
  for (const Case& c : cases) {
    int32_t node = 0;
    CommandStatus status =
        view_->NodeIdForElement(c.frame, ParseValue(c.element), &node);
    EXPECT_EQ(c.code, status.code()) << c.element << " " << status.message();
    EXPECT_NE(std::string::npos, status.message().find(c.text));
    if (status.IsOk()) {
      EXPECT_EQ(12, node);
    }
  }

  base::Value element = ParseValue(
      R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.12"})");
  EXPECT_NE(std::string::npos,
            view_->AttachFilesToInput("", element,
                                      {base::FilePath("relative/file.txt")},
                                      false)
                .message()
                .find("path is not absolute: relative/file.txt"));
  // Being absolute is not enough: a ".." part is refused. A "." part passes, as "/tmp/./x" does in
  // the append below.
  EXPECT_NE(std::string::npos,
            view_->AttachFilesToInput("", element,
                                      {base::FilePath("/tmp/../etc/x")}, false)
                .message()
                .find("path is not canonical: /tmp/../etc/x"));
  // Both refusals must come before the input is touched.
  EXPECT_TRUE(Sent("DOM.setFileInputFiles").empty());

  // Appending keeps the files the input holds, in front.
  Reply("Runtime.callFunctionOn", R"({"result":{"value":2}})");
  // The first reply to this method gives the number of files, 2, and this one the object of a
  // file. As the last reply it serves for the second file too, while the two paths are scripted
  // one by one.
  Reply("Runtime.callFunctionOn", R"({"result":{"objectId":"file"}})");
  Reply("DOM.getFileInfo", R"({"path":"/old/a"})");
  Reply("DOM.getFileInfo", R"({"path":"/old/b"})");
  ASSERT_TRUE(view_->AttachFilesToInput("", element,
                                        {base::FilePath("/tmp/./x")}, true)
                  .IsOk());
  std::vector<base::DictValue> set = Sent("DOM.setFileInputFiles");
  ASSERT_EQ(1u, set.size());
  // The new path is sent as it was given, with its "." part kept.
  EXPECT_EQ(R"(["/old/a","/old/b","/tmp/./x"])",
            ToJson(*base::DictFind(ParamsOf(set[0]), "files")));
  // The node is the last part of the element id.
  EXPECT_EQ(12, base::DictFindInt(ParamsOf(set[0]), "backendNodeId"));
}

TEST_F(WebViewPageTest, FrameOwnersAndFileInputFailures) {
  // The owner element of a child frame, seen from the main frame.
  Reply("Page.getFrameTree",
        R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"}}})");
  Reply("DOM.getFrameOwner", R"({"backendNodeId":33})");
  std::string id;
  ASSERT_TRUE(view_->ElementIdForFrame("child", "", &id).IsOk());
  // The id is put together from the frame page1, the loader in the frame tree and the node just
  // returned, in the same form that NodeIdForElement() takes apart.
  EXPECT_EQ("f.page1.d.L1.e.33", id);
  EXPECT_EQ("child", *base::DictFindString(
                         ParamsOf(Sent("DOM.getFrameOwner")[0]), "frameId"));
  // Clearing drops the frame tree as well. It is scripted again so that the missing backendNodeId
  // is the only thing that can fail.
  replies_.clear();
  Reply("Page.getFrameTree",
        R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"}}})");
  Reply("DOM.getFrameOwner", "{}");
  EXPECT_EQ("unknown error: DOM.getFrameOwner did not return backendNodeId",
            view_->ElementIdForFrame("child", "", &id).message());

  base::Value element = ParseValue(
      R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.12"})");
  // No paths and no append: the input is cleared.
  ASSERT_TRUE(view_->AttachFilesToInput("", element, {}, false).IsOk());
  // The empty list has to be sent: leaving out the command would keep the old files in the input.
  EXPECT_EQ("[]", ToJson(*base::DictFind(
                      ParamsOf(Sent("DOM.setFileInputFiles").back()), "files")));

  // Each row lets an append get one step further before it fails: the node's object, the number of
  // files, a file's object, then its path. Replies for steps that are not reached stay empty and
  // are not scripted.
  struct Case {
    const char* resolved;
    const char* count;
    const char* file;
    const char* info;
    const char* message;
  } cases[] = {
      {"{}", "", "", "",
       "unknown error: object.objectId is missing in the response to "
       "DOM.resolveNode"},
      {R"({"object":{"objectId":"obj"}})", R"({"result":{}})", "", "",
       "unknown error: DizIrire didn't return value"},
      {R"({"object":{"objectId":"obj"}})", R"({"result":{"value":1}})",
       R"({"result":{}})", "", "unknown error: DizIrire didn't return objectId"},
      {R"({"object":{"objectId":"obj"}})", R"({"result":{"value":1}})",
       R"({"result":{"objectId":"file"}})", "{}",
       "unknown error: DizIrire didn't return path"},
  };
  for (const Case& c : cases) {
    replies_.clear();
    Reply("Page.getFrameTree",
          R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"}}})");
    Reply("DOM.resolveNode", c.resolved);
    if (*c.count) Reply("Runtime.callFunctionOn", c.count);
    if (*c.file) Reply("Runtime.callFunctionOn", c.file);
    if (*c.info) Reply("DOM.getFileInfo", c.info);
    size_t sets = Sent("DOM.setFileInputFiles").size();
    EXPECT_EQ(c.message,
              view_->AttachFilesToInput("", element, {base::FilePath("/a")},
                                        true)
                  .message());
    // The command replaces the whole list, so it may go out only when every old path is known.
    // Sending it earlier would lose files whenever a later step fails.
    EXPECT_EQ(sets, Sent("DOM.setFileInputFiles").size())
        << "the input keeps its files";
  }
}

TEST_F(WebViewPageTest, DetachedFrameViewIsDeletedByTheOutermostLock) {
  channel_->QueueEvent("Target.attachedToTarget",
                       R"({"sessionId":"S1","targetInfo":{"targetId":"F1",)"
                       R"("type":"iframe"}})");
  CommandStatus pumped = view_->PumpUntil(
      base::BindReusable([this](bool* met) {
        *met = view_->FrameTracker()->FindViewForFrame("F1") != nullptr;
        // The returned status stands for success in every round; whether the pumping goes on
        // depends on met alone.
        return CommandStatus();
      }),
      Deadline(base::TimeDelta::FromSeconds(20)));
  ASSERT_TRUE(pumped.IsOk()) << pumped.message();
  WebViewImpl* child = view_->FrameTracker()->FindViewForFrame("F1");
  ASSERT_NE(nullptr, child);
  ASSERT_NE(view_.get(), child);
  EXPECT_EQ(view_.get(), child->parent());

  // Two locks are held on one view, made in the two ways there are here. The view may go only when
  // the last of them is released.
  auto outer = child->MakeViewLock();
  auto inner = std::make_unique<WebViewLock>(child);
  // Locking a frame's view locks its parent page as well.
  EXPECT_TRUE(view_->IsLocked());
  channel_->QueueEvent("Target.detachedFromTarget",
                       R"({"sessionId":"S1","targetId":"F1"})");
  ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  // While locked, the detached view is only marked. It stays in the tracker, and child can still
  // be read.
  ASSERT_EQ(child, view_->FrameTracker()->FindViewForFrame("F1"));
  EXPECT_TRUE(child->IsDetached());

  // A call aimed at the detached frame fails without reaching the browser.
  size_t sent = channel_->sent().size();
  std::unique_ptr<base::Value> value;
  EXPECT_EQ(kTargetDetached,
            view_->RunFunction("F1", "f", base::ListValue(), &value).code());
  EXPECT_EQ(sent, channel_->sent().size());

  inner.reset();
  EXPECT_EQ(child, view_->FrameTracker()->FindViewForFrame("F1"));
  EXPECT_TRUE(child->IsLocked());
  // Releasing the last lock deletes the view, so child must not be read after this line; the check
  // asks the tracker instead.
  outer.reset();
  EXPECT_EQ(nullptr, view_->FrameTracker()->FindViewForFrame("F1"));
  // The parent's share of the lock has to be given back too, even though the child is deleted in
  // the same step.
  EXPECT_FALSE(view_->IsLocked());
}

TEST_F(WebViewPageTest, ViewsWithoutATabAndTheirFrameViews) {
  // A page made directly by the browser is its own tab.
  EXPECT_EQ("page1", view_->OwningTabId());
  WebView* active = nullptr;
  CommandStatus status = view_->FindActivePage(&active);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: page tracker not found", status.message());
  EXPECT_EQ(view_.get(), view_->ViewForFrame(""));
  EXPECT_TRUE(view_->DoesNotWaitForLoads()) << "page load strategy none";

  channel_->QueueEvent("Target.attachedToTarget",
                       R"({"sessionId":"S1","targetInfo":{"targetId":"F1",)"
                       R"("type":"iframe"}})");
  ASSERT_TRUE(view_->PumpUntil(
                       base::BindReusable([this](bool* met) {
                         *met = view_->FrameTracker()->FindViewForFrame(
                                    "F1") != nullptr;
                         return CommandStatus();
                       }),
                       Deadline(base::TimeDelta::FromSeconds(20)))
                  .IsOk());
  WebViewImpl* child = view_->FrameTracker()->FindViewForFrame("F1");
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(child, view_->ViewForFrame("F1"));
  // An unknown frame gives null and no error, so callers have to check the pointer.
  EXPECT_EQ(nullptr, view_->ViewForFrame("nowhere"));
  // The frame view has no policy of its own: it answers with the page's.
  EXPECT_TRUE(child->DoesNotWaitForLoads());
  EXPECT_EQ("page1", child->OwningTabId());
  // A frame view is no better placed than its page: without a tab the question fails with the same
  // text.
  status = child->FindActivePage(&active);
  EXPECT_EQ("unknown error: page tracker not found", status.message());

  // Detaching the page detaches its out-of-process frames too.
  auto lock = view_->MakeViewLock();
  // The page is marked directly here, with no detach event for it or for its frame.
  view_->MarkDetached();
  EXPECT_TRUE(view_->IsDetached());
  EXPECT_TRUE(child->IsDetached());
  // No tab can remove it: it stays with the browser that made it, unlocked.
  lock.reset();
  EXPECT_FALSE(view_->IsLocked());
  EXPECT_TRUE(view_->IsDetached());
  // The frame's view was not locked by name, yet it is still in the tracker: marking a page
  // detached removes none of its frame views.
  EXPECT_EQ(child, view_->FrameTracker()->FindViewForFrame("F1"));
}

}  // namespace
}  // namespace web_view_test
}  // namespace webdriver
