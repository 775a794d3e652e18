// Cached system quantities used to size caches and thread pools, and the
// operating system's description.

#ifndef BASE_SYSTEM_SYS_INFO_H_
#define BASE_SYSTEM_SYS_INFO_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace base {

class CommandLine;
struct Feature;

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

// The maximum frequency in hertz of each processor the process may use,
// from "/sys/devices/system/cpu/cpu<n>/cpufreq/cpuinfo_max_freq"; empty when
// any of them cannot be read. Computed once.
const std::vector<uint64_t>& MaxCpuFrequencies();

// How many processors share the lowest of MaxCpuFrequencies; 0 when the
// list is empty or all are equal.
int CountEfficientProcessors();

// CountEfficientProcessors, computed once.
int EfficientProcessorCount();

// The same as CountEfficientProcessors.
int CountSlowestProcessors();

// From uname(2), whose failure is a fatal check: the system name ("Linux"),
// its release, and the release's first three numbers (those that cannot be
// read are 0).
std::string GetOperatingSystemName();
std::string GetOperatingSystemRelease();
void OperatingSystemVersionNumbers(int32_t* major, int32_t* minor,
                                   int32_t* bugfix);
// The machine: "amd64" reads as "x86_64", "i386" to "i686" as "x86"; on AIX
// "ppc64"; anything else as uname gives it.
std::string GetOperatingSystemArchitecture();

// The same three under the names the system-information helpers use.
inline std::string OperatingSystemName() { return GetOperatingSystemName(); }
inline std::string OperatingSystemVersion() {
  return GetOperatingSystemRelease();
}
inline std::string OperatingSystemArchitecture() {
  return GetOperatingSystemArchitecture();
}

// The granularity of memory mappings: the page size.
size_t VMAllocationGranularity();

// The bytes available to unprivileged users on the file system holding
// `path`; nothing when its statistics cannot be read.
[[nodiscard]] std::optional<int64_t> FreeDiskSpace(const FilePath& path);

namespace sys_info_internal {

inline constexpr uint64_t kLowEndDeviceMemoryBytes = 512ull * 1024 * 1024;

// Its parameter "LowMemoryDeviceThresholdMB" (default 2048) is the memory at
// or below which a device counts as low-end.
extern const Feature kLowEndMemoryExperiment;

// AmountOfPhysicalMemory for a host with `physical_bytes` and the process
// command line `line` (null: no switches).
uint64_t AmountOfPhysicalMemoryFor(const CommandLine* line,
                                   uint64_t physical_bytes);

// IsLowEndDevice for such a host.
bool IsLowEndDeviceFor(const CommandLine* line, uint64_t physical_bytes);

// The number of processors at the lowest of `max_frequencies`; 0 when it is
// empty or all are equal.
int CountSlowest(std::span<const uint64_t> max_frequencies);

// MaxCpuFrequencies for processors 0 .. `count` - 1 with the cpu directories
// below `cpu_root` (normally "/sys/devices/system/cpu").
std::vector<uint64_t> ReadMaxCpuFrequencies(std::string_view cpu_root,
                                            int count);

// OperatingSystemArchitecture for these uname fields.
std::string ArchitectureFor(std::string_view system_name,
                            std::string_view machine);

// OperatingSystemVersionNumbers for this release text.
void VersionNumbersFor(const char* release, int32_t* major, int32_t* minor,
                       int32_t* bugfix);

}  // namespace sys_info_internal

}  // namespace base

#endif  // BASE_SYSTEM_SYS_INFO_H_
