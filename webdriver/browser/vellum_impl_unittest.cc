#include "webdriver/browser/vellum_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "base/json/json_writer.h"
#include "webdriver/browser/device_handle.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/browser/vellum_mobile_impl.h"
#include "webdriver/browser/vellum_remote_impl.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/net/scripted_sync_websocket.h"
#include "webdriver/net/wait_clock.h"

namespace webdriver {
namespace {

std::string Target(const std::string& id, const std::string& type,
                   const std::string& url) {
  return R"({"targetId":")" + id + R"(","type":")" + type + R"(","url":")" +
         url + "\"}";
}

std::string Targets(const std::vector<std::string>& targets) {
  std::string list;
  for (const std::string& target : targets)
    list += (list.empty() ? "" : ",") + target;
  return R"({"targetInfos":[)" + list + "]}";
}

std::string Window(const std::string& state) {
  return R"({"windowId":7,"bounds":{"windowState":")" + state +
         R"(","left":1,"top":2,"width":300,"height":200}})";
}

// A clock that moves a second at every reading, so that a bounded wait on
// a silent scripted channel runs out after a few hundred passes of its loop.
// An unbounded wait would spin for ever: once this clock has run for a day
// the channel closes, and such a wait ends as a lost connection instead of
// hanging the test.
class RunningClock : public WaitClock {
 public:
  explicit RunningClock(ScriptedSyncWebSocket* channel) : channel_(channel) {}

  base::MonotonicTime NowOnClock() override {
    elapsed_ = elapsed_ + base::TimeDelta::FromSeconds(1);
    if (elapsed_ > base::TimeDelta::FromHours(24))
      channel_->Close();
    return start_ + elapsed_;
  }
  void SleepOnClock(base::TimeDelta duration) override {
    elapsed_ = elapsed_ + duration;
  }

 private:
  ScriptedSyncWebSocket* channel_;
  const base::MonotonicTime start_ = base::MonotonicNow();
  base::TimeDelta elapsed_;
};

class BrowserImplTest : public testing::Test {
 protected:
  BrowserImplTest()
      : browser_(BrowserInfo(), {}, scripted_.TakeClient(), PageListenerList(),
                 std::nullopt, "normal", false, false) {}

  // Makes the browser build a page object for an "app" target `id`.
  void AddAppView(const std::string& id) {
    scripted_.Script("Target.getTargets",
                     Targets({Target(id, "app", "http://a/")}));
    scripted_.Script("Target.attachToTarget", R"({"sessionId":"s-)" + id + "\"}");
    std::vector<std::string> ids;
    ASSERT_TRUE(browser_.ListViewIds(&ids, true).IsOk());
    ASSERT_EQ(std::vector<std::string>{id}, ids);
  }

  // Makes the browser build the tab object of a "tab" target `id` whose
  // pages come on the tab's session `s` + `id`.
  void AddTab(const std::string& id) {
    scripted_.Script("Target.getTargets",
                     Targets({Target(id, "tab", "http://a/")}));
    scripted_.Script("Target.attachToTarget", R"({"sessionId":"s)" + id + "\"}");
    std::string first;
    ASSERT_TRUE(browser_.FirstTabViewId(&first, true).IsOk());
    ASSERT_EQ(id, first);
  }

  // The tab `tab` is told that its page `page` attached on `session`.
  void AttachPage(const std::string& tab, const std::string& page,
                  const std::string& session) {
    scripted_.channel()->QueueEvent(
        "Target.attachedToTarget",
        R"({"sessionId":")" + session + R"(","targetInfo":{"targetId":")" +
            page + R"(","type":"page","attached":true}})",
        "s" + tab);
  }

  std::vector<std::string> SentBounds() {
    std::vector<std::string> sent;
    std::vector<std::string> methods = scripted_.SentMethods();
    for (size_t i = 0; i < methods.size(); ++i) {
      if (methods[i] != "Browser.setWindowBounds")
        continue;
      base::DictValue command = scripted_.channel()->SentCommand(i);
      sent.push_back(
          *base::JsonWriteToString(20, *base::DictFindDict(command, "params")));
    }
    return sent;
  }

  ScriptedClientForTesting scripted_;
  RemoteBrowser browser_;
};

