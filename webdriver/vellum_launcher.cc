/*
 * Starts or attaches to a browser and hands back a StartedBrowser with a connected browser-wide
 * client. StartBrowser picks one of four ways: a remote address, a Pelorin device, a replayed log,
 * or a desktop process launched here. The first three share ConnectToEndpoint; the desktop way
 * builds a launch plan, starts the process and connects over pipes or through a port. Until a
 * start succeeds, the temporary directories belong to the plan; afterwards they move to the
 * StartedBrowser, whose destructor ends the process. Failures leave StartBrowser's desktop and
 * other ways as "session not created" errors.
 */
#include "webdriver/vellum_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/base_paths.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/retry_on_eintr.h"
#include "base/files/scoped_file.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/process/launch.h"
#include "base/process/launched_groups.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/threading/platform_thread.h"
#include "base/uuid.h"
#include "url/canonical_url.h"
#include "webdriver/browser/device_handle.h"
#include "webdriver/browser/device_pool.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/browser/vellum_finder.h"
#include "webdriver/capabilities.h"
#include "webdriver/command_log.h"
#include "webdriver/extension_loader.h"
#include "webdriver/log_replay/dizirire_log_replay_socket.h"
#include "webdriver/log_replay/replay_http_client.h"
#include "webdriver/net/browser_pipes.h"
#include "webdriver/net/network_address.h"
#include "webdriver/net/pipe_connection_posix.h"

namespace webdriver {

namespace {

constexpr char kActivePortFileName[] = "DizIrireActivePort";
constexpr char kDataUrl[] = "data:,";
constexpr base::TimeDelta kPollInterval = base::TimeDelta::FromMilliseconds(50);
// Keeps a single attempt short, so that the port loop soon gets back to its checks for
// cancellation and for a browser that has exited.
constexpr base::TimeDelta kPortAttemptLimit = base::TimeDelta::FromSeconds(1);
// How long a browser whose pipe has closed gets to finish exiting before
// the report says it still runs.
constexpr base::TimeDelta kExitAfterPipeCloseWait =
    base::TimeDelta::FromSeconds(5);

// Entries are arguments, not bare names, and pass through SetFromArgument. The two
// "disable-features" entries therefore add up to "IgnoreDuplicateNavs,Prewarm" rather than the
// second replacing the first.
constexpr const char* kCommonDefaultSwitches[] = {
    "disable-popup-blocking",
    "enable-automation",
    "allow-pre-commit-input",
    "disable-features=IgnoreDuplicateNavs",
    "disable-features=Prewarm",
    "disable-background-networking",
    "disable-background-timer-throttling",
    "disable-backgrounding-occluded-windows",
};

// Applied after the common list. "disable-background-networking" stands in both, which does no
// harm: it has no value and is simply set again.
constexpr const char* kDesktopDefaultSwitches[] = {
    "disable-hang-monitor",
    "disable-prompt-on-repost",
    "disable-sync",
    "no-first-run",
    "disable-background-networking",
    "disable-client-side-phishing-detection",
    "disable-default-apps",
    "log-level=0",
    "password-store=basic",
    "use-mock-keychain",
    "test-type=webdriver",
    "no-service-autorun",
};

// The server's own command line (empty when none was installed).
const base::CommandLine& ServerCommandLine() {
  // Allocated once and never freed, so the returned reference stays valid even while the process
  // is exiting.
  static const base::CommandLine* const kEmpty = new base::CommandLine();
  const base::CommandLine* line = base::CurrentProcessCommandLine();
  return line ? *line : *kEmpty;
}

bool ServerHasSwitch(std::string_view name) {
  return base::CommandLineHasSwitch(ServerCommandLine(), name);
}

// Gives errors the code a client expects from a failed session start. A success or an error that
// already has the code passes unchanged, so calling this twice does not wrap twice.
CommandStatus AsSessionNotCreated(const CommandStatus& status) {
  if (status.IsOk() || status.code() == kSessionNotCreated) return status;
  return CommandStatus::SessionNotCreated(status);
}

// Reads a "Browser.getVersion" result the way "json/version" is read.
CommandStatus ParseVersionResult(const base::DictValue& result,
                                 BrowserInfo* info) {
  return ParseVersionFromProduct(result, info);
}

// Sends "Target.getTargets" until a target of type "tab" is listed.
CommandStatus AwaitTabTarget(DizIrireClient* client, const Deadline& deadline) {
  // Tabs are left out of the list unless the filter asks for them.
  base::ListValue filter;
  filter.AppendDict(base::DictValue().SetString("type", "tab"));
  base::DictValue params;
  base::DictSetList(params, "filter", std::move(filter));
  while (true) {
    base::DictValue result;
    // The deadline also bounds the wait for each reply, so a browser that stops answering cannot
    // hold the loop.
    CommandStatus status = client->IssueCommandForResultWithDeadline(
        "Target.getTargets", params, &deadline, &result);
    if (status.IsError()) return status;
    // A reply without a target list counts as "no tab yet" and leads to another query, not to an
    // error.
    if (const base::ListValue* infos = base::DictFindList(result, "targetInfos")) {
      for (const base::Value& entry : *infos) {
        const base::DictValue* info = base::ValueGetIfDict(entry);
        const std::string* type =
            info ? base::DictFindString(*info, "type") : nullptr;
        if (type && *type == "tab") return CommandStatus();
      }
    }
    // Checked on both sides of the sleep: the first check avoids a pointless pause, the second
    // avoids a query after time has run out. One query is sent in any case.
    if (deadline.IsExpired()) break;
    base::SleepFor(kPollInterval);
    if (deadline.IsExpired()) break;
  }
  return CommandStatus::Timeout("unable to discover open pages");
}

// Nothing but a positive id may be signalled: 0 and -1 stand for the
// process group and every process.
bool HasKillablePid(const base::Process& process) {
  return process.IsValid() && process.Pid() > 0;
}

// A null flag means that this start cannot be cancelled.
bool StartCancelled(const BrowserStartContext& context) {
  return context.start_cancelled && context.start_cancelled->load();
}

// The wait interlude of a desktop launch's browser-wide client: once the
// start is cancelled, the launched browser is killed, so that the wait
// sees its connection close and the start fails at once; the failure path
// reaps it. Only a child still running is signalled: once reaped, `pid`
// may belong to another process. Reaping happens only on this thread, the
// session's, so the look and the signal cannot be overtaken.
void EndBrowserIfStartCancelled(
    const std::shared_ptr<const std::atomic<bool>>& cancelled,
    base::ProcessId pid) {
  if (!cancelled || !cancelled->load() || pid <= 0) return;
  siginfo_t info = {};
  // WNOHANG returns success with si_pid still 0 while the child runs, which is why `info` is
  // zeroed first. WNOWAIT leaves an ended child unreaped, so ExitWatcher can still collect its
  // status.
  if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != 0)
    return;
  LOG(WARNING) << "Ending the browser being started: the server shuts down";
  (void)base::SignalProcessAndItsGroup(pid, SIGKILL);
}

// Watches the launched browser without blocking. The first look that finds
// it ended also reaps it, so that outcome is kept for every later look.
class ExitWatcher {
 public:
  explicit ExitWatcher(const base::Process& process) : process_(process) {}

