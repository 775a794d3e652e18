// Network buffers over a data pipe's two-phase regions, so the network
// stack reads straight into a body pipe and writes straight from one,
// without copies.

#ifndef SERVICES_NETWORK_LOADER_PIPE_REGIONS_H_
#define SERVICES_NETWORK_LOADER_PIPE_REGIONS_H_

#include <stdint.h>

#include <memory>

#include "lumo/bindings/system_thunks.h"
#include "net/base/net_buffer.h"

namespace network {

// Body data-pipe capacities: kind 0 is 512 KiB, kind 1 (the URL loader's)
// 2 MiB.
uint32_t DataPipeCapacity(int32_t kind);

// A data pipe of one-byte elements and `capacity` bytes.
[[nodiscard]] LumoResult CreateBodyPipe(uint32_t capacity,
                                        lumo::ScopedHandle* producer,
                                        lumo::ScopedHandle* consumer);

// The capacity of a response's body pipe: the URL loader's full capacity,
// cut down to the announced body size (`expected_bytes`, -1 when unknown)
// rounded up to whole pages (one page at least). A pipe's memory is
// reserved whole when it is made and cleared whole when a later pipe
// reuses it, so a pipe far larger than its body costs more than the load
// itself; a pipe that holds the whole announced body never makes the
// loader wait for room, whatever its size. A body larger than announced
// (a decoded one) still flows, the pipe just fills more than once.
uint32_t BodyPipeCapacity(int64_t expected_bytes);

// An open two-phase write; owns the producer handle until Complete.
class PipeWriteRegion {
 public:
  static constexpr uint32_t kMaxRegionSize = 65536;

  // Begins a write on `*producer`. On success the region takes the handle
  // and replaces `*region`; on failure `*region` is released and the
  // handle stays with the caller. Returns the pipe's result.
  [[nodiscard]] static LumoResult Begin(
      lumo::ScopedHandle* producer, std::shared_ptr<PipeWriteRegion>* region);

  ~PipeWriteRegion();
  // Commits `num_bytes` and hands the producer back.
  lumo::ScopedHandle Complete(uint32_t num_bytes);

  char* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  PipeWriteRegion(lumo::ScopedHandle handle, void* data, uint32_t size);

  lumo::ScopedHandle handle_;
  char* data_;
  uint32_t size_;
};

// An open two-phase read; owns the consumer handle until Complete.
class PipeReadRegion {
 public:
  [[nodiscard]] static LumoResult Begin(
      lumo::ScopedHandle* consumer, std::shared_ptr<PipeReadRegion>* region);

  ~PipeReadRegion();
  lumo::ScopedHandle Complete(uint32_t num_bytes);

  const char* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  PipeReadRegion(lumo::ScopedHandle handle, const void* data, uint32_t size);

  lumo::ScopedHandle handle_;
  const char* data_;
  uint32_t size_;
};

// A buffer viewing a region from `offset` to its end.
class PipeRegionNetBuffer : public net::NetBuffer {
 public:
  PipeRegionNetBuffer(std::shared_ptr<PipeWriteRegion> region, uint32_t offset);
  PipeRegionNetBuffer(std::shared_ptr<PipeReadRegion> region, uint32_t offset);

 private:
  ~PipeRegionNetBuffer() override;

  std::shared_ptr<PipeWriteRegion> write_region_;
  std::shared_ptr<PipeReadRegion> read_region_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_PIPE_REGIONS_H_