TEST_F(BrowserImplTest, FirstTabIsTheLastOrdinaryTab) {
  scripted_.Script(
      "Target.getTargets",
      Targets({Target("A", "tab", "http://a/"), Target("B", "tab", "http://b/"),
               Target("I", "tab", "dizirire://inspect"),
               Target("E", "tab", "vellum-extension://e/"),
               Target("W", "service_worker", "http://a/sw.js")}));
  for (const char* session : {"sa", "sb", "si"})
    scripted_.Script("Target.attachToTarget",
                     std::string(R"({"sessionId":")") + session + "\"}");
  std::string id;
  ASSERT_TRUE(browser_.FirstTabViewId(&id, true).IsOk());
  EXPECT_EQ("B", id);
  // Extension tabs and types outside the window types get no page object.
  EXPECT_EQ(3, browser_.ViewCount());
  EXPECT_EQ(3u, scripted_.CountSent("Target.attachToTarget"));
  WebView* view = nullptr;
  ASSERT_TRUE(browser_.ViewById("A", &view).IsOk());
  EXPECT_TRUE(view->IsTab());

  // "A" closed, and a target that goes away while being attached is skipped.
  scripted_.Script(
      "Target.getTargets",
      Targets({Target("I", "tab", "dizirire://inspect"),
               Target("G", "app", "http://g/")}));
  scripted_.Script("Target.attachToTarget",
                   R"(!{"code":-32602,"message":"No target with given id found"})");
  std::vector<std::string> ids;
  ASSERT_TRUE(browser_.ListViewIds(&ids, true).IsOk());
  EXPECT_EQ(std::vector<std::string>{"I"}, ids);
  EXPECT_EQ("unknown error: web view not found",
            browser_.ViewById("A", &view).message());
  scripted_.Script("Target.getTargets",
                   Targets({Target("I", "tab", "dizirire://inspect")}));
  EXPECT_EQ("unknown error: unable to discover open window in vellum",
            browser_.FirstTabViewId(&id, true).message());
}

TEST_F(BrowserImplTest, PageDetachedWhileInUseGoesWhenFreed) {
  AddAppView("A");
  WebView* view = nullptr;
  ASSERT_TRUE(browser_.ViewById("A", &view).IsOk());
  auto lock = view->MakeViewLock();
  scripted_.channel()->QueueEvent("Target.detachedFromTarget",
                                  R"({"targetId":"A"})");
  ASSERT_TRUE(browser_.BrowserClient()->PumpPendingEvents().IsOk());
  // Still in use: only marked.
  EXPECT_TRUE(view->IsDetached());
  EXPECT_EQ(1, browser_.ViewCount());
  // Freeing a page that no tab holds leaves it to the browser object.
  lock.reset();
  EXPECT_EQ(1, browser_.ViewCount());
  // The browser's next detach notice drops every freed detached page.
  scripted_.channel()->QueueEvent("Target.detachedFromTarget",
                                  R"({"targetId":"other"})");
  ASSERT_TRUE(browser_.BrowserClient()->PumpPendingEvents().IsOk());
  EXPECT_EQ(0, browser_.ViewCount());
}

TEST_F(BrowserImplTest, APageGoneFromTheListWhileInUseGoesWhenFreed) {
  AddAppView("A");
  WebView* view = nullptr;
  ASSERT_TRUE(browser_.ViewById("A", &view).IsOk());
  auto lock = view->MakeViewLock();
  scripted_.Script("Target.getTargets", Targets({}));
  std::vector<std::string> ids;
  ASSERT_TRUE(browser_.ListViewIds(&ids, true).IsOk());
  // Still held by a command: kept, marked, and no longer listed as open.
  EXPECT_TRUE(view->IsDetached());
  EXPECT_EQ(1, browser_.ViewCount());
  EXPECT_TRUE(ids.empty());
  lock.reset();
  scripted_.Script("Target.getTargets", Targets({}));
  ASSERT_TRUE(browser_.ListViewIds(&ids, true).IsOk());
  EXPECT_EQ(0, browser_.ViewCount());
}

TEST_F(BrowserImplTest, TabsHandOverToTheirActivePage) {
  scripted_.Script("Target.getTargets",
                   Targets({Target("T", "tab", "http://a/")}));
  scripted_.Script("Target.attachToTarget", R"({"sessionId":"sT"})");
  std::string id;
  ASSERT_TRUE(browser_.FirstTabViewId(&id, true).IsOk());
  WebView* view = nullptr;
  EXPECT_EQ(108, browser_.ActiveViewById("T", &view, false).code());

  scripted_.channel()->QueueEvent(
      "Target.attachedToTarget",
      R"({"sessionId":"sP","targetInfo":{"targetId":"P","type":"page",)"
      R"("attached":true}})",
      "sT");
  ASSERT_TRUE(browser_.BrowserClient()->PumpPendingEvents().IsOk());
  ASSERT_TRUE(browser_.ActiveViewById("T", &view, false).IsOk());
  EXPECT_EQ("P", view->IdText());
  ASSERT_TRUE(browser_.ViewById("P", &view).IsOk());
  EXPECT_EQ("P", view->IdText());
  ASSERT_TRUE(browser_.ViewById("T", &view).IsOk());
  EXPECT_TRUE(view->IsTab());

  // The browser reports the tab gone: its page object goes with it.
  scripted_.channel()->QueueEvent("Target.detachedFromTarget",
                                  R"({"targetId":"T"})");
  ASSERT_TRUE(browser_.BrowserClient()->PumpPendingEvents().IsOk());
  EXPECT_EQ(0, browser_.ViewCount());
}

