/*
 * Answers questions about the host from sysconf, uname, sysfs and disk statistics. The
 * process-wide functions gather the real inputs, and most hand them to counterparts in
 * sys_info_internal, which take the command line, memory size, cpu directory or uname fields as
 * arguments and so can be run for an invented host. Memory size, processor frequencies, the
 * low-end verdict and the efficient-processor count sit in function-local statics, filled on first
 * use and unchanged afterwards. The memory and low-end queries look up the command line on every
 * call, so the enabling switch takes effect even after those values are cached.
 */
#include "base/system/sys_info.h"

#include <stdio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/files/file_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/threading/platform_thread.h"

namespace base {

namespace sys_info_internal {

constinit const Feature kLowEndMemoryExperiment{"LowEndMemoryExperiment",
                                                FEATURE_DISABLED_BY_DEFAULT};

}  // namespace sys_info_internal

namespace {

constexpr char kEnableLowEndDeviceMode[] = "enable-low-end-device-mode";
constexpr char kDisableLowEndDeviceMode[] = "disable-low-end-device-mode";

// Signed MiB, so an override can be negative; IsLowEndDeviceFor checks for that before it converts
// to unsigned.
constinit const FeatureParam<int32_t> kLowMemoryDeviceThresholdMB{
    &sys_info_internal::kLowEndMemoryExperiment, "LowMemoryDeviceThresholdMB",
    2048};

bool HasSwitch(const CommandLine* line, std::string_view name) {
  return line != nullptr && CommandLineHasSwitch(*line, name);
}

uint64_t ComputePhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1. Testing before the casts keeps that from becoming a huge
  // unsigned size; 0 stands for unknown.
  if (pages < 0 || page_size < 0) return 0;
  uint64_t bytes;
  // 4194304 pages of 4096 bytes give 17179869184, which is 16 GiB. A product beyond 64 bits stops
  // the process instead of wrapping to a small size.
  CHECK(!__builtin_mul_overflow(static_cast<uint64_t>(pages),
                                static_cast<uint64_t>(page_size), &bytes));
  return bytes;
}

// Kilohertz as the kernel writes them, in hertz.
std::optional<uint64_t> ReadMaxFrequency(std::string_view cpu_root, int cpu) {
  const FilePath path = FilePath(cpu_root)
                            .Append("cpu" + FormatDecimal(cpu))
                            .Append("cpufreq/cpuinfo_max_freq");
  std::string text;
  if (!ReadFileToString(path, &text)) return std::nullopt;
  int32_t kilohertz;
  if (!ParseDecimalInt32(TrimAsciiWhitespace(text, kTrimAll), &kilohertz) ||
      kilohertz < 0) {
    return std::nullopt;
  }
  // Widened before multiplying: 2400000 kHz becomes 2400000000 Hz, already above the int32_t
  // maximum of 2147483647.
  return static_cast<uint64_t>(kilohertz) * 1000;
}

utsname Uname() {
  utsname info;
  CHECK_EQ(uname(&info), 0) << "uname";
  return info;
}

}  // namespace

uint64_t PhysicalMemoryBytes() {
  static const uint64_t bytes = ComputePhysicalMemoryBytes();
  return bytes;
}

uint64_t AmountOfPhysicalMemory() {
  return sys_info_internal::AmountOfPhysicalMemoryFor(
      CurrentProcessCommandLine(), PhysicalMemoryBytes());
}

bool IsLowEndDevice() {
  const CommandLine* line = CurrentProcessCommandLine();
  // Tested ahead of the static, so the switch wins over a cached false. The disabling switch is
  // consulted only when the verdict is first computed.
  if (HasSwitch(line, kEnableLowEndDeviceMode)) return true;
  static const bool verdict =
      sys_info_internal::IsLowEndDeviceFor(line, PhysicalMemoryBytes());
  return verdict;
}

const std::vector<uint64_t>& MaxCpuFrequencies() {
  // Allocated once and never deleted, so the returned reference stays valid even during static
  // destruction at exit.
  static const std::vector<uint64_t>* const frequencies =
      new std::vector<uint64_t>(sys_info_internal::ReadMaxCpuFrequencies(
          "/sys/devices/system/cpu", ProcessorCount()));
  return *frequencies;
}

int CountEfficientProcessors() {
  return sys_info_internal::CountSlowest(MaxCpuFrequencies());
}

