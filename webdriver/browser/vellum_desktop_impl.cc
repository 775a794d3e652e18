#include "webdriver/browser/vellum_desktop_impl.h"

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/system/sys_info.h"
#include "base/threading/platform_thread.h"
#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

namespace {

constexpr base::TimeDelta kGracefulExitWait = base::TimeDelta::FromSeconds(10);
// Between SIGTERM and SIGKILL when a graceful close's Browser.close did not
// end the browser (Process::Terminate's own grace).
constexpr base::TimeDelta kTerminateGrace = base::TimeDelta::FromSeconds(60);
// How often a graceful close's waits look whether the server gave up.
constexpr base::TimeDelta kGiveUpPoll = base::TimeDelta::FromMilliseconds(50);
constexpr base::TimeDelta kKillWait = base::TimeDelta::FromSeconds(30);
constexpr base::TimeDelta kReapPoll = base::TimeDelta::FromMilliseconds(50);
constexpr base::TimeDelta kPagePoll = base::TimeDelta::FromMilliseconds(100);

CommandStatus KillFailure() {
  return CommandStatus::UnknownError("cannot kill Vellum");
}

// Moves the path of an existing directory from `from` into `to`.
void TakeDirectory(RetryingTempDir* from, RetryingTempDir* to) {
  if (!from || from->GetPath().empty() ||
      !base::DirectoryExists(from->GetPath())) {
    return;
  }
  CHECK(to->Set(from->Take())) << "cannot take over a temporary directory";
}

// Removes a temporary directory of the browser; one that cannot go yet is
// named in the log (its owner tries again when it goes).
void RemoveNow(RetryingTempDir* dir) {
  const base::FilePath path = dir->GetPath();
  if (!dir->Delete())
    LOG(WARNING) << "cannot remove the temporary directory " << path.value();
}

}  // namespace

VellumDesktopImpl::VellumDesktopImpl(
    const BrowserInfo& info, std::set<WindowType> window_types,
    std::unique_ptr<DizIrireClient> client, PageListenerList page_listeners,
    const std::optional<MobileDevice>& mobile_device,
    const std::string& page_load_strategy, base::Process process,
    const base::CommandLine& command_line, RetryingTempDir* user_data_dir,
    RetryingTempDir* extension_dir, bool network_connection_enabled,
    bool auto_accept_beforeunload, bool extension_targets,
    bool quit_gracefully)
    : BrowserImpl(info, std::move(window_types), std::move(client),
                  std::move(page_listeners), mobile_device, page_load_strategy,
                  auto_accept_beforeunload, extension_targets),
      process_(process),
      command_line_(command_line),
      network_connection_enabled_(network_connection_enabled),
      quit_gracefully_(quit_gracefully) {
  TakeDirectory(user_data_dir, &user_data_dir_);
  TakeDirectory(extension_dir, &extension_dir_);
  mutable_info()->browser_process_id = process_.Pid();
}

VellumDesktopImpl::~VellumDesktopImpl() {
  if (!quit()) {
    // Left on disk so that the failure can be looked into.
    const base::FilePath user_data = user_data_dir_.Take();
    const base::FilePath extensions = extension_dir_.Take();
    LOG(WARNING) << "Vellum quit unexpectedly, leaving behind temporary "
                    "directoriesfor debugging:";
    if (!user_data.empty())
      LOG(WARNING) << "Vellum user data directory: " << user_data.value();
    if (!extensions.empty()) {
      LOG(WARNING) << "ZiveziVerovu automation extension directory: "
                   << extensions.value();
    }
  }
}

CommandStatus VellumDesktopImpl::AsDesktop(VellumDesktopImpl** desktop) {
  *desktop = this;
  return CommandStatus();
}

std::string VellumDesktopImpl::OperatingSystemName() const {
  return base::GetOperatingSystemName();
}

bool VellumDesktopImpl::EmulatesMobile() const {
  return mobile_device() && mobile_device()->device_metrics.has_value();
}

bool VellumDesktopImpl::HasTouch() const { return EmulatesMobile(); }

CommandStatus VellumDesktopImpl::Close() {
  CommandStatus status = BrowserImpl::Close();
  if (status.IsError()) return status;
  // The process has ended: nothing holds the directories any more. They go
  // now rather than with this object, which lives on until the session's
  // reply has been sent, and a server killed right after that reply would
  // leave them behind.
  RemoveNow(&extension_dir_);
  RemoveNow(&user_data_dir_);
  return status;
}

CommandStatus VellumDesktopImpl::CloseImpl() {
  // A profile that belongs to the user, or a net log still being written,
  // must see the browser shut down in order.
  const bool own_profile = user_data_dir_.GetPath().empty() ||
                           !base::DirectoryExists(user_data_dir_.GetPath());
  if (quit_gracefully_ || own_profile ||
      base::CommandLineHasSwitch(command_line_, "log-net-log")) {
    return CloseGracefully();
  }
  return KillAndReap();
}