  base::TerminationStatus Poll() {
    // An ended process was reaped by the look that found it, and its id may be in use again, so it
    // must not be asked about a second time.
    if (status_ != base::TerminationStatus::kStillRunning) return status_;
    // With no usable id there is nothing to wait for. Calling it an abnormal exit stops the
    // callers' polling; the raw status stays 0.
    if (!HasKillablePid(process_)) {
      status_ = base::TerminationStatus::kExitedAbnormally;
      return status_;
    }
    status_ = base::GetTerminationStatus(process_.Pid(), &raw_status_);
    return status_;
  }

  // Polls until the process has ended or `limit` has passed.
  base::TerminationStatus AwaitExit(base::TimeDelta limit) {
    const Deadline deadline(limit);
    // Poll() comes first, so the process is looked at once even with a zero limit. The sleep can
    // carry the wait past the limit by about one poll interval.
    while (Poll() == base::TerminationStatus::kStillRunning &&
           !deadline.IsExpired()) {
      base::SleepFor(kPollInterval);
    }
    return status_;
  }

  bool IsRunning() { return Poll() == base::TerminationStatus::kStillRunning; }
  // The raw wait status once the process has ended.
  int raw_status() const { return raw_status_; }
  const base::Process& process() const { return process_; }

 private:
  const base::Process process_;
  base::TerminationStatus status_ = base::TerminationStatus::kStillRunning;
  // Means nothing while the process runs; Poll() passes its address along with the id, and the
  // look that finds the end is the last one to do so.
  int raw_status_ = 0;
};

CommandStatus CreateTempDir(const char* failure,
                            std::unique_ptr<base::ScopedTempDir>* dir) {
  // The directory is held locally until it exists, so on failure `*dir` keeps what it had.
  auto made = std::make_unique<base::ScopedTempDir>();
  if (!made->CreateUniqueTempDir(base::ScopedTempDirPrefix()))
    return CommandStatus::UnknownError(failure);
  *dir = std::move(made);
  return CommandStatus();
}

// Step 4.7 and 4.8 of the command line: the profile directory and files.
CommandStatus PrepareProfile(const Capabilities& capabilities,
                             Switches* switches, DesktopLaunchPlan* plan) {
  // Without a profile from the caller, a temporary one is made, and the plan owns it. A profile
  // the caller names is used in place and is not recorded as temporary, so it is not deleted with
  // the session.
  if (!switches->HasSwitch("user-data-dir")) {
    base::CommandLineAppendArg(plan->command, kDataUrl);
    CommandStatus status = CreateTempDir(
        "cannot create temp dir for user data dir", &plan->user_data_temp_dir);
    if (status.IsError()) return status;
    plan->user_data_dir = plan->user_data_temp_dir->GetPath();
    // Stored in the switch set and not on the command, because BuildDesktopLaunchPlan writes the
    // whole set out at its end.
    switches->SetSwitch("user-data-dir", plan->user_data_dir.value());
  } else {
    // With the caller's own profile, the blank data page is added just for the headless shell or
    // when a WebSocket URL was asked for.
    if (capabilities.browser_name == "vellum-headless-shell" ||
        capabilities.web_socket_url) {
      base::CommandLineAppendArg(plan->command, kDataUrl);
    }
    const std::string dir = switches->GetSwitchValue("user-data-dir");
    // Reached by "--user-data-dir" without a value: the switch is present but stored as an empty
    // string.
    if (dir.empty())
      return CommandStatus::InvalidArgument("user data dir can not be empty");
    plan->user_data_dir = base::FilePath(dir);
  }
  return WriteProfileTemplates(plan->user_data_dir, capabilities.prefs.get(),
                               capabilities.local_state.get());
}

// Step 4.9: extensions.
CommandStatus PrepareExtensions(const Capabilities& capabilities,
                                Switches* switches, DesktopLaunchPlan* plan) {
  // Excluding the switch is accepted as long as there is nothing to load; together with extensions
  // the two requests contradict each other and the launch fails.
  if (capabilities.exclude_switches.contains("load-extension")) {
    if (capabilities.extensions.empty()) return CommandStatus();
    return CommandStatus(
        kUnknownError,
        "cannot exclude load-extension switch when extensions are specified");
  }
  if (capabilities.extensions.empty()) return CommandStatus();
  CommandStatus status = CreateTempDir(
      "cannot create temp dir for unpacking extensions",
      &plan->extension_temp_dir);
  if (status.IsError()) return status;
  // Receives the switch set for writing, so this has to run before the set is put on the command
  // line.
  return ProcessExtensions(capabilities.extensions,
                           plan->extension_temp_dir->GetPath(), switches,
                           &plan->background_pages);
}

CommandStatus LocateBinary(const Capabilities& capabilities,
                           base::FilePath* binary) {
  // An explicit path is checked here for existence, so a wrong one is reported by name before a
  // process is started. Without one, the finder searches by browser name.
  if (capabilities.binary.empty()) {
    if (!LocateBrowserBinary(capabilities.browser_name, binary))
      return CommandStatus::UnknownError("cannot find Vellum binary");
    return CommandStatus();
  }
  if (!base::PathExists(capabilities.binary))
    return CommandStatus::UnknownError("no vellum binary at " +
                                       capabilities.binary.value());
  *binary = capabilities.binary;
  return CommandStatus();
}

// A server made to end at once (a second shutdown signal) still ends the
// browsers it started and removes their temporary directories, but for
// those its sessions leave running.
void RecordForEndAtOnce(const Capabilities& capabilities,
                        const DesktopLaunchPlan& plan,
                        const base::Process& process) {
  // A detached browser is meant to outlive the server, so it is left out of the record.
  if (capabilities.detach || !HasKillablePid(process)) return;
  // A directory that was not made here becomes an empty path. This keeps a profile supplied by the
  // caller off the list of directories to remove.
  auto path_of = [](const std::unique_ptr<base::ScopedTempDir>& dir) {
    return dir ? dir->GetPath() : base::FilePath();
  };
  // A failed record costs the end-at-once cleanup but not the launch, hence a warning and no
  // error.
  if (!base::RecordLaunchedGroup(process.Pid(),
                                 path_of(plan.user_data_temp_dir),
                                 path_of(plan.extension_temp_dir))) {
    LOG(WARNING) << "The browser " << process.Pid()
                 << " would outlive a server ended at once";
  }
}

// Steps 5 and 6 of the desktop launch.
CommandStatus LaunchBrowserProcess(const Capabilities& capabilities,
                                   DesktopLaunchPlan* plan, BrowserPipes* pipes,
                                   base::Process* process) {
  base::CommandLine& command = plan->command;
  base::LaunchOptions options;
  if (base::CommandLineHasSwitch(command, "remote-debugging-port")) {
    VLOG(0) << "ZiveziVerovu supports communication with Vellum via pipes. "
               "This is more reliable and more secure.";
    VLOG(0) << "Use the --remote-debugging-pipe Vellum switch instead of the "
               "default --remote-debugging-port to enable this "
               "communication mode.";
  }
  if (!capabilities.minidump_path.empty()) {
    VLOG(0) << "Minidump generation specified. Will save dumps to: "
            << capabilities.minidump_path;
    options.environment_changes["VELLUM_HEADLESS"] = "1";
    options.environment_changes["FAULTBOX_DUMP_LOCATION"] =
        capabilities.minidump_path;
    // Added only when absent, so a value the caller gave to the switch is kept.
    if (!base::CommandLineHasSwitch(command, "enable-crash-reporter-for-testing"))
      base::CommandLineAppendSwitch(command, "enable-crash-reporter-for-testing");
  }
  if (!capabilities.log_path.empty())
    options.environment_changes["VELLUM_LOG_FILE"] = capabilities.log_path;
  // A group of its own, so that the browser is ended with whatever it
  // started (a wrapper script's real browser and helpers, which hold its
  // pipes and profile), and, when detached, so that a signal to the
  // server's group does not reach it.
  options.own_process_group = true;
  // The pipes must exist before the launch, since CreatePipes gets the launch options and the
  // command, and both are used when the process is made. Framing is set from the switch's value
  // before that.
  if (base::CommandLineHasSwitch(command, "remote-debugging-pipe")) {
    pipes->SetFraming(
        base::CommandLineGetSwitchValue(command, "remote-debugging-pipe"));
    CommandStatus status = pipes->CreatePipes(&options, command);
    if (status.IsError()) return status;
  }
  // Declared outside the block below so that the descriptor stays open until LaunchProcess has
  // used it. It is closed when this function returns.
  base::ScopedFile dev_null;
  // The browser's stderr is left alone when the server runs with --enable-vellum-logs, --verbose
  // or --log-level=ALL; otherwise it goes to /dev/null.
  const bool browser_logs_wanted =
      ServerHasSwitch("enable-vellum-logs") || ServerHasSwitch("verbose") ||
      base::CommandLineGetSwitchValue(ServerCommandLine(), "log-level") == "ALL";
  if (!browser_logs_wanted) {
    // O_CLOEXEC keeps this descriptor itself out of started programs; the child gets it as its
    // stderr through the remap below.
    dev_null = base::ScopedFile(base::RetryOnEintr(
        [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }));
    if (dev_null.Get() < 0)
      return CommandStatus::SessionNotCreated("couldn't open /dev/null");
    options.descriptor_remaps.emplace_back(dev_null.Get(), STDERR_FILENO);
  }
  VLOG(0) << "Launching vellum: " << CommandLineTextForLog(command);
  *process = base::LaunchProcess(command.argv(), options);
  if (!process->IsValid())
    return CommandStatus::SessionNotCreated("Failed to create Vellum process.");
  // Comes after the validity check, because the record needs the id of a process that exists.
  RecordForEndAtOnce(capabilities, *plan, *process);
  return CommandStatus();
}

// Step 7a: the browser-wide client over the pipes.
CommandStatus ConnectThroughPipes(const Capabilities& capabilities,
                                  BrowserPipes* pipes,
                                  const ListenerList& listeners,
                                  base::ReusableClosure wake_callback,
                                  const base::ReusableClosure& wait_interlude,
                                  BrowserInfo* info,
                                  std::unique_ptr<DizIrireClientImpl>* client) {
  // One deadline covers the version query and the wait for a tab, so time spent on the first
  // shortens the second.
  const Deadline deadline(capabilities.browser_startup_timeout);
  CommandStatus status = pipes->MakeConnection();
  if (status.IsError()) return status;
  std::unique_ptr<PipeConnectionPosix> transport = pipes->TakeConnection();
  // Set before the transport is handed over, since the client owns it from the next call on.
  transport->SetWakeCallback(std::move(wake_callback));
  // A pipe leads to one browser and needs no address, so the URL is empty. Unload prompts are
  // accepted automatically unless the client asked for a WebSocket URL.
  status = ConnectBrowserWideClient(std::move(transport), listeners,
                                    std::string(), !capabilities.web_socket_url,
                                    wait_interlude, client);
  if (status.IsError()) return status;
  base::DictValue result;
  // The pipe way has no HTTP endpoint to ask for the version, so this command fetches it. Its
  // reply also shows that the browser is up and answering.
  status = (*client)->IssueCommandForResultWithDeadline(
      "Browser.getVersion", base::DictValue(), &deadline, &result);
  if (status.IsError()) {
    VLOG(1) << "Failed to obtain browser info: " << status.message();
    return status;
  }
  status = ParseVersionResult(result, info);
  if (status.IsError()) return status;
  // The empty path leaves the binary's location out of the text for an unsupported browser.
  status = CheckBrowserMajorVersion(*info, capabilities, BrowserKind::kDesktop,
                                    std::string());
  if (status.IsError()) return status;
  return AwaitTabTarget(client->get(), deadline);
}

// Step 7b: the port file, the endpoint and the browser-wide client.
CommandStatus ConnectThroughPort(const BrowserStartContext& context,
                                 const Capabilities& capabilities,
                                 const DesktopLaunchPlan& plan,
                                 ExitWatcher* browser_process,
                                 const ListenerList& listeners,
                                 base::ReusableClosure wake_callback,
                                 const base::ReusableClosure& wait_interlude,
                                 BrowserInfo* info,
                                 std::unique_ptr<DizIrireClientImpl>* client) {
  const Deadline deadline(capabilities.browser_startup_timeout);
  // 0 means that the browser chooses the port itself and writes it to a file in its profile. Once
  // a number has been read, the file is not read again.
  int32_t port = plan.dizirire_port;
  bool retry = true;
  // Returned as it stands only if the startup time is over before the first turn; each turn of the
  // loop sets its own status.
  CommandStatus status(kSessionNotCreated,
                       "Timed out while waiting for Vellum process.");
  while (!deadline.IsExpired()) {
    if (StartCancelled(context)) {
      status = CommandStatus::SessionNotCreated(kStartCancelledText);
      break;
    }
    // Clears the result of the previous attempt. With a fixed port nothing is read from the file,
    // and an old error would otherwise skip the endpoint check.
    status = CommandStatus();
    if (port == 0) status = ReadActivePortFile(plan.user_data_dir, &port);
    std::unique_ptr<DizIrireHttpClient> http_client;
    std::optional<DebuggerEndpoint> endpoint;
    if (status.IsOk()) {
      endpoint.emplace(port);
      // Limited to one second, with the startup deadline passed along as the outer bound.
      const Deadline attempt(kPortAttemptLimit, &deadline);
      status = AwaitDebuggingEndpoint(*endpoint, context.url_loader_factory,
                                      capabilities, attempt,
                                      BrowserKind::kDesktop, &http_client,
                                      &retry, plan.binary.value());
      // AwaitDebuggingEndpoint clears `retry` when the browser's major version is refused. Waiting
      // cannot change that, so the loop ends with this error; other failures are tried again.
      if (!retry) break;
    }
    if (status.IsOk()) {
      std::unique_ptr<SyncWebSocket> transport = context.socket_factory.Run();
      transport->SetWakeCallback(wake_callback);
      *info = http_client->BrowserInformation();
      // Falls back to an address built from the endpoint when the browser did not report one.
      if (info->web_socket_debugger_url.empty())
        info->web_socket_debugger_url = endpoint->BrowserDebuggerUrl();
      // Ends the loop with success or failure: once the endpoint has answered, a failed client
      // connection is not retried.
      return ConnectBrowserWideClient(
          std::move(transport), listeners, info->web_socket_debugger_url,
          !capabilities.web_socket_url, wait_interlude, client);
    }
    base::SleepFor(kPollInterval);
    // Looked at after the sleep, so a browser that has gone ends the wait early. The last
    // attempt's error is then returned, and ReportFailedStart explains the exit.
    if (!browser_process->IsRunning()) break;
  }
  return status;
}

// Step 8 for a failed connection: kill a browser that still runs, else
// explain why it is gone.
CommandStatus ReportFailedStart(const CommandStatus& failure,
                                ExitWatcher* browser_process, bool pipe_closed,
                                const base::FilePath& binary) {
  // A closed pipe suggests that the browser is on its way out, so it gets up to 5 seconds to
  // finish and yield an exit status. In the other cases a single look is enough.
  const base::TerminationStatus termination =
      pipe_closed ? browser_process->AwaitExit(kExitAfterPipeCloseWait)
                  : browser_process->Poll();
  if (termination == base::TerminationStatus::kStillRunning) {
    VLOG(0) << "Failed to connect to Vellum. Attempting to kill it.";
    const base::Process& process = browser_process->process();
    // The second look matters: the kill can fail because the browser ended in the meantime, and
    // then there is nothing to complain about. Only a failed kill of a browser that still runs is
    // reported as such.
    if (HasKillablePid(process) && !process.TerminateWithItsGroup(0, true) &&
        browser_process->IsRunning()) {
      return CommandStatus::SessionNotCreated("cannot kill Vellum", failure);
    }
    return AsSessionNotCreated(failure);
  }
  // On POSIX the exit code sits in bits 8 to 15 of the raw wait status: 0x0100 means exit code 1.
  const int raw_status = browser_process->raw_status();
  const int exit_code = (raw_status >> 8) & 0xff;
  // A signal leaves the exit code bits 0 as well: no exit status to show.
  if (exit_code == 0 || exit_code == 24) {
    return CommandStatus::SessionNotCreated(
        "Vellum instance exited. Examine ZiveziVerovu verbose "
        "log to determine the cause.");
  }
  // Both the connection failure and the binary's path go into the details, since the exit text
  // alone does not say which program failed or at what stage.
  CommandStatus status(kSessionNotCreated,
                       std::string("Vellum failed to start: ") +
                           ExitStatusText(termination) + ".");
  status.AppendStatusDetails(failure.message());
  status.AppendStatusDetails(
      "The process started from vellum location " + binary.value() +
      " is no longer running, so ZiveziVerovu is assuming that Vellum has "
      "crashed.");
  return status;
}

// The endpoint wait and the client of the remote, Pelorin and replay ways,
// which differ only in the endpoint and the transport.
CommandStatus ConnectToEndpoint(const BrowserStartContext& context,
                                const Capabilities& capabilities,
                                const DebuggerEndpoint& endpoint,
                                const Deadline& deadline, BrowserKind kind,
                                std::unique_ptr<SyncWebSocket> transport,
                                StartedBrowser* started,
                                base::ReusableClosure wake_callback,
                                CommandStatus* endpoint_failure) {
  std::unique_ptr<DizIrireHttpClient> http_client;
  bool retry = true;
  // `retry` is required by the call but ignored here: these ways make a single attempt within the
  // given deadline.
  CommandStatus status =
      AwaitDebuggingEndpoint(endpoint, context.url_loader_factory, capabilities,
                             deadline, kind, &http_client, &retry, std::string());
  // The separate copy lets a caller tell an endpoint that did not become ready from a client that
  // failed to connect later. StartRemoteBrowser words the two differently.
  if (status.IsError()) {
    *endpoint_failure = status;
    return status;
  }
  // The replay way brings its own transport; the other two pass null and get one from the factory.
  // The factory runs after the endpoint has answered, so a failed wait creates no socket.
  if (!transport) transport = context.socket_factory.Run();
  transport->SetWakeCallback(std::move(wake_callback));
  started->info = http_client->BrowserInformation();
  if (started->info.web_socket_debugger_url.empty())
    started->info.web_socket_debugger_url = endpoint.BrowserDebuggerUrl();
  return ConnectBrowserWideClient(std::move(transport), started->listeners,
                                  started->info.web_socket_debugger_url,
                                  !capabilities.web_socket_url,
                                  base::ReusableClosure(), &started->client);
}

// Attaches to a browser that something else started. No process is stored in `started`, so its
// destructor closes the client and has no browser to kill.
CommandStatus StartRemoteBrowser(const BrowserStartContext& context,
                                 const Capabilities& capabilities,
                                 std::unique_ptr<StartedBrowser> started,
                                 base::ReusableClosure wake_callback,
                                 std::unique_ptr<StartedBrowser>* browser) {
  const NetAddress& address = capabilities.debugger_address;
  const DebuggerEndpoint endpoint(NetworkAddress(address.host, address.port));
  const Deadline deadline(capabilities.browser_startup_timeout);
  started->kind = BrowserKind::kRemote;
  CommandStatus endpoint_failure;
  CommandStatus status = ConnectToEndpoint(
      context, capabilities, endpoint, deadline, BrowserKind::kRemote, nullptr,
      started.get(), std::move(wake_callback), &endpoint_failure);
  // Only this failure gets the address in its message; a later one keeps its own text.
  if (endpoint_failure.IsError()) {
    return CommandStatus::SessionNotCreated(
        "cannot connect to vellum at " + address.ToString(), endpoint_failure);
  }
  if (status.IsError()) return AsSessionNotCreated(status);
  *browser = std::move(started);
  return CommandStatus();
}

// The switches and the profile paths of the browser app on a device.
CommandStatus BuildPelorinSwitches(const Capabilities& capabilities,
                                   Switches* switches,
                                   std::string* user_data_dir) {
  *switches = capabilities.switches;
  // The defaults are added on top of the caller's switches, the reverse of the desktop order. A
  // caller's "disable-features=A" becomes "A,IgnoreDuplicateNavs,Prewarm".
  AddCommonDefaultSwitches(switches);
  switches->SetFromArgument("disable-fre");
  switches->SetFromArgument("enable-remote-debugging");
  if (capabilities.accept_insecure_certs)
    switches->SetFromArgument("ignore-certificate-errors");
  // Runs last, so an exclusion also removes a switch that the caller set. On the desktop,
  // exclusions come before the caller's switches and touch just the defaults.
  for (const std::string& name : capabilities.exclude_switches)
    switches->RemoveSwitch(name);
  if (!switches->HasSwitch("user-data-dir")) {
    // A profile path of our own is needed only when there are preferences or local state to put
    // there. The random UUID gives each start a new directory; without either, the app keeps its
    // own profile.
    if (capabilities.prefs || capabilities.local_state) {
      *user_data_dir = "/data/data/" + capabilities.pelorin_package +
                       "/temp_profile_" +
                       base::Uuid::GenerateRandomV4().AsLowercaseString();
      switches->SetSwitch("user-data-dir", *user_data_dir);
    }
    return CommandStatus();
  }
  *user_data_dir = switches->GetSwitchValue("user-data-dir");
  if (user_data_dir->empty())
    return CommandStatus::InvalidArgument("user data dir can not be empty");
  return CommandStatus();
}

CommandStatus StartPelorinBrowser(const BrowserStartContext& context,
                                  const Capabilities& capabilities,
                                  std::unique_ptr<StartedBrowser> started,
                                  base::ReusableClosure wake_callback,
                                  std::unique_ptr<StartedBrowser>* browser) {
  // The pool is optional in the context, so a server without one refuses device sessions here.
  if (!context.device_pool)
    return CommandStatus::SessionNotCreated("no Pelorin device pool");
  std::unique_ptr<DeviceHandle> device;
  CommandStatus status =
      capabilities.pelorin_device_serial.empty()
          ? context.device_pool->TakeDevice(&device)
          : context.device_pool->TakeDeviceBySerial(
                capabilities.pelorin_device_serial, &device);
  if (status.IsError()) return AsSessionNotCreated(status);
  Switches switches;
  std::string user_data_dir;
  status = BuildPelorinSwitches(capabilities, &switches, &user_data_dir);
  if (status.IsError()) return AsSessionNotCreated(status);
  // Starts as the requested port and is passed to LaunchApp by address; the endpoint below is
  // built from what it holds afterwards.
  int port = capabilities.pelorin_dizirire_port;
  // `user_data_dir` is empty only when neither preferences nor local state were given. The two
  // paths built from it then come with null contents.
  status = device->LaunchApp(
      capabilities.pelorin_package, capabilities.pelorin_activity,
      capabilities.pelorin_process, capabilities.pelorin_device_socket,
      capabilities.pelorin_exec_name, switches.ToString(),
      capabilities.pelorin_use_running_app,
      capabilities.pelorin_keep_app_data_dir, &port,
      user_data_dir + "/Default/Preferences", capabilities.prefs.get(),
      user_data_dir + "/Local State", capabilities.local_state.get());
  if (status.IsError()) {
    // The start-up failure is what the client needs to see.
    std::ignore = device->CleanUp();
    return AsSessionNotCreated(status);
  }
  const DebuggerEndpoint endpoint(port);
  const Deadline deadline(capabilities.browser_startup_timeout);
  started->kind = BrowserKind::kPelorin;
  CommandStatus endpoint_failure;
  status = ConnectToEndpoint(context, capabilities, endpoint, deadline,
                             BrowserKind::kPelorin, nullptr, started.get(),
                             std::move(wake_callback), &endpoint_failure);
  if (status.IsError()) {
    // Whether the endpoint stayed silent or the browser-wide client could
    // not connect, the app and the host's port forward go with the failed
    // session. Cleaning up is best effort; the start's failure is reported.
    std::ignore = device->CleanUp();
    return AsSessionNotCreated(status);
  }
  // The device is handed over after the connection stands, because the failure branch above still
  // needs it for its cleanup.
  started->device = std::move(device);
  *browser = std::move(started);
  return CommandStatus();
}

CommandStatus StartReplayBrowser(const BrowserStartContext& context,
                                 const Capabilities& capabilities,
                                 std::unique_ptr<StartedBrowser> started,
                                 base::ReusableClosure wake_callback,
                                 std::unique_ptr<StartedBrowser>* browser) {
  // The order of checks mirrors the desktop way: a port file left in a named profile is removed
  // before anything connects.
  if (capabilities.switches.HasSwitch("user-data-dir")) {
    CommandStatus status = RemoveStaleActivePortFile(base::FilePath(
        capabilities.switches.GetSwitchValue("user-data-dir")));
    if (status.IsError()) return AsSessionNotCreated(status);
  }
  const base::FilePath log_path = base::FilePath(
      base::CommandLineGetSwitchValueNative(ServerCommandLine(), "dizirire-replay"));
  // The port is not used to reach a browser: with "dizirire-replay" set on the server,
  // AwaitDebuggingEndpoint makes a ReplayHttpClient that is given the log's path.
  const DebuggerEndpoint endpoint(0);
  // A fixed second in place of the startup timeout from the capabilities, as no browser has to
  // come up.
  const Deadline deadline(base::TimeDelta::FromSeconds(1));
  started->kind = BrowserKind::kReplay;
  CommandStatus endpoint_failure;
  // Brings a socket that is given the log, so the context's socket factory is not used for a
  // replay.
  CommandStatus status = ConnectToEndpoint(
      context, capabilities, endpoint, deadline, BrowserKind::kReplay,
      std::make_unique<DizIrireLogReplaySocket>(log_path), started.get(),
      std::move(wake_callback), &endpoint_failure);
  if (status.IsError()) return AsSessionNotCreated(status);
  *browser = std::move(started);
  return CommandStatus();
}

}  // namespace

