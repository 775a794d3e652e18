/*
 * Manages the memory two nodes share over a link: a primary buffer of counters, link states and
 * block ranges, plus block buffers added while the link runs. Fragments come from the buffer pool.
 * When it has no free block, a capacity request goes from RequestBlockCapacity through
 * StartCapacityRequest and the node to OnCapacityRegion, which lays out the new region, announces
 * it to the peer and adds it to the local pool. FinishCapacityRequest then answers the waiting
 * callbacks. The mutex guards the link and the request map, and is released before callbacks run
 * or the node is called.
 */
#include "nexo/node_link_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "nexo/node.h"
#include "nexo/node_link.h"

namespace nexo {

namespace {

constexpr size_t kBufferIdOffset = 0;
constexpr size_t kSublinkIdOffset = 8;
// The 12 initial states fill 256 to 1023 (256 + 12 * 64 = 1024), so they end exactly where the
// first block range starts.
constexpr size_t kRouterLinkStatesOffset = 256;
constexpr size_t kRouterLinkStateSize = 64;
constexpr uint64_t kSideBBit = uint64_t{1} << 63;

// Offset and size are in bytes from the start of the primary buffer. Both sides build their
// allocators from this table, so they must agree on it exactly.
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

// The peer changes these words too, so every access after setup has to be atomic. The atomic_ref
// needs an 8-byte aligned word, which is why AllocateMemory and Create refuse a misaligned base.
std::atomic_ref<uint64_t> Counter(uint8_t* primary, size_t offset) {
  return std::atomic_ref<uint64_t>(
      *reinterpret_cast<uint64_t*>(primary + offset));
}

// Rounds up to a power of two, so 65 gives 128 and 1 gives 64. The pool may still serve a larger
// block: with the primary buffer alone, 65 bytes come from the 256-byte range.
size_t BlockSizeFor(size_t size) {
  return std::max<size_t>(64, std::bit_ceil(size));
}

}  // namespace

// Uses plain writes, so it has to finish before the peer can see the buffer. Running it on a
// buffer in use would restart the ids and forget the blocks handed out.
void NodeLinkMemory::InitializePrimaryBuffer(void* address) {
  auto* bytes = static_cast<uint8_t*>(address);
  memset(bytes, 0, kPrimaryBufferSize);
  // Id 0 is the primary buffer itself, and sublinks 0 to 11 belong to the initial routes, so
  // counting starts just after them.
  const uint64_t first_buffer_id = 1;
  const uint64_t first_sublink_id = kMaxInitialPortals;
  memcpy(bytes + kBufferIdOffset, &first_buffer_id, 8);
  memcpy(bytes + kSublinkIdOffset, &first_sublink_id, 8);
  for (const BlockRange& range : kPrimaryBlockRanges) {
    BlockAllocator(bytes + range.offset, range.size, range.block_size)
        .InitializeRegion();
  }
}

DriverMemoryWithMapping NodeLinkMemory::AllocateMemory(
    const NexoDriver& driver) {
  DriverMemoryWithMapping memory;
  memory.memory = DriverMemory::Allocate(driver, kPrimaryBufferSize);
  memory.mapping = memory.memory.Map();
  if (!memory.is_valid() || memory.mapping.size() < kPrimaryBufferSize ||
      reinterpret_cast<uintptr_t>(memory.mapping.address()) % 8) {
    return DriverMemoryWithMapping();
  }
  InitializePrimaryBuffer(memory.mapping.address());
  return memory;
}

Ref<NodeLinkMemory> NodeLinkMemory::Create(Ref<Node> node, LinkSide side,
                                           NodeFeatures features,
                                           DriverMemoryMapping primary) {
  if (!primary.is_valid() || primary.size() < kPrimaryBufferSize ||
      reinterpret_cast<uintptr_t>(primary.address()) % 8) {
    return nullptr;
  }
  return AdoptRef(
      new NodeLinkMemory(std::move(node), side, features, std::move(primary)));
}

NodeLinkMemory::NodeLinkMemory(Ref<Node> node, LinkSide side, NodeFeatures features,
                               DriverMemoryMapping primary_mapping)
    : node_(std::move(node)),
      link_side_(side),
      available_features_(features),
      can_expand_capacity_(node_ && !(node_->options().memory_flags & 1)),
      primary_address_(primary_mapping.address()) {
  // The allocators only attach to ranges that InitializePrimaryBuffer laid out; initialising them
  // again here would wipe blocks the peer may already hold.
  std::vector<BlockAllocator> allocators;
  for (const BlockRange& range : kPrimaryBlockRanges) {
    allocators.emplace_back(primary() + range.offset, range.size,
                            range.block_size);
  }
  CHECK(buffer_pool_.AddBlockBuffer(0, std::move(primary_mapping), allocators));
}

NodeLinkMemory::~NodeLinkMemory() = default;

uint64_t NodeLinkMemory::Mark(uint64_t id) const {
  return link_side_ == LinkSide::kB ? id | kSideBBit : id;
}

// Adding `count` in one atomic step reserves the whole run: with the counter at 12, a request for
// 2 returns 12 and the next caller gets 14. Both sides must agree on the feature bit, since a side
// A counting locally and a peer using the shared counter could both hand out 12.
SublinkId NodeLinkMemory::AllocateSublinkIds(uint64_t count) {
  if (available_features_ & kLocalIdsFeature) {
    return Mark(next_local_sublink_id_.fetch_add(count));
  }
  return Counter(primary(), kSublinkIdOffset).fetch_add(count);
}

BufferId NodeLinkMemory::AllocateBufferId() {
  if (available_features_ & kLocalIdsFeature) {
    return Mark(next_local_buffer_id_.fetch_add(1));
  }
  return Counter(primary(), kBufferIdOffset).fetch_add(1);
}

FragmentRef NodeLinkMemory::GetInitialRouterLinkState(size_t index) {
  CHECK_LT(index, kMaxInitialPortals);
  const uint32_t offset = static_cast<uint32_t>(kRouterLinkStatesOffset +
                                                kRouterLinkStateSize * index);
  static_assert(kRouterLinkStateSize == sizeof(RouterLinkState));
  // Wrapping does not raise the state's shared count, so a caller that only looks at the state has
  // to release() the reference instead of letting it drop a count.
  return FragmentRef(
      WrapRefCounted(this),
      buffer_pool_.GetFragment(FragmentDescriptor{
          0, offset, static_cast<uint32_t>(kRouterLinkStateSize)}));
}

FragmentRef NodeLinkMemory::TryAllocateRouterLinkState() {
  Fragment fragment = buffer_pool_.AllocateBlock(sizeof(RouterLinkState));
  if (fragment.is_null()) {
    RequestBlockCapacity(sizeof(RouterLinkState), [](bool) {});
    return FragmentRef();
  }
  static_cast<RouterLinkState*>(fragment.address())->Initialize();
  return FragmentRef(WrapRefCounted(this), fragment);
}

void NodeLinkMemory::AllocateRouterLinkState(RouterLinkStateCallback callback) {
  Fragment fragment = buffer_pool_.AllocateBlock(sizeof(RouterLinkState));
  if (!fragment.is_null()) {
    static_cast<RouterLinkState*>(fragment.address())->Initialize();
    callback(FragmentRef(WrapRefCounted(this), fragment));
    return;
  }
  // The captured reference keeps this object alive until the callback has run.
  RequestBlockCapacity(sizeof(RouterLinkState),
                       [self = WrapRefCounted(this),
                        callback = std::move(callback)](bool success) mutable {
                         if (!success) {
                           callback(FragmentRef());
                           return;
                         }
                         // Success only means that blocks were added. Others may have taken them
                         // by now, so the allocation starts over and may ask for capacity again.
                         self->AllocateRouterLinkState(std::move(callback));
                       });
}

Fragment NodeLinkMemory::AllocateFragment(size_t size) {
  if (!size || size > kMaxFragmentSize) return Fragment();
  const size_t block_size = BlockSizeFor(size);
  Fragment fragment = buffer_pool_.AllocateBlock(block_size);
  // This call returns null even if the request succeeds at once; only later calls profit from the
  // new blocks.
  if (fragment.is_null() && can_expand_capacity_ &&
      buffer_pool_.GetTotalBlockCapacity(block_size) <= kMaxAutomaticCapacity) {
    RequestBlockCapacity(static_cast<uint32_t>(block_size), [](bool) {});
  }
  return fragment;
}

void NodeLinkMemory::SetNodeLink(Ref<NodeLink> link) {
  std::vector<uint32_t> waiting;
  // Declared outside the locked scope so that the old link's reference is dropped after the mutex
  // is released.
  Ref<NodeLink> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(node_link_);
    node_link_ = std::move(link);
    if (node_link_) {
      for (const auto& [block_size, callbacks] : capacity_requests_) {
        waiting.push_back(block_size);
      }
    }
  }
  // Requests made before there was a link to announce a buffer over would
  // otherwise wait for ever.
  for (uint32_t block_size : waiting) StartCapacityRequest(block_size);
}

