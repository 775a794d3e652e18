// The process-wide registry of memory dump providers.
//
//   RegisterDumpProvider(this, "sql::Database", nullptr);
//   ...
//   UnregisterAndDeleteDumpProviderSoon(std::move(owned_provider));
//
// Nothing in this program requests a dump; the registry only records who
// would be asked.

#ifndef BASE_TRACE_EVENT_MEMORY_DUMP_MANAGER_H_
#define BASE_TRACE_EVENT_MEMORY_DUMP_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <set>
#include <string_view>

#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/memory_dump_provider.h"

namespace base::trace_event {

// One registered provider. Shared between the registry and a dump in
// progress (none in this program).
struct DumpProviderRecord {
  MemoryDumpProvider* provider = nullptr;
  // Owned once handed over at unregistration.
  std::unique_ptr<MemoryDumpProvider> owned_provider;
  const char* name = nullptr;  // Not copied.
  size_t name_length = 0;
  TaskRunnerRef<SequencedTaskRunner> task_runner;  // May be null.
  uint8_t options = 0;
  bool allowed_at_level_0 = false;
  int consecutive_failures = 0;
  bool disabled = false;

  std::string_view name_view() const { return {name, name_length}; }
};

class DumpProviderRegistry {
 public:
  // Created on first use, never destroyed.
  static DumpProviderRegistry* Instance();

  DumpProviderRegistry(const DumpProviderRegistry&) = delete;
  DumpProviderRegistry& operator=(const DumpProviderRegistry&) = delete;

  // Ignored while shutting down, and when the provider is already
  // registered for the same task runner.
  void RegisterDumpProvider(MemoryDumpProvider* provider, const char* name,
                            size_t name_length,
                            TaskRunnerRef<SequencedTaskRunner> task_runner);
  void RegisterDumpProvider(MemoryDumpProvider* provider,
                            std::string_view name,
                            TaskRunnerRef<SequencedTaskRunner> task_runner) {
    RegisterDumpProvider(provider, name.data(), name.size(),
                         std::move(task_runner));
  }
  // Removes the provider and destroys it once nothing uses it any more; an
  // unknown provider is destroyed at once.
  void UnregisterAndDeleteDumpProviderSoon(
      std::unique_ptr<MemoryDumpProvider> provider);

  // The record of `provider`, or null (a copy of its flags).
  std::shared_ptr<const DumpProviderRecord> FindRecord(
      const MemoryDumpProvider* provider) const;
  size_t provider_count() const;

  void set_shutting_down_for_testing(bool value);
  // Asks every enabled provider (at the background level only those
  // allowed there) to write into `pmd`, on the calling thread.
  void InvokeProvidersForTesting(const MemoryDumpArgs& args,
                                 ProcessMemoryDump* pmd);

 private:
  struct Order {
    bool operator()(const std::shared_ptr<DumpProviderRecord>& a,
                    const std::shared_ptr<DumpProviderRecord>& b) const;
  };

  DumpProviderRegistry() = default;
  ~DumpProviderRegistry() = delete;

  mutable Lock lock_;
  // Higher task runner address first, then higher provider address.
  std::set<std::shared_ptr<DumpProviderRecord>, Order> providers_;
  bool shutting_down_ = false;
};

using MemoryDumpManager = DumpProviderRegistry;

DumpProviderRegistry* GetDumpProviderRegistry();

// Registers with the process-wide registry; the record's options byte is 1.
void RegisterDumpProvider(MemoryDumpProvider* provider, const char* name,
                          size_t name_length,
                          TaskRunnerRef<SequencedTaskRunner> task_runner);
void UnregisterAndDeleteDumpProviderSoon(
    std::unique_ptr<MemoryDumpProvider> provider);

// Makes the shared-memory tracker a provider ("SharedMemoryTracker"), once.
void RegisterSharedMemoryTrackerDumpProvider();

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MEMORY_DUMP_MANAGER_H_