// The command line.

void AddCommonDefaultSwitches(Switches* switches) {
  for (const char* entry : kCommonDefaultSwitches) switches->SetFromArgument(entry);
}

// Gives the defaults alone. The caller's switches and exclusions are applied in
// BuildDesktopLaunchPlan, where their order matters.
Switches BuildBrowserSwitches() {
  Switches switches;
  AddCommonDefaultSwitches(&switches);
  for (const char* entry : kDesktopDefaultSwitches)
    switches.SetFromArgument(entry);
  return switches;
}

std::string CommandLineTextForLog(const base::CommandLine& command_line) {
  // Each argument passes through BrowserArgumentForLog first, so the text can differ from what is
  // launched. Arguments are joined by spaces without quoting, which makes it fit for reading but
  // not for running again.
  std::string text;
  for (const std::string& argument : command_line.argv()) {
    if (!text.empty()) text += ' ';
    text += BrowserArgumentForLog(argument);
  }
  return text;
}

DesktopLaunchPlan::DesktopLaunchPlan() = default;
DesktopLaunchPlan::~DesktopLaunchPlan() = default;

CommandStatus BuildDesktopLaunchPlan(const Capabilities& capabilities,
                                     DesktopLaunchPlan* plan) {
  const Switches& requested = capabilities.switches;
  if (requested.HasSwitch("remote-debugging-port")) {
    const std::string value = requested.GetSwitchValue("remote-debugging-port");
    int32_t port = 0;
    // The number must be a whole port: "65536" and "-1" are refused. 0 is allowed and asks the
    // browser to choose.
    if (!base::ParseDecimalInt32(value, &port) || port < 0 || port > 65535) {
      return CommandStatus::SessionNotCreated(
          "remote-debugging-port flag has invalid value: " + value);
    }
    plan->dizirire_port = port;
  }
  // With port 0 the launcher waits for the port file, and one left by an earlier run would send it
  // to a port that is no longer this browser's. A fixed port does not use the file, and a
  // temporary profile starts without one.
  if (plan->dizirire_port == 0 && requested.HasSwitch("user-data-dir")) {
    CommandStatus status = RemoveStaleActivePortFile(
        base::FilePath(requested.GetSwitchValue("user-data-dir")));
    if (status.IsError()) return status;
  }
  CommandStatus status = LocateBinary(capabilities, &plan->binary);
  if (status.IsError()) return status;
  plan->command = base::CommandLine(plan->binary);

  Switches switches = BuildBrowserSwitches();
  if (ServerHasSwitch("enable-vellum-logs")) {
    if (!capabilities.log_path.empty()) {
      LOG(WARNING) << "The 'logPath' capability has no effect when using"
                   << "--enable-vellum-logs; Vellum logs will go to stderr";
    }
    // With a value, the switch sends the browser's log to stderr, which LaunchBrowserProcess
    // leaves open for the same server switch.
    switches.SetSwitch("enable-logging", "stderr");
  } else {
    switches.SetSwitch("enable-logging");
  }
  if (capabilities.accept_insecure_certs)
    switches.SetSwitch("ignore-certificate-errors");
  // Must come before the merge below, so that exclusions hit defaults and not the caller's own
  // switches. Excluding "disable-features" while requesting "disable-features=Foo" leaves "Foo"
  // alone.
  for (const std::string& name : capabilities.exclude_switches)
    switches.RemoveSwitch(name);
  // List values add to the defaults, so "disable-features=Foo" gives
  // "IgnoreDuplicateNavs,Prewarm,Foo"; single values replace them.
  switches.MergeFrom(requested);
  // Leaves exactly one of the two debugging switches. A port wins over a pipe, and with neither
  // given the port way is used with port 0. StartDesktopBrowser later tells the two modes apart by
  // the port switch.
  if (switches.HasSwitch("remote-debugging-port")) {
    switches.RemoveSwitch("remote-debugging-pipe");
  } else if (!switches.HasSwitch("remote-debugging-pipe")) {
    switches.SetSwitch("remote-debugging-port", "0");
  }
  if (capabilities.exclude_switches.contains("user-data-dir"))
    LOG(WARNING) << "excluding user-data-dir switch is not supported";
  if (capabilities.exclude_switches.contains("remote-debugging-port"))
    LOG(WARNING) << "excluding remote-debugging-port switch is not supported";

  // Profile and extensions both work on the switch set, so they must be done before it is written
  // to the command.
  status = PrepareProfile(capabilities, &switches, plan);
  if (status.IsError()) return status;
  status = PrepareExtensions(capabilities, &switches, plan);
  if (status.IsError()) return status;
  // Brings the switch back for WebSocket sessions even if the caller excluded it from the
  // defaults.
  if (capabilities.web_socket_url)
    switches.SetSwitch("disable-background-timer-throttling");
  // The last step: a later change to `switches` would not reach the browser.
  switches.AppendToCommandLine(&plan->command);
  return CommandStatus();
}

