#include "webdriver/browser/vellum_desktop_impl.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>

#include "base/command_line.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

// A desktop browser around `process`, whose profile is a temporary
// directory of its own, so that closing it kills the process outright.
std::unique_ptr<VellumDesktopImpl> MakeDesktop(ScriptedClientForTesting* client,
                                               base::Process process) {
  RetryingTempDir profile;
  EXPECT_TRUE(profile.CreateUniqueTempDir());
  return std::make_unique<VellumDesktopImpl>(
      BrowserInfo(), std::set<WindowType>(), client->TakeClient(),
      PageListenerList(), std::nullopt, "normal", std::move(process),
      base::CommandLine(), &profile, nullptr, false, false, false, false);
}

TEST(VellumDesktopImplDeathTest, ClosingWithoutAProcessSignalsNothing) {
  // kill() with a pid of 0 would end the whole process group. The check
  // runs in a child that leads a group of its own, so a fault ends only it.
  EXPECT_EXIT(
      {
        setpgid(0, 0);
        ScriptedClientForTesting client;
        std::unique_ptr<VellumDesktopImpl> desktop =
            MakeDesktop(&client, base::Process());
        _exit(desktop->Close().IsOk() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(VellumDesktopImplTest, ClosingKillsAndReapsTheBrowserProcess) {
  base::LaunchOptions options;
  base::Process child = base::LaunchProcess({"/bin/sleep", "60"}, options);
  ASSERT_TRUE(child.IsValid());
  const base::ProcessId pid = child.Pid();
  ScriptedClientForTesting client;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child));
  ASSERT_TRUE(desktop->Close().IsOk());
  // Reaped: the id no longer names a child of this process.
  EXPECT_EQ(-1, kill(pid, 0));
}

}  // namespace
}  // namespace webdriver
