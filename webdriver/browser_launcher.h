#ifndef WEBDRIVER_BROWSER_LAUNCHER_H_
#define WEBDRIVER_BROWSER_LAUNCHER_H_

// What a new session needs to get its browser: the binding every
// "InitSession" command carries, and the launch entry that starts a desktop
// browser, attaches to a running one or reaches one on a mobile device.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

class Browser;
struct Capabilities;

class DevicePool;
class Pdk;
class URLLoaderFactoryWrapper;

// The Pelorin devices reached through the device bridge on `pdk_port`.
// The bridge is asked only when a session wants a device, so the pool is
// made on first use; sessions on several threads share it.
class DeviceManager {
 public:
  explicit DeviceManager(int32_t pdk_port);
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;
  // Every device handle of the pool must be gone by then.
  ~DeviceManager();

  int32_t pdk_port() const { return pdk_port_; }
  // The pool, made on the first call with a bridge client whose
  // conversations run on `io_task_runner` (an IO message pump).
  DevicePool* Pool(
      const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner);

 private:
  const int32_t pdk_port_;
  base::Lock lock_;
  std::unique_ptr<Pdk> pdk_;
  std::unique_ptr<DevicePool> pool_;
};

struct InitSessionParams;

// Set from another thread when the server gives up on a session's browser
// start; may be null (nobody gives up).
using StartCancelledFlag = std::shared_ptr<const std::atomic<bool>>;

// Starts or reaches the browser the capabilities describe. `listeners` are
// installed on its pages (those it does not take are destroyed); the
// browser channel wakes the session with `handle_browser_messages`. Once
// `start_cancelled` is set the start gives up at its next wait, ending the
// browser it launched.
using BrowserStarter = base::ReusableCallback<CommandStatus(
    const InitSessionParams& binding, const Capabilities& capabilities,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    base::ReusableClosure handle_browser_messages, bool w3c,
    const StartCancelledFlag& start_cancelled,
    std::unique_ptr<Browser>* browser)>;

struct InitSessionParams {
  InitSessionParams();
  InitSessionParams(const InitSessionParams&);
  InitSessionParams& operator=(const InitSessionParams&);
  ~InitSessionParams();

  base::TaskRunnerRef<RequestContextGetter> context_getter;
  // The front end's factory for the endpoint fetches; not owned.
  URLLoaderFactoryWrapper* url_loader_factory = nullptr;
  ChannelFactory channel_factory;
  std::shared_ptr<DeviceManager> device_manager;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner;
  // Run on the command thread once a session has ended.
  base::ReusableCallback<void(const std::string& session_id)>
      remove_session;
  // StartBrowserForSession unless replaced (tests put a browser of their own here).
  BrowserStarter start_browser;
};
// The same record under the name the new-session route's callers use.
using InitSessionBinding = InitSessionParams;

// Gives a new session its browser object: the launcher reaches the browser
// (attached, on a device, replayed or launched here) and the browser object
// of its kind is built over the connection. `listeners` are moved into the
// browser object. Every failure has code 33 and leaves `*browser` alone.
CommandStatus StartBrowserForSession(
    const InitSessionParams& binding, const Capabilities& capabilities,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    base::ReusableClosure handle_browser_messages, bool w3c,
    const StartCancelledFlag& start_cancelled,
    std::unique_ptr<Browser>* browser);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_LAUNCHER_H_