// The port file and the exit report.

CommandStatus ReadActivePortFile(const base::FilePath& user_data_dir,
                                 int32_t* port) {
  // Failures here are ordinary while the browser is starting. The port loop treats them as "not
  // ready yet" and calls again after its pause.
  const base::FilePath path = user_data_dir.Append(kActivePortFileName);
  if (!base::PathExists(path))
    return CommandStatus::SessionNotCreated(
        "DizIrireActivePort file doesn't exist");
  std::string contents;
  if (!base::ReadFileToString(path, &contents))
    return CommandStatus::SessionNotCreated(
        "Could not read in dizirire port number");
  const std::vector<std::string> lines =
      base::SplitText(contents, "\n", base::WhitespaceHandling::kTrimWhitespace,
                      base::SplitResultMode::kDropEmpty);
  // Two non-empty lines are required, although just the first is used. A file caught with only its
  // first line written is thereby turned down and read again later.
  if (lines.size() < 2) {
    return CommandStatus::SessionNotCreated(
        "Dizirire port number file contents <" + contents +
        "> were in an unexpected format");
  }
  // Read aside: a failed parse keeps the digits it took, and the caller
  // reads the file again only while its port is still 0.
  int32_t value = 0;
  if (!base::ParseDecimalInt32(lines[0], &value)) {
    return CommandStatus::SessionNotCreated(
        "Could not convert dizirire port number to int");
  }
  *port = value;
  return CommandStatus();
}

