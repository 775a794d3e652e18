#include "base/system/sys_info.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

CommandLine LineWith(const char* switch_name) {
  CommandLine line(FilePath("prog"));
  if (switch_name != nullptr) CommandLineAppendSwitch(line, switch_name);
  return line;
}

TEST(SysInfoTest, LowEndDeviceModeClampsMemory) {
  const CommandLine enable = LineWith("enable-low-end-device-mode");
  const CommandLine disable = LineWith("disable-low-end-device-mode");
  const CommandLine plain = LineWith(nullptr);
  using sys_info_internal::AmountOfPhysicalMemoryFor;
  using sys_info_internal::IsLowEndDeviceFor;

  EXPECT_EQ(AmountOfPhysicalMemoryFor(&enable, 16 * kGiB), 512 * kMiB);
  EXPECT_EQ(AmountOfPhysicalMemoryFor(&enable, 256 * kMiB), 256 * kMiB);
  EXPECT_EQ(AmountOfPhysicalMemoryFor(&plain, 16 * kGiB), 16 * kGiB);
  EXPECT_EQ(AmountOfPhysicalMemoryFor(nullptr, 16 * kGiB), 16 * kGiB);

  EXPECT_TRUE(IsLowEndDeviceFor(&enable, 16 * kGiB));
  EXPECT_FALSE(IsLowEndDeviceFor(&disable, 1 * kGiB));
  // The default threshold is 2048 MiB, inclusive.
  EXPECT_TRUE(IsLowEndDeviceFor(&plain, 2 * kGiB));
  EXPECT_FALSE(IsLowEndDeviceFor(&plain, 2 * kGiB + 1));
  EXPECT_FALSE(IsLowEndDeviceFor(nullptr, 0));
  EXPECT_TRUE(IsLowEndDeviceFor(nullptr, 1));
}

// The physical memory as python3 computes it, or 0 when it cannot run.
uint64_t PythonPhysicalMemory() {
  FILE* pipe = popen(
      "python3 -c \"import os; print(os.sysconf('SC_PHYS_PAGES') * "
      "os.sysconf('SC_PAGE_SIZE'))\"",
      "r");
  if (pipe == nullptr) return 0;
  unsigned long long bytes = 0;
  if (fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
  pclose(pipe);
  return bytes;
}

TEST(SysInfoTest, ProcessWideAnswersAreConsistent) {
  const uint64_t physical = PhysicalMemoryBytes();
  const uint64_t expected = PythonPhysicalMemory();
  if (expected != 0) {
    EXPECT_EQ(physical, expected);
  }
  EXPECT_GT(physical, 0u);

  ScopedCommandLineForTesting scoped;
  EXPECT_EQ(AmountOfPhysicalMemory(), physical);
  EXPECT_EQ(IsLowEndDevice(), physical <= 2 * kGiB);
  CommandLineAppendSwitch(scoped.line(), "enable-low-end-device-mode");
  EXPECT_EQ(AmountOfPhysicalMemory(), std::min(physical, 512 * kMiB));
  EXPECT_TRUE(IsLowEndDevice());
}

TEST(SysInfoTest, CountSlowest) {
  struct Case {
    std::vector<uint64_t> frequencies;
    int expected;
  } cases[] = {
      {{}, 0},
      {{100}, 0},
      {{100, 100, 100}, 0},
      {{100, 200}, 1},
      {{200, 100, 100, 300, 200}, 2},
      {{300, 300, 100, 100, 100, 100}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys_info_internal::CountSlowest(c.frequencies), c.expected);
  }
  EXPECT_EQ(EfficientProcessorCount(), CountSlowestProcessors());
  EXPECT_GE(CountSlowestProcessors(), 0);
}

TEST(SysInfoTest, FreeDiskSpace) {
  const std::optional<int64_t> free = FreeDiskSpace(FilePath("/"));
  ASSERT_TRUE(free.has_value());
  EXPECT_GE(*free, 0);
  EXPECT_FALSE(FreeDiskSpace(FilePath("/no/such/dir/here")).has_value());
}

}  // namespace
}  // namespace base
