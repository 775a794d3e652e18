#include "nexo/node_message.h"

#include <cstring>

#include "base/check_op.h"

namespace nexo {

namespace {

constexpr size_t kHeaderSize = 24;

size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

NodeMessageBuilder::NodeMessageBuilder(NodeMessageKind kind,
                                       uint32_t block_size)
    : bytes_(kHeaderSize + block_size, 0) {
  CHECK_GE(block_size, 8u);
  CHECK_EQ(block_size % 8, 0u);
  bytes_[0] = kHeaderSize;
  bytes_[2] = static_cast<uint8_t>(kind);
  const uint32_t block_header[2] = {block_size, 0};
  WriteAt(kHeaderSize, block_header, sizeof(block_header));
}

void NodeMessageBuilder::WriteAt(size_t offset, const void* data,
                                 size_t size) {
  CHECK_LE(offset + size, bytes_.size());
  memcpy(bytes_.data() + offset, data, size);
}

uint32_t NodeMessageBuilder::AllocateArray(size_t element_size,
                                           size_t count) {
  if (!count) return 0;
  const size_t start = RoundUp8(bytes_.size());
  const size_t stored = RoundUp8(element_size * count + 8);
  CHECK_LE(start + stored, size_t{UINT32_MAX});
  bytes_.resize(start + stored, 0);
  const uint32_t header[2] = {static_cast<uint32_t>(stored),
                              static_cast<uint32_t>(count)};
  WriteAt(start, header, sizeof(header));
  return static_cast<uint32_t>(start);
}

uint32_t NodeMessageBuilder::AppendBytes(std::span<const uint8_t> bytes) {
  const uint32_t offset = AllocateArray(1, bytes.size());
  if (offset) WriteAt(offset + 8, bytes.data(), bytes.size());
  return offset;
}

uint32_t NodeMessageBuilder::AppendElements(const void* elements,
                                           size_t element_size,
                                           size_t count) {
  const uint32_t offset = AllocateArray(element_size, count);
  if (offset) WriteAt(offset + 8, elements, element_size * count);
  return offset;
}

uint32_t NodeMessageBuilder::AppendFeatureSet(uint64_t features) {
  const uint32_t offset = AllocateArray(8, 1);
  WriteAt(offset + 8, &features, sizeof(features));
  return offset;
}

NodeMessageReader::NodeMessageReader(std::span<const uint8_t> bytes)
    : bytes_(bytes) {}

std::optional<NodeMessageReader> NodeMessageReader::Parse(
    std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const uint8_t header_size = bytes[0];
  const uint8_t version = bytes[1];
  if (version == 0 ? header_size != kHeaderSize : header_size < kHeaderSize) {
    return std::nullopt;
  }
  if (header_size > bytes.size() || header_size % 8) return std::nullopt;
  NodeMessageReader reader(bytes);
  reader.header_size_ = header_size;
  if (bytes.size() < header_size + size_t{8}) return std::nullopt;
  uint32_t block_size;
  memcpy(&block_size, bytes.data() + header_size, sizeof(block_size));
  if (block_size < 8 || block_size % 8 ||
      block_size > bytes.size() - header_size) {
    return std::nullopt;
  }
  reader.block_size_ = block_size;
  return reader;
}

void NodeMessageReader::CopyOut(void* out, size_t offset,
                                size_t size) const {
  // Callers read only fields they checked with HasFieldsUpTo, or the
  // message header itself.
  CHECK_LE(offset + size, bytes_.size());
  memcpy(out, bytes_.data() + offset, size);
}

std::optional<std::span<const uint8_t>> NodeMessageReader::ArrayAt(
    uint32_t field, size_t element_size) const {
  const uint32_t offset = Read<uint32_t>(field);
  if (!offset) return std::span<const uint8_t>();
  if (offset >= bytes_.size() || bytes_.size() - offset < 8) {
    return std::nullopt;
  }
  uint32_t header[2];
  memcpy(header, bytes_.data() + offset, sizeof(header));
  const uint32_t stored = header[0];
  const uint64_t count = header[1];
  if (stored < 8 || stored > bytes_.size() - offset) return std::nullopt;
  if ((stored - 8) / element_size < count) return std::nullopt;
  return bytes_.subspan(offset + 8, count * element_size);
}

std::optional<uint64_t> NodeMessageReader::FeatureSetAt(
    uint32_t field) const {
  if (!HasFieldsUpTo(field + 4)) return 0;
  std::optional<std::span<const uint8_t>> array = ArrayAt(field, 8);
  if (!array) return std::nullopt;
  if (array->empty()) return 0;
  uint64_t features;
  memcpy(&features, array->data(), sizeof(features));
  return features;
}

}  // namespace nexo