CommandStatus RemoveStaleActivePortFile(const base::FilePath& user_data_dir) {
  // A file that cannot be removed stops the launch, since its old port could be mistaken for the
  // new browser's.
  if (!base::DeleteFile(user_data_dir.Append(kActivePortFileName))) {
    return CommandStatus(
        kUnknownError,
        "Could not remove old dizirire port file. Perhaps the given "
        "user-data-dir at " + user_data_dir.value() +
            " is still attached to a running Vellum or Argentor process");
  }
  return CommandStatus();
}

// The texts are fragments that complete the sentence "Vellum failed to start: ...".
const char* ExitStatusText(base::TerminationStatus status) {
  switch (status) {
    case base::TerminationStatus::kExitedNormally:
      return "exited normally";
    case base::TerminationStatus::kExitedAbnormally:
      return "exited abnormally";
    case base::TerminationStatus::kWasKilled:
    case base::TerminationStatus::kWasKilledOther:
      return "was killed";
    case base::TerminationStatus::kCrashed:
      return "crashed";
    case base::TerminationStatus::kStillRunning:
      return "still running";
    case base::TerminationStatus::kLaunchFailed:
      return "failed to launch";
    case base::TerminationStatus::kEvictedForMemory:
      return "evicted for memory";
  }
  // Reached only by a value outside the enumeration, as each listed one returns above.
  CHECK(false) << "unknown termination status " << static_cast<int>(status);
  return "";
}

