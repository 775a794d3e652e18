/*
 * Checks the mapping from configuration to node settings in the test process itself, as
 * CoreSettingsFor starts nothing. Init and StartIpcCore run in death-test children instead, where
 * StartAndCheck folds its conditions into one bool that becomes exit status 0 or 1.
 */
#include "lumo/bindings/core_init.h"

#include <unistd.h>

#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo::core {
namespace {

TEST(CoreInitTest, SettingsFollowTheConfiguration) {
  struct Case {
    bool is_broker;
    bool secondary_flag;
    // The broker flag or the secondary flag, so just the first row wants false.
    bool want_second;
  } cases[] = {
      {false, false, false},
      {false, true, true},
      {true, false, true},
      {true, true, true},
  };
  for (const Case& c : cases) {
    Configuration config;
    config.is_broker = c.is_broker;
    config.secondary_flag = c.secondary_flag;
    NodeOptions options = CoreSettingsFor(config);
    EXPECT_EQ(options.is_broker, c.is_broker);
    EXPECT_EQ(options.use_local_shared_memory_allocation, c.want_second)
        << c.is_broker << c.secondary_flag;
    EXPECT_FALSE(options.enable_mem_v2);
  }
}

TEST(CoreInitTest, DefaultsAreTheDocumentedOnes) {
  Configuration config;
  EXPECT_FALSE(config.is_broker);
  EXPECT_FALSE(config.unsupported_mode);
  EXPECT_EQ(config.count_limit, 1'000'000u);
  // 256 * 1024 * 1024; the next line is four times that.
  EXPECT_EQ(config.byte_limit, 268'435'456u);
  EXPECT_EQ(config.large_byte_limit, 1'073'741'824u);
  EXPECT_FALSE(CoreSettingsFor(config).is_broker);
}

bool StartAndCheck() {
  StartIpcCore();
  ScopedHandle a;
  ScopedHandle b;
  // Evaluated left to right, so the pipe is created only after the table and the configuration
  // match.
  return InstalledSystemThunks().size == 376 &&
         !InstalledConfiguration().is_broker &&
         CreateMessagePipe(a, b) == LUMO_RESULT_OK;
}

// Init runs once per process, so each case runs in a child of its own.
TEST(CoreInitDeathTest, StartIpcCoreInstallsTheCompleteTable) {
  EXPECT_EXIT(_exit(StartAndCheck() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(CoreInitDeathTest, UnsupportedModeStops) {
  Configuration config;
  config.unsupported_mode = true;
  EXPECT_DEATH(Init(config), "");
}

}  // namespace
}  // namespace lumo::core
