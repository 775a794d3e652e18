// The forms of page object the factory functions make, and argument
// serialisation for page calls.

#include <functional>
#include <memory>
#include <string>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/navigation_tracker.h"
#include "webdriver/browser/page_script_helpers.h"
#include "webdriver/browser/web_view_impl.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace {

// Builds one form of page object on a channel that answers every command
// with {}, hands its client the connect notice and returns what was sent.
struct BuiltView {
  std::unique_ptr<WebViewImpl> view;
  ScriptedSyncWebSocket* channel = nullptr;
  bool Sent(const std::string& method) const {
    for (const std::string& sent : channel->SentMethods()) {
      if (sent == method)
        return true;
    }
    return false;
  }
  bool SentPrefix(const std::string& prefix) const {
    for (const std::string& sent : channel->SentMethods()) {
      if (sent.starts_with(prefix))
        return true;
    }
    return false;
  }
};

BuiltView BuildView(
    const std::function<std::unique_ptr<WebViewImpl>(
        std::unique_ptr<DizIrireClient>)>& make) {
  BuiltView built;
  auto channel = std::make_unique<ScriptedSyncWebSocket>();
  built.channel = channel.get();
  channel->SetResponder(
      [](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
        ch.QueueReply(base::DictFindInt(command, "id").value_or(0), "{}");
      });
  auto client = std::make_unique<DizIrireClientImpl>("p", "", false);
  DizIrireClientImpl* raw = client.get();
  built.view = make(std::move(client));
  EXPECT_TRUE(raw->AttachChannel(std::move(channel)).IsOk());
  EXPECT_TRUE(built.view->PumpPendingEvents().IsOk());
  return built;
}

TEST(WebViewFormsTest, EachFormMakesItsOwnListeners) {
  BrowserInfo full;
  full.major_version = 120;
  BrowserInfo headless = full;
  headless.is_headless_shell = true;

  // A service worker gets no listeners: its connect notice sends nothing.
  BuiltView worker = BuildView([&](std::unique_ptr<DizIrireClient> client) {
    return WebViewImpl::CreateServiceWorkerView("p", true, &full,
                                                std::move(client));
  });
  EXPECT_TRUE(worker.view->IsServiceWorker());
  EXPECT_EQ(nullptr, worker.view->FrameTracker());
  EXPECT_EQ(nullptr, worker.view->load_wait_policy());
  EXPECT_TRUE(worker.channel->SentMethods().empty());

  // A page for the full browser without a device: frames are tracked, no
  // emulation is sent, downloads are not redirected, "none" never waits.
  BuiltView plain = BuildView([&](std::unique_ptr<DizIrireClient> client) {
    return WebViewImpl::CreatePageView("p", true, nullptr, &full,
                                       std::move(client), std::nullopt, "none",
                                       false);
  });
  EXPECT_TRUE(plain.Sent("Target.setAutoAttach"));
  EXPECT_FALSE(plain.SentPrefix("Emulation."));
  ASSERT_TRUE(plain.view->ApplyDownloadDir("downloads").IsOk());
  EXPECT_FALSE(plain.Sent("Browser.setDownloadBehavior"));
  ASSERT_NE(nullptr, plain.view->load_wait_policy());
  EXPECT_TRUE(plain.view->load_wait_policy()->DoesNotWaitForLoads());

  // The headless shell's page sets the download directory; a device is
  // applied at the connect notice; "eager" waits for loads.
  MobileDevice device;
  device.device_metrics = DeviceMetrics{360, 640, 2.0, false, true};
  BuiltView shell = BuildView([&](std::unique_ptr<DizIrireClient> client) {
    return WebViewImpl::CreatePageView("p", true, nullptr, &headless,
                                       std::move(client), device, "eager",
                                       false);
  });
  EXPECT_TRUE(shell.Sent("Emulation.setDeviceMetricsOverride"));
  ASSERT_TRUE(shell.view->ApplyDownloadDir("downloads").IsOk());
  EXPECT_TRUE(shell.Sent("Browser.setDownloadBehavior"));
  ASSERT_NE(nullptr, shell.view->load_wait_policy());
  EXPECT_FALSE(shell.view->load_wait_policy()->DoesNotWaitForLoads());

  // A tab tracks its pages and nothing else.
  BuiltView tab = BuildView([&](std::unique_ptr<DizIrireClient> client) {
    return WebViewImpl::CreateTabView("p", true, &full, std::move(client),
                                      std::nullopt, "normal", false, nullptr);
  });
  EXPECT_TRUE(tab.view->IsTab());
  EXPECT_NE(nullptr, tab.view->PageTracker());
  EXPECT_EQ(nullptr, tab.view->FrameTracker());
  EXPECT_EQ(nullptr, tab.view->load_wait_policy());
  EXPECT_FALSE(tab.Sent("Target.setAutoAttach"));
}

TEST(SerializeAsJsonTest, DictionariesAndStrings) {
  std::string json;
  ASSERT_TRUE(
      SerializeAsJson(base::DictValue().SetString("a", "b\"c"), &json).IsOk());
  EXPECT_EQ(R"({"a":"b\"c"})", json);
  ASSERT_TRUE(SerializeAsJson(std::string("say \"hi\"\n"), &json).IsOk());
  EXPECT_EQ(R"("say \"hi\"\n")", json);
  // Past the writer's nesting limit the argument cannot be written.
  base::DictValue deep;
  for (int i = 0; i < 250; ++i) {
    base::DictValue outer;
    base::DictSetDict(outer, "d", std::move(deep));
    deep = std::move(outer);
  }
  CommandStatus status = SerializeAsJson(deep, &json);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: cannot serialize the argument as JSON",
            status.message());
}

}  // namespace
}  // namespace webdriver
