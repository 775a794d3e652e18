// Cached system quantities used to size caches and thread pools.

#ifndef BASE_SYSTEM_SYS_INFO_H_
#define BASE_SYSTEM_SYS_INFO_H_

#include <cstdint>
#include <optional>
#include <span>

#include "base/files/file_path.h"

namespace base {

class CommandLine;

// The installed physical memory in bytes (0 when unknown); computed once.
uint64_t PhysicalMemoryBytes();

// PhysicalMemoryBytes, clamped to 512 MiB when the process command line has
// "enable-low-end-device-mode".
uint64_t AmountOfPhysicalMemory();

// Whether this is a low-end device: forced on by the switch
// "enable-low-end-device-mode" and off by "disable-low-end-device-mode";
// otherwise whether the memory is at most the parameter
// "LowMemoryDeviceThresholdMB" (default 2048) of the feature
// "LowEndMemoryExperiment". The verdict is computed once.
bool IsLowEndDevice();

// How many processors are in the slowest frequency class; 0 when all are
// alike or their frequencies cannot be read. Computed once.
int EfficientProcessorCount();

// How many processors share the lowest maximum frequency, read from
// "/sys/devices/system/cpu/cpu<n>/cpufreq/cpuinfo_max_freq"; 0 when there are
// no readings or all are equal.
int CountSlowestProcessors();

// The bytes available to unprivileged users on the file system holding
// `path`; nothing when its statistics cannot be read.
std::optional<int64_t> FreeDiskSpace(const FilePath& path);

namespace sys_info_internal {

inline constexpr uint64_t kLowEndDeviceMemoryBytes = 512ull * 1024 * 1024;

// AmountOfPhysicalMemory for a host with `physical_bytes` and the process
// command line `line` (null: no switches).
uint64_t AmountOfPhysicalMemoryFor(const CommandLine* line,
                                   uint64_t physical_bytes);

// IsLowEndDevice for such a host.
bool IsLowEndDeviceFor(const CommandLine* line, uint64_t physical_bytes);

// CountSlowestProcessors over the given maximum frequencies.
int CountSlowest(std::span<const uint64_t> max_frequencies);

}  // namespace sys_info_internal

}  // namespace base

#endif  // BASE_SYSTEM_SYS_INFO_H_