// A command holds the tab's page while its target detaches and attaches
// again under the same id on a new session: the tab shows the new page at
// once, the held one stays intact for the command, and freeing it leaves
// the tab with its new page.
TEST_F(BrowserImplTest, HeldPageAttachedAgainUnderItsIdGivesWayToTheNewOne) {
  AddTab("T");
  AttachPage("T", "P", "sP");
  ASSERT_TRUE(browser_.BrowserClient()->PumpPendingEvents().IsOk());
  WebView* held = nullptr;
  ASSERT_TRUE(browser_.ActiveViewById("T", &held, false).IsOk());
  auto lock = held->MakeViewLock();
  scripted_.channel()->QueueEvent("Target.detachedFromTarget",
                                  R"({"sessionId":"sP","targetId":"P"})", "sT");
  AttachPage("T", "P", "sP2");
  ASSERT_TRUE(browser_.BrowserClient()->PumpPendingEvents().IsOk());

  WebView* active = nullptr;
  ASSERT_TRUE(browser_.ActiveViewById("T", &active, false).IsOk());
  EXPECT_NE(held, active);
  EXPECT_EQ("P", active->IdText());
  EXPECT_EQ("sP2", active->FlatSessionId());
  EXPECT_FALSE(active->IsDetached());
  EXPECT_TRUE(held->IsDetached());
  EXPECT_EQ("sP", held->FlatSessionId());

  lock.reset();
  // The held page went with its lock (its client left the browser's
  // sessions); the new one stays the tab's page.
  EXPECT_FALSE(scripted_.client()->RemoveChildSession("sP"));
  WebView* after = nullptr;
  ASSERT_TRUE(browser_.ActiveViewById("T", &after, false).IsOk());
  EXPECT_EQ(active, after);
  RunningClock clock(scripted_.channel());
  ScopedWaitClockForTesting use_clock(&clock);
  ASSERT_TRUE(browser_.ActiveViewById("T", &after, true).IsOk());
  EXPECT_EQ(active, after);
  ASSERT_TRUE(browser_.ViewById("P", &after).IsOk());
  EXPECT_EQ(active, after);
}

// A tab that never shows a page holds a window operation for the wait's own
// budget, and the opening of a new tab for the opening's budget.
TEST_F(BrowserImplTest, WaitsForATabsPageEndWithinTheirBudget) {
  AddTab("T");
  RunningClock clock(scripted_.channel());
  ScopedWaitClockForTesting use_clock(&clock);
  WebView* page = nullptr;
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 300.000",
            browser_.ActiveViewById("T", &page, true).message());
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 300.000",
            browser_.Maximize("T").message());
  EXPECT_EQ(0u, scripted_.CountSent("Browser.getWindowForTarget"));

  scripted_.Script("Target.createTarget", R"({"targetId":"N"})");
  scripted_.Script("Target.getTargets",
                   Targets({Target("T", "tab", "http://a/"),
                            Target("N", "tab", "about:blank")}));
  scripted_.Script("Target.attachToTarget", R"({"sessionId":"sN"})");
  std::string new_id;
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 30.000",
            browser_.OpenWindow("T", true, true, true, &new_id).message());
}

TEST_F(BrowserImplTest, WindowStateChanges) {
  AddAppView("X");
  // Already there: nothing is sent.
  scripted_.Script("Browser.getWindowForTarget", Window("maximized"));
  ASSERT_TRUE(browser_.Maximize("X").IsOk());
  EXPECT_TRUE(SentBounds().empty());

  // A minimized window is restored first.
  scripted_.Script("Browser.getWindowForTarget", Window("minimized"));
  scripted_.Script("Browser.getWindowBounds", Window("normal"));
  scripted_.Script("Browser.getWindowBounds", Window("maximized"));
  scripted_.Script("Browser.getWindowBounds", Window("maximized"));
  ASSERT_TRUE(browser_.Maximize("X").IsOk());
  EXPECT_EQ((std::vector<std::string>{
                R"({"bounds":{"windowState":"normal"},"windowId":7})",
                R"({"bounds":{"windowState":"maximized"},"windowId":7})"}),
            SentBounds());

  // A browser without the command changes nothing and succeeds.
  scripted_.Script("Browser.getWindowForTarget", Window("normal"));
  scripted_.Script("Browser.setWindowBounds",
                   R"(!{"code":-32601,"message":"no such method"})");
  EXPECT_TRUE(browser_.Minimize("X").IsOk());

  scripted_.Script("Browser.getWindowForTarget", R"({"windowId":7})");
  EXPECT_EQ("unknown error: no window bounds in response",
            browser_.Minimize("X").message());
}

