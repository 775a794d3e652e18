#include "nexo/node_link_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"

namespace nexo {

namespace {

constexpr size_t kBufferIdOffset = 0;
constexpr size_t kSublinkIdOffset = 8;
constexpr size_t kRouterLinkStatesOffset = 256;
constexpr size_t kRouterLinkStateSize = 64;
constexpr uint64_t kSideBBit = uint64_t{1} << 63;

struct BlockRange {
  uint32_t offset;
  uint32_t size;
  uint32_t block_size;
};
// The block ranges of the primary buffer, one allocator each.
constexpr BlockRange kPrimaryBlockRanges[] = {
    {1024, 94976, 64},    {96000, 2304, 256},   {98304, 4096, 512},
    {102400, 4096, 1024}, {106496, 8192, 2048}, {114688, 16384, 4096},
};
static_assert(114688 + 16384 == NodeLinkMemory::kPrimaryBufferSize);

std::atomic_ref<uint64_t> Counter(uint8_t* primary, size_t offset) {
  return std::atomic_ref<uint64_t>(
      *reinterpret_cast<uint64_t*>(primary + offset));
}

size_t BlockSizeFor(size_t size) {
  return std::max<size_t>(64, std::bit_ceil(size));
}

}  // namespace

void NodeLinkMemory::InitializePrimaryBuffer(void* address) {
  auto* bytes = static_cast<uint8_t*>(address);
  memset(bytes, 0, kPrimaryBufferSize);
  const uint64_t first_buffer_id = 1;
  const uint64_t first_sublink_id = kMaxInitialPortals;
  memcpy(bytes + kBufferIdOffset, &first_buffer_id, 8);
  memcpy(bytes + kSublinkIdOffset, &first_sublink_id, 8);
  for (const BlockRange& range : kPrimaryBlockRanges) {
    BlockAllocator(bytes + range.offset, range.size, range.block_size)
        .InitializeRegion();
  }
}

Ref<NodeLinkMemory> NodeLinkMemory::Create(LinkSide side, uint64_t features,
                                           DriverMemoryMapping primary) {
  if (!primary.is_valid() || primary.size() < kPrimaryBufferSize ||
      reinterpret_cast<uintptr_t>(primary.address()) % 8) {
    return nullptr;
  }
  return AdoptRef(new NodeLinkMemory(side, features, std::move(primary)));
}

NodeLinkMemory::NodeLinkMemory(LinkSide side, uint64_t features,
                               DriverMemoryMapping primary_mapping)
    : side_(side),
      features_(features),
      primary_address_(primary_mapping.address()) {
  std::vector<BlockAllocator> allocators;
  for (const BlockRange& range : kPrimaryBlockRanges) {
    allocators.emplace_back(primary() + range.offset, range.size,
                            range.block_size);
  }
  CHECK(buffer_pool_.AddBlockBuffer(0, std::move(primary_mapping), allocators));
}

NodeLinkMemory::~NodeLinkMemory() = default;

uint64_t NodeLinkMemory::Mark(uint64_t id) const {
  return side_ == LinkSide::kB ? id | kSideBBit : id;
}

SublinkId NodeLinkMemory::AllocateSublinkIds(uint64_t count) {
  if (features_ & kLocalIdsFeature) {
    return Mark(next_local_sublink_id_.fetch_add(count));
  }
  return Counter(primary(), kSublinkIdOffset).fetch_add(count);
}

BufferId NodeLinkMemory::AllocateBufferId() {
  if (features_ & kLocalIdsFeature) {
    return Mark(next_local_buffer_id_.fetch_add(1));
  }
  return Counter(primary(), kBufferIdOffset).fetch_add(1);
}

FragmentRef NodeLinkMemory::GetInitialRouterLinkState(size_t index) {
  CHECK_LT(index, kMaxInitialPortals);
  const uint32_t offset = static_cast<uint32_t>(kRouterLinkStatesOffset +
                                                kRouterLinkStateSize * index);
  static_assert(kRouterLinkStateSize == sizeof(RouterLinkState));
  return FragmentRef(
      WrapRefCounted(this),
      buffer_pool_.GetFragment(FragmentDescriptor{
          0, offset, static_cast<uint32_t>(kRouterLinkStateSize)}));
}

FragmentRef NodeLinkMemory::TryAllocateRouterLinkState() {
  // Growing the 64-byte pool needs the node link; until then none is left.
  Fragment fragment = AllocateFragment(sizeof(RouterLinkState));
  if (fragment.is_null()) return FragmentRef();
  static_cast<RouterLinkState*>(fragment.address())->Initialize();
  return FragmentRef(WrapRefCounted(this), fragment);
}

Fragment NodeLinkMemory::AllocateFragment(size_t size) {
  if (!size || size > kMaxFragmentSize) return Fragment();
  // Growing the pool needs the node link, which asks the peer's broker for
  // a region; until then a size that runs out stays out.
  return buffer_pool_.AllocateBlock(BlockSizeFor(size));
}

Fragment NodeLinkMemory::AllocateFragmentBestEffort(size_t size) {
  if (size <= 2048) return Fragment();
  for (size_t block_size = std::min(BlockSizeFor(size), kMaxFragmentSize);;
       block_size /= 2) {
    Fragment fragment = AllocateFragment(block_size);
    if (!fragment.is_null() || block_size < 8192) return fragment;
  }
}

bool NodeLinkMemory::FreeFragment(const Fragment& fragment) {
  if (fragment.is_null() || fragment.size() > kMaxFragmentSize) return false;
  return buffer_pool_.FreeBlock(fragment);
}

Fragment NodeLinkMemory::GetFragment(const FragmentDescriptor& descriptor) {
  return buffer_pool_.GetFragment(descriptor);
}

bool NodeLinkMemory::AddBlockBuffer(BufferId id, uint32_t block_size,
                                    DriverMemoryMapping mapping) {
  if (id == kInvalidBufferId || block_size < 64 || block_size % 8 ||
      reinterpret_cast<uintptr_t>(mapping.address()) % 8) {
    return false;
  }
  const size_t blocks = mapping.size() / block_size;
  if (blocks < kMinBlocksPerBuffer || blocks > BlockAllocator::kMaxBlocks) {
    return false;
  }
  const BlockAllocator allocator(mapping.address(), mapping.size(), block_size);
  return buffer_pool_.AddBlockBuffer(id, std::move(mapping), {&allocator, 1});
}

void NodeLinkMemory::WaitForBufferAsync(BufferId id,
                                        BufferPool::BufferCallback callback) {
  buffer_pool_.WaitForBufferAsync(id, std::move(callback));
}

void NodeLinkMemory::DropBufferWaits() { buffer_pool_.DropAllBufferWaiters(); }

}  // namespace nexo