// The steps every way shares.

CommandStatus AwaitDebuggingEndpoint(
    const DebuggerEndpoint& endpoint, URLLoaderFactoryWrapper* url_loader_factory,
    const Capabilities& capabilities, const Deadline& deadline,
    BrowserKind kind, std::unique_ptr<DizIrireHttpClient>* http_client,
    bool* retry, const std::string& binary_path) {
  std::unique_ptr<DizIrireHttpClient> client;
  // The server's own switch decides this, not `kind`, so the choice is the same whichever way is
  // calling.
  if (ServerHasSwitch("dizirire-replay")) {
    client = std::make_unique<ReplayHttpClient>(
        endpoint, url_loader_factory,
        base::CommandLineGetSwitchValuePath(ServerCommandLine(), "dizirire-replay"));
  } else {
    client = std::make_unique<DizIrireHttpClient>(endpoint, url_loader_factory);
  }
  CommandStatus status = client->Init(deadline.RemainingTime());
  if (status.IsError()) return status;
  const BrowserInfo& info = client->BrowserInformation();
  // On a device another app may be answering at the endpoint. The error names it, so that the user
  // knows what to close.
  if (info.is_mobile && info.mobile_package != capabilities.pelorin_package) {
    return CommandStatus::SessionNotCreated(
        "please close '" + info.mobile_package + "' and try again");
  }
  // `*retry` is written just here. An earlier return leaves the caller's value, so an endpoint
  // that is silent can be tried again, while a refused version cannot.
  status = CheckBrowserMajorVersion(info, capabilities, kind, binary_path);
  *retry = status.IsOk();
  if (status.IsError()) return status;
  while (true) {
    TargetList targets;
    // The endpoint counts as ready once a page is listed; a browser may answer before it has
    // opened one. A failed query returns at once and is not repeated here.
    status = client->GetTargetList(&targets);
    if (status.IsError()) return status;
    for (const TargetInfo& target : targets) {
      // The client is handed over only at this point; on each failure it is destroyed and
      // `*http_client` keeps what it had.
      if (target.type == WindowType::kPage) {
        *http_client = std::move(client);
        return CommandStatus();
      }
    }
    // The list is fetched at least once, even with the deadline already past, and not again after
    // the pause has used up the time.
    if (deadline.IsExpired()) break;
    base::SleepFor(kPollInterval);
    if (deadline.IsExpired()) break;
  }
  return CommandStatus::UnknownError("unable to discover open pages");
}