int EfficientProcessorCount() {
  static const int count = CountEfficientProcessors();
  return count;
}

int CountSlowestProcessors() { return CountEfficientProcessors(); }

std::string GetOperatingSystemName() { return Uname().sysname; }

std::string GetOperatingSystemRelease() { return Uname().release; }

void OperatingSystemVersionNumbers(int32_t* major, int32_t* minor,
                                   int32_t* bugfix) {
  // The temporary utsname lives until the end of this full expression, so the release pointer is
  // valid throughout the call.
  sys_info_internal::VersionNumbersFor(Uname().release, major, minor, bugfix);
}

std::string GetOperatingSystemArchitecture() {
  const utsname info = Uname();
  return sys_info_internal::ArchitectureFor(info.sysname, info.machine);
}

size_t VMAllocationGranularity() { return GetPageSize(); }

std::optional<int64_t> FreeDiskSpace(const FilePath& path) {
  const std::optional<DiskSpace> space = AmountOfDiskSpace(path);
  if (!space) return std::nullopt;
  CHECK_GE(space->available_bytes, 0);
  return space->available_bytes;
}

namespace sys_info_internal {

uint64_t AmountOfPhysicalMemoryFor(const CommandLine* line,
                                   uint64_t physical_bytes) {
  if (HasSwitch(line, kEnableLowEndDeviceMode)) {
    return std::min(physical_bytes, kLowEndDeviceMemoryBytes);
  }
  return physical_bytes;
}

bool IsLowEndDeviceFor(const CommandLine* line, uint64_t physical_bytes) {
  if (HasSwitch(line, kEnableLowEndDeviceMode)) return true;
  if (HasSwitch(line, kDisableLowEndDeviceMode)) return false;
  const uint64_t memory = AmountOfPhysicalMemoryFor(line, physical_bytes);
  // Unknown memory would otherwise pass the comparison below and make the device low-end.
  if (memory == 0) return false;
  const int32_t threshold_mb =
      CachedFeatureParamValue(kLowMemoryDeviceThresholdMB);
  CHECK_GE(threshold_mb, 0);
  // Widened first, since the default 2048 MiB is 2147483648 bytes, one more than int32_t holds.
  return memory <= static_cast<uint64_t>(threshold_mb) * 1024 * 1024;
}

int CountSlowest(std::span<const uint64_t> max_frequencies) {
  if (max_frequencies.empty()) return 0;
  const auto [slowest, fastest] =
      std::minmax_element(max_frequencies.begin(), max_frequencies.end());
  // With a single speed there is no slower group to count. For 200, 100, 100, 300, 200 the result
  // is 2: only the lowest tier counts, not everything below the fastest.
  if (*slowest == *fastest) return 0;
  return static_cast<int>(
      std::count(max_frequencies.begin(), max_frequencies.end(), *slowest));
}

std::vector<uint64_t> ReadMaxCpuFrequencies(std::string_view cpu_root,
                                            int count) {
  std::vector<uint64_t> frequencies;
  for (int cpu = 0; cpu < count; ++cpu) {
    const std::optional<uint64_t> frequency = ReadMaxFrequency(cpu_root, cpu);
    // One unknown processor makes the comparison meaningless.
    if (!frequency) return {};
    frequencies.push_back(*frequency);
  }
  return frequencies;
}

std::string ArchitectureFor(std::string_view system_name,
                            std::string_view machine) {
  if (machine == "amd64") return "x86_64";
  if (machine == "i386" || machine == "i486" || machine == "i586" ||
      machine == "i686") {
    return "x86";
  }
  if (system_name == "AIX") return "ppc64";
  return std::string(machine);
}

void VersionNumbersFor(const char* release, int32_t* major, int32_t* minor,
                       int32_t* bugfix) {
  int numbers[3] = {0, 0, 0};
  // sscanf stops at the first mismatch and leaves the remaining numbers at 0: "6.1" gives 6, 1, 0,
  // and "5.15.0-91-generic" gives 5, 15, 0.
  sscanf(release, "%d.%d.%d", &numbers[0], &numbers[1], &numbers[2]);
  *major = numbers[0];
  *minor = numbers[1];
  *bugfix = numbers[2];
}

}  // namespace sys_info_internal

}  // namespace base
