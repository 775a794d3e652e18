#include "base/trace_event/process_memory_dump.h"

#include <errno.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/logging.h"
#include "base/trace_event/memory_infra_allow_lists.h"

namespace base::trace_event {

namespace {

constexpr size_t kMaxChunkBytes = 8 * 1024 * 1024;
constexpr int kMaxEagainRetries = 100;
constexpr char kBlackHoleName[] = "discarded";

size_t PageSize() {
  static const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page_size;
}

std::string GlobalDumpName(DumpGuid guid) {
  char text[32];
  snprintf(text, sizeof(text), "global/%lx",
           static_cast<unsigned long>(guid.value()));
  return text;
}

}  // namespace

ProcessMemoryDump::ProcessMemoryDump(RandomToken process_token,
                                     const MemoryDumpArgs& args)
    : process_token_(process_token), level_of_detail_(args.level_of_detail) {}

ProcessMemoryDump::~ProcessMemoryDump() = default;

DumpGuid ProcessMemoryDump::DumpGuidFor(std::string_view absolute_name) const {
  return DumpGuid::ForProcessEntry(process_token_, absolute_name);
}

AllocatorDump* ProcessMemoryDump::BlackHole() {
  if (!black_hole_) {
    black_hole_ = std::make_unique<AllocatorDump>(
        kBlackHoleName, level_of_detail_, DumpGuidFor(kBlackHoleName));
  }
  return black_hole_.get();
}

AllocatorDump* ProcessMemoryDump::AddDump(std::unique_ptr<AllocatorDump> dump) {
  if (level_of_detail_ == MemoryDumpLevelOfDetail::kBackground &&
      !IsDumpNameAllowListed(dump->absolute_name())) {
    return BlackHole();
  }
  auto [it, inserted] =
      dumps_.try_emplace(dump->absolute_name(), std::move(dump));
  return it->second.get();  // The first dump of that name wins.
}

AllocatorDump* ProcessMemoryDump::CreateAllocatorDump(
    std::string_view absolute_name) {
  return AddDump(std::make_unique<AllocatorDump>(
      std::string(absolute_name), level_of_detail_,
      DumpGuidFor(absolute_name)));
}

AllocatorDump* ProcessMemoryDump::GetAllocatorDump(
    std::string_view absolute_name) const {
  auto it = dumps_.find(absolute_name);
  return it == dumps_.end() ? nullptr : it->second.get();
}

AllocatorDump* ProcessMemoryDump::CreateSharedGlobalAllocatorDump(
    DumpGuid guid) {
  const std::string name = GlobalDumpName(guid);
  if (AllocatorDump* existing = GetAllocatorDump(name)) {
    existing->clear_flags(AllocatorDump::kWeakFlag);
    return existing;
  }
  return AddDump(
      std::make_unique<AllocatorDump>(name, level_of_detail_, guid));
}

AllocatorDump* ProcessMemoryDump::GetSharedGlobalAllocatorDump(
    DumpGuid guid) const {
  return GetAllocatorDump(GlobalDumpName(guid));
}

void ProcessMemoryDump::AddOwnershipEdgeIfAbsent(DumpGuid source,
                                                 DumpGuid target,
                                                 int importance) {
  edges_.try_emplace(source.value(),
                     OwnershipEdge{source, target, importance, true});
}

// static
std::optional<size_t> ProcessMemoryDump::CountResidentBytes(const void* start,
                                                            size_t size) {
  const size_t page = PageSize();
  const size_t chunk_pages = kMaxChunkBytes / page;
  std::vector<unsigned char> residency(std::min(chunk_pages,
                                                (size + page - 1) / page));
  size_t resident = 0;
  const char* cursor = static_cast<const char*>(start);
  size_t left = size;
  while (left > 0) {
    const size_t chunk = std::min(left, chunk_pages * page);
    int result = mincore(const_cast<char*>(cursor), chunk, residency.data());
    for (int retry = 0;
         result != 0 && errno == EAGAIN && retry < kMaxEagainRetries; ++retry) {
      result = mincore(const_cast<char*>(cursor), chunk, residency.data());
    }
    if (result != 0) {
      PLOG(ERROR) << "CountResidentBytes";
      return std::nullopt;
    }
    const size_t pages = (chunk + page - 1) / page;
    for (size_t i = 0; i < pages; ++i) {
      if (residency[i] & 1)
        resident += page;
    }
    cursor += chunk;
    left -= chunk;
  }
  return resident;
}

// static
std::optional<size_t> ProcessMemoryDump::CountResidentBytesInSharedMemory(
    const void* start, size_t size) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  const uintptr_t aligned = address / PageSize() * PageSize();
  return CountResidentBytes(reinterpret_cast<const void*>(aligned),
                            size + (address - aligned));
}

}  // namespace base::trace_event