TEST_F(BrowserImplTest, APageClosedWhileGoingFullscreenStaysUntilFreed) {
  AddAppView("X");
  // The browser reports the page gone while it runs the fullscreen request,
  // ahead of the request's reply.
  scripted_.channel()->SetResponder(
      [](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
        const int id = base::DictFindInt(command, "id").value_or(0);
        const std::string method = *base::DictFindString(command, "method");
        const std::string* session = base::DictFindString(command, "sessionId");
        if (method == "Runtime.evaluate") {
          ch.QueueEvent("Target.detachedFromTarget", R"({"targetId":"X"})");
          ch.QueueReply(id, R"({"result":{"type":"undefined"}})",
                        session ? *session : "");
          return;
        }
        ch.QueueReply(id, method == "Browser.getWindowForTarget"
                              ? Window("normal")
                              : "{}");
      });
  EXPECT_EQ(kTargetDetached, browser_.MakeFullscreen("X").code());
  // Held over the request: only marked, and left to the browser object.
  WebView* view = nullptr;
  ASSERT_TRUE(browser_.ViewById("X", &view).IsOk());
  EXPECT_TRUE(view->IsDetached());
}

TEST_F(BrowserImplTest, StateThatNeverComesIsRetriedThenReported) {
  AddAppView("X");
  scripted_.Script("Browser.getWindowForTarget", Window("normal"));
  for (int i = 0; i < 20; ++i)
    scripted_.Script("Browser.getWindowBounds", Window("normal"));
  SteppingWaitClock clock;
  ScopedWaitClockForTesting use_clock(&clock);
  EXPECT_EQ(
      "unknown error: failed to change window state to 'minimized', current "
      "state is 'normal'",
      browser_.Minimize("X").message());
  EXPECT_EQ(11u, SentBounds().size());
  // The browser is given a tenth of a second before each retry is read back.
  EXPECT_GE(clock.slept(), base::TimeDelta::FromMilliseconds(10 * 100));
}

TEST_F(BrowserImplTest, SetBoundsNeedsBothCoordinates) {
  AddAppView("X");
  scripted_.Script("Browser.getWindowForTarget", Window("normal"));
  scripted_.Script("Browser.getWindowBounds",
                   R"({"bounds":{"windowState":"normal","left":1,"top":2,)"
                   R"("width":640,"height":480}})");
  ASSERT_TRUE(browser_.SetWindowBounds(
      "X", base::DictValue().SetInt("x", 5).SetInt("width", 640)
               .SetInt("height", 480)).IsOk());
  EXPECT_EQ((std::vector<std::string>{
                R"({"bounds":{"height":480,"width":640},"windowId":7})"}),
            SentBounds());
  WindowRect rect;
  scripted_.Script("Browser.getWindowForTarget", Window("normal"));
  ASSERT_TRUE(browser_.WindowBounds("X", &rect).IsOk());
  EXPECT_EQ(1, rect.x);
  EXPECT_EQ(2, rect.y);
  EXPECT_EQ(300, rect.width);
  EXPECT_EQ(200, rect.height);
}

TEST_F(BrowserImplTest, OpenWindowAndHiddenTarget) {
  AddAppView("X");
  struct Case {
    bool hidden;
    bool is_tab;
    const char* params;
  } cases[] = {
      {false, true, R"({"background":true,"forTab":true,"url":"about:blank"})"},
      {false, false,
       R"({"background":true,"forTab":true,"newWindow":true,"url":"about:blank"})"},
      {true, false, R"({"hidden":true,"url":"about:blank"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string id = "N" + std::to_string(n++);
    scripted_.Script("Target.createTarget", R"({"targetId":")" + id + "\"}");
    scripted_.Script("Target.getTargets",
                     Targets({Target("X", "app", "http://a/"),
                              Target(id, "app", "about:blank")}));
    scripted_.Script("Target.attachToTarget", R"({"sessionId":"s)" + id + "\"}");
    std::string new_id;
    CommandStatus status =
        c.hidden ? browser_.OpenHiddenTarget("X", true, &new_id)
                 : browser_.OpenWindow("X", c.is_tab, true, true, &new_id);
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ(id, new_id);
    EXPECT_EQ(c.params, *base::JsonWriteToString(
                            20, scripted_.LastSentParams("Target.createTarget")));
    scripted_.Script("Target.getTargets", Targets({Target("X", "app", "a")}));
    ASSERT_TRUE(browser_.CloseView(id).IsOk());
    EXPECT_EQ(1, browser_.ViewCount());
  }
  std::string new_id;
  EXPECT_EQ(kNoSuchWindow,
            browser_.OpenWindow("unknown", true, true, true, &new_id).code());
  scripted_.Script("Target.getTargets", Targets({Target("X", "app", "a")}));
  EXPECT_EQ("unknown error: no targetId from createTarget",
            browser_.OpenWindow("X", true, true, true, &new_id).message());
}

