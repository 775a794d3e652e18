#include "webdriver/network_connection_commands.h"

#include <map>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// Pages in memory, with the network fields of a real desktop browser
// object; some pages can be made to fail their lookup.
class DesktopFakeBrowser : public FakeBrowser {
 public:
  explicit DesktopFakeBrowser(bool network_connection_enabled)
      : desktop_(BrowserInfo(), {}, scripted_.TakeClient(), PageListenerList(),
                 std::nullopt, "normal", base::Process(), base::CommandLine(),
                 nullptr, nullptr, network_connection_enabled, false, false,
                 false) {}

  CommandStatus AsDesktop(VellumDesktopImpl** desktop) override {
    *desktop = &desktop_;
    return CommandStatus();
  }
  CommandStatus ActiveViewById(const std::string& id, WebView** out,
                               bool wait) override {
    auto it = lookup_failures.find(id);
    if (it != lookup_failures.end()) return it->second;
    return FakeBrowser::ActiveViewById(id, out, wait);
  }

  VellumDesktopImpl& desktop() { return desktop_; }
  std::map<std::string, CommandStatus> lookup_failures;

 private:
  ScriptedClientForTesting scripted_;
  VellumDesktopImpl desktop_;
};

class RefusingView : public FakeWebView {
 public:
  using FakeWebView::FakeWebView;
  CommandStatus ApplyNetworkThrottle(const NetworkConditions&) override {
    return CommandStatus::UnknownError("refused");
  }
};

class NetworkConnectionTest : public testing::Test {
 protected:
  void UseBrowser(std::unique_ptr<Browser> browser) {
    session_.browser = std::move(browser);
  }
  DesktopFakeBrowser* UseDesktop(bool enabled) {
    auto browser = std::make_unique<DesktopFakeBrowser>(enabled);
    DesktopFakeBrowser* raw = browser.get();
    UseBrowser(std::move(browser));
    return raw;
  }

  using Body = CommandStatus (*)(Session*, const base::DictValue&,
                                 std::unique_ptr<base::Value>*);
  CommandStatus Run(Body body, const base::DictValue& params, int* reply) {
    std::unique_ptr<base::Value> value;
    CommandStatus status = body(&session_, params, &value);
    if (status.IsOk()) {
      EXPECT_TRUE(value && value->kind() == base::ValueKind::kInt);
      if (value && value->kind() == base::ValueKind::kInt)
        *reply = base::ValueGetInt(*value);
    }
    return status;
  }
  CommandStatus SetType(int type, int* reply) {
    return Run(&ExecuteSetNetworkConnection,
               base::DictValue().SetDict(
                   "parameters", base::DictValue().SetInt("type", type)),
               reply);
  }

  Session session_{"s1"};
};

TEST_F(NetworkConnectionTest, TypeBitsChooseTheConditionsOfEveryPage) {
  struct Case {
    int type;
    bool offline;
    double latency;
    double throughput;
  } cases[] = {
      {6, false, 2, 31457280},   // bits 2 and 4: bit 4 is not looked at
      {34, false, 2, 31457280},  // the first set bit wins
      {8, false, 20, 4194304},   {24, false, 20, 4194304},
      {16, false, 100, 768000},  {32, false, 300, 256000},
      {1, true, 0, 0},           {4, true, 0, 0},
      {0, true, 0, 0},
  };
  DesktopFakeBrowser* browser = UseDesktop(true);
  FakeWebView* first = browser->AddView("w1");
  FakeWebView* second = browser->AddView("w2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int reply = -1;
    ASSERT_TRUE(SetType(c.type, &reply).IsOk());
    EXPECT_EQ(c.type, reply);
    ASSERT_TRUE(session_.overridden_network_conditions);
    ASSERT_TRUE(first->throttle && second->throttle);
    for (const NetworkConditions* conditions :
         {session_.overridden_network_conditions.get(), &*first->throttle,
          &*second->throttle}) {
      EXPECT_EQ(c.offline, conditions->offline);
      EXPECT_EQ(c.latency, conditions->latency);
      EXPECT_EQ(c.throughput, conditions->download_throughput);
      EXPECT_EQ(c.throughput, conditions->upload_throughput);
    }
    int stored = -1;
    ASSERT_TRUE(Run(&ExecuteGetNetworkConnection, {}, &stored).IsOk());
    EXPECT_EQ(c.type, stored);
  }
}

TEST_F(NetworkConnectionTest, GetBeforeAnySetRepliesTheInitialType) {
  UseDesktop(true);
  int reply = -1;
  ASSERT_TRUE(Run(&ExecuteGetNetworkConnection, {}, &reply).IsOk());
  EXPECT_EQ(6, reply);
}

TEST_F(NetworkConnectionTest, PagesThatGoAwayOrRefuseAreSkipped) {
  DesktopFakeBrowser* browser = UseDesktop(true);
  browser->AddView("gone");
  browser->AddView(std::make_unique<RefusingView>("refusing"));
  FakeWebView* last = browser->AddView("last");
  browser->lookup_failures["gone"] = CommandStatus(108, "gone");
  int reply = -1;
  ASSERT_TRUE(SetType(8, &reply).IsOk());
  ASSERT_TRUE(last->throttle.has_value());
  EXPECT_EQ(20, last->throttle->latency);
  EXPECT_FALSE(browser->view("gone")->throttle.has_value());

  // Any other lookup failure is the command's, after the type is stored.
  browser->lookup_failures["gone"] = CommandStatus::NoSuchWindow("broken");
  EXPECT_EQ("no such window: broken", SetType(16, &reply).message());
  EXPECT_EQ(16, browser->desktop().NetworkConnection());
}

TEST_F(NetworkConnectionTest, Refusals) {
  int reply = -1;
  // No browser yet.
  EXPECT_EQ(kNoSuchWindow, Run(&ExecuteGetNetworkConnection, {}, &reply).code());

  // Not a desktop browser: its own refusal.
  UseBrowser(std::make_unique<FakeBrowser>());
  EXPECT_EQ("unknown error: operation unsupported",
            Run(&ExecuteGetNetworkConnection, {}, &reply).message());
  EXPECT_EQ("unknown error: operation unsupported",
            SetType(2, &reply).message());

  UseDesktop(false)->AddView("w1");
  EXPECT_EQ("unknown error: network connection must be enabled",
            Run(&ExecuteGetNetworkConnection, {}, &reply).message());
  EXPECT_EQ("unknown error: network connection must be enabled",
            SetType(2, &reply).message());

  DesktopFakeBrowser* enabled = UseDesktop(true);
  FakeWebView* page = enabled->AddView("w1");
  const base::DictValue bad_params[] = {
      base::DictValue(),
      base::DictValue().SetInt("type", 2),  // not under "parameters"
      base::DictValue().SetDict("parameters",
                                base::DictValue().SetString("type", "2")),
      base::DictValue().SetDict("parameters",
                                base::DictValue().SetDouble("type", 2.5)),
  };
  for (const base::DictValue& params : bad_params) {
    EXPECT_EQ("invalid argument: invalid connection_type",
              Run(&ExecuteSetNetworkConnection, params, &reply).message());
  }
  EXPECT_EQ(6, enabled->desktop().NetworkConnection());
  EXPECT_FALSE(session_.overridden_network_conditions);
  EXPECT_FALSE(page->throttle.has_value());
}

}  // namespace
}  // namespace webdriver
