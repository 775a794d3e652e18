/*
 * Builds and parses node messages laid out as a header, a parameter block, and then arrays that
 * start on 8-byte boundaries. The builder grows one byte vector and hands back offsets from the
 * start of the message for the caller to store in fields; Finalize, which runs once, serializes
 * the collected driver objects and records them in a table. The reader works the other way: Parse
 * checks the header and rebuilds the objects, ValidateParameters checks the block against the
 * tables of its kind, and then arrays and objects can be fetched. Object indexes are shared by
 * both sides, so the order of objects must be kept. Compile-time checks tie the validation tables
 * to the named message layouts.
 */
#include "nexo/node_message.h"

#include <cstring>

#include "base/check_op.h"

namespace nexo {

namespace {

// Adding 7 and clearing the low three bits gives the next multiple of 8: 13 becomes 20, then 16,
// while 16 becomes 23 and stays 16.
size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// Starts with a zeroed header and block, so each field that is not set later reads as 0, which for
// an array field means no array and in the header means no object table.
NodeMessageBuilder::NodeMessageBuilder(NodeMessageKind kind,
                                       uint32_t block_size)
    : bytes_(kMessageHeaderSize + block_size, 0) {
  // Parse records a block only if its size meets these same two conditions, so a block that broke
  // them could not pass ValidateParameters on the receiving side.
  CHECK_GE(block_size, kBlockHeaderSize);
  CHECK_EQ(block_size % 8, 0u);
  bytes_[kHeaderSizeByte] = kMessageHeaderSize;
  bytes_[kHeaderKindByte] = static_cast<uint8_t>(kind);
  // The block's first word is its own size, this header included; the reader uses it to tell which
  // versions of the fields the sender wrote.
  const uint32_t block_header[2] = {block_size, 0};
  WriteAt(kMessageHeaderSize, block_header, sizeof(block_header));
}

// Appends a zeroed array and returns its offset from the start of the message. A count of 0
// appends nothing and returns 0, which cannot be mistaken for a real offset because the message
// header lies there. Growing the vector may move it, so keep offsets across calls, not pointers.
uint32_t NodeMessageBuilder::AllocateArray(size_t element_size, size_t count) {
  if (!count) return 0;
  // A product that wraps would pass the size check below with a small array.
  CHECK(element_size == 0 ||
        count <= (size_t{UINT32_MAX} - kArrayHeaderSize) / element_size);
  const size_t start = RoundUp8(bytes_.size());
  // The stored size covers the header and the padding, while the count is exact. With an 8-byte
  // header, three 4-byte elements take 20 bytes and are stored as 24.
  const size_t stored = RoundUp8(element_size * count + kArrayHeaderSize);
  // Offsets and sizes travel as 32-bit values, so the end of the array has to fit before the casts
  // below.
  CHECK_LE(start + stored, size_t{UINT32_MAX});
  bytes_.resize(start + stored, 0);
  const uint32_t header[2] = {static_cast<uint32_t>(stored),
                              static_cast<uint32_t>(count)};
  WriteAt(start, header, sizeof(header));
  return static_cast<uint32_t>(start);
}

// The span must not point into this message: the reserve below may move the vector and leave such
// a span dangling.
uint32_t NodeMessageBuilder::AppendBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  // The same array AllocateArray makes, but the bytes go straight in
  // instead of over zeros first: a parcel's data is most of a message.
  const size_t start = RoundUp8(bytes_.size());
  const size_t stored = RoundUp8(bytes.size() + kArrayHeaderSize);
  CHECK_LE(start + stored, size_t{UINT32_MAX});
  // Reserving the final size up front means at most one reallocation for the steps that follow.
  bytes_.reserve(start + stored);
  // Fills the gap between the old end and the aligned start with zeros, so the header inserted
  // next lands exactly at `start`.
  bytes_.resize(start, 0);
  const uint32_t header[2] = {static_cast<uint32_t>(stored),
                              static_cast<uint32_t>(bytes.size())};
  const auto* header_bytes = reinterpret_cast<const uint8_t*>(header);
  bytes_.insert(bytes_.end(), header_bytes, header_bytes + sizeof(header));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  bytes_.resize(start + stored, 0);
  return static_cast<uint32_t>(start);
}

// Tells a caller where the data of the next array will go, so that it can write the data into its
// own buffer and pass that to AppendBytesInPlace. Appending another array in between moves the
// position and makes the offset stale.
size_t NodeMessageBuilder::NextArrayDataOffset() const {
  return RoundUp8(bytes_.size()) + kArrayHeaderSize;
}

// Adopts a buffer that already holds the data at NextArrayDataOffset and fills in all that comes
// before it. For a 44-byte message and 10 bytes of data, the array starts at 48 and the data at
// 56, so the buffer must be exactly 66 bytes; it ends up at 48 + 24 = 72.
uint32_t NodeMessageBuilder::AppendBytesInPlace(std::vector<uint8_t> buffer,
                                                size_t count) {
  if (!count) return 0;
  const size_t start = RoundUp8(bytes_.size());
  const size_t stored = RoundUp8(count + kArrayHeaderSize);
  // The exact size is what shows that the caller used the current offset; with another one the
  // data would not directly follow the array header.
  CHECK_EQ(buffer.size(), start + kArrayHeaderSize + count);
  CHECK_LE(start + stored, size_t{UINT32_MAX});
  // The same bytes AppendBytes leaves: the message, zeros up to the array,
  // its header, the data and zeros to the next multiple of 8.
  memcpy(buffer.data(), bytes_.data(), bytes_.size());
  memset(buffer.data() + bytes_.size(), 0, start - bytes_.size());
  const uint32_t header[2] = {static_cast<uint32_t>(stored),
                              static_cast<uint32_t>(count)};
  memcpy(buffer.data() + start, header, sizeof(header));
  buffer.resize(start + stored, 0);
  // The old vector was copied into the front of the buffer above, so replacing it loses nothing
  // and offsets handed out before stay valid.
  bytes_ = std::move(buffer);
  return static_cast<uint32_t>(start);
}

uint32_t NodeMessageBuilder::AppendElements(const void* elements,
                                            size_t element_size, size_t count) {
  const uint32_t offset = AllocateArray(element_size, count);
  // An offset of 0 means the count was 0; writing then would hit the message's own header.
  if (offset) {
    WriteAt(offset + kArrayHeaderSize, elements, element_size * count);
  }
  return offset;
}

// Stored as an array of one 8-byte element, even when no bit is set. FeatureSetAt reads it back.
uint32_t NodeMessageBuilder::AppendFeatureSet(uint64_t features) {
  const uint32_t offset = AllocateArray(8, 1);
  WriteAt(offset + kArrayHeaderSize, &features, sizeof(features));
  return offset;
}

// Returns the index that a field stores to name the object, or kNoDriverObject for an invalid one.
// Finalize writes the table in this order and the reader rebuilds it in the same order, so the
// index means the same object on both sides.
uint32_t NodeMessageBuilder::AppendDriverObject(OwnedDriverObject object) {
  // After Finalize the table is already laid out, and a later object would have no entry in it.
  CHECK(!finalized_);
  if (!object.is_valid()) return kNoDriverObject;
  objects_.push_back(std::move(object));
  return static_cast<uint32_t>(objects_.size() - 1);
}

// Asks the driver about each object without giving it room for output, so nothing is serialized.
// Only NEXO_RESULT_RESOURCE_EXHAUSTED counts as a yes. A message with no objects can go on any
// transport.
bool NodeMessageBuilder::CanTransmitOn(const NexoDriver& driver,
                                       NexoDriverHandle transport) const {
  for (const OwnedDriverObject& object : objects_) {
    if (driver.Serialize(object.handle(), transport, 0, nullptr, nullptr,
                         nullptr, nullptr,
                         nullptr) != NEXO_RESULT_RESOURCE_EXHAUSTED) {
      return false;
    }
  }
  return true;
}

// Adds the object table and each object's data to the message and collects the driver handles to
// send beside it. A second call returns false, since the objects were already given up. With no
// objects, the table offset in the header stays 0 and `handles` comes back empty.
bool NodeMessageBuilder::Finalize(const NexoDriver& driver,
                                  NexoDriverHandle transport,
                                  std::vector<NexoDriverHandle>& handles) {
  if (finalized_) return false;
  finalized_ = true;
  handles.clear();
  if (objects_.empty()) return true;
  // The table is allocated before the loop with one empty entry per object; each entry is filled
  // in once the object's data has been appended behind it and its offset is known.
  const uint32_t table =
      AllocateArray(sizeof(DriverObjectData), objects_.size());
  const uint32_t table_offset = table;
  WriteAt(kHeaderDriverObjectTableOffset, &table_offset, sizeof(table_offset));
  for (size_t i = 0; i < objects_.size(); ++i) {
    OwnedDriverObject& object = objects_[i];
    size_t num_bytes = 0;
    size_t num_handles = 0;
    // The first call only asks for sizes. The second, below, gets buffers of those sizes and does
    // the serializing.
    const NexoResult query =
        driver.Serialize(object.handle(), transport, 0, nullptr, nullptr,
                         &num_bytes, nullptr, &num_handles);
    if (query != NEXO_RESULT_RESOURCE_EXHAUSTED && query != NEXO_RESULT_OK) {
      return false;
    }
    // An entry holds its first handle and its handle count as 16-bit numbers, so the total must
    // fit in 16 bits for the casts below to keep their values.
    if (handles.size() + num_handles > UINT16_MAX) return false;
    std::vector<uint8_t> data(num_bytes);
    std::vector<NexoDriverHandle> object_handles(num_handles);
    if (driver.Serialize(object.handle(), transport, 0, nullptr, data.data(),
                         &num_bytes, object_handles.data(),
                         &num_handles) != NEXO_RESULT_OK ||
        num_bytes > data.size() || num_handles > object_handles.size()) {
      return false;
    }
    // The driver owns the object now, as the handles it gave.
    object.release();
    // An entry names a run in the shared handle list. If the first object gives 2 handles and the
    // second 1, the entries hold first 0 with count 2, then first 2 with count 1. An object
    // without data gets offset 0.
    DriverObjectData entry{AppendBytes({data.data(), num_bytes}),
                           static_cast<uint16_t>(handles.size()),
                           static_cast<uint16_t>(num_handles)};
    // Written by offset, as AppendBytes may just have moved the vector.
    WriteAt(table + kArrayHeaderSize + i * sizeof(entry), &entry,
            sizeof(entry));
    handles.insert(handles.end(), object_handles.begin(),
                   object_handles.begin() + num_handles);
  }
  objects_.clear();
  return true;
}

NodeMessageReader::NodeMessageReader(std::span<const uint8_t> bytes)
    : bytes_(bytes) {}

NodeMessageReader::~NodeMessageReader() = default;

// Takes over the handles and the envelope whatever the outcome, so a caller must not use or close
// them afterwards, even when this returns nothing.
std::optional<NodeMessageReader> NodeMessageReader::Parse(
    std::span<const uint8_t> bytes, std::span<const NexoDriverHandle> handles,
    const NexoDriver& driver, NexoDriverHandle transport,
    NexoDriverHandle envelope) {
  // Wrapped before any check, so that an early return leaves the handles to their owners here.
  std::vector<OwnedDriverObject> owned;
  for (NexoDriverHandle handle : handles) owned.emplace_back(&driver, handle);
  OwnedDriverObject owned_envelope;
  if (envelope) owned_envelope = OwnedDriverObject(&driver, envelope);
  // The transport's bytes last only for its call: the reader keeps a copy,
  // which a parcel whose data came inline then takes over.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // The view inside this reader points into `copy`, not into the caller's bytes.
  std::optional<NodeMessageReader> reader = Parse(copy);
  if (!reader) return std::nullopt;
  // Moving the vector keeps its elements where the view points.
  reader->owned_bytes_ = std::move(copy);
  reader->handles_ = std::move(owned);
  reader->envelope_ = std::move(owned_envelope);
  // Must come after handles_ is set, because rebuilding an object releases its handles from there.
  if (!reader->ParseObjectTable(driver, transport, handles)) {
    return std::nullopt;
  }
  return reader;
}

// Rebuilds the objects listed in the table and returns false if the table or any entry is bad.
// Handles that no entry claims stay in handles_.
bool NodeMessageReader::ParseObjectTable(
    const NexoDriver& driver, NexoDriverHandle transport,
    std::span<const NexoDriverHandle> handles) {
  const uint32_t table = ReadAbsolute<uint32_t>(kHeaderDriverObjectTableOffset);
  if (!table) return true;
  if (table % 8 || table >= bytes_.size() ||
      bytes_.size() - table < kArrayHeaderSize) {
    return false;
  }
  uint32_t head[2];
  memcpy(head, bytes_.data() + table, sizeof(head));
  // Dividing the room by the entry size, instead of multiplying the count, keeps a huge count from
  // wrapping, and it bounds the loop below by the size of the message.
  if (head[0] < kArrayHeaderSize || head[0] > bytes_.size() - table ||
      (head[0] - kArrayHeaderSize) / sizeof(DriverObjectData) < head[1]) {
    return false;
  }
  std::vector<bool> handle_claimed(handles.size(), false);
  // A bad entry makes the message invalid; the later ones are still
  // rebuilt, so every handle an entry names goes to an object or closes.
  bool valid = true;
  for (uint32_t i = 0; i < head[1]; ++i) {
    DriverObjectData entry;
    memcpy(&entry, bytes_.data() + table + kArrayHeaderSize + i * sizeof(entry),
           sizeof(entry));
    std::optional<std::span<const uint8_t>> data = ObjectDataOf(entry);
    // Each handle belongs to one object at most.
    bool handles_free =
        size_t{entry.first_handle} + entry.num_handles <= handles.size();
    // The range was compared with the handle count first, so the lookup cannot run past the end.
    // Two entries that name handles 0 to 1 and 1 to 2 clash at 1, and the second is refused.
    for (size_t h = entry.first_handle;
         handles_free && h < size_t{entry.first_handle} + entry.num_handles;
         ++h) {
      if (handle_claimed[h]) handles_free = false;
    }
    if (!data || !handles_free) {
      valid = false;
      continue;
    }
    std::vector<NexoDriverHandle> object_handles;
    for (size_t h = entry.first_handle;
         h < size_t{entry.first_handle} + entry.num_handles; ++h) {
      // From here RebuildDriverObject is responsible for the handle: it passes to the new object
      // or is closed.
      handle_claimed[h] = true;
      object_handles.push_back(handles_[h].release());
    }
    OwnedDriverObject object =
        RebuildDriverObject(driver, transport, *data, object_handles);
    if (!object.is_valid()) {
      valid = false;
      continue;
    }
    // Positions here match the table's only if no entry was skipped. A skipped one makes the
    // result false, and Parse then drops the whole reader.
    objects_.push_back(std::move(object));
  }
  return valid;
}

// Returns the bytes an entry points to: an empty span for offset 0, which is what Finalize writes
// for an object without data, and nullopt for an array that does not fit in the message.
std::optional<std::span<const uint8_t>> NodeMessageReader::ObjectDataOf(
    const DriverObjectData& entry) const {
  if (!entry.data_offset) return std::span<const uint8_t>();
  const uint32_t at = entry.data_offset;
  if (at % 8 || at >= bytes_.size() || bytes_.size() - at < kArrayHeaderSize)
    return std::nullopt;
  uint32_t data_head[2];
  memcpy(data_head, bytes_.data() + at, sizeof(data_head));
  if (data_head[0] < kArrayHeaderSize || data_head[0] > bytes_.size() - at ||
      data_head[0] - kArrayHeaderSize < data_head[1]) {
    return std::nullopt;
  }
  // The array header's second word is its element count.
  return bytes_.subspan(at + kArrayHeaderSize, data_head[1]);
}

// static
OwnedDriverObject NodeMessageReader::RebuildDriverObject(
    const NexoDriver& driver, NexoDriverHandle transport,
    std::span<const uint8_t> data, std::span<NexoDriverHandle> handles) {
  NexoDriverHandle handle = 0;
  // Success needs both an OK result and a non-zero handle. Otherwise the handles are closed here,
  // since ParseObjectTable has already released them from their owners.
  if (driver.Deserialize(data.data(), data.size(), handles.data(),
                         handles.size(), transport, 0, nullptr,
                         &handle) != NEXO_RESULT_OK ||
      !handle) {
    for (NexoDriverHandle h : handles) {
      if (h) driver.Close(h, 0, nullptr);
    }
    return OwnedDriverObject();
  }
  return OwnedDriverObject(&driver, handle);
}

// Hands out the whole message, moving the reader's own copy if it has one and copying the view if
// not. In the moved case, spans fetched earlier stay valid for as long as the returned buffer
// keeps its storage.
std::vector<uint8_t> NodeMessageReader::TakeBuffer() const {
  std::vector<uint8_t> buffer =
      owned_bytes_.empty()
          ? std::vector<uint8_t>(bytes_.begin(), bytes_.end())
          : std::move(owned_bytes_);
  owned_bytes_.clear();
  // The reader has no bytes to read after this, so fields and arrays must be fetched before the
  // call.
  bytes_ = {};
  return buffer;
}

// Reads a message carried inside another, whose objects are a run of the outer message's objects.
// The reader keeps only a pointer to `outer` and a view of `bytes`, so both must outlive it and
// `outer` must stay in place.
std::optional<NodeMessageReader> NodeMessageReader::ParseNested(
    std::span<const uint8_t> bytes, const NodeMessageReader& outer,
    uint32_t first, uint32_t count) {
  std::optional<NodeMessageReader> reader = Parse(bytes);
  if (!reader) return std::nullopt;
  reader->outer_ = &outer;
  reader->outer_first_ = first;
  reader->outer_count_ = count;
  return reader;
}

OwnedDriverObject NodeMessageReader::TakeDriverObject(uint32_t index) const {
  // With first 2 and count 3, index 1 here is index 3 of the outer message, while index 3 is
  // refused even if the outer message has more objects. The outer reader then makes its own check,
  // which also covers deeper nesting.
  if (outer_) {
    if (index == kNoDriverObject || index >= outer_count_) {
      return OwnedDriverObject();
    }
    return outer_->TakeDriverObject(outer_first_ + index);
  }
  if (index == kNoDriverObject || index >= objects_.size()) {
    return OwnedDriverObject();
  }
  // The object is moved out, so it can be taken only once.
  return std::move(objects_[index]);
}

// Checks the header alone and copies nothing: the reader is a view of `bytes`. A kind it does not
// know is accepted, and a block that does not fit is only noted for ValidateParameters to reject.
std::optional<NodeMessageReader> NodeMessageReader::Parse(
    std::span<const uint8_t> bytes) {
  if (bytes.size() < kMessageHeaderSize) return std::nullopt;
  const uint8_t header_size = bytes[kHeaderSizeByte];
  const uint8_t version = bytes[kHeaderVersionByte];
  // Version 0 has exactly the header size known here. A later version may have a longer header,
  // whose extra bytes are skipped by starting the block at header_size.
  if (version == 0 ? header_size != kMessageHeaderSize
                   : header_size < kMessageHeaderSize) {
    return std::nullopt;
  }
  if (header_size > bytes.size() || header_size % 8) return std::nullopt;
  NodeMessageReader reader(bytes);
  reader.kind_ = bytes[kHeaderKindByte];
  reader.header_size_ = header_size;
  // The parameter block is checked with the fields of its kind: a message
  // of an id this build does not know need not have one that fits.
  if (bytes.size() >= header_size + size_t{kBlockHeaderSize}) {
    uint32_t block_size;
    memcpy(&block_size, bytes.data() + header_size, sizeof(block_size));
    if (block_size >= kBlockHeaderSize && block_size % 8 == 0 &&
        block_size <= bytes.size() - header_size) {
      reader.block_size_ = block_size;
      reader.block_fits_ = true;
    }
  }
  return reader;
}

// Follows the offset held in a field of the block to an array elsewhere in the message. An empty
// span means the sender gave no array or one without elements, and nullopt means it does not fit.
// The element size must not be 0, as it is a divisor below.
std::optional<std::span<const uint8_t>> NodeMessageReader::ArrayAt(
    uint32_t field, size_t element_size) const {
  const uint32_t offset = Read<uint32_t>(field);
  if (!offset) return std::span<const uint8_t>();
  if (offset >= bytes_.size() || bytes_.size() - offset < kArrayHeaderSize) {
    return std::nullopt;
  }
  uint32_t header[2];
  // Copied out because the offset has not been checked for alignment.
  memcpy(header, bytes_.data() + offset, sizeof(header));
  const uint32_t stored = header[0];
  const uint64_t count = header[1];
  if (stored < kArrayHeaderSize || stored > bytes_.size() - offset) {
    return std::nullopt;
  }
  // Padding may leave room for more elements than the count says, never for fewer. A stored size
  // of 24 with an 8-byte header has room for 4 elements of 4 bytes, so counts of 0 to 4 pass.
  if ((stored - kArrayHeaderSize) / element_size < count) return std::nullopt;
  return bytes_.subspan(offset + kArrayHeaderSize, count * element_size);
}

std::optional<uint64_t> NodeMessageReader::FeatureSetAt(uint32_t field) const {
  // A block from an older sender may end before this field; that reads as no features, not as an
  // error.
  if (!HasFieldsUpTo(field + 4)) return 0;
  std::optional<std::span<const uint8_t>> array = ArrayAt(field, 8);
  if (!array) return std::nullopt;
  if (array->empty()) return 0;
  uint64_t features;
  memcpy(&features, array->data(), sizeof(features));
  return features;
}

// Checks each field that the tables list for the versions present in the block. A block longer
// than the known versions passes, with its extra bytes unchecked, and objects that no field names
// do not cause a failure.
bool NodeMessageReader::ValidateParameters(
    std::span<const VersionMetadata> versions) const {
  if (!block_fits_) return false;
  std::vector<bool> claimed(num_driver_objects(), false);
  // An object can be named by one field only, since taking it moves it out. This refuses an index
  // that is out of range or already used.
  auto claim = [&claimed](uint64_t index) {
    if (index >= claimed.size() || claimed[index]) return false;
    claimed[index] = true;
    return true;
  };
  for (size_t v = 0; v < versions.size(); ++v) {
    const VersionMetadata& version = versions[v];
    // A version counts only if it fits whole. For a table with versions at 8 to 56 and 56 to 64, a
    // block of 56 bytes is checked for the first alone, and one of 48 bytes fails.
    const bool present = version.offset < block_size_ &&
                         uint64_t{version.offset} + version.size <= block_size_;
    if (!present) {
      // A sender of an older version; the first one is always there.
      return v != 0;
    }
    for (const ParamMetadata& param : version.params) {
      // Parameter offsets count from their version, while Read and ArrayAt count from the start of
      // the block.
      const uint32_t at = version.offset + param.offset;
      if (param.array_element_size && !ArrayAt(at, param.array_element_size)) {
        return false;
      }
      switch (param.kind) {
        case ParamKind::kData:
        case ParamKind::kArray:
          break;
        case ParamKind::kEnum: {
          const uint32_t value =
              param.size == 1 ? Read<uint8_t>(at) : Read<uint32_t>(at);
          if (value > param.max_value) return false;
          break;
        }
        case ParamKind::kDriverObject: {
          const uint32_t index = Read<uint32_t>(at);
          if (index != kNoDriverObject && !claim(index)) return false;
          break;
        }
        case ParamKind::kDriverObjectArray: {
          const uint64_t first = Read<uint32_t>(at);
          const uint64_t count = Read<uint32_t>(at + 4);
          // Bounding the run first keeps the loop short whatever count was sent. An empty run
          // passes, even one that starts just past the last object.
          if (first > claimed.size() || count > claimed.size() - first) {
            return false;
          }
          for (uint64_t i = first; i < first + count; ++i) {
            if (!claim(i)) return false;
          }
          break;
        }
      }
    }
  }
  return true;
}

namespace {

// Fields of one version, at offsets from the start of the parameter block
// as the layouts give them; `base` is the version's own offset.
constexpr ParamMetadata Object(uint32_t at, uint32_t base) {
  // The values are offset, size, array element size, greatest enum value and kind, in that order;
  // 0 stands where one does not apply.
  return {at - base, 4, 0, 0, ParamKind::kDriverObject};
}
constexpr ParamMetadata Objects(uint32_t at, uint32_t base) {
  // The 8 bytes are two 32-bit words, the first index and then the count, as ValidateParameters
  // reads them.
  return {at - base, 8, 0, 0, ParamKind::kDriverObjectArray};
}
constexpr ParamMetadata Array(uint32_t at, uint32_t base,
                              uint32_t element_size) {
  return {at - base, 4, element_size, 0, ParamKind::kArray};
}
constexpr ParamMetadata Enum(uint32_t at, uint32_t base, uint32_t max) {
  return {at - base, 1, 0, max, ParamKind::kEnum};
}

constexpr ParamMetadata kBrokerGreeting0[] = {Object(48, 8)};
constexpr ParamMetadata kFeatures56[] = {Array(56, 56, 8)};
constexpr ParamMetadata kFeatures16[] = {Array(16, 16, 8)};
constexpr ParamMetadata kFeatures40[] = {Array(40, 40, 8)};
constexpr ParamMetadata kFeatures48[] = {Array(48, 48, 8)};
constexpr ParamMetadata kReferNode0[] = {Object(20, 8)};
constexpr ParamMetadata kWelcome0[] = {Object(68, 8), Object(72, 8),
                                       Object(76, 8)};
// Given as block offsets and stored relative to the version: 80 and 84 with base 80 become 0 and
// 4.
constexpr ParamMetadata kWelcome1[] = {Array(80, 80, 8), Array(84, 80, 8)};
constexpr ParamMetadata kReferralDone0[] = {Object(40, 8), Object(44, 8)};
constexpr ParamMetadata kBrokerPeerGreeting0[] = {Object(32, 8)};
// The limit is inclusive, so these enum bytes may hold 0 or 1.
constexpr ParamMetadata kIntroduction0[] = {Enum(24, 8, 1), Enum(25, 8, 1),
                                            Object(32, 8), Object(36, 8)};
constexpr ParamMetadata kNewBlockBuffer0[] = {Object(20, 8)};
constexpr ParamMetadata kParcelMessage0[] = {
    Array(48, 8, 1), Array(52, 8, 4), Array(56, 8, 96), Objects(64, 8)};
constexpr ParamMetadata kParcelObjects0[] = {Objects(24, 8)};
constexpr ParamMetadata kMemoryGrant0[] = {Object(12, 8)};
constexpr ParamMetadata kRelay0[] = {Array(24, 8, 1), Objects(32, 8)};

// A kind whose block is one version of `size` bytes of fields.
#define NEXO_ONE_VERSION(name, size, params) \
  constexpr VersionMetadata name[] = {{0, 8, size, params}}
// The second version begins where the first ends: a first size of 48 puts it at 8 + 48 = 56. Sizes
// leave out the 8-byte block header.
#define NEXO_TWO_VERSIONS(name, size0, params0, size1, params1) \
  constexpr VersionMetadata name[] = {{0, 8, size0, params0},   \
                                      {1, 8 + size0, size1, params1}}

NEXO_TWO_VERSIONS(kBrokerGreeting, 48, kBrokerGreeting0, 8, kFeatures56);
// Empty braces mean that the version has no field to check; its size still matters for telling
// whether the version is present.
NEXO_TWO_VERSIONS(kNodeGreeting, 8, {}, 8, kFeatures16);
NEXO_ONE_VERSION(kReferNode, 16, kReferNode0);
NEXO_TWO_VERSIONS(kReferredNodeWelcome, 72, kWelcome0, 8, kWelcome1);
NEXO_TWO_VERSIONS(kReferralDone, 40, kReferralDone0, 8, kFeatures48);
NEXO_ONE_VERSION(kReferralFailed, 8, {});
NEXO_TWO_VERSIONS(kBrokerPeerGreeting, 32, kBrokerPeerGreeting0, 8,
                  kFeatures40);
NEXO_ONE_VERSION(kName, 16, {});
NEXO_TWO_VERSIONS(kIntroduction, 32, kIntroduction0, 8, kFeatures40);
NEXO_ONE_VERSION(kTwoNames, 32, {});
NEXO_ONE_VERSION(kNewBlockBuffer, 16, kNewBlockBuffer0);
NEXO_ONE_VERSION(kParcelMessage, 64, kParcelMessage0);
NEXO_ONE_VERSION(kParcelObjects, 24, kParcelObjects0);
NEXO_ONE_VERSION(kEightBytes, 8, {});
NEXO_ONE_VERSION(kSixteenBytes, 16, {});
NEXO_ONE_VERSION(kTwentyFourBytes, 24, {});
NEXO_ONE_VERSION(kFortyBytes, 40, {});
NEXO_ONE_VERSION(kBypassLinkOffer, 56, {});
NEXO_ONE_VERSION(kMemoryGrant, 8, kMemoryGrant0);
NEXO_ONE_VERSION(kRelay, 32, kRelay0);

#undef NEXO_ONE_VERSION
#undef NEXO_TWO_VERSIONS

// The versions of `kind`, for VersionsOfKind and for the layout checks
// below.
constexpr std::span<const VersionMetadata> KindVersions(NodeMessageKind kind) {
  // There is no default label, so compilers that warn about unhandled enumerators will point out a
  // new kind. Values outside the enum fall through to the empty span.
  switch (kind) {
    case NodeMessageKind::kBrokerGreeting:
      return kBrokerGreeting;
    case NodeMessageKind::kNodeGreeting:
    case NodeMessageKind::kReferredNodeGreeting:
      return kNodeGreeting;
    case NodeMessageKind::kReferNode:
      return kReferNode;
    case NodeMessageKind::kReferredNodeWelcome:
      return kReferredNodeWelcome;
    case NodeMessageKind::kReferralDone:
      return kReferralDone;
    case NodeMessageKind::kReferralFailed:
      return kReferralFailed;
    case NodeMessageKind::kBrokerPeerGreeting:
      return kBrokerPeerGreeting;
    case NodeMessageKind::kIntroductionRequest:
    case NodeMessageKind::kIntroductionFailure:
      return kName;
    case NodeMessageKind::kIntroduction:
      return kIntroduction;
    case NodeMessageKind::kIndirectIntroductionRequest:
      return kTwoNames;
    case NodeMessageKind::kNewBlockBuffer:
      return kNewBlockBuffer;
    case NodeMessageKind::kParcelMessage:
      return kParcelMessage;
    case NodeMessageKind::kParcelObjects:
      return kParcelObjects;
    case NodeMessageKind::kRouteClosure:
    case NodeMessageKind::kProxyStopping:
    case NodeMessageKind::kLocalPeerProxyStop:
      return kSixteenBytes;
    case NodeMessageKind::kRouteLoss:
    case NodeMessageKind::kRouterFlush:
    case NodeMessageKind::kMemoryRequest:
      return kEightBytes;
    case NodeMessageKind::kBypassRequest:
    case NodeMessageKind::kBypassRequestWithLink:
      return kFortyBytes;
    case NodeMessageKind::kBypassLinkOffer:
      return kBypassLinkOffer;
    case NodeMessageKind::kProxyStop:
      return kTwentyFourBytes;
    case NodeMessageKind::kMemoryGrant:
      return kMemoryGrant;
    case NodeMessageKind::kRelayRequest:
    case NodeMessageKind::kRelayedDelivery:
      return kRelay;
  }
  return {};
}

// Compares by block offset, so the version's offset is added to the parameter's first.
constexpr bool SameCheck(const FieldInfo& field, const VersionMetadata& version,
                         const ParamMetadata& param) {
  return field.offset == version.offset + param.offset &&
         field.size == param.size &&
         field.array_element_size == param.array_element_size &&
         field.max_value == param.max_value && field.kind == param.kind;
}

constexpr bool InTable(const FieldInfo& field,
                       std::span<const VersionMetadata> versions) {
  for (const VersionMetadata& version : versions) {
    for (const ParamMetadata& param : version.params) {
      if (SameCheck(field, version, param)) return true;
    }
  }
  return false;
}

// Whether the named layout of a kind and its validation table describe the
// same block: versions that follow one another from the block header to
// the layout's size, fields that each lie inside one version without
// overlapping, and the table's checked fields exactly those the layout
// names as checked, at the same offsets, of the same sizes and limits.
template <typename Layout>
constexpr bool LayoutMatchesTable() {
  const std::span<const VersionMetadata> versions = KindVersions(Layout::kKind);
  if (versions.empty()) return false;
  uint32_t end = kBlockHeaderSize;
  for (const VersionMetadata& version : versions) {
    // Versions must touch, with no gap or overlap. For BrokerGreeting the end goes from 8 to 56 to
    // 64, which must be the layout's block size.
    if (version.offset != end) return false;
    end += version.size;
  }
  if (end != Layout::kBlockSize) return false;
  // First direction: each check in the table must belong to a field that the layout names.
  for (const VersionMetadata& version : versions) {
    for (const ParamMetadata& param : version.params) {
      bool named = false;
      for (const FieldInfo& field : Layout::kFields) {
        if (SameCheck(field, version, param)) named = true;
      }
      if (!named) return false;
    }
  }
  // Other direction: a field the layout marks as checked must be in the table, or it would reach
  // its readers unvalidated. Plain data fields are exempt.
  for (const FieldInfo& field : Layout::kFields) {
    bool inside = false;
    for (const VersionMetadata& version : versions) {
      if (field.offset >= version.offset &&
          field.offset + field.size <= version.offset + version.size) {
        inside = true;
      }
    }
    if (!inside) return false;
    if (field.kind != ParamKind::kData && !InTable(field, versions)) {
      return false;
    }
    for (const FieldInfo& other : Layout::kFields) {
      if (&other == &field) continue;
      // Ranges are half open, so a field at 48 to 52 and one at 52 to 56 do not overlap.
      if (field.offset < other.offset + other.size &&
          other.offset < field.offset + field.size) {
        return false;
      }
    }
  }
  return true;
}

// For a kind whose block grew: where its first version ends.
template <typename Layout>
constexpr bool FirstVersionMatchesTable() {
  const std::span<const VersionMetadata> versions = KindVersions(Layout::kKind);
  // For NodeGreeting this is 8 + 8 = 16. A kind with any other number of versions fails here.
  return versions.size() == 2 &&
         versions[0].offset + versions[0].size == Layout::kFirstVersionEnd;
}

namespace m = node_messages;
// A mismatch stops the build. Each layout is checked only because it is listed here, so a new kind
// needs its own line, and a second one if its block has two versions.
static_assert(LayoutMatchesTable<m::BrokerGreeting>());
static_assert(FirstVersionMatchesTable<m::BrokerGreeting>());
static_assert(LayoutMatchesTable<m::NodeGreeting>());
static_assert(FirstVersionMatchesTable<m::NodeGreeting>());
static_assert(LayoutMatchesTable<m::ReferNode>());
static_assert(LayoutMatchesTable<m::ReferredNodeGreeting>());
static_assert(FirstVersionMatchesTable<m::ReferredNodeGreeting>());
static_assert(LayoutMatchesTable<m::ReferredNodeWelcome>());
static_assert(FirstVersionMatchesTable<m::ReferredNodeWelcome>());
static_assert(LayoutMatchesTable<m::ReferralDone>());
static_assert(FirstVersionMatchesTable<m::ReferralDone>());
static_assert(LayoutMatchesTable<m::ReferralFailed>());
static_assert(LayoutMatchesTable<m::BrokerPeerGreeting>());
static_assert(FirstVersionMatchesTable<m::BrokerPeerGreeting>());
static_assert(LayoutMatchesTable<m::IntroductionRequest>());
static_assert(LayoutMatchesTable<m::Introduction>());
static_assert(FirstVersionMatchesTable<m::Introduction>());
static_assert(LayoutMatchesTable<m::IntroductionFailure>());
static_assert(LayoutMatchesTable<m::IndirectIntroductionRequest>());
static_assert(LayoutMatchesTable<m::NewBlockBuffer>());
static_assert(LayoutMatchesTable<m::ParcelMessage>());
static_assert(LayoutMatchesTable<m::ParcelObjects>());
static_assert(LayoutMatchesTable<m::RouteClosure>());
static_assert(LayoutMatchesTable<m::RouteLoss>());
static_assert(LayoutMatchesTable<m::BypassRequest>());
static_assert(LayoutMatchesTable<m::BypassLinkOffer>());
static_assert(LayoutMatchesTable<m::ProxyStop>());
static_assert(LayoutMatchesTable<m::ProxyStopping>());
static_assert(LayoutMatchesTable<m::BypassRequestWithLink>());
static_assert(LayoutMatchesTable<m::LocalPeerProxyStop>());
static_assert(LayoutMatchesTable<m::RouterFlush>());
static_assert(LayoutMatchesTable<m::MemoryRequest>());
static_assert(LayoutMatchesTable<m::MemoryGrant>());
static_assert(LayoutMatchesTable<m::RelayRequest>());
static_assert(LayoutMatchesTable<m::RelayedDelivery>());

}  // namespace

// Takes the raw kind byte of a message. An unknown id gives an empty span, with which
// ValidateParameters checks only that the block fits.
std::span<const VersionMetadata> VersionsOfKind(uint8_t id) {
  return KindVersions(static_cast<NodeMessageKind>(id));
}

}  // namespace nexo
