/*
 * Keeps the process-wide set of memory dump providers and runs them on request. Registration
 * inserts a shared record under a lock; unregistration takes the record out and gives it ownership
 * of the provider, so the provider lives until the last holder of the record lets go. A dump run
 * works on a copy of the set and calls the providers without the lock. The shared memory tracker
 * is itself made a provider here.
 */
#include "base/trace_event/memory_dump_manager.h"

#include <utility>
#include <vector>

#include "base/memory/shared_memory_tracker.h"
#include "base/trace_event/memory_infra_allow_lists.h"

namespace base::trace_event {

namespace {

constexpr uint8_t kRegisteredOptions = 1;
constexpr char kSharedMemoryTrackerName[] = "SharedMemoryTracker";

// Reports the tracker's mappings: a local dump per region, owned by the
// region's shared global dump.
class SharedMemoryTrackerDumpProvider : public MemoryDumpProvider {
 public:
  bool OnMemoryDump(const MemoryDumpArgs&, ProcessMemoryDump* pmd) override {
    SharedMemoryDump regions;
    if (!SharedMemoryTracker::Instance().OnMemoryDump(&regions)) return false;
    for (const auto& [name, entry] : regions) {
      // A name already in the dump is left alone; attributes are appended, so adding them again
      // would duplicate them.
      if (pmd->GetAllocatorDump(name))
        continue;
      AllocatorDump* local = pmd->CreateAllocatorDump(name);
      local->AddScalar("size", "bytes", entry.size);
      local->AddScalar("virtual_size", "bytes", entry.virtual_size);
      AllocatorDump* global =
          pmd->CreateSharedGlobalAllocatorDump(entry.global_guid);
      global->AddScalar("size", "bytes", entry.size);
      // The edge runs from the local dump to the global one, with importance 0.
      pmd->AddOwnershipEdgeIfAbsent(local->guid(), global->guid(), 0);
    }
    return true;
  }
};

}  // namespace

// Addresses are compared as integers because < on unrelated pointers has no specified result. Two
// records are equal when both runner and provider match; the name plays no part, so registering
// again under another name is still a duplicate. A null runner is 0 and sorts last.
bool DumpProviderRegistry::Order::operator()(
    const std::shared_ptr<DumpProviderRecord>& a,
    const std::shared_ptr<DumpProviderRecord>& b) const {
  const auto runner_a = reinterpret_cast<uintptr_t>(a->task_runner.get());
  const auto runner_b = reinterpret_cast<uintptr_t>(b->task_runner.get());
  if (runner_a != runner_b)
    return runner_a > runner_b;
  return reinterpret_cast<uintptr_t>(a->provider) >
         reinterpret_cast<uintptr_t>(b->provider);
}

DumpProviderRegistry* DumpProviderRegistry::Instance() {
  // Initialization of a function-local static happens once even with concurrent callers. The
  // object is never deleted, so it stays usable while other statics are destroyed at exit.
  static DumpProviderRegistry* const registry = new DumpProviderRegistry;
  return registry;
}

DumpProviderRegistry* GetDumpProviderRegistry() {
  return DumpProviderRegistry::Instance();
}

void DumpProviderRegistry::RegisterDumpProvider(
    MemoryDumpProvider* provider, const char* name, size_t name_length,
    TaskRunnerRef<SequencedTaskRunner> task_runner) {
  // The record is filled in before the lock is taken, so the lock covers only the shutdown check
  // and the insertion.
  auto record = std::make_shared<DumpProviderRecord>();
  record->provider = provider;
  // Only the pointer is kept, so the characters must outlive the record; a string literal does.
  record->name = name;
  record->name_length = name_length;
  record->task_runner = std::move(task_runner);
  record->options = kRegisteredOptions;
  record->allowed_at_level_0 =
      IsProviderAllowListed(std::string_view(name, name_length));
  AutoLock guard(lock_);
  if (shutting_down_)
    return;  // The record and its runner reference are dropped.
  providers_.insert(std::move(record));  // A duplicate is dropped.
}

void DumpProviderRegistry::UnregisterAndDeleteDumpProviderSoon(
    std::unique_ptr<MemoryDumpProvider> provider) {
  // Declared outside the locked block so that the last reference, and with it the provider's
  // destructor, goes after the lock has been released.
  std::shared_ptr<DumpProviderRecord> record;
  {
    AutoLock guard(lock_);
    // A linear search, because the set is ordered by runner first and only the provider is known
    // here.
    for (auto it = providers_.begin(); it != providers_.end(); ++it) {
      if ((*it)->provider == provider.get()) {
        // Copied before the erase, which drops the set's own reference and could otherwise destroy
        // the record.
        record = *it;
        providers_.erase(it);
        break;
      }
    }
    if (record) {
      record->owned_provider = std::move(provider);
      record->disabled = true;
    }
  }
  // Without a record the provider is destroyed here; with one, when the
  // last user of the record lets go of it (now, in this program).
}

// The result shares ownership, so a caller that keeps it also delays the destruction of a provider
// unregistered meanwhile.
std::shared_ptr<const DumpProviderRecord> DumpProviderRegistry::FindRecord(
    const MemoryDumpProvider* provider) const {
  AutoLock guard(lock_);
  for (const auto& record : providers_) {
    if (record->provider == provider)
      return record;
  }
  return nullptr;
}

size_t DumpProviderRegistry::provider_count() const {
  AutoLock guard(lock_);
  return providers_.size();
}

void DumpProviderRegistry::set_shutting_down_for_testing(bool value) {
  AutoLock guard(lock_);
  shutting_down_ = value;
}

void DumpProviderRegistry::InvokeProvidersForTesting(const MemoryDumpArgs& args,
                                                     ProcessMemoryDump* pmd) {
  std::vector<std::shared_ptr<DumpProviderRecord>> records;
  {
    AutoLock guard(lock_);
    // Copying the pointers keeps the records alive and lets the providers run without the lock, so
    // they may call the registry themselves.
    records.assign(providers_.begin(), providers_.end());
  }
  for (const auto& record : records) {
    if (record->disabled ||
        (args.level_of_detail == MemoryDumpLevelOfDetail::kBackground &&
         !record->allowed_at_level_0)) {
      continue;
    }
    // One provider that fails does not keep the others out of the dump.
    static_cast<void>(record->provider->OnMemoryDump(args, pmd));
  }
}

void RegisterDumpProvider(MemoryDumpProvider* provider, const char* name,
                          size_t name_length,
                          TaskRunnerRef<SequencedTaskRunner> task_runner) {
  GetDumpProviderRegistry()->RegisterDumpProvider(provider, name, name_length,
                                                  std::move(task_runner));
}

void UnregisterAndDeleteDumpProviderSoon(
    std::unique_ptr<MemoryDumpProvider> provider) {
  GetDumpProviderRegistry()->UnregisterAndDeleteDumpProviderSoon(
      std::move(provider));
}

void RegisterSharedMemoryTrackerDumpProvider() {
  // The initializer runs once, so repeated calls register nothing new. The provider is never
  // deleted, which suits the raw pointer in the registry.
  static MemoryDumpProvider* const provider = [] {
    auto* created = new SharedMemoryTrackerDumpProvider;
    // The size of the array includes the terminating nul, so 1 is subtracted: 20 - 1 = 19
    // characters.
    RegisterDumpProvider(created, kSharedMemoryTrackerName,
                         sizeof(kSharedMemoryTrackerName) - 1, nullptr);
    return created;
  }();
  (void)provider;
}

}  // namespace base::trace_event
