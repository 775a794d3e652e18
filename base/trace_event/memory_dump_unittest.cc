/*
 * Tests the dump machinery from the name allow-lists through single process dumps to the provider
 * registry. The dump tests create nodes and edges directly, while the last test sends a real
 * shared memory mapping through the registered tracker and checks what arrives. The registry and
 * the name allow-list are shared by the whole process, so tests compare provider counts with a
 * starting value and undo the settings they change.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/memory/shared_memory_tracker.h"
#include "base/memory/unsafe_shared_memory_region.h"
#include "base/memory/shared_memory_mapping.h"
#include "base/trace_event/memory_dump_manager.h"
#include "base/trace_event/memory_infra_allow_lists.h"
#include "base/trace_event/process_memory_dump.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

TEST(MemoryInfraAllowListsTest, DumpNames) {
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"global/00ff", true},
      {"global/", true},
      {"global/xyz", false},
      {"shared_memory/ABC123", true},
      {"shared_memory/ABC12G", false},
      {"sqlite", true},
      {"sqlite/0x1a2b", true},      // Looked up as "sqlite/0x?".
      {"sqlite/0xz", false},        // "sqlite/0x?z" is not listed.
      {"sql/unlisted", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDumpNameAllowListed(c.name), c.allowed) << c.name;

  static constexpr std::string_view kInjected[] = {"sqlite/0x?z"};
  // The injected list replaces the built-in one instead of extending it, which is why plain
  // "sqlite" is refused next. For "sqlite/0xz" the run of digits after 0x is empty and still
  // becomes "?", giving the listed "sqlite/0x?z".
  SetDumpNameAllowListForTesting(kInjected);
  EXPECT_TRUE(IsDumpNameAllowListed("sqlite/0xz"));
  EXPECT_FALSE(IsDumpNameAllowListed("sqlite"));
  // An empty list brings the built-in one back; without this, later tests in the process would see
  // the injected names.
  SetDumpNameAllowListForTesting({});
  EXPECT_TRUE(IsDumpNameAllowListed("sqlite"));
}

TEST(ProcessMemoryDumpTest, BackgroundDumpsKeepOnlyAllowListedNames) {
  ProcessMemoryDump pmd(RandomToken::CreateRandom(),
                        {MemoryDumpLevelOfDetail::kBackground});
  // A refused name still yields a usable dump, so providers need no null check. All refused names
  // share this one, as the second refused name below shows.
  AllocatorDump* discarded = pmd.CreateAllocatorDump("sql/unlisted");
  EXPECT_EQ(discarded->absolute_name(), "discarded");
  EXPECT_EQ(discarded->guid(), pmd.DumpGuidFor("discarded"));
  discarded->AddScalar("size", "bytes", 5);  // Stored, never reported.
  EXPECT_EQ(pmd.GetAllocatorDump("sql/unlisted"), nullptr);
  EXPECT_EQ(pmd.GetAllocatorDump("discarded"), nullptr);
  EXPECT_EQ(pmd.CreateAllocatorDump("other/unlisted"), discarded);

  AllocatorDump* sqlite = pmd.CreateAllocatorDump("sqlite");
  ASSERT_NE(sqlite, discarded);
  // Only "sqlite" counts; the shared dump for refused names is not in the list.
  EXPECT_EQ(pmd.allocator_dumps().size(), 1u);
}

TEST(ProcessMemoryDumpTest, DumpsGuidsAndEdges) {
  const RandomToken token = RandomToken::CreateRandom();
  ProcessMemoryDump pmd(token, {MemoryDumpLevelOfDetail::kDetailed});
  AllocatorDump* first = pmd.CreateAllocatorDump("sql/db");
  first->AddScalar("size", "bytes", 4096);
  EXPECT_EQ(pmd.CreateAllocatorDump("sql/db"), first) << "first one wins";
  // The process token is part of the hashed text, so the same dump name in another process gets
  // another guid.
  EXPECT_EQ(first->guid(), DumpGuid::FromText(token.ToString() + ":sql/db"));
  ASSERT_EQ(first->entries().size(), 1u);
  EXPECT_EQ(first->entries()[0].units, "bytes");
  EXPECT_EQ(first->entries()[0].value_uint64, 4096u);

  AllocatorDump* global = pmd.CreateSharedGlobalAllocatorDump(DumpGuid(255));
  // The name is "global/" plus the guid in hexadecimal: 255 gives ff.
  EXPECT_EQ(global->absolute_name(), "global/ff");
  EXPECT_EQ(global->guid(), DumpGuid(255));
  // Set by hand so that the next call has something to clear: asking for the dump without the weak
  // flag makes an existing one strong.
  global->set_flags(AllocatorDump::kWeakFlag);
  EXPECT_EQ(pmd.CreateSharedGlobalAllocatorDump(DumpGuid(255)), global);
  EXPECT_EQ(global->flags() & AllocatorDump::kWeakFlag, 0u) << "no longer weak";
  EXPECT_EQ(pmd.GetSharedGlobalAllocatorDump(DumpGuid(255)), global);
  EXPECT_EQ(pmd.GetSharedGlobalAllocatorDump(DumpGuid(254)), nullptr);

  pmd.AddOwnershipEdgeIfAbsent(first->guid(), global->guid(), 2);
  // Same source but another target and importance. The first edge stays, as a source has at most
  // one, so target 255 and importance 2 are expected below.
  pmd.AddOwnershipEdgeIfAbsent(first->guid(), DumpGuid(7), 5);
  ASSERT_EQ(pmd.ownership_edges().size(), 1u);
  const OwnershipEdge& edge = pmd.ownership_edges().begin()->second;
  EXPECT_EQ(edge.target, DumpGuid(255));
  EXPECT_EQ(edge.importance, 2);
  EXPECT_TRUE(edge.overridable);
}

TEST(ProcessMemoryDumpTest, CountsResidentPages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Fresh anonymous pages take up no memory until they are touched, so the first count is 0.
  void* memory = mmap(nullptr, 8 * page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  EXPECT_EQ(ProcessMemoryDump::CountResidentBytes(memory, 8 * page), 0u);
  // One written byte makes its whole page resident. Writing to pages 0 and 5 therefore gives two
  // pages, not two bytes.
  static_cast<char*>(memory)[0] = 1;
  static_cast<char*>(memory)[5 * page] = 1;
  EXPECT_EQ(ProcessMemoryDump::CountResidentBytes(memory, 8 * page), 2 * page);
  // An unaligned start covers the pages it touches.
  EXPECT_EQ(ProcessMemoryDump::CountResidentBytesInSharedMemory(
                static_cast<char*>(memory) + 5 * page + 10, 20),
            page);
  munmap(memory, 8 * page);
  // Only the address is passed on and the test itself does not touch the memory. The check relies
  // on nothing else being mapped into this range in between.
  EXPECT_EQ(ProcessMemoryDump::CountResidentBytes(memory, 8 * page),
            std::nullopt)
      << "unmapped";
}

// Counts its destructions in an int of the caller, which must outlive the provider.
class CountingProvider : public MemoryDumpProvider {
 public:
  explicit CountingProvider(int* destroyed) : destroyed_(destroyed) {}
  ~CountingProvider() override { ++*destroyed_; }
  bool OnMemoryDump(const MemoryDumpArgs&, ProcessMemoryDump*) override {
    return true;
  }

 private:
  int* const destroyed_;
};

TEST(DumpProviderRegistryTest, RegisterAndUnregister) {
  DumpProviderRegistry* registry = GetDumpProviderRegistry();
  int destroyed = 0;
  auto sql = std::make_unique<CountingProvider>(&destroyed);
  // The registry may already hold providers from elsewhere in the process, so only the difference
  // is checked.
  const size_t before = registry->provider_count();
  // The length is given apart from the text: "sql::Database" has 3 + 2 + 8 = 13 characters.
  RegisterDumpProvider(sql.get(), "sql::Database", 13, nullptr);
  RegisterDumpProvider(sql.get(), "sql::Database", 13, nullptr);  // Again.
  EXPECT_EQ(registry->provider_count(), before + 1);
  auto record = registry->FindRecord(sql.get());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->allowed_at_level_0);
  EXPECT_EQ(record->options, 1);
  EXPECT_EQ(record->name_view(), "sql::Database");
  // Needed before unregistering: the record takes over the provider, so holding it here would keep
  // the provider alive and the count at 0.
  record.reset();

  // Kept only as a search key. After the provider is destroyed the pointer may be compared but not
  // dereferenced.
  CountingProvider* raw = sql.get();
  UnregisterAndDeleteDumpProviderSoon(std::move(sql));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(registry->FindRecord(raw), nullptr);
  EXPECT_EQ(registry->provider_count(), before);

  // Unknown: destroyed at once.
  UnregisterAndDeleteDumpProviderSoon(
      std::make_unique<CountingProvider>(&destroyed));
  EXPECT_EQ(destroyed, 2);

  // Ignored while shutting down.
  CountingProvider late(&destroyed);
  registry->set_shutting_down_for_testing(true);
  RegisterDumpProvider(&late, "late", 4, nullptr);
  // Switched back at once because the registry is shared with the other tests.
  registry->set_shutting_down_for_testing(false);
  EXPECT_EQ(registry->FindRecord(&late), nullptr);
}

TEST(DumpProviderRegistryTest, SharedMemoryTrackerReportsItsMappings) {
  UnsafeSharedMemoryRegion region = UnsafeSharedMemoryRegion::Create(8192);
  ASSERT_TRUE(region.IsValid());
  WritableSharedMemoryMapping mapping = region.MapAt(0, 8192);
  ASSERT_TRUE(mapping.IsValid());
  // Writing the first 4096 bytes makes them resident. More may be resident as well, so the size is
  // checked with a lower bound below, while the virtual size is exactly 8192.
  memset(mapping.bytes().data(), 1, 4096);
  const std::string name =
      SharedMemoryTracker::DumpNameFor(*mapping.guid());

  // The tracker registered itself when first used, and is allowed in
  // background dumps.
  ProcessMemoryDump pmd(RandomToken::CreateRandom(),
                        {MemoryDumpLevelOfDetail::kBackground});
  GetDumpProviderRegistry()->InvokeProvidersForTesting(
      {MemoryDumpLevelOfDetail::kBackground}, &pmd);
  const AllocatorDump* local = pmd.GetAllocatorDump(name);
  ASSERT_NE(local, nullptr) << name;
  ASSERT_EQ(local->entries().size(), 2u);
  EXPECT_EQ(local->entries()[0].name, "size");
  EXPECT_EQ(local->entries()[0].units, "bytes");
  EXPECT_GE(local->entries()[0].value_uint64, 4096u);
  EXPECT_EQ(local->entries()[1].name, "virtual_size");
  EXPECT_EQ(local->entries()[1].value_uint64, 8192u);
  // The global guid is the hash of the plain name without a process token, so it does not depend
  // on the process that makes the dump, unlike the guid of the local dump.
  const DumpGuid global_guid = DumpGuid::FromText(name);
  const AllocatorDump* global = pmd.GetSharedGlobalAllocatorDump(global_guid);
  ASSERT_NE(global, nullptr);
  // The global dump carries the same size as the local one.
  ASSERT_EQ(global->entries().size(), 1u);
  EXPECT_EQ(global->entries()[0].name, "size");
  EXPECT_EQ(global->entries()[0].units, "bytes");
  EXPECT_EQ(global->entries()[0].value_uint64, local->entries()[0].value_uint64);
  // Edges are keyed by the guid of the owning side, here the local dump.
  auto edge = pmd.ownership_edges().find(local->guid().value());
  ASSERT_NE(edge, pmd.ownership_edges().end());
  EXPECT_EQ(edge->second.target, global_guid);
  EXPECT_EQ(edge->second.importance, 0);

  // These two results explain the behaviour above: the tracker runs in background dumps, while
  // "sql::Database" was registered with allowed_at_level_0 false.
  EXPECT_TRUE(IsProviderAllowListed("SharedMemoryTracker"));
  EXPECT_FALSE(IsProviderAllowListed("sql::Database"));
}

}  // namespace
}  // namespace base::trace_event