TEST_F(BrowserImplTest, CloseViewWaitsForTheTargetToGo) {
  AddAppView("X");
  scripted_.Script("Target.getTargets", Targets({Target("X", "app", "a")}));
  scripted_.Script("Target.getTargets", Targets({}));
  ASSERT_TRUE(browser_.CloseView("X").IsOk());
  EXPECT_EQ(0, browser_.ViewCount());
  EXPECT_EQ("X", *base::DictFindString(
                     scripted_.LastSentParams("Target.closeTarget"), "targetId"));
  // The second list no longer held it.
  EXPECT_EQ(3u, scripted_.CountSent("Target.getTargets"));
}

// A browser that never answers the request to close a target holds the
// close for the close's own budget, not for the wait of an unbounded command.
TEST_F(BrowserImplTest, UnansweredCloseEndsWithinTheCloseBudget) {
  AddAppView("X");
  scripted_.Script("Target.closeTarget", "-");
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 20.000",
            browser_.CloseView("X").message());
  EXPECT_EQ(1, browser_.ViewCount());
}

TEST_F(BrowserImplTest, PermissionsAndFrontTargets) {
  AddAppView("X");
  WebView* view = nullptr;
  ASSERT_TRUE(browser_.ViewById("X", &view).IsOk());
  EXPECT_EQ(kInvalidArgument,
            browser_.GrantPermission(base::DictValue().SetString("name", "c"),
                                     static_cast<PermissionState>(3), view, "")
                .code());
  EXPECT_EQ(0u, scripted_.CountSent("Browser.setPermission"));
  ASSERT_TRUE(browser_.GrantPermission(base::DictValue().SetString("name", "c"),
                                       PermissionState::kDenied, view, "")
                  .IsOk());
  EXPECT_EQ("denied",
            *base::DictFindString(scripted_.LastSentParams("Browser.setPermission"),
                                  "setting"));
  ASSERT_TRUE(browser_.BringToFront("unknown").IsOk());
  EXPECT_EQ("unknown",
            *base::DictFindString(
                scripted_.LastSentParams("Target.activateTarget"), "targetId"));
}

TEST(BrowserVariantsTest, RemoteAndPelorinRefusals) {
  ScriptedClientForTesting remote_client;
  RemoteBrowser remote(BrowserInfo(), {}, remote_client.TakeClient(),
                       PageListenerList(), std::nullopt, "eager", false, false);
  VellumDesktopImpl* desktop = nullptr;
  EXPECT_EQ("unknown error: operation is unsupported with remote debugging",
            remote.AsDesktop(&desktop).message());
  ASSERT_TRUE(remote.Close().IsOk());
  EXPECT_TRUE(remote_client.SentMethods().empty());
  EXPECT_EQ("", remote.OperatingSystemName());
  EXPECT_FALSE(remote.HasTouch());
  EXPECT_EQ("eager", remote.PageLoadStrategy());

  ScriptedClientForTesting device_client;
  PelorinBrowser pelorin(BrowserInfo(), {}, device_client.TakeClient(),
                         PageListenerList(), std::nullopt, "normal", nullptr,
                         false, false);
  EXPECT_EQ(kUnknownError, pelorin.AsDesktop(&desktop).code());
  EXPECT_EQ(kUnsupportedOperation, pelorin.Maximize("X").code());
  EXPECT_EQ(kUnsupportedOperation, pelorin.Minimize("X").code());
  EXPECT_EQ(kUnsupportedOperation, pelorin.MakeFullscreen("X").code());
  EXPECT_TRUE(device_client.SentMethods().empty());
  EXPECT_EQ("PELORIN", pelorin.OperatingSystemName());
  EXPECT_TRUE(pelorin.HasTouch());
}

}  // namespace
}  // namespace webdriver