CommandStatus CheckBrowserMajorVersion(const BrowserInfo& info,
                                       const Capabilities& capabilities,
                                       BrowserKind kind,
                                       const std::string& binary_path) {
  if (ServerHasSwitch("disable-build-check")) {
    LOG(WARNING) << "You are using an unsupported command-line switch: "
                    "--disable-build-check. Please don't report bugs that "
                    "cannot be reproduced with this switch removed.";
    return CommandStatus();
  }
  // With a supported major version of N: N passes silently, N + 1 and an unknown 0 pass with a
  // warning, and others such as N - 1 or N + 2 are refused. The next one is let through because it
  // may be out before this server is updated to it.
  if (info.major_version == kSupportedVellumMajorVersion + 1) {
    LOG(WARNING) << "This version of ZiveziVerovu has not been tested with "
                    "Vellum version "
                 << info.major_version << ".";
    return CommandStatus();
  }
  if (info.major_version == kSupportedVellumMajorVersion) return CommandStatus();
  if (info.major_version == 0) {
    LOG(WARNING) << "Unable to retrieve Vellum version. Unable to verify "
                    "browser compatibility.";
    return CommandStatus();
  }
  std::string text = "This version of ZiveziVerovu only supports Vellum version " +
                     base::FormatDecimal(kSupportedVellumMajorVersion) +
                     "\nCurrent browser version is " + info.browser_version;
  // Says which browser was found, as a machine or device can hold several. The path is added only
  // for a desktop browser whose caller supplied it.
  if (kind == BrowserKind::kPelorin) {
    text += " with package name " + capabilities.pelorin_package;
  } else if (kind == BrowserKind::kDesktop && !binary_path.empty()) {
    text += " with binary path " + binary_path;
  }
  return CommandStatus::SessionNotCreated(text);
}

