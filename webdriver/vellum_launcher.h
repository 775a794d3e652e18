// How a new session gets its browser: it attaches to one that listens on a
// debugging address, starts the browser app on a Pelorin device, replays a
// recorded log, or launches a desktop browser with its own command line and
// profile and connects to it over pipes or the port the browser reports in
// its "DizIrireActivePort" file. Every way ends with the endpoint wait, the
// version check and the browser-wide protocol client.
//
// Everything here runs on the session thread and blocks it; the HTTP
// fetches run on the IO thread named by the URL loader factory.

#ifndef WEBDRIVER_VELLUM_LAUNCHER_H_
#define WEBDRIVER_VELLUM_LAUNCHER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/callback.h"
#include "base/process/process.h"
#include "base/values.h"
#include "webdriver/browser/browser_info.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/dizirire_http_client.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"
#include "webdriver/net/sync_websocket.h"
#include "webdriver/profile_files.h"
#include "webdriver/switches.h"

namespace webdriver {

class DeviceHandle;
class DevicePool;
class URLLoaderFactoryWrapper;
struct Capabilities;

// The only browser major version this server is built for.
inline constexpr int32_t kSupportedVellumMajorVersion = 150;

// Words the version check uses for the browser it reached.
enum class BrowserKind : int32_t {
  kRemote = 0,
  kDesktop = 1,
  kPelorin = 2,
  kReplay = 3,
};

using ListenerList = std::vector<std::unique_ptr<DizIrireEventListener>>;

// The command line.

// Adds the switches every automated browser gets, desktop or Pelorin.
void AddCommonDefaultSwitches(Switches* switches);
// The common switches followed by the desktop ones.
Switches BuildBrowserSwitches();

// `command_line` as one text for the log, each argument as
// BrowserArgumentForLog shows it: no credential reaches the log.
std::string CommandLineTextForLog(const base::CommandLine& command_line);

// Everything the desktop launch needs once the command line and the
// profile are ready. Owns the temporary directories until the browser does.
struct DesktopLaunchPlan {
  DesktopLaunchPlan();
  DesktopLaunchPlan(const DesktopLaunchPlan&) = delete;
  DesktopLaunchPlan& operator=(const DesktopLaunchPlan&) = delete;
  ~DesktopLaunchPlan();

  base::CommandLine command;
  base::FilePath binary;
  // From "remote-debugging-port" in the capabilities, else 0.
  int32_t dizirire_port = 0;
  base::FilePath user_data_dir;
  // Set when the launch made the profile directory.
  std::unique_ptr<base::ScopedTempDir> user_data_temp_dir;
  // Set when extensions were unpacked.
  std::unique_ptr<base::ScopedTempDir> extension_temp_dir;
  std::vector<std::string> background_pages;
};

// Turns the capabilities into the command line and prepares the profile.
// Nothing is started; a failure deletes what was created.
CommandStatus BuildDesktopLaunchPlan(const Capabilities& capabilities,
                                     DesktopLaunchPlan* plan);

// The port file and the exit report.

// The port on the first line of "DizIrireActivePort" in `user_data_dir`.
CommandStatus ReadActivePortFile(const base::FilePath& user_data_dir,
                                 int32_t* port);
// Deletes a "DizIrireActivePort" left by an earlier browser; a missing
// file is no error.
CommandStatus RemoveStaleActivePortFile(const base::FilePath& user_data_dir);
// "exited normally", "crashed", ... for the exit report.
const char* ExitStatusText(base::TerminationStatus status);

// The steps every way shares.

// Waits until the endpoint answers "json/version" and lists a "page"
// target, checking the version on the way. `*retry` becomes false when the
// version check failed (trying again cannot help).
CommandStatus AwaitDebuggingEndpoint(
    const DebuggerEndpoint& endpoint, URLLoaderFactoryWrapper* url_loader_factory,
    const Capabilities& capabilities, const Deadline& deadline,
    BrowserKind kind, std::unique_ptr<DizIrireHttpClient>* http_client,
    bool* retry, const std::string& binary_path);
CommandStatus CheckBrowserMajorVersion(const BrowserInfo& info,
                                       const Capabilities& capabilities,
                                       BrowserKind kind,
                                       const std::string& binary_path);
// Makes the root client "browser", adds the listeners that want
// browser-wide events, connects `transport` to `url` and hands it over.
// `*client` is set even when connecting fails. A `wait_interlude` runs
// between the slices of the client's waits from the first one on
// (DizIrireClient::SetWaitInterlude), until someone replaces it.
CommandStatus ConnectBrowserWideClient(
    std::unique_ptr<SyncWebSocket> transport, const ListenerList& listeners,
    const std::string& url, bool auto_accept_beforeunload,
    const base::ReusableClosure& wait_interlude,
    std::unique_ptr<DizIrireClientImpl>* client);

// What a successful start hands on to the browser object: the connected
// browser-wide client and everything the browser object is to own.
// Destroying it closes the client, ends a launched process (waiting for
// it) and deletes the temporary directories.
class StartedBrowser {
 public:
  StartedBrowser();
  StartedBrowser(const StartedBrowser&) = delete;
  StartedBrowser& operator=(const StartedBrowser&) = delete;
  ~StartedBrowser();

  BrowserKind kind = BrowserKind::kDesktop;
  BrowserInfo info;
  std::unique_ptr<DizIrireClientImpl> client;
  ListenerList listeners;
  // Desktop only; invalid otherwise.
  base::Process process;
  base::CommandLine command;
  std::unique_ptr<base::ScopedTempDir> user_data_temp_dir;
  std::unique_ptr<base::ScopedTempDir> extension_temp_dir;
  // Background pages of the unpacked extensions, for the browser object to
  // wait for when extension targets are enabled.
  std::vector<std::string> background_pages;
  // Pelorin only.
  std::unique_ptr<DeviceHandle> device;
};

// Where the start reaches the network and the devices. Not owned.
struct BrowserStartContext {
  URLLoaderFactoryWrapper* url_loader_factory = nullptr;
  // Makes the WebSocket transport of the browser-wide client.
  ChannelFactory socket_factory;
  DevicePool* device_pool = nullptr;
  // Set from another thread when the server gives up on this start (it is
  // shutting down); null when nobody can. A desktop launch then fails with
  // kStartCancelledText at its next wait: its browser is ended and reaped
  // and its profile removed. The browser-wide client keeps watching the
  // flag in its waits after the launch (the new session's own first
  // commands), until the session replaces the client's wait interlude.
  std::shared_ptr<const std::atomic<bool>> start_cancelled;
};

// The failure of a desktop launch the server gave up on.
inline constexpr char kStartCancelledText[] =
    "the server shut down while the browser was starting";

// The one entry of a new session: tries `debuggerAddress`, then
// `pelorinPackage`, then the server's "dizirire-replay" switch, then a
// desktop launch. Every failure has code 33; `*browser` is set only on
// success, and then holds `listeners`.
CommandStatus StartBrowser(const BrowserStartContext& context,
                           const Capabilities& capabilities,
                           ListenerList listeners,
                           base::ReusableClosure wake_callback, bool w3c,
                           std::unique_ptr<StartedBrowser>* browser);

// The desktop way of StartBrowser.
CommandStatus StartDesktopBrowser(const BrowserStartContext& context,
                                  const Capabilities& capabilities,
                                  ListenerList listeners,
                                  base::ReusableClosure wake_callback,
                                  bool w3c,
                                  std::unique_ptr<StartedBrowser>* browser);

}  // namespace webdriver

#endif  // WEBDRIVER_VELLUM_LAUNCHER_H_
