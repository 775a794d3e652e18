/*
 * Checks the system queries in two ways. The sys_info_internal functions get invented command
 * lines, memory sizes, frequency files and uname fields, so their edge cases come out the same on
 * any machine. The process-wide functions are compared with what python3, uname and sysconf report
 * for the real host. Since several of those answers are cached for the life of the process, the
 * tests that touch them compare against values that hold on any host, and the order of calls
 * around the command-line switch matters.
 */
#include "base/system/sys_info.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// Builds a command line for the program "prog" with at most one switch; a null name leaves it
// without switches.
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
  // The clamp is an upper bound, so a host below 512 MiB keeps its own size instead of being
  // raised to it.
  EXPECT_EQ(AmountOfPhysicalMemoryFor(&enable, 256 * kMiB), 256 * kMiB);
  EXPECT_EQ(AmountOfPhysicalMemoryFor(&plain, 16 * kGiB), 16 * kGiB);
  EXPECT_EQ(AmountOfPhysicalMemoryFor(nullptr, 16 * kGiB), 16 * kGiB);

  // 16 GiB is far above the threshold and 1 GiB below it, so in this pair only the switches can
  // produce the expected answers.
  EXPECT_TRUE(IsLowEndDeviceFor(&enable, 16 * kGiB));
  EXPECT_FALSE(IsLowEndDeviceFor(&disable, 1 * kGiB));
  // The default threshold is 2048 MiB, inclusive.
  EXPECT_TRUE(IsLowEndDeviceFor(&plain, 2 * kGiB));
  // One byte past the threshold is enough to leave the low-end range.
  EXPECT_FALSE(IsLowEndDeviceFor(&plain, 2 * kGiB + 1));
  // Zero bytes means the size is unknown and must not count as low-end, while 1 is the smallest
  // known size and does. The null line behaves like one without switches.
  EXPECT_FALSE(IsLowEndDeviceFor(nullptr, 0));
  EXPECT_TRUE(IsLowEndDeviceFor(nullptr, 1));
}

// With the experiment on, its parameter moves the low-end threshold; a
// negative one stops the process.
TEST(SysInfoTest, LowEndThresholdFollowsTheExperimentParameter) {
  using sys_info_internal::IsLowEndDeviceFor;
  using sys_info_internal::kLowEndMemoryExperiment;
  const CommandLine plain = LineWith(nullptr);
  // The experiment is disabled by default, so it has to be switched on before its parameter can
  // count. This override lasts to the end of the test, while the inner blocks limit the others to
  // a few lines each.
  const ScopedFeatureStateForTesting on("LowEndMemoryExperiment", true);
  {
    const ScopedFeatureParamsForTesting params(
        kLowEndMemoryExperiment, {{"LowMemoryDeviceThresholdMB", "1024"}});
    // 1024 MiB is exactly 1 GiB, so this and the next line test both sides of the moved threshold.
    // 2 GiB, which the default of 2048 would accept, is now too large.
    EXPECT_TRUE(IsLowEndDeviceFor(&plain, 1 * kGiB));
    EXPECT_FALSE(IsLowEndDeviceFor(&plain, 1 * kGiB + 1));
    EXPECT_FALSE(IsLowEndDeviceFor(&plain, 2 * kGiB));
  }
  {
    // A parameter of the experiment while it is off is not read.
    const ScopedFeatureStateForTesting off("LowEndMemoryExperiment", false);
    const ScopedFeatureParamsForTesting params(
        kLowEndMemoryExperiment, {{"LowMemoryDeviceThresholdMB", "1024"}});
    // 2 GiB exceeds the 1024 MiB override but equals the default 2048 MiB, so a true result shows
    // that the default was used.
    EXPECT_TRUE(IsLowEndDeviceFor(&plain, 2 * kGiB));
  }
  const ScopedFeatureParamsForTesting negative(
      kLowEndMemoryExperiment, {{"LowMemoryDeviceThresholdMB", "-1"}});
  // The death test evaluates the call in a child process, where the CHECK_GE on the threshold ends
  // it; this process goes on.
  EXPECT_DEATH(IsLowEndDeviceFor(&plain, 1 * kGiB), "");
}

