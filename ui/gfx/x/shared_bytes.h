#ifndef UI_GFX_X_SHARED_BYTES_H_
#define UI_GFX_X_SHARED_BYTES_H_

// SharedBytes: an immutable, reference-counted block of protocol bytes (a
// raw reply, event or error, the connection set-up, a request's fields).
// The block does not know its length; the protocol fields that describe it
// do. Blocks are shared through std::shared_ptr, whose count is atomic, so a
// reply may be released on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace x11 {

class SharedBytes {
 public:
  virtual ~SharedBytes() = default;
  virtual const uint8_t* data() const = 0;
};

using SharedBytesRef = std::shared_ptr<const SharedBytes>;

// A block from the C allocator (as libxcb hands over replies); freed with
// free().
class MallocedBytes final : public SharedBytes {
 public:
  explicit MallocedBytes(void* block) : block_(static_cast<uint8_t*>(block)) {}
  ~MallocedBytes() override;
  MallocedBytes(const MallocedBytes&) = delete;
  MallocedBytes& operator=(const MallocedBytes&) = delete;
  const uint8_t* data() const override { return block_; }

 private:
  uint8_t* block_;
};

// Bytes owned elsewhere that outlive every reference (libxcb's set-up).
class UnownedBytes final : public SharedBytes {
 public:
  explicit UnownedBytes(const void* bytes)
      : bytes_(static_cast<const uint8_t*>(bytes)) {}
  const uint8_t* data() const override { return bytes_; }

 private:
  const uint8_t* bytes_;
};

// A view into another block at an offset; keeps that block alive.
class SlicedBytes final : public SharedBytes {
 public:
  SlicedBytes(SharedBytesRef base, size_t offset)
      : base_(std::move(base)), offset_(offset) {}
  const uint8_t* data() const override { return base_->data() + offset_; }

 private:
  SharedBytesRef base_;
  size_t offset_;
};

// A byte array moved into the block.
class VectorBytes final : public SharedBytes {
 public:
  explicit VectorBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const uint8_t* data() const override { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace x11

#endif  // UI_GFX_X_SHARED_BYTES_H_
