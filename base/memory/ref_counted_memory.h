// RefCountedMemory: a block of bytes shared by several owners through
// counted references, with three forms: bytes that outlive it
// (RefCountedStaticMemory), an owned byte vector (RefCountedBytes) and an
// owned string (RefCountedString).
//
//   RefCountedMemoryRef<> blob = MakeTaskRunnerRef<RefCountedBytes>(
//       std::move(bytes));
//   Consume(blob->AsSpan());
//
// The count is atomic, so references may be taken and dropped on any
// thread; the last one destroys the object.

#ifndef BASE_MEMORY_REF_COUNTED_MEMORY_H_
#define BASE_MEMORY_REF_COUNTED_MEMORY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/task/task_runner.h"

namespace base {

class RefCountedMemory {
 public:
  RefCountedMemory(const RefCountedMemory&) = delete;
  RefCountedMemory& operator=(const RefCountedMemory&) = delete;

  // The bytes (null and 0 when there are none).
  virtual std::span<const uint8_t> AsSpan() const = 0;

  // The count starts at 0; the first reference makes it 1. Dropping the
  // last one deletes the object.
  void AddReference() const;
  void ReleaseReference() const;

 protected:
  RefCountedMemory() = default;
  virtual ~RefCountedMemory() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

// A counted reference (TaskRunnerRef holds anything with AddReference and
// ReleaseReference).
template <typename T = RefCountedMemory>
using RefCountedMemoryRef = TaskRunnerRef<T>;

// Bytes that outlive the object, typically static data. Not copied.
class RefCountedStaticMemory : public RefCountedMemory {
 public:
  RefCountedStaticMemory(const void* data, size_t length)
      : data_(static_cast<const uint8_t*>(data)), length_(length) {}

  std::span<const uint8_t> AsSpan() const override {
    return {data_, length_};
  }

 protected:
  ~RefCountedStaticMemory() override = default;

 private:

  const uint8_t* data_;  // Not owned.
  const size_t length_;
};

class RefCountedBytes : public RefCountedMemory {
 public:
  explicit RefCountedBytes(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)) {}
  // Copies `length` bytes (a length with its top bit set is a fatal check).
  RefCountedBytes(const uint8_t* data, size_t length);

  std::span<const uint8_t> AsSpan() const override;

 protected:
  ~RefCountedBytes() override = default;

 private:

  const std::vector<uint8_t> bytes_;
};

class RefCountedString : public RefCountedMemory {
 public:
  explicit RefCountedString(std::string text) : text_(std::move(text)) {}

  std::span<const uint8_t> AsSpan() const override;

 protected:
  ~RefCountedString() override = default;

 private:

  const std::string text_;
};

}  // namespace base

#endif  // BASE_MEMORY_REF_COUNTED_MEMORY_H_
