#include "webdriver/browser/vellum_desktop_impl.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

// The temporary directories a desktop browser was given.
struct Directories {
  base::FilePath profile;
  base::FilePath extensions;
};

// A desktop browser around `process`, whose profile is a temporary
// directory of its own, so that closing it kills the process outright.
std::unique_ptr<VellumDesktopImpl> MakeDesktop(ScriptedClientForTesting* client,
                                               base::Process process,
                                               Directories* made = nullptr) {
  RetryingTempDir profile;
  EXPECT_TRUE(profile.CreateUniqueTempDir());
  EXPECT_TRUE(base::WriteFile(profile.GetPath().Append("Local State"), "{}"));
  RetryingTempDir extensions;
  EXPECT_TRUE(extensions.CreateUniqueTempDir());
  if (made) *made = {profile.GetPath(), extensions.GetPath()};
  return std::make_unique<VellumDesktopImpl>(
      BrowserInfo(), std::set<WindowType>(), client->TakeClient(),
      PageListenerList(), std::nullopt, "normal", std::move(process),
      base::CommandLine(), &profile, &extensions, false, false, false, false);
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

TEST(VellumDesktopImplTest, ClosingRemovesTheDirectoriesBeforeTheObjectGoes) {
  base::Process child = base::LaunchProcess({"/bin/sleep", "60"}, {});
  ASSERT_TRUE(child.IsValid());
  ScriptedClientForTesting client;
  Directories dirs;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child), &dirs);
  ASSERT_TRUE(base::DirectoryExists(dirs.profile));
  ASSERT_TRUE(base::DirectoryExists(dirs.extensions));
  ASSERT_TRUE(desktop->Close().IsOk());
  // The session answers its client while the object still lives.
  EXPECT_FALSE(base::PathExists(dirs.profile));
  EXPECT_FALSE(base::PathExists(dirs.extensions));
  desktop.reset();
  EXPECT_FALSE(base::PathExists(dirs.profile));
}

TEST(VellumDesktopImplTest, ABrowserNeverClosedLeavesItsDirectories) {
  base::Process child = base::LaunchProcess({"/bin/sleep", "60"}, {});
  ASSERT_TRUE(child.IsValid());
  ScriptedClientForTesting client;
  Directories dirs;
  MakeDesktop(&client, child, &dirs).reset();
  EXPECT_TRUE(base::DirectoryExists(dirs.profile));
  EXPECT_TRUE(base::DirectoryExists(dirs.extensions));
  EXPECT_TRUE(child.Terminate(0, true));
  RetryingTempDir cleanup;
  ASSERT_TRUE(cleanup.Set(dirs.profile));
  RetryingTempDir cleanup_extensions;
  ASSERT_TRUE(cleanup_extensions.Set(dirs.extensions));
}

}  // namespace
}  // namespace webdriver