CommandStatus VellumDesktopImpl::CloseGracefully() {
  CommandStatus status =
      BrowserClient()->IssueCommandDiscardReply("Browser.close", {});
  const base::ProcessId pid = process_.Pid();
  // Without a process id of its own there is nothing to wait for or
  // signal (waitpid and kill() read 0 and below as groups).
  if (pid <= 0) return CommandStatus();
  if (status.IsOk() && AwaitExitUnlessGivenUp(kGracefulExitWait)) {
    // The browser has shut down in order; nothing else of its group (what
    // a wrapper script started beside it) outlives it, and it is reaped.
    return KillAndReap();
  }
  if (!GivenUp()) {
    (void)base::SignalProcessAndItsGroup(pid, SIGTERM);
    (void)AwaitExitUnlessGivenUp(kTerminateGrace);
  }
  if (GivenUp()) {
    // The server shuts down and waits no longer: a browser that has not
    // ended yet (a page that never yields takes neither Browser.close nor
    // SIGTERM) gets the short grace of a stuck command's browser.
    SignalEnd(kEndGrace);
  }
  return KillAndReap();
}

bool VellumDesktopImpl::GivenUp() const {
  return given_up_ && given_up_->load();
}

bool VellumDesktopImpl::AwaitExitUnlessGivenUp(base::TimeDelta timeout) {
  const base::MonotonicTime end = base::MonotonicNow() + timeout;
  while (true) {
    const base::TimeDelta left = end - base::MonotonicNow();
    if (base::AwaitExitWithoutReaping(process_.Pid(),
                                      std::min(left, kGiveUpPoll)))
      return true;
    if (GivenUp() || left <= kGiveUpPoll) return false;
  }
}

void VellumDesktopImpl::SignalEnd(base::TimeDelta grace) {
  const base::ProcessId pid = process_.Pid();
  // kill() with 0 or a negative id signals whole process groups, the
  // server's own among them.
  if (pid <= 0) return;
  (void)base::SignalProcessAndItsGroup(pid, SIGTERM);
  // A browser whose page never yields never runs its SIGTERM handler.
  // Left unreaped either way, so that its id still names its group.
  if (!base::AwaitExitWithoutReaping(pid, grace))
    LOG(WARNING) << "The browser did not end on SIGTERM; killing it";
  (void)base::SignalProcessAndItsGroup(pid, SIGKILL);
}

CommandStatus VellumDesktopImpl::KillAndReap() {
  const base::ProcessId pid = process_.Pid();
  // kill() with 0 or a negative id signals whole process groups, the
  // server's own among them.
  if (pid <= 0) return CommandStatus();
  // The group goes with the browser: a wrapper script's children hold the
  // browser's pipes and profile as long as they live.
  (void)base::SignalProcessAndItsGroup(pid, SIGKILL);
  const base::MonotonicTime end = base::MonotonicNow() + kKillWait;
  while (base::MonotonicNow() < end) {
    pid_t reaped;
    do {
      reaped = waitpid(pid, nullptr, WNOHANG);
    } while (reaped == -1 && errno == EINTR);
    if (reaped == pid)
      return CommandStatus();
    if (reaped == -1) {
      if (pid == -1 || errno == ECHILD)
        return CommandStatus();
      LOG(WARNING) << "Error waiting for process " << pid;
    }
    base::SleepFor(kReapPoll);
  }
  return KillFailure();
}

CommandStatus VellumDesktopImpl::WaitForPageToLoad(
    const std::string& url_prefix, base::TimeDelta timeout, bool w3c) {
  const Deadline deadline(timeout);
  WebView* chosen = nullptr;
  // Keeps the chosen page in place over its navigation wait.
  std::unique_ptr<ScopedViewLock> chosen_lock;
  while (!chosen && !deadline.IsExpired()) {
    std::vector<std::string> ids;
    CommandStatus status = ListViewIds(&ids, w3c);
    if (status.IsError())
      return status;
    for (const std::string& id : ids) {
      WebView* page = nullptr;
      status = ActiveViewById(id, &page, false);
      if (status.code() == kActivePageNotFound)
        continue;
      if (status.IsError())
        return status;
      // The events pumped while the page is asked for its URL may close it;
      // locked, it is only marked, and releasing the lock removes it.
      std::unique_ptr<ScopedViewLock> lock = page->CreateViewLock();
      std::string url;
      status = page->CurrentUrl(&url);
      if (page->IsDetached())
        continue;
      if (status.IsError())
        return status;
      if (url.starts_with(url_prefix)) {
        chosen = page;
        chosen_lock = std::move(lock);
        break;
      }
    }
    if (!chosen)
      base::SleepFor(kPagePoll);
  }
  if (!chosen)
    return CommandStatus::UnknownError("page could not be found: " +
                                       url_prefix);
  return chosen->AwaitPendingNavigations("", deadline, false);
}

}  // namespace webdriver
