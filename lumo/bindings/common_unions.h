#ifndef LUMO_BINDINGS_COMMON_UNIONS_H_
#define LUMO_BINDINGS_COMMON_UNIONS_H_

// The two unions many interfaces share: BigBuffer, bytes that travel inline
// or, when large, in a shared buffer attached to the message; and Value, the
// wire form of base::Value.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <vector>

#include "base/values.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {

// {size, tag, data}; data holds an inline value or a pointer relative to
// the data field.
struct UnionData {
  uint32_t size;
  uint32_t tag;
  uint64_t data;
  const uint8_t* Target() const {
    return data ? reinterpret_cast<const uint8_t*>(&data) + data : nullptr;
  }
};
static_assert(sizeof(UnionData) == 16);

enum BigBufferTag : uint32_t {
  kBigBufferBytes = 0,
  kBigBufferSharedMemory = 1,
  kBigBufferInvalid = 2,
};

enum ValueTag : uint32_t {
  kValueNull = 0,
  kValueBool = 1,
  kValueInt = 2,
  kValueDouble = 3,
  kValueString = 4,
  kValueBlob = 5,
  kValueDictionary = 6,
  kValueList = 7,
};

// Largest size kept on the heap; larger buffers go to shared memory when
// one can be made.
inline constexpr size_t kMaxInlineBigBufferBytes = 64 * 1024;

class BigBuffer {
 public:
  enum class StorageType : uint32_t {
    kBytes = 0,
    kSharedMemory = 1,
    kInvalid = 2
  };

  BigBuffer();
  // Copies `bytes` by the storage rule.
  BigBuffer(const void* bytes, size_t size);
  BigBuffer(BigBuffer&& other) noexcept;
  BigBuffer& operator=(BigBuffer&& other) noexcept;
  ~BigBuffer();

  StorageType storage_type() const { return storage_type_; }
  // The contents: the heap bytes, the mapped region, or nothing for an
  // invalid buffer.
  const uint8_t* data() const;
  size_t size() const;
  // The heap bytes; only for the bytes kind (fatal otherwise).
  const std::vector<uint8_t>& bytes() const;
  // The region's handle, its mapping released; only for the shared-memory
  // kind with a region (fatal otherwise). The buffer is invalid after.
  ScopedHandle TakeSharedBuffer();

  // Takes a mapped shared buffer of `size` bytes.
  static BigBuffer FromSharedMemory(ScopedHandle buffer, void* address,
                                    uint64_t size);
  // A buffer with no contents, which travels as the invalid kind.
  static BigBuffer Invalid();

 private:
  void Release();

  StorageType storage_type_ = StorageType::kBytes;
  std::vector<uint8_t> bytes_;
  ScopedHandle shared_buffer_;
  void* shared_address_ = nullptr;
  uint64_t shared_size_ = 0;
};

// A received BigBuffer read without copying inline bytes: they are a view
// into the message, which must outlive this; a shared region is mapped and
// held as a BigBuffer holds it.
class BigBufferView {
 public:
  BigBuffer::StorageType storage_type() const { return storage_type_; }
  std::span<const uint8_t> data() const;

 private:
  friend bool ReadBigBufferView(const UnionData* data, Message* message,
                                BigBufferView* out);

  BigBuffer::StorageType storage_type_ = BigBuffer::StorageType::kBytes;
  std::span<const uint8_t> bytes_;
  BigBuffer shared_;
};

// Writes `buffer` as the union at `at` of the payload: the tag is its
// storage kind; a shared region's handle goes to the message's handles
// (its size must fit 32 bits) and this side's mapping is released.
void SerializeBigBuffer(BigBuffer buffer, Message* message, size_t at);
// The same for bytes that travel inline (the bytes kind), written straight
// from `bytes` without a BigBuffer's copy of them.
void SerializeInlineBigBuffer(const std::vector<uint8_t>& bytes,
                              Message* message, size_t at);

// `inlined`: the union sits in a struct or array, where size 0 is a null
// union and no memory is claimed for the union itself.
[[nodiscard]] bool ValidateBigBuffer(const void* data,
                                     ValidationContext* context, bool inlined);
[[nodiscard]] bool ValidateValue(const void* data, ValidationContext* context,
                                 bool inlined);
[[nodiscard]] bool ValidateDictionaryValue(const void* data,
                                           ValidationContext* context);
[[nodiscard]] bool ValidateListValue(const void* data,
                                     ValidationContext* context);
[[nodiscard]] bool ValidateStringToValueMap(const void* data,
                                            ValidationContext* context);
[[nodiscard]] bool ValidateStringArray(const void* data,
                                       ValidationContext* context);
[[nodiscard]] bool ValidateValueArray(const void* data,
                                      ValidationContext* context);

// Readers of validated unions; false when the contents cannot be built.
[[nodiscard]] bool ReadBigBuffer(const UnionData* data, Message* message,
                                 BigBuffer* out);
[[nodiscard]] bool ReadBigBufferView(const UnionData* data, Message* message,
                                     BigBufferView* out);
[[nodiscard]] bool ReadValue(const UnionData* data, Message* message,
                             base::Value* out);
[[nodiscard]] bool ReadDictionaryValue(const void* data, Message* message,
                                       base::DictValue* out);
[[nodiscard]] bool ReadListValue(const void* data, Message* message,
                                 base::ListValue* out);

}  // namespace lumo

#endif  // LUMO_BINDINGS_COMMON_UNIONS_H_
