#include "webdriver/browser_launcher.h"

#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "webdriver/browser/device_pool.h"
#include "webdriver/browser/pdk_impl.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/browser/vellum_mobile_impl.h"
#include "webdriver/browser/vellum_remote_impl.h"
#include "webdriver/capabilities.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/log_replay/replay_browser.h"
#include "webdriver/net/http_fetch.h"
#include "webdriver/vellum_launcher.h"

namespace webdriver {

DeviceManager::DeviceManager(int32_t pdk_port) : pdk_port_(pdk_port) {}

DeviceManager::~DeviceManager() = default;

DevicePool* DeviceManager::Pool(
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner) {
  base::AutoLock hold(lock_);
  if (!pool_) {
    pdk_ = std::make_unique<PdkImpl>(io_task_runner, pdk_port_);
    pool_ = std::make_unique<DevicePool>(pdk_.get());
  }
  return pool_.get();
}

InitSessionParams::InitSessionParams()
    : start_browser(base::BindReusable(&StartBrowserForSession)) {}
InitSessionParams::InitSessionParams(const InitSessionParams&) = default;
InitSessionParams& InitSessionParams::operator=(const InitSessionParams&) =
    default;
InitSessionParams::~InitSessionParams() = default;

namespace {

// A temporary directory of the launch, handed to the browser object's own
// owner (an empty owner when the launch made none).
void HandOver(std::unique_ptr<base::ScopedTempDir> from, RetryingTempDir* to) {
  if (from && from->IsValid()) CHECK(to->Set(from->Take()));
}

// The factories wrap the connection the launcher made into the browser
// object of its kind, which takes over everything the record owns. A
// session that asked for the BiDi URL answers beforeunload itself.

std::unique_ptr<Browser> MakeRemoteBrowser(StartedBrowser* started,
                                           const Capabilities& capabilities) {
  return std::make_unique<RemoteBrowser>(
      started->info, capabilities.window_types, std::move(started->client),
      std::move(started->listeners), capabilities.mobile_device,
      capabilities.page_load_strategy, !capabilities.web_socket_url,
      capabilities.enable_extension_targets);
}

std::unique_ptr<Browser> MakePelorinBrowser(StartedBrowser* started,
                                            const Capabilities& capabilities) {
  return std::make_unique<PelorinBrowser>(
      started->info, capabilities.window_types, std::move(started->client),
      std::move(started->listeners), capabilities.mobile_device,
      capabilities.page_load_strategy, std::move(started->device),
      !capabilities.web_socket_url, capabilities.enable_extension_targets);
}

// Replay and desktop: `BrowserType` is VellumDesktopImpl or a subclass.
template <typename BrowserType>
std::unique_ptr<Browser> MakeLocalBrowser(StartedBrowser* started,
                                          const Capabilities& capabilities,
                                          bool quit_gracefully) {
  // A Process is only an id: the record must forget it, or its destructor
  // would end the browser the object now owns.
  const base::Process process =
      std::exchange(started->process, base::Process());
  RetryingTempDir user_data_dir;
  RetryingTempDir extension_dir;
  HandOver(std::move(started->user_data_temp_dir), &user_data_dir);
  HandOver(std::move(started->extension_temp_dir), &extension_dir);
  return std::make_unique<BrowserType>(
      started->info, capabilities.window_types, std::move(started->client),
      std::move(started->listeners), capabilities.mobile_device,
      capabilities.page_load_strategy, process, started->command,
      &user_data_dir, &extension_dir, capabilities.network_emulation_enabled,
      !capabilities.web_socket_url, capabilities.enable_extension_targets,
      quit_gracefully);
}

std::unique_ptr<Browser> MakeReplayBrowser(StartedBrowser* started,
                                           const Capabilities& capabilities) {
  return MakeLocalBrowser<ReplayBrowser>(started, capabilities, false);
}

std::unique_ptr<Browser> MakeDesktopBrowser(StartedBrowser* started,
                                            const Capabilities& capabilities) {
  return MakeLocalBrowser<VellumDesktopImpl>(started, capabilities,
                                             capabilities.quit_gracefully);
}

std::unique_ptr<Browser> MakeBrowserObject(StartedBrowser* started,
                                           const Capabilities& capabilities) {
  switch (started->kind) {
    case BrowserKind::kRemote:
      return MakeRemoteBrowser(started, capabilities);
    case BrowserKind::kPelorin:
      return MakePelorinBrowser(started, capabilities);
    case BrowserKind::kReplay:
      return MakeReplayBrowser(started, capabilities);
    case BrowserKind::kDesktop:
      break;
  }
  return MakeDesktopBrowser(started, capabilities);
}

// With extension targets on, the session starts only once the background
// pages of the unpacked extensions have loaded.
CommandStatus AwaitExtensionBackgroundPages(
    Browser* browser, const std::vector<std::string>& background_pages,
    const Capabilities& capabilities, bool w3c) {
  if (!capabilities.enable_extension_targets ||
      capabilities.extension_load_timeout.IsZero() ||
      background_pages.empty()) {
    return CommandStatus();
  }
  VellumDesktopImpl* desktop = nullptr;
  CommandStatus status = browser->AsDesktop(&desktop);
  if (status.IsError()) return status;
  for (const std::string& url : background_pages) {
    VLOG(0) << "Waiting for extension bg page load: " << url;
    status = desktop->WaitForPageToLoad(
        url, capabilities.extension_load_timeout, w3c);
    if (status.IsError()) {
      return CommandStatus(
          kSessionNotCreated,
          "failed to wait for extension background page to load: " + url,
          status);
    }
  }
  return CommandStatus();
}

}  // namespace

CommandStatus StartBrowserForSession(
    const InitSessionParams& binding, const Capabilities& capabilities,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    base::ReusableClosure handle_browser_messages, bool w3c,
    const StartCancelledFlag& start_cancelled,
    std::unique_ptr<Browser>* browser) {
  if (!binding.context_getter)
    return CommandStatus::SessionNotCreated("network context cannot be null");
  // The endpoint fetches and the device bridge run on the IO thread of the
  // server's request context.
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner =
      binding.context_getter->NetworkTaskRunner();
  if (!binding.url_loader_factory)
    return CommandStatus::SessionNotCreated("URL loader factory cannot be null");
  BrowserStartContext context;
  context.url_loader_factory = binding.url_loader_factory;
  context.socket_factory = binding.channel_factory;
  context.start_cancelled = start_cancelled;
  if (binding.device_manager)
    context.device_pool = binding.device_manager->Pool(io_task_runner);

  std::unique_ptr<StartedBrowser> started;
  CommandStatus status =
      StartBrowser(context, capabilities, std::move(*listeners),
                   std::move(handle_browser_messages), w3c, &started);
  // The start's fetches of the endpoint's documents are its last: the
  // browser is driven over its WebSocket or pipes from now on.
  binding.context_getter->CloseIdleConnections();
  listeners->clear();
  if (status.IsError()) return status;

  const BrowserKind kind = started->kind;
  std::unique_ptr<Browser> made =
      MakeBrowserObject(started.get(), capabilities);
  if (kind == BrowserKind::kDesktop) {
    // The flag that gives up the start also cuts a graceful close short
    // when the server shuts down.
    VellumDesktopImpl* desktop = nullptr;
    if (made->AsDesktop(&desktop).IsOk() && desktop)
      desktop->SetGivenUpFlag(start_cancelled);
    status = AwaitExtensionBackgroundPages(
        made.get(), started->background_pages, capabilities, w3c);
    if (status.IsError()) {
      // Destroyed unclosed, the object would leave the browser running and
      // its profile on disk. The start-up failure is what the client needs
      // to see, not how the close went.
      std::ignore = made->Close();
      return status;
    }
  }
  *browser = std::move(made);
  return CommandStatus();
}

}  // namespace webdriver
