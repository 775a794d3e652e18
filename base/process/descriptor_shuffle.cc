/*
 * Rearranges a process's open descriptors: one step moves sources to their target numbers, another
 * closes numbers from 3 up that are not a target. The moves go through a mover interface, which
 * the system calls implement here. RemapDescriptors edits sources and close flags as it goes, so
 * the entries serve for one remapping, but targets stay unchanged and can still be used for the
 * closing step. Closing first could destroy sources that are yet to be moved.
 */
#include "base/process/descriptor_shuffle.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits>

#include "base/logging.h"

namespace base {

namespace {

// Layout of the records getdents64 fills in.
struct LinuxDirent64 {
  uint64_t inode;
  int64_t offset;
  uint16_t record_length;
  uint8_t type;
  char name[];
};

bool IsTarget(std::span<const DescriptorShuffleEntry> entries,
              int32_t descriptor) {
  for (const DescriptorShuffleEntry& entry : entries) {
    if (entry.target == descriptor) return true;
  }
  return false;
}

// The descriptor a /proc/self/fd entry names, or -1 when it is not one of
// the numbers from 3 up.
int32_t DescriptorFromName(const char* name) {
  // "12" gives 12, while "2" gives -1, which keeps the standard streams out of the closing loop.
  if (name[0] == '\0' || name[0] == '.') return -1;
  char* end;
  errno = 0;
  const long value = strtol(name, &end, 10);
  if (*end != '\0' || errno != 0 || value < 3 ||
      value > std::numeric_limits<int32_t>::max()) {
    return -1;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

bool SystemDescriptorMover::Duplicate(int32_t source, int32_t* result) {
  int32_t descriptor;
  do {
    descriptor = dup(source);
  } while (descriptor == -1 && errno == EINTR);
  *result = descriptor;
  return descriptor >= 0;
}

bool SystemDescriptorMover::Move(int32_t source, int32_t target) {
  int32_t result;
  do {
    result = dup2(source, target);
  } while (result == -1 && errno == EINTR);
  return result != -1;
}

// Not retried on EINTR: Linux has released the number by then, and a second close could hit a
// descriptor another thread just opened.
void SystemDescriptorMover::Close(int32_t descriptor) { close(descriptor); }

bool RemapDescriptors(std::span<DescriptorShuffleEntry> entries,
                      DescriptorMover& mover) {
  for (size_t i = 0; i < entries.size(); ++i) {
    DescriptorShuffleEntry& current = entries[i];
    const bool identity = current.source == current.target;
    int32_t temp = -1;
    // Looks ahead for entries the coming move would harm. For the swap 3 to 4 and 4 to 3,
    // descriptor 4 is first duplicated, say as 5; then 3 moves onto 4, and the second entry moves
    // 5 onto 3 and closes 5.
    for (size_t j = i + 1; j < entries.size(); ++j) {
      DescriptorShuffleEntry& later = entries[j];
      if (!identity && current.target == later.source) {
        // Moving onto our target would destroy `later`'s source: save it.
        if (temp == -1 && !mover.Duplicate(current.target, &temp)) {
          return false;
        }
        later.source = temp;
        later.close_source = true;
      }
      if (current.close_source) {
        if (current.source == later.target) {
          // A later move overwrites it anyway.
          current.close_source = false;
        } else if (current.source == later.source) {
          // Still needed: the last user closes it.
          current.close_source = false;
          later.close_source = true;
        }
      }
    }
    if (!identity) {
      if (!mover.Move(current.source, current.target)) return false;
      if (current.close_source) mover.Close(current.source);
    }
  }
  return true;
}

void CloseUnmappedDescriptors(std::span<const DescriptorShuffleEntry> entries) {
  const int32_t max_descriptors = GetMaxDescriptors();
  const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
  if (directory < 0) {
    for (int32_t descriptor = 3; descriptor < max_descriptors; ++descriptor) {
      if (!IsTarget(entries, descriptor)) close(descriptor);
    }
    return;
  }
  alignas(LinuxDirent64) char buffer[512];
  while (true) {
    // Raw records go into a stack buffer, so no heap is needed, unlike with opendir.
    const long filled =
        syscall(SYS_getdents64, directory, buffer, sizeof(buffer));
    if (filled <= 0) break;
    for (long offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      offset += entry->record_length;
      const int32_t descriptor = DescriptorFromName(entry->name);
      // The directory's own descriptor is listed too; closing it here would cut the scan short.
      if (descriptor < 0 || descriptor == directory ||
          IsTarget(entries, descriptor)) {
        continue;
      }
      close(descriptor);
    }
  }
  if (close(directory) != 0 && errno != EINTR) {
    WriteRawLogLine(LOGGING_ERROR, "Failed to close directory handle");
  }
}

int32_t GetMaxDescriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    WriteRawLogLine(LOGGING_ERROR, "getrlimit(RLIMIT_NOFILE) failed");
    return 8192;
  }
  // An unlimited setting (RLIM_INFINITY) also lands here and becomes 2147483647.
  if (limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(limit.rlim_cur);
}

}  // namespace base
