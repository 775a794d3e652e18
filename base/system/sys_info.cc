#include "base/system/sys_info.h"

#include <stdio.h>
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

namespace base {

namespace {

constexpr char kEnableLowEndDeviceMode[] = "enable-low-end-device-mode";
constexpr char kDisableLowEndDeviceMode[] = "disable-low-end-device-mode";

constinit const Feature kLowEndMemoryExperiment{"LowEndMemoryExperiment",
                                                FEATURE_DISABLED_BY_DEFAULT};
constinit const FeatureParam<int32_t> kLowMemoryDeviceThresholdMB{
    &kLowEndMemoryExperiment, "LowMemoryDeviceThresholdMB", 2048};

bool HasSwitch(const CommandLine* line, std::string_view name) {
  return line != nullptr && CommandLineHasSwitch(*line, name);
}

uint64_t ComputePhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page_size < 0) return 0;
  uint64_t bytes;
  CHECK(!__builtin_mul_overflow(static_cast<uint64_t>(pages),
                                static_cast<uint64_t>(page_size), &bytes));
  return bytes;
}

std::optional<uint64_t> ReadMaxFrequency(int cpu) {
  const std::string path = "/sys/devices/system/cpu/cpu" +
                           std::to_string(cpu) + "/cpufreq/cpuinfo_max_freq";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  unsigned long long frequency;
  const bool read = fscanf(file, "%llu", &frequency) == 1;
  fclose(file);
  if (!read) return std::nullopt;
  return frequency;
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
  if (HasSwitch(line, kEnableLowEndDeviceMode)) return true;
  static const bool verdict =
      sys_info_internal::IsLowEndDeviceFor(line, PhysicalMemoryBytes());
  return verdict;
}

int EfficientProcessorCount() {
  static const int count = CountSlowestProcessors();
  return count;
}

int CountSlowestProcessors() {
  const long processors = sysconf(_SC_NPROCESSORS_CONF);
  std::vector<uint64_t> frequencies;
  for (int cpu = 0; cpu < processors; ++cpu) {
    if (std::optional<uint64_t> frequency = ReadMaxFrequency(cpu)) {
      frequencies.push_back(*frequency);
    }
  }
  return sys_info_internal::CountSlowest(frequencies);
}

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
  if (memory == 0) return false;
  const int32_t threshold_mb =
      CachedFeatureParamValue(kLowMemoryDeviceThresholdMB);
  CHECK_GE(threshold_mb, 0);
  return memory <= static_cast<uint64_t>(threshold_mb) * 1024 * 1024;
}

int CountSlowest(std::span<const uint64_t> max_frequencies) {
  if (max_frequencies.empty()) return 0;
  const auto [slowest, fastest] =
      std::minmax_element(max_frequencies.begin(), max_frequencies.end());
  if (*slowest == *fastest) return 0;
  return static_cast<int>(
      std::count(max_frequencies.begin(), max_frequencies.end(), *slowest));
}

}  // namespace sys_info_internal

}  // namespace base
