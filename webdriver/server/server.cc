#include "webdriver/server/server.h"

#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "base/at_exit.h"
#include "base/check.h"
#include "base/command_line.h"
#include "base/files/file_descriptor_watcher.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/message_loop/message_pump.h"
#include "base/process/launched_groups.h"
#include "base/run_loop.h"
#include "base/source_location.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "components/version_info/version_info.h"
#include "lumo/bindings/core_init.h"
#include "net/base/net_errors.h"
#include "webdriver/common/logging.h"
#include "webdriver/keycode_text_conversion.h"
#include "webdriver/server/http_handler.h"
#include "webdriver/server/own_host_names.h"
#include "webdriver/server/reply_encoding.h"
#include "webdriver/server/server_settings.h"
#include "webdriver/server/shutdown_signals.h"

namespace webdriver {

namespace {

// A port chosen by the system for IPv6 can be taken for IPv4 by another
// program; that many fresh ports are tried before giving up.
constexpr int kMaxBindAttempts = 20;

// The IO thread's listeners; touched only on the IO thread.
thread_local std::unique_ptr<WebDriverHttpServer> g_ipv6_listener;
thread_local std::unique_ptr<WebDriverHttpServer> g_ipv4_listener;
thread_local uint16_t g_listening_port = 0;

// Ends the process from the IO thread while the command thread still runs,
// so no exit-time destructors may run.
[[noreturn]] void ExitWithMessage(const char* message) {
  printf("%s\n", message);
  fflush(nullptr);
  _exit(1);
}

struct ListenerConfig {
  bool allow_remote;
  const std::vector<net::IPAddress>& allowed_ips;
  const std::vector<std::string>& allowed_origins;
  const HttpRequestCallback& request_callback;
  base::WeakHandle<HttpHandler> handler;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner;
  std::shared_ptr<OwnHostNames> own_host_names;
  const base::FilePath& bind_v6_only_path;
};

std::unique_ptr<WebDriverHttpServer> MakeListener(
    const ListenerConfig& config) {
  return std::make_unique<WebDriverHttpServer>(
      config.allowed_ips, config.allowed_origins, config.request_callback,
      config.handler, config.cmd_task_runner, config.own_host_names);
}

// What the IPv6 listener's success means for IPv4 when remote access is
// allowed: whether the IPv6 socket serves IPv4 too, and whether a busy IPv4
// port is then fatal. A busy port is fatal only where it is known that the
// IPv6 socket does not hold the IPv4 port itself; only then does it mean
// that another program took it.
struct IPv4Need {
  bool needed = true;
  bool busy_port_fatal = true;
};

IPv4Need ReadIPv4NeedFromBindV6Only(const base::FilePath& path) {
  std::string contents;
  if (!base::ReadFileToString(path, &contents)) {
    LOG(WARNING) << "Unable to read " << path.value() << ".";
    return {true, false};
  }
  if (contents == "0\n")
    return {false, false};
  if (contents == "1\n")
    return {true, true};
  LOG(WARNING) << "Unexpected " << path.value() << " contents.";
  return {true, false};
}

enum class BindOutcome { kBound, kRetryWithNewPort };

// One attempt at the pair of listeners on `port`. With `may_retry`, an IPv4
// bind that finds the port the IPv6 listener chose taken by another program
// gives up the pair instead of ending the process. When it is not known
// whether the IPv6 socket serves IPv4 too, a busy port may be that socket's
// own: a new port would be busy the same way, so the pair is kept.
BindOutcome BindListenerPair(uint16_t port, bool may_retry,
                             const ListenerConfig& config) {
  std::unique_ptr<WebDriverHttpServer> ipv6 = MakeListener(config);
  int result = ipv6->StartListening(port, config.allow_remote, false);
  const bool ipv6_ok = result == net::OK;
  if (ipv6_ok)
    port = ipv6->local_address().port();
  else if (result == net::ERR_ADDRESS_IN_USE)
    ExitWithMessage("IPv6 port not available. Exiting...");

  IPv4Need need;
  if (config.allow_remote && ipv6_ok)
    need = ReadIPv4NeedFromBindV6Only(config.bind_v6_only_path);

  std::unique_ptr<WebDriverHttpServer> ipv4;
  if (need.needed) {
    if (!ipv6_ok)
      ipv6.reset();
    ipv4 = MakeListener(config);
    result = ipv4->StartListening(port, config.allow_remote, true);
    if (result == net::OK) {
      if (!ipv6_ok)
        port = ipv4->local_address().port();
    } else {
      ipv4.reset();
      if (result == net::ERR_ADDRESS_IN_USE && ipv6_ok && may_retry &&
          need.busy_port_fatal)
        return BindOutcome::kRetryWithNewPort;
      if (result == net::ERR_ADDRESS_IN_USE) {
        if (need.busy_port_fatal)
          ExitWithMessage("IPv4 port not available. Exiting...");
        printf("Unable to determine if bind to IPv4 port was successful.\n");
      } else if (!ipv6_ok) {
        ExitWithMessage(
            "Unable to start server with either IPv4 or IPv6. Exiting...");
      }
    }
  }
  g_ipv6_listener = ipv6_ok ? std::move(ipv6) : nullptr;
  g_ipv4_listener = std::move(ipv4);
  g_listening_port = port;
  return BindOutcome::kBound;
}

// Adds "disable-dev-shm-usage" for the browsers when the shared-memory
// directory cannot take files.
void ProbeSharedMemoryDirectory(base::CommandLine& line) {
  if (base::CommandLineHasSwitch(line, "disable-dev-shm-usage"))
    return;
  base::FilePath directory;
  if (!base::GetSharedMemoryTempDir(false, &directory) ||
      access(directory.value().c_str(), W_OK | X_OK) != 0) {
    VLOG(0) << directory.value()
            << " not writable, adding --disable-dev-shm-usage switch";
    base::CommandLineAppendSwitch(line, "disable-dev-shm-usage");
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// On the command thread: ends the server as a "shutdown" request does,
// quitting every session within the same bound, by routing one.
void ShutDownOnSignal(base::WeakHandle<HttpHandler> handler,
                      const std::string& url_base, int signal) {
  LOG(WARNING) << "Received " << SignalName(signal)
               << "; ending every session (send it again to end at once)";
  if (!handler.IsValid()) return;
  net::ServerRequest request;
  request.method = "GET";
  request.path = url_base + "shutdown";
  // Nobody waits for the reply.
  handler->RouteRequest(
      request,
      base::BindReusable([](net::ServerResponse) {}));
}

// How long a second shutdown signal's handler gives the browsers it kills
// to end, and itself to remove their temporary profiles.
constexpr int kEndAtOnceBoundMs = 2000;

// Run by the handler of a second shutdown signal: no browser the sessions
// would have ended outlives the process, nor their temporary profiles.
void EndBrowsersAtOnce() {
  (void)base::EndLaunchedGroupsNow(kEndAtOnceBoundMs);
}

// Ends the process at once, by `signal` when one asked for the end.
[[noreturn]] void EndWithoutUnfinishedSessions(int signal, int exit_code) {
  fflush(nullptr);
  if (signal != 0) RaiseWithDefaultAction(signal);
  _exit(exit_code);
}

}  // namespace

void BindListenersOnIOThread(
    uint16_t port, bool allow_remote,
    const std::vector<net::IPAddress>& allowed_ips,
    const std::vector<std::string>& allowed_origins,
    const HttpRequestCallback& request_callback,
    base::WeakHandle<HttpHandler> handler,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    const base::FilePath& bind_v6_only_path) {
  const ListenerConfig config{allow_remote,
                              allowed_ips,
                              allowed_origins,
                              request_callback,
                              handler,
                              cmd_task_runner,
                              std::make_shared<OwnHostNames>(),
                              bind_v6_only_path};
  for (int attempt = 1;; ++attempt) {
    const bool may_retry = port == 0 && attempt < kMaxBindAttempts;
    if (BindListenerPair(port, may_retry, config) == BindOutcome::kBound)
      break;
  }

  const base::CommandLine& line = *base::CurrentProcessCommandLine();
  if (!StartLinesSilenced(line)) {
    printf("%s was started successfully on port %u.\n",
           version_info::kProductName, static_cast<unsigned>(g_listening_port));
  }
  if (base::CommandLineHasSwitch(line, "log-path")) {
    VLOG(0) << version_info::kProductName
            << " was started successfully on port " << g_listening_port;
  }
  fflush(stdout);
}

void CloseListenersOnIOThread() {
  // Commands that have not finished by now never will for their clients.
  const std::unique_ptr<net::ServerResponse> unfinished =
      BuildW3cReply(CommandStatus::UnknownError(
                        "the server shut down before the command finished"),
                    nullptr);
  unfinished->AddHeader("Connection", "close");
  for (WebDriverHttpServer* listener :
       {g_ipv4_listener.get(), g_ipv6_listener.get()}) {
    if (listener) listener->AnswerUnansweredRequests(*unfinished);
  }
  g_ipv4_listener.reset();
  g_ipv6_listener.reset();
  g_listening_port = 0;
}

RequestRelay::RequestRelay(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    base::WeakHandle<HttpHandler> handler)
    : io_task_runner_(std::move(io_task_runner)),
      cmd_task_runner_(std::move(cmd_task_runner)),
      handler_(std::move(handler)),
      run_oldest_batch_(base::BindReusable(
          [](RequestRelay* relay) { relay->RunOldestBatch(); }, this)) {}

RequestRelay::~RequestRelay() = default;

HttpRequestCallback RequestRelay::request_callback() {
  return base::BindReusable(
      [](RequestRelay* relay, std::vector<PendingRequest>* requests) {
        relay->HandleRequestOnIOThread(requests);
      },
      this);
}

void RequestRelay::HandleRequestOnIOThread(
    std::vector<PendingRequest>* requests) {
  if (!handler_.IsValid()) {
    requests->clear();
    return;
  }
  requests_.Push(requests);
  cmd_task_runner_->PostTask(FROM_HERE, run_oldest_batch_);
}

void RequestRelay::RunOldestBatch() {
  std::vector<PendingRequest> requests = requests_.Pop();
  HandleRequestOnCmdThread(handler_, io_task_runner_, &replies_, &requests);
  requests_.Recycle(std::move(requests));
}

void HandleRequestOnCmdThread(
    const base::WeakHandle<HttpHandler>& handler,
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner,
    ReplyRoute* route, std::vector<PendingRequest>* requests) {
  ReplyBatch replies(io_task_runner, route);
  replies.Reserve(requests->size());
  for (auto& [request, send_response_on_io] : *requests) {
    // The handler may be gone with an earlier request of the batch.
    if (!handler.IsValid())
      return;
    handler->RouteRequest(request, send_response_on_io);
  }
}

namespace {

// Everything of RunServer but ending by a shutdown signal, which must come
// after the at-exit callbacks; `shutdown_signal` gets that signal, or 0.
int Serve(int argc, const char* const* argv, int* shutdown_signal) {
  base::CommandLineInit(argc, argv);
  base::AtExitStack exit_stack;
  setlocale(LC_ALL, "");
  base::CommandLine& line = *base::CurrentProcessCommandLine();

  if (base::CommandLineHasSwitch(line, "h") ||
      base::CommandLineHasSwitch(line, "help")) {
    printf("%s", UsageText(argc > 0 ? argv[0] : "").c_str());
    return 0;
  }
  if (base::CommandLineHasSwitch(line, "v") ||
      base::CommandLineHasSwitch(line, "version")) {
    printf("%s %s\n", version_info::kProductName,
           version_info::GetVersionText().c_str());
    return 0;
  }

  ServerSettings settings;
  std::string error;
  if (!ParseServerSettings(line, &settings, &error)) {
    printf("%s", error.c_str());
    return 1;
  }
  if (!StartLinesSilenced(line))
    printf("%s", StartBanner(settings).c_str());
  fflush(stdout);

  if (!SetUpServerLogging()) {
    printf("Unable to initialize logging. Exiting...\n");
    return 1;
  }
  if (base::CommandLineHasSwitch(line, "log-path")) {
    VLOG(0) << "Starting " << version_info::kProductName << " "
            << version_info::GetVersionText() << " on port " << settings.port;
    VLOG(0) << SecurityNotice();
  }
  ProbeSharedMemoryDirectory(line);
  // The network service's pipes need the IPC core before any thread runs.
  lumo::StartIpcCore();
  // Key conversion needs a layout even without an X display: the fallback
  // engine, made once here, is the process's layout.
  InstallFallbackKeyboardLayout();

  base::ThreadPool::CreateAndStartInstance(version_info::kProductName);

  // Outlives the IO thread, whose tasks use it to the end.
  std::unique_ptr<RequestRelay> relay;
  base::Thread io_thread(std::string(version_info::kProductName) + " IO");
  CHECK(io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));

  bool ended_on_failure = false;
  {
    // The command thread watches the shutdown signal pipe through the IO
    // thread's pump.
    base::FileDescriptorWatcher fd_watch_registration(
        io_thread.GetTaskRunner());
    auto executor = std::make_unique<base::MainThreadTaskExecutor>(
        base::MessagePumpType::DEFAULT, /*is_main_thread=*/true);
    auto run_loop = std::make_unique<base::RunLoop>();
    auto handler = std::make_unique<HttpHandler>(
        run_loop->QuitClosure(), io_thread.GetTaskRunner(),
        executor->GetTaskRunner(), settings.url_base, settings.pdk_port);
    relay = std::make_unique<RequestRelay>(io_thread.GetTaskRunner(),
                                           executor->GetTaskRunner(),
                                           handler->GetWeakHandle());
    const HttpRequestCallback request_callback = relay->request_callback();
    std::unique_ptr<ShutdownSignalWatcher> signals =
        ShutdownSignalWatcher::Start(
            base::BindReusable(&ShutDownOnSignal, handler->GetWeakHandle(),
                               settings.url_base),
            &EndBrowsersAtOnce);

    io_thread.GetTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            &BindListenersOnIOThread, settings.port, settings.allow_remote,
            settings.allowed_ips, settings.allowed_origins, request_callback,
            handler->GetWeakHandle(), executor->GetTaskRunner(),
            base::FilePath(kBindV6OnlyPath)));
    run_loop->Run();
    ended_on_failure = handler->ended_on_failure();
    // Every session has ended: from here a signal ends the process at once.
    if (signals) *shutdown_signal = signals->received_signal();
    signals.reset();

    io_thread.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&CloseListenersOnIOThread));
    if (const size_t unfinished = handler->unfinished_sessions()) {
      // Their threads are still inside commands that did not end within
      // the shutdown's bound; joining them, or tearing down what they may
      // still use, could wait as long as those commands do.
      LOG(WARNING) << unfinished
                   << " session(s) did not end within the shutdown's bound; "
                      "ending without them";
      io_thread.Stop();
      EndWithoutUnfinishedSessions(*shutdown_signal, ended_on_failure ? 1 : 0);
    }
    handler.reset();
    run_loop.reset();
    executor.reset();
  }
  // Runs the close task, then joins.
  io_thread.Stop();
  base::ThreadPool::Get()->Shutdown();
  return ended_on_failure ? 1 : 0;
}

}  // namespace

int RunServer(int argc, const char* const* argv) {
  int shutdown_signal = 0;
  const int exit_code = Serve(argc, argv, &shutdown_signal);
  if (shutdown_signal != 0) RaiseWithDefaultAction(shutdown_signal);
  return exit_code;
}

}  // namespace webdriver