void NodeLinkMemory::RequestBlockCapacity(uint32_t block_size,
                                          CapacityCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the caller that creates the entry starts a request; later ones just queue their
    // callback. Without a link the entry stays in the map until SetNodeLink picks it up.
    auto [it, inserted] = capacity_requests_.try_emplace(block_size);
    it->second.push_back(std::move(callback));
    if (!inserted || !node_link_) return;
  }
  StartCapacityRequest(block_size);
}

void NodeLinkMemory::StartCapacityRequest(uint32_t block_size) {
  if (!node_ || block_size < 64 || !std::has_single_bit(block_size) ||
      block_size > kMaxFragmentSize) {
    FinishCapacityRequest(block_size, false);
    return;
  }
  // At least eight blocks, rounded up to whole 64 KiB.
  const size_t region_size = (size_t{block_size} * 8 + 65528) & ~size_t{65535};
  node_->AllocateSharedMemory(region_size, [self = WrapRefCounted(this),
                                            block_size](DriverMemory memory) {
    self->OnCapacityRegion(block_size, std::move(memory));
  });
}

void NodeLinkMemory::OnCapacityRegion(uint32_t block_size,
                                      DriverMemory memory) {
  DriverMemoryMapping mapping = memory.Map();
  Ref<NodeLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = node_link_;
  }
  // A failed mapping counts as 0 blocks and so fails the minimum below.
  const size_t blocks = mapping.is_valid() ? mapping.size() / block_size : 0;
  if (!link || blocks < kMinBlocksPerBuffer ||
      blocks > BlockAllocator::kMaxBlocks ||
      reinterpret_cast<uintptr_t>(mapping.address()) % 8) {
    FinishCapacityRequest(block_size, false);
    return;
  }
  // The region must be laid out before it is announced, because the peer may allocate from it as
  // soon as it is mapped there.
  BlockAllocator(mapping.address(), mapping.size(), block_size)
      .InitializeRegion();
  const BufferId id = AllocateBufferId();
  link->AddBlockBuffer(id, block_size, std::move(memory));
  const bool added = AddBlockBuffer(id, block_size, std::move(mapping));
  FinishCapacityRequest(block_size, added);
}

