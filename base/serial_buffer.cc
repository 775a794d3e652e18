/*
 * Appends fields to a heap block made of header and payload, and reads them back through a
 * bounds-checked cursor. Writes funnel through AppendSpace, which grows the block, zeroes padding,
 * advances the write offset and records the new payload size in the header. Reads funnel through
 * Consume, which either yields the field's address or sends the reader to its end. The header size
 * is never stored: both constructors over raw bytes derive it as total size minus recorded
 * payload. Sizes that callers supply go through checked arithmetic, so an overflow stops the
 * process instead of wrapping.
 */
#include "base/serial_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace base {

namespace {

constexpr size_t kPayloadSizeFieldBytes = 4;
// Capacities count payload bytes only; Reallocate adds the header on top.
constexpr size_t kInitialCapacity = 64;
constexpr size_t kCapacityGranule = 64;
// Past this many bytes, growth targets whole pages minus allocator overhead.
constexpr size_t kPageSize = 4096;

// Rounds up, so 5 with alignment 4 gives 8. The sum can wrap near SIZE_MAX, so unbounded values go
// through CheckedAlignUp instead.
constexpr size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

size_t CheckedAdd(size_t a, size_t b) {
  size_t sum = 0;
  CHECK(!__builtin_add_overflow(a, b, &sum));
  return sum;
}

size_t CheckedAlignUp(size_t value, size_t alignment) {
  CHECK_LE(value, SIZE_MAX - (alignment - 1));
  return AlignUp(value, alignment);
}

// Starts at the highest byte, so bytes 02 01 give 0x0102. Working bytewise makes the result
// independent of host byte order and of alignment, which matters for 64-bit fields placed at
// multiples of 4.
uint64_t LoadLittleEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

void StoreLittleEndian(uint8_t* bytes, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t LoadPayloadSize(const uint8_t* header) {
  return static_cast<uint32_t>(
      LoadLittleEndian(header, kPayloadSizeFieldBytes));
}

}  // namespace

void SerialBufferAttachment::Release() const {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes writes by threads that released earlier visible to the destructor.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

SerialBuffer::SerialBuffer() : SerialBuffer(kPayloadSizeFieldBytes) {}

SerialBuffer::SerialBuffer(size_t header_size)
    : header_size_(AlignUp(header_size < kPayloadSizeFieldBytes
                               ? kPayloadSizeFieldBytes
                               : header_size,
                           4)) {
  Reallocate(kInitialCapacity);
  // Zeroed so that a subclass that leaves fields unset never writes stale
  // heap bytes to disk.
  memset(storage_, 0, header_size_);
}

SerialBuffer::SerialBuffer(const void* data, size_t size)
    : capacity_(kReadOnly) {
  // Each early return leaves `storage_` null, which is the invalid state. The capacity is already
  // kReadOnly by then, so the destructor never frees the caller's bytes.
  if (size < kPayloadSizeFieldBytes) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const size_t payload = LoadPayloadSize(bytes);
  if (payload >= size) return;  // no room for a header
  // For example, 20 bytes recording a payload of 12 have an 8-byte header. Passing the true total
  // matters, since surplus bytes would count as header.
  const size_t header_size = size - payload;
  if (header_size % 4 != 0) return;
  // Never written: every write path checks IsReadOnly() first.
  storage_ = const_cast<uint8_t*>(bytes);
  header_size_ = header_size;
}

SerialBuffer::SerialBuffer(const SerialBuffer& other)
    : header_size_(other.header_size_) {
  if (!other.IsValid()) {
    capacity_ = kReadOnly;
    return;
  }
  const size_t payload = other.payload_size();
  // Appends continue after the copied payload (a read-only source has no
  // write offset of its own), at the next field boundary.
  write_offset_ = AlignUp(payload, 4);
  // With a payload of 5 the write offset becomes 8 and the capacity 64; the memset below then
  // clears the 59 bytes after the payload, including the 3 that become padding once something is
  // appended.
  Reallocate(AlignUp(write_offset_, kCapacityGranule));
  memcpy(storage_, other.storage_, header_size_ + payload);
  memset(storage_ + header_size_ + payload, 0, capacity_ - payload);
}

SerialBuffer::~SerialBuffer() {
  if (!IsReadOnly()) free(storage_);
}

bool SerialBuffer::AttachObject(SerialBufferAttachment* attachment) {
  attachment->Release();
  return false;
}

uint8_t* SerialBuffer::mutable_header() {
  CHECK(!IsReadOnly());
  return storage_;
}

size_t SerialBuffer::payload_size() const {
  return storage_ ? LoadPayloadSize(storage_) : 0;
}

void SerialBuffer::WriteUInt16(uint16_t value) {
  StoreLittleEndian(AppendSpace(sizeof(value)), value, sizeof(value));
}

void SerialBuffer::WriteUInt32(uint32_t value) {
  StoreLittleEndian(AppendSpace(sizeof(value)), value, sizeof(value));
}

void SerialBuffer::WriteUInt64(uint64_t value) {
  StoreLittleEndian(AppendSpace(sizeof(value)), value, sizeof(value));
}

void SerialBuffer::WriteBytesWithLength(const void* data, size_t length) {
  CHECK_LE(length, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  WriteUInt32(static_cast<uint32_t>(length));
  WriteBytes(data, length);
}

void SerialBuffer::WriteBytes(const void* data, size_t length) {
  uint8_t* destination = AppendSpace(length);
  if (length > 0) memcpy(destination, data, length);
}

void SerialBuffer::Reserve(size_t length) {
  CHECK(!IsReadOnly());
  const size_t needed = CheckedAdd(write_offset_, CheckedAlignUp(length, 4));
  if (needed <= capacity_) return;
  // Doubles the capacity and adds the need on top: with an empty buffer of capacity 64, reserving
  // 100 gives 128 + 100 = 228, rounded up to 256.
  Reallocate(CheckedAlignUp(
      CheckedAdd(CheckedAdd(capacity_, capacity_), needed), kCapacityGranule));
}

void SerialBuffer::Resize(size_t capacity) {
  CHECK(!IsReadOnly());
  const size_t new_capacity = CheckedAlignUp(capacity, kCapacityGranule);
  // Dropping written bytes would leave the write offset past the block.
  CHECK_GE(new_capacity, write_offset_);
  Reallocate(new_capacity);
}

void SerialBuffer::Reallocate(size_t capacity) {
  // Acts as malloc on the first call, when `storage_` is null. Later calls keep the contents but
  // may move the block, so pointers and readers obtained earlier must not be used afterwards.
  void* block = realloc(storage_, CheckedAdd(header_size_, capacity));
  CHECK(block != nullptr);
  storage_ = static_cast<uint8_t*>(block);
  capacity_ = capacity;
}

uint8_t* SerialBuffer::AppendSpace(size_t length) {
  CHECK(!IsReadOnly());
  const size_t needed = CheckedAdd(write_offset_, CheckedAlignUp(length, 4));
  // The header records the payload size in 32 bits.
  CHECK_LE(needed, static_cast<size_t>(std::numeric_limits<uint32_t>::max()));
  if (needed > capacity_) {
    // Doubling keeps repeated appends cheap. From capacity 4096, doubling gives 8192, which
    // becomes 8128 and leaves 64 bytes for the header and allocator. A need larger than the
    // doubled size wins.
    size_t grown = CheckedAdd(capacity_, capacity_);
    if (grown > kPageSize)
      grown = CheckedAlignUp(grown, kPageSize) - kCapacityGranule;
    Reallocate(
        CheckedAlignUp(grown > needed ? grown : needed, kCapacityGranule));
  }
  // Computed only after any growth, because Reallocate may have moved the block.
  uint8_t* field = storage_ + header_size_ + write_offset_;
  memset(field + length, 0, needed - write_offset_ - length);
  write_offset_ = needed;
  // The recorded size includes padding, so a single WriteUInt16 gives a payload size of 4.
  SetPayloadSize(needed);
  return field;
}

void SerialBuffer::SetPayloadSize(size_t size) {
  StoreLittleEndian(storage_, size, kPayloadSizeFieldBytes);
}

// `initial_size_` can copy `remaining_` because members are initialised in declaration order, and
// `remaining_` is declared first.
SerialBufferReader::SerialBufferReader(const SerialBuffer& buffer)
    : position_(buffer.payload()),
      remaining_(buffer.payload_size()),
      initial_size_(remaining_) {}

SerialBufferReader::SerialBufferReader(const void* data, size_t size) {
  if (size < kPayloadSizeFieldBytes) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const size_t payload = LoadPayloadSize(bytes);
  // The subtraction cannot wrap, since `size` was checked to be at least 4 above. An empty payload
  // is accepted.
  if (payload > size - kPayloadSizeFieldBytes || (size - payload) % 4 != 0)
    return;
  position_ = bytes + (size - payload);
  remaining_ = payload;
  initial_size_ = payload;
}

void SerialBufferReader::MoveToEnd() {
  if (position_) position_ += remaining_;
  remaining_ = 0;
}

const uint8_t* SerialBufferReader::Consume(size_t length) {
  // Compared before rounding, so an oversized length is refused before AlignUp could wrap on it.
  if (remaining_ < length) {
    MoveToEnd();
    return nullptr;
  }
  const uint8_t* field = position_;
  // With 5 bytes left and a length of 5, the advance is 8 and gets cut to 5, leaving the reader
  // exactly at the end.
  size_t advance = AlignUp(length, 4);
  if (advance > remaining_)
    advance = remaining_;  // the last field may lack padding
  position_ += advance;
  remaining_ -= advance;
  return field;
}

bool SerialBufferReader::ReadBool(bool* value) {
  const uint8_t* field = Consume(1);
  if (!field) return false;
  *value = *field != 0;
  return true;
}

bool SerialBufferReader::ReadUInt16(uint16_t* value) {
  const uint8_t* field = Consume(sizeof(*value));
  if (!field) return false;
  *value = static_cast<uint16_t>(LoadLittleEndian(field, sizeof(*value)));
  return true;
}

bool SerialBufferReader::ReadUInt32(uint32_t* value) {
  const uint8_t* field = Consume(sizeof(*value));
  if (!field) return false;
  *value = static_cast<uint32_t>(LoadLittleEndian(field, sizeof(*value)));
  return true;
}

bool SerialBufferReader::ReadInt32(int32_t* value) {
  uint32_t bits = 0;
  if (!ReadUInt32(&bits)) return false;
  *value = static_cast<int32_t>(bits);
  return true;
}

bool SerialBufferReader::ReadInt64(int64_t* value) {
  uint64_t bits = 0;
  if (!ReadUInt64(&bits)) return false;
  *value = static_cast<int64_t>(bits);
  return true;
}

bool SerialBufferReader::ReadUInt64(uint64_t* value) {
  const uint8_t* field = Consume(sizeof(*value));
  if (!field) return false;
  *value = LoadLittleEndian(field, sizeof(*value));
  return true;
}

bool SerialBufferReader::ReadLength(size_t* length) {
  int32_t value = 0;
  if (!ReadInt32(&value)) return false;
  // A negative length would turn into a huge size_t. Since ReadInt32 itself succeeded, the reader
  // has to be moved to the end here.
  if (value < 0) {
    MoveToEnd();
    return false;
  }
  *length = static_cast<size_t>(value);
  return true;
}

bool SerialBufferReader::ReadStringView(std::string_view* value) {
  size_t length = 0;
  if (!ReadLength(&length)) return false;
  // A length greater than the bytes left fails here, after the length field was already consumed;
  // Consume then moves the reader to the end.
  const uint8_t* bytes = Consume(length);
  if (!bytes) return false;
  *value = std::string_view(reinterpret_cast<const char*>(bytes), length);
  return true;
}

bool SerialBufferReader::ReadString(std::string* value) {
  std::string_view view;
  if (!ReadStringView(&view)) return false;
  // Copies the bytes, so unlike the view the string stays usable after the buffer is gone.
  value->assign(view);
  return true;
}

bool SerialBufferReader::ReadBytes(const uint8_t** data, size_t length) {
  const uint8_t* bytes = Consume(length);
  if (!bytes) return false;
  *data = bytes;
  return true;
}

std::optional<std::span<const uint8_t>> SerialBufferReader::ReadSpan(
    size_t length) {
  const uint8_t* bytes = Consume(length);
  if (!bytes) return std::nullopt;
  return std::span<const uint8_t>(bytes, length);
}

}  // namespace base
