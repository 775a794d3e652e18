#ifndef LUMO_BINDINGS_COMMON_UNIONS_H_
#define LUMO_BINDINGS_COMMON_UNIONS_H_

// The two unions many interfaces share: BigBuffer, bytes that travel inline
// or, when large, in a shared buffer attached to the message; and Value, the
// wire form of base::Value.

#include <stddef.h>
#include <stdint.h>

#include <optional>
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
  const uint8_t* data() const;
  size_t size() const;

  // Takes a mapped shared buffer of `size` bytes.
  static BigBuffer FromSharedMemory(ScopedHandle buffer, void* address,
                                    uint64_t size);

 private:
  void Release();

  StorageType storage_type_ = StorageType::kBytes;
  std::vector<uint8_t> bytes_;
  ScopedHandle shared_buffer_;
  void* shared_address_ = nullptr;
  uint64_t shared_size_ = 0;
};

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
[[nodiscard]] bool ReadValue(const UnionData* data, Message* message,
                             base::Value* out);
[[nodiscard]] bool ReadDictionaryValue(const void* data, Message* message,
                                       base::DictValue* out);
[[nodiscard]] bool ReadListValue(const void* data, Message* message,
                                 base::ListValue* out);

}  // namespace lumo

#endif  // LUMO_BINDINGS_COMMON_UNIONS_H_
