#ifndef NEXO_NODE_LINK_MEMORY_H_
#define NEXO_NODE_LINK_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "nexo/buffer_pool.h"
#include "nexo/driver_memory.h"
#include "nexo/fragment.h"
#include "nexo/fragment_ref.h"
#include "nexo/node.h"
#include "nexo/node_message.h"
#include "nexo/ref.h"
#include "nexo/router_link_state.h"

namespace nexo {

class NodeLink;

// One side's view of the memory two nodes share over a node link: the
// primary buffer made with the link, and block buffers either side adds
// later. Hands out fragments of fixed block sizes and the ids both sides
// name buffers and sublinks by.
//
// Primary buffer layout (little-endian): the next buffer id (uint64, from
// 1) and the next sublink id (uint64, from 12) as counters both sides
// share, then at 256 the router link states of the 12 initial routes, then
// from 1024 the block ranges of the sizes in kPrimaryBlockRanges.
class NodeLinkMemory : public RefCounted {
 public:
  static constexpr size_t kPrimaryBufferSize = 131072;
  static constexpr size_t kMaxInitialPortals = 12;
  static constexpr size_t kMaxFragmentSize = 1 << 20;
  // A block buffer is cut into at least this many blocks.
  static constexpr size_t kMinBlocksPerBuffer = 8;
  // Feature bit: each side counts its own ids, side B's with bit 63.
  static constexpr uint64_t kLocalIdsFeature = 1;

  // Capacity of one block size grows on its own only up to this.
  static constexpr size_t kMaxAutomaticCapacity = 2 * 1024 * 1024 - 1;

  using CapacityCallback = std::function<void(bool success)>;
  using RouterLinkStateCallback = std::function<void(FragmentRef state)>;

  // Writes the counters and the empty block ranges into a new primary
  // buffer of at least kPrimaryBufferSize bytes.
  static void InitializePrimaryBuffer(void* address);

  // A new primary buffer made through `driver`, mapped and initialised;
  // invalid when the driver refuses either step.
  static DriverMemoryWithMapping AllocateMemory(const NexoDriver& driver);

  // The memory over a mapped primary buffer that the creating side
  // initialised; null for a buffer too small to hold the layout (a peer
  // may send anything). Without a node, capacity never grows.
  static Ref<NodeLinkMemory> Create(Ref<Node> node, LinkSide side,
                                    NodeFeatures features,
                                    DriverMemoryMapping primary);

  // The link over which new buffers are announced; capacity requests made
  // before it is set start now. Null drops it (the link is gone).
  void SetNodeLink(Ref<NodeLink> link);

  // The first of `count` consecutive sublink ids no other caller on either
  // side gets.
  SublinkId AllocateSublinkIds(uint64_t count);
  // A buffer id no other caller on either side gets.
  BufferId AllocateBufferId();

  // The 64-byte link state of initial route `index` (below 12) in buffer 0.
  FragmentRef GetInitialRouterLinkState(size_t index);
  // A fresh link state (count 1, unstable) in a 64-byte block, or null when
  // none is free; then more 64-byte blocks are asked for.
  FragmentRef TryAllocateRouterLinkState();
  // A fresh link state now, or once more blocks arrive; null when they
  // cannot be had.
  void AllocateRouterLinkState(RouterLinkStateCallback callback);

  // Asks for a new buffer of `block_size` blocks, made through the node and
  // announced to the peer; runs `callback` with the outcome. Requests for
  // one size while one is under way share its outcome.
  void RequestBlockCapacity(uint32_t block_size, CapacityCallback callback);

  // A block of the smallest power of two (at least 64) that holds `size`,
  // or a null fragment: for 0 or more than kMaxFragmentSize bytes, or when
  // no such block is free. Callers then use their own storage.
  Fragment AllocateFragment(size_t size);
  // For sizes above 2048 only: the largest block of 4096 bytes or more, up
  // to what `size` needs, that is free; else a null fragment.
  Fragment AllocateFragmentBestEffort(size_t size);
  [[nodiscard]] bool FreeFragment(const Fragment& fragment);
  Fragment GetFragment(const FragmentDescriptor& descriptor);

  // Adds a buffer the peer (or this side) made, cut into blocks of
  // `block_size`. False for the invalid id, an id already held, a block
  // size under 64 or not a power of two, fewer than 8 blocks, or more
  // blocks than one allocator can manage.
  [[nodiscard]] bool AddBlockBuffer(BufferId id, uint32_t block_size,
                                    DriverMemoryMapping mapping);

  void WaitForBufferAsync(BufferId id, BufferPool::BufferCallback callback);
  // Forgets every waiting callback without running it (the link failed).
  void DropBufferWaits();

  LinkSide link_side() const { return link_side_; }
  bool can_expand_capacity() const { return can_expand_capacity_; }
  size_t GetTotalBlockCapacity(size_t block_size) {
    return buffer_pool_.GetTotalBlockCapacity(block_size);
  }

 private:
  NodeLinkMemory(Ref<Node> node, LinkSide side, NodeFeatures features,
                 DriverMemoryMapping primary);
  ~NodeLinkMemory() override;

  void StartCapacityRequest(uint32_t block_size);
  void OnCapacityRegion(uint32_t block_size, DriverMemory memory);
  void FinishCapacityRequest(uint32_t block_size, bool success);

  uint8_t* primary() const { return static_cast<uint8_t*>(primary_address_); }
  // Sets bit 63 on ids this side counts alone when it is side B.
  uint64_t Mark(uint64_t id) const;

  const Ref<Node> node_;
  const LinkSide link_side_;
  const NodeFeatures available_features_;
  const bool can_expand_capacity_;
  std::atomic<uint64_t> next_local_buffer_id_{1};
  std::atomic<uint64_t> next_local_sublink_id_{kMaxInitialPortals};
  BufferPool buffer_pool_;
  void* primary_address_ = nullptr;

  std::mutex mutex_;
  Ref<NodeLink> node_link_;
  std::map<uint32_t, std::vector<CapacityCallback>> capacity_requests_;
};

}  // namespace nexo

#endif  // NEXO_NODE_LINK_MEMORY_H_
