/*
 * Opens two-phase reads and writes on data pipes and wraps the mapped memory as network buffers. A
 * Begin call moves the pipe handle into a region, and Complete commits or consumes a byte count
 * and gives the handle back, so the caller can't start a second operation on it meanwhile. A
 * region destroyed without Complete ends its operation with zero bytes and closes the handle.
 * Buffers share ownership of their region, which keeps an uncompleted operation open while they
 * live. The capacity helpers choose how large a body pipe is made.
 */
#include "services/network/loader/pipe_regions.h"

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace network {

namespace {

// The default options record: its size, then no flags.
constexpr uint32_t kDefaultOptions[2] = {8, 0};
// The size of a data pipe's creation options.
constexpr uint32_t kDefaultPipeOptionsSize = 16;

}  // namespace

uint32_t DataPipeCapacity(int32_t kind) {
  // Any other kind stops the process rather than falling back to a size.
  CHECK(kind == 0 || kind == 1);
  return kind == 0 ? 524288 : 2097152;
}

LumoResult CreateBodyPipe(uint32_t capacity, lumo::ScopedHandle* producer,
                          lumo::ScopedHandle* consumer) {
  // The words are the record's own size of 16 bytes, zero flags, an element size of one byte and
  // the capacity.
  const uint32_t options[4] = {kDefaultPipeOptionsSize, 0, 1, capacity};
  LumoHandle producer_handle = 0, consumer_handle = 0;
  const LumoResult result = lumo::SystemThunks::Entry136(
      options, &producer_handle, &consumer_handle);
  // On failure the caller's two handles are left untouched.
  if (result != LUMO_RESULT_OK) return result;
  *producer = lumo::ScopedHandle(producer_handle);
  *consumer = lumo::ScopedHandle(consumer_handle);
  return LUMO_RESULT_OK;
}

uint32_t BodyPipeCapacity(int64_t expected_bytes) {
  constexpr int64_t kPage = 4096;
  const int64_t full = DataPipeCapacity(1);
  // Handling unknown and large sizes first also keeps the rounding below from overflowing on a
  // value near the int64_t maximum.
  if (expected_bytes < 0 || expected_bytes >= full) return full;
  // Rounds up by integer division: 4097 gives 8192 / 4096 = 2 pages, or 8192 bytes. An expected
  // size of 0 rounds to 0, which the max below lifts to one page.
  const int64_t pages = (expected_bytes + kPage - 1) / kPage * kPage;
  return static_cast<uint32_t>(std::max<int64_t>(pages, kPage));
}

LumoResult PipeWriteRegion::Begin(lumo::ScopedHandle* producer,
                                  std::shared_ptr<PipeWriteRegion>* region) {
  void* data = nullptr;
  // Passed in as the wanted size and overwritten with the granted one; the min below caps the
  // region again should the pipe grant more.
  uint32_t size = kMaxRegionSize;
  const LumoResult result = lumo::SystemThunks::BeginWriteData(
      producer->get(), kDefaultOptions, &data, &size);
  if (result != LUMO_RESULT_OK) {
    region->reset();
    return result;
  }
  // The handle is moved only once the pipe has accepted the write, which is what leaves it with
  // the caller on failure.
  region->reset(new PipeWriteRegion(std::move(*producer), data,
                                    std::min(size, kMaxRegionSize)));
  return LUMO_RESULT_OK;
}

PipeWriteRegion::PipeWriteRegion(lumo::ScopedHandle handle, void* data,
                                 uint32_t size)
    : handle_(std::move(handle)), data_(static_cast<char*>(data)), size_(size) {}

PipeWriteRegion::~PipeWriteRegion() {
  // The handle is invalid after Complete, so the operation is never ended twice.
  if (handle_.is_valid())
    lumo::SystemThunks::EndWriteData(handle_.get(), 0, nullptr);
}

lumo::ScopedHandle PipeWriteRegion::Complete(uint32_t num_bytes) {
  CHECK(handle_.is_valid());
  CHECK_LE(num_bytes, size_);
  lumo::SystemThunks::EndWriteData(handle_.get(), num_bytes, nullptr);
  data_ = nullptr;
  size_ = 0;
  // Leaves handle_ empty, so a second Complete stops at the CHECK above. Buffers made earlier
  // still hold the old address and must not be used after this.
  return std::move(handle_);
}

LumoResult PipeReadRegion::Begin(lumo::ScopedHandle* consumer,
                                 std::shared_ptr<PipeReadRegion>* region) {
  const void* data = nullptr;
  // Unlike a write, a read isn't capped: the region covers whatever size the pipe reports.
  uint32_t size = 0;
  const LumoResult result = lumo::SystemThunks::Entry176(
      consumer->get(), kDefaultOptions, &data, &size);
  if (result != LUMO_RESULT_OK) {
    region->reset();
    return result;
  }
  region->reset(new PipeReadRegion(std::move(*consumer), data, size));
  return LUMO_RESULT_OK;
}

PipeReadRegion::PipeReadRegion(lumo::ScopedHandle handle, const void* data,
                               uint32_t size)
    : handle_(std::move(handle)),
      data_(static_cast<const char*>(data)),
      size_(size) {}

PipeReadRegion::~PipeReadRegion() {
  // An abandoned read consumes zero bytes before the handle closes.
  if (handle_.is_valid()) lumo::SystemThunks::Entry184(handle_.get(), 0, nullptr);
}

lumo::ScopedHandle PipeReadRegion::Complete(uint32_t num_bytes) {
  CHECK(handle_.is_valid());
  CHECK_LE(num_bytes, size_);
  lumo::SystemThunks::Entry184(handle_.get(), num_bytes, nullptr);
  data_ = nullptr;
  size_ = 0;
  return std::move(handle_);
}

PipeRegionNetBuffer::PipeRegionNetBuffer(
    std::shared_ptr<PipeWriteRegion> region, uint32_t offset)
    : write_region_(std::move(region)) {
  // An offset equal to the size is allowed and gives an empty buffer.
  CHECK_LE(offset, write_region_->size());
  SetData(write_region_->data() + offset, write_region_->size() - offset);
}

PipeRegionNetBuffer::PipeRegionNetBuffer(std::shared_ptr<PipeReadRegion> region,
                                         uint32_t offset)
    : read_region_(std::move(region)) {
  CHECK_LE(offset, read_region_->size());
  // The cast only satisfies the buffer's mutable pointer type; memory of a read region must not be
  // written through it.
  SetData(const_cast<char*>(read_region_->data()) + offset,
          read_region_->size() - offset);
}

PipeRegionNetBuffer::~PipeRegionNetBuffer() = default;

}  // namespace network
