#ifndef WEBDRIVER_BROWSER_LAUNCHER_H_
#define WEBDRIVER_BROWSER_LAUNCHER_H_

// What a new session needs to get its browser: the binding every
// "InitSession" command carries, and the launch entry that starts a desktop
// browser, attaches to a running one or reaches one on a mobile device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/single_thread_task_runner.h"
#include "webdriver/browser/command_status.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

class Browser;
struct Capabilities;

// The pool of mobile devices reached through the device bridge on `port`.
class DeviceManager {
 public:
  explicit DeviceManager(int32_t pdk_port) : pdk_port_(pdk_port) {}
  int32_t pdk_port() const { return pdk_port_; }

 private:
  const int32_t pdk_port_;
};

struct InitSessionBinding;

// Starts or reaches the browser the capabilities describe. `listeners` are
// installed on its pages (those it does not take are destroyed); the
// browser channel wakes the session with `handle_browser_messages`.
using BrowserStarter = base::ReusableCallback<CommandStatus(
    const InitSessionBinding& binding, const Capabilities& capabilities,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    base::ReusableClosure handle_browser_messages, bool w3c,
    std::unique_ptr<Browser>* browser)>;

struct InitSessionBinding {
  InitSessionBinding();
  InitSessionBinding(const InitSessionBinding&);
  InitSessionBinding& operator=(const InitSessionBinding&);
  ~InitSessionBinding();

  base::TaskRunnerRef<RequestContextGetter> context_getter;
  ChannelFactory channel_factory;
  std::shared_ptr<DeviceManager> device_manager;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner;
  // Run on the command thread once a session has ended.
  base::ReusableCallback<void(const std::string& session_id)>
      remove_session;
  // StartBrowserForSession unless replaced (tests put a browser of their own here).
  BrowserStarter start_browser;
};

// Gives a new session its browser object. The launcher's StartBrowser
// reaches the browser and the page model builds the object over it; until
// that step exists this fails with "session not created".
CommandStatus StartBrowserForSession(
    const InitSessionBinding& binding, const Capabilities& capabilities,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    base::ReusableClosure handle_browser_messages, bool w3c,
    std::unique_ptr<Browser>* browser);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_LAUNCHER_H_