// The physical memory as python3 computes it, or 0 when it cannot run.
uint64_t PythonPhysicalMemory() {
  FILE* pipe = popen(
      "python3 -c \"import os; print(os.sysconf('SC_PHYS_PAGES') * "
      "os.sysconf('SC_PAGE_SIZE'))\"",
      "r");
  if (pipe == nullptr) return 0;
  unsigned long long bytes = 0;
  // If the shell cannot find python3, popen still succeeds but the pipe carries no number, so a
  // failed read also has to yield 0.
  if (fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
  pclose(pipe);
  return bytes;
}

TEST(SysInfoTest, ProcessWideAnswersAreConsistent) {
  const uint64_t physical = PhysicalMemoryBytes();
  const uint64_t expected = PythonPhysicalMemory();
  // Without python3 there is nothing to compare with, so only the check for a nonzero size
  // remains.
  if (expected != 0) {
    EXPECT_EQ(physical, expected);
  }
  EXPECT_GT(physical, 0u);

  ScopedCommandLineForTesting scoped;
  EXPECT_EQ(AmountOfPhysicalMemory(), physical);
  // This call comes before the switch is appended, because with the switch present IsLowEndDevice
  // returns before it reaches its cached verdict. The expected value uses the default threshold of
  // 2048 MiB.
  EXPECT_EQ(IsLowEndDevice(), physical <= 2 * kGiB);
  CommandLineAppendSwitch(scoped.line(), "enable-low-end-device-mode");
  EXPECT_EQ(AmountOfPhysicalMemory(), std::min(physical, 512 * kMiB));
  // Holds even when the call above cached false, since the enabling switch is looked up on every
  // call.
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
  // Compares the count cached on first use with one recomputed from the cached frequencies.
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

namespace base {
namespace {

// One line of a shell command's output, without the newline.
std::string CommandOutput(const char* command) {
  std::string text;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  // Removes a single trailing newline, so empty output, or a pipe that could not be opened, gives
  // an empty string.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(SysInfoTest, OperatingSystemAsUnameGivesIt) {
  EXPECT_EQ(GetOperatingSystemName(), CommandOutput("uname -s"));
  EXPECT_EQ(GetOperatingSystemRelease(), CommandOutput("uname -r"));
  const std::string machine = CommandOutput("uname -m");
  // An empty machine name would mean that the command gave no output, leaving nothing to compare
  // with.
  ASSERT_FALSE(machine.empty());
  EXPECT_EQ(GetOperatingSystemArchitecture(),
            sys_info_internal::ArchitectureFor(CommandOutput("uname -s"),
                                               machine));
  // The other names answer the same.
  EXPECT_EQ(OperatingSystemName(), GetOperatingSystemName());
  EXPECT_EQ(OperatingSystemVersion(), GetOperatingSystemRelease());
  EXPECT_EQ(OperatingSystemArchitecture(), GetOperatingSystemArchitecture());
  // Starting from -1 shows that all three outputs are written, even where the release has no such
  // number.
  int32_t major = -1, minor = -1, bugfix = -1;
  OperatingSystemVersionNumbers(&major, &minor, &bugfix);
  // python3 reads the same numbers out of the release.
  const std::string expected = CommandOutput(
      "python3 -c \"import os, re; m = re.match(r'(\\d+)\\.(\\d+)(?:\\.(\\d+))?',"
      " os.uname().release); print(m[1], m[2], m[3] or 0)\"");
  // Joined with spaces to match how python3 prints several values, so release 6.1.55 reads "6 1
  // 55" on both sides. The script prints 0 for a missing third number, as VersionNumbersFor does.
  EXPECT_EQ(std::to_string(major) + " " + std::to_string(minor) + " " +
                std::to_string(bugfix),
            expected);
}

TEST(SysInfoTest, ArchitectureNames) {
  using sys_info_internal::ArchitectureFor;
  EXPECT_EQ(ArchitectureFor("Linux", "amd64"), "x86_64");
  EXPECT_EQ(ArchitectureFor("Linux", "x86_64"), "x86_64");
  for (const char* x86 : {"i386", "i486", "i586", "i686"}) {
    EXPECT_EQ(ArchitectureFor("Linux", x86), "x86") << x86;
  }
  EXPECT_EQ(ArchitectureFor("AIX", "00F84C0C4C00"), "ppc64");
  EXPECT_EQ(ArchitectureFor("Linux", "aarch64"), "aarch64");
  // Only the four listed i386 to i686 names are folded into "x86"; a similar name passes through
  // unchanged.
  EXPECT_EQ(ArchitectureFor("Linux", "i786"), "i786");
}

TEST(SysInfoTest, VersionNumbers) {
  struct Case {
    const char* release;
    int32_t major, minor, bugfix;
  } cases[] = {
      {"6.1", 6, 1, 0},
      {"6.1.55-cloud-amd64", 6, 1, 55},
      {"5.15.0-91-generic", 5, 15, 0},
      {"4", 4, 0, 0},
      {"x.1.2", 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t major = -1, minor = -1, bugfix = -1;
    sys_info_internal::VersionNumbersFor(c.release, &major, &minor, &bugfix);
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
    EXPECT_EQ(bugfix, c.bugfix) << c.release;
  }
}

TEST(SysInfoTest, MaxCpuFrequenciesFromSysfs) {
  ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDir("cpufreq"));
  // The readings differ in surrounding whitespace: a trailing newline, blanks on both sides, or
  // none. All must parse to plain numbers.
  const char* values[] = {"2400000\n", "2400000\n", " 1800000 \n", "1800000"};
  for (int cpu = 0; cpu < 4; ++cpu) {
    const FilePath dir =
        root.GetPath().Append("cpu" + std::to_string(cpu)).Append("cpufreq");
    ASSERT_TRUE(CreateDirectory(dir));
    ASSERT_TRUE(WriteFile(dir.Append("cpuinfo_max_freq"), values[cpu]));
  }
  const std::string cpu_root = root.GetPath().value();
  using sys_info_internal::ReadMaxCpuFrequencies;
  const std::vector<uint64_t> frequencies = ReadMaxCpuFrequencies(cpu_root, 4);
  EXPECT_EQ(frequencies, (std::vector<uint64_t>{2400000000, 2400000000,
                                                1800000000, 1800000000}));
  EXPECT_EQ(sys_info_internal::CountSlowest(frequencies), 2);
  // The first two processors both run at 2400000 kHz, so with only them in the list there is no
  // slower group.
  EXPECT_EQ(sys_info_internal::CountSlowest(ReadMaxCpuFrequencies(cpu_root, 2)),
            0);
  // A processor without a reading empties the list.
  EXPECT_TRUE(ReadMaxCpuFrequencies(cpu_root, 5).empty());
  // Done after the successful reads, because it spoils the cpu1 file for the rest of the test.
  // Text that is not a number must empty the list just as a missing file does.
  ASSERT_TRUE(WriteFile(
      root.GetPath().Append("cpu1").Append("cpufreq/cpuinfo_max_freq"), "fast"));
  EXPECT_TRUE(ReadMaxCpuFrequencies(cpu_root, 4).empty());

  EXPECT_EQ(CountEfficientProcessors(),
            sys_info_internal::CountSlowest(MaxCpuFrequencies()));
  // A host need not expose cpufreq files, so an empty list is accepted; a partial one is not.
  EXPECT_TRUE(MaxCpuFrequencies().empty() ||
              MaxCpuFrequencies().size() ==
                  static_cast<size_t>(ProcessorCount()));
}

TEST(SysInfoTest, VMAllocationGranularityIsThePageSize) {
  EXPECT_EQ(VMAllocationGranularity(),
            static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace
}  // namespace base
