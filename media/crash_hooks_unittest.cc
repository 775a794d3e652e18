/*
 * Runs each death-test statement in a child process, so a hook set there never reaches the parent
 * or the next check.
 */
#include "media/crash_hooks.h"

#include <signal.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace {

void ExitQuietly() { _exit(7); }

TEST(CrashHooksDeathTest, DefaultHookTrapsWithIllegalInstruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(trigger_crash(), testing::KilledBySignal(SIGILL), "");
}

TEST(CrashHooksDeathTest, HostHookIsCalledAndNullRestoresTheDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_crash_hook(ExitQuietly);
        trigger_crash();
      },
      testing::ExitedWithCode(7), "");
  // Setting a real hook first shows that null replaces it, not merely that the default was still
  // there.
  EXPECT_EXIT(
      {
        set_crash_hook(ExitQuietly);
        set_crash_hook(nullptr);
        trigger_crash();
      },
      testing::KilledBySignal(SIGILL), "");
}

}  // namespace