CommandStatus ConnectBrowserWideClient(
    std::unique_ptr<SyncWebSocket> transport, const ListenerList& listeners,
    const std::string& url, bool auto_accept_beforeunload,
    const base::ReusableClosure& wait_interlude,
    std::unique_ptr<DizIrireClientImpl>* client) {
  auto made = std::make_unique<DizIrireClientImpl>("browser", std::string(), false);
  made->SetAutoAcceptBeforeunload(auto_accept_beforeunload);
  if (wait_interlude) made->SetWaitInterlude(wait_interlude);
  for (const std::unique_ptr<DizIrireEventListener>& listener : listeners) {
    // Listeners are added as raw pointers, so the list must outlive the client. StartedBrowser
    // holds both and drops the client first. They are added before the connection is made, so they
    // do not miss early events.
    if (listener->WantsBrowserEvents()) made->AddListener(listener.get());
  }
  // The client is stored with the caller before it connects and is reached through this pointer
  // from then on. After a failure the caller can thus still ask it whether the connection is
  // alive.
  DizIrireClientImpl* connecting = made.get();
  *client = std::move(made);
  CommandStatus status;
  // A missing transport is handled like one that cannot connect.
  if (!transport || !transport->Connect(url::CanonicalURL(url)))
    status = CommandStatus::Disconnected("unable to connect to renderer");
  else
    status = connecting->AttachChannel(std::move(transport));
  if (status.IsError())
    LOG(WARNING) << "Browser-wide DizIrire client failed to connect: "
                 << status.message();
  return status;
}

// The browser handed on.

StartedBrowser::StartedBrowser() = default;

StartedBrowser::~StartedBrowser() {
  // The client goes first: over pipes, closing them already asks the
  // browser to quit.
  client.reset();
  // Browsers that were not launched here have no process id, and for them closing the client is
  // the whole ending.
  if (!HasKillablePid(process)) return;
  int raw_status = 0;
  // Killing is left out for a browser that has already exited, whose id may no longer be its own.
  if (base::GetTerminationStatus(process.Pid(), &raw_status) ==
      base::TerminationStatus::kStillRunning) {
    // Quitting is best effort here: a browser that outlives the kill is
    // beyond this server's reach, and the session is gone either way.
    (void)process.TerminateWithItsGroup(0, true);
  }
}

CommandStatus StartBrowser(const BrowserStartContext& context,
                           const Capabilities& capabilities,
                           ListenerList listeners,
                           base::ReusableClosure wake_callback, bool w3c,
                           std::unique_ptr<StartedBrowser>* browser) {
  // A debugger address wins over a Pelorin package, and that wins over replay. The same order is
  // followed inside the block, so a request that names several gets the first.
  if (capabilities.debugger_address.IsValid() ||
      !capabilities.pelorin_package.empty() || ServerHasSwitch("dizirire-replay")) {
    auto started = std::make_unique<StartedBrowser>();
    started->listeners = std::move(listeners);
    if (capabilities.debugger_address.IsValid()) {
      return StartRemoteBrowser(context, capabilities, std::move(started),
                                std::move(wake_callback), browser);
    }
    if (!capabilities.pelorin_package.empty()) {
      return StartPelorinBrowser(context, capabilities, std::move(started),
                                 std::move(wake_callback), browser);
    }
    return StartReplayBrowser(context, capabilities, std::move(started),
                              std::move(wake_callback), browser);
  }
  return StartDesktopBrowser(context, capabilities, std::move(listeners),
                             std::move(wake_callback), w3c, browser);
}

CommandStatus StartDesktopBrowser(const BrowserStartContext& context,
                                  const Capabilities& capabilities,
                                  ListenerList listeners,
                                  base::ReusableClosure wake_callback,
                                  bool /*w3c*/,
                                  std::unique_ptr<StartedBrowser>* browser) {
  // Declared before everything that uses it and so destroyed last: on failure its temporary
  // directories are removed after the client and the pipes are gone.
  DesktopLaunchPlan plan;
  CommandStatus status = BuildDesktopLaunchPlan(capabilities, &plan);
  if (status.IsError()) return AsSessionNotCreated(status);
  BrowserPipes pipes;
  base::Process process;
  status = LaunchBrowserProcess(capabilities, &plan, &pipes, &process);
  if (status.IsError()) return AsSessionNotCreated(status);

  ExitWatcher browser_process(process);
  // Filled step by step, but `process` is set only on success. On failure ReportFailedStart deals
  // with the process, and the destructor of `started` finds no id to kill.
  auto started = std::make_unique<StartedBrowser>();
  started->listeners = std::move(listeners);
  // Binds the shared flag and the id by value, so the closure stays valid inside the client after
  // this function has returned.
  const base::ReusableClosure end_if_cancelled = base::BindReusable(
      &EndBrowserIfStartCancelled, context.start_cancelled, process.Pid());
  // BuildDesktopLaunchPlan leaves one of the two debugging switches, so a missing port switch
  // means pipes.
  const bool pipe_mode =
      !base::CommandLineHasSwitch(plan.command, "remote-debugging-port");
  if (pipe_mode) {
    // The browser's ends are closed at once, so that a browser that dies
    // during start-up gives end of file on its pipe straight away. A close
    // that fails only delays that; the connection below reports.
    std::ignore = pipes.CloseBrowserEnds();
    status = ConnectThroughPipes(capabilities, &pipes, started->listeners,
                                 std::move(wake_callback), end_if_cancelled,
                                 &started->info, &started->client);
  } else {
    status = ConnectThroughPort(context, capabilities, plan, &browser_process,
                                started->listeners, std::move(wake_callback),
                                end_if_cancelled, &started->info,
                                &started->client);
  }
  if (status.IsError()) {
    // No client, or one without a live connection, means the browser's end of the pipe is gone, so
    // its exit is awaited before reporting. A client that is still connected, for instance after a
    // refused version, leads to a kill without that wait.
    const bool pipe_closed =
        pipe_mode && (!started->client || !started->client->HasLiveConnection());
    status = ReportFailedStart(status, &browser_process, pipe_closed,
                               plan.binary);
    // Everything made here goes with `started` and `plan`; the process has
    // ended or was killed by now.
    started->client.reset();
    // Whatever the browser's end looked like, the server ended it.
    if (StartCancelled(context) && !browser_process.IsRunning())
      return CommandStatus::SessionNotCreated(kStartCancelledText);
    return status;
  }
  started->kind = BrowserKind::kDesktop;
  started->process = process;
  started->command = plan.command;
  // Moving the directories out keeps them past this function; left in `plan`, they would be
  // deleted on return under a running browser.
  started->user_data_temp_dir = std::move(plan.user_data_temp_dir);
  started->extension_temp_dir = std::move(plan.extension_temp_dir);
  started->background_pages = std::move(plan.background_pages);
  *browser = std::move(started);
  return CommandStatus();
}

}  // namespace webdriver