void NodeLinkMemory::FinishCapacityRequest(uint32_t block_size, bool success) {
  std::vector<CapacityCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = capacity_requests_.find(block_size);
    if (it == capacity_requests_.end()) return;
    // The entry is erased before any callback runs, so a callback that asks for this size again
    // creates a new entry and starts a new request. Were it still there, the retry would queue
    // behind a request that has already ended.
    callbacks = std::move(it->second);
    capacity_requests_.erase(it);
  }
  for (CapacityCallback& callback : callbacks) callback(success);
}

Fragment NodeLinkMemory::AllocateFragmentBestEffort(size_t size) {
  if (size <= 2048) return Fragment();
  // (Capped first: no power of two of a size_t lies above 2^63.)
  for (size_t block_size = BlockSizeFor(std::min(size, kMaxFragmentSize));;
       block_size /= 2) {
    Fragment fragment = AllocateFragment(block_size);
    if (!fragment.is_null() || block_size < 8192) return fragment;
  }
}

bool NodeLinkMemory::FreeFragment(const Fragment& fragment) {
  if (fragment.is_null() || fragment.size() > kMaxFragmentSize) return false;
  return buffer_pool_.FreeBlock(fragment);
}

// A descriptor naming a buffer that has not arrived gives a pending fragment, not a null one;
// WaitForBufferAsync tells when to look again.
Fragment NodeLinkMemory::GetFragment(const FragmentDescriptor& descriptor) {
  return buffer_pool_.GetFragment(descriptor);
}

bool NodeLinkMemory::AddBlockBuffer(BufferId id, uint32_t block_size,
                                    DriverMemoryMapping mapping) {
  if (id == kInvalidBufferId || block_size < 64 || block_size % 8 ||
      reinterpret_cast<uintptr_t>(mapping.address()) % 8) {
    return false;
  }
  // With 64-byte blocks, 448 bytes make 7 blocks and are refused, while 512 bytes make 8 and pass.
  const size_t blocks = mapping.size() / block_size;
  if (blocks < kMinBlocksPerBuffer || blocks > BlockAllocator::kMaxBlocks) {
    return false;
  }
  // Built before the mapping is moved into the pool. The region is not initialised here, as its
  // creator did that before announcing it and may already have blocks in use.
  const BlockAllocator allocator(mapping.address(), mapping.size(), block_size);
  return buffer_pool_.AddBlockBuffer(id, std::move(mapping), {&allocator, 1});
}

void NodeLinkMemory::WaitForBufferAsync(BufferId id,
                                        BufferPool::BufferCallback callback) {
  buffer_pool_.WaitForBufferAsync(id, std::move(callback));
}

void NodeLinkMemory::DropBufferWaits() { buffer_pool_.DropAllBufferWaiters(); }

}  // namespace nexo
