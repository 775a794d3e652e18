#include "base/trace_event/proto_wire.h"

#include <cstring>

#include "base/check.h"

namespace base::trace_event {

namespace {

constexpr size_t kNestedLengthBytes = 4;
constexpr uint64_t kMaxNestedLength = (uint64_t{1} << 28) - 1;

}  // namespace

void ProtoWriter::AppendRawVarInt(uint64_t value) {
  while (value >= 0x80) {
    data_.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  data_.push_back(static_cast<char>(value));
}

void ProtoWriter::AppendTag(uint32_t field, WireType type) {
  AppendRawVarInt((uint64_t{field} << 3) | static_cast<uint64_t>(type));
}

void ProtoWriter::AppendVarInt(uint32_t field, uint64_t value) {
  AppendTag(field, WireType::kVarInt);
  AppendRawVarInt(value);
}

void ProtoWriter::AppendSignedVarInt(uint32_t field, int64_t value) {
  AppendVarInt(field, (static_cast<uint64_t>(value) << 1) ^
                          static_cast<uint64_t>(value >> 63));
}

void ProtoWriter::AppendFixed64(uint32_t field, uint64_t value) {
  AppendTag(field, WireType::kFixed64);
  for (int i = 0; i < 8; ++i)
    data_.push_back(static_cast<char>(value >> (8 * i)));
}

void ProtoWriter::AppendDouble(uint32_t field, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  AppendFixed64(field, bits);
}

void ProtoWriter::AppendString(uint32_t field, std::string_view bytes) {
  AppendTag(field, WireType::kLengthDelimited);
  AppendRawVarInt(bytes.size());
  data_.append(bytes);
}

size_t ProtoWriter::BeginNested(uint32_t field) {
  AppendTag(field, WireType::kLengthDelimited);
  const size_t token = data_.size();
  data_.append(kNestedLengthBytes, '\0');
  return token;
}

void ProtoWriter::EndNested(size_t token) {
  CHECK_LE(token + kNestedLengthBytes, data_.size());
  const uint64_t length = data_.size() - token - kNestedLengthBytes;
  CHECK_LE(length, kMaxNestedLength) << "nested trace message too long";
  for (size_t i = 0; i < kNestedLengthBytes; ++i) {
    uint8_t byte = static_cast<uint8_t>((length >> (7 * i)) & 0x7F);
    if (i + 1 < kNestedLengthBytes)
      byte |= 0x80;
    data_[token + i] = static_cast<char>(byte);
  }
}

int64_t ProtoField::as_sint64() const {
  return static_cast<int64_t>((int_value >> 1) ^ (~(int_value & 1) + 1));
}

double ProtoField::as_double() const {
  double value;
  memcpy(&value, &int_value, sizeof(value));
  return value;
}

bool ProtoReader::ReadVarInt(uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (position_ >= data_.size())
      return false;
    const uint8_t byte = static_cast<uint8_t>(data_[position_++]);
    *value |= uint64_t{byte & 0x7Fu} << shift;
    if (!(byte & 0x80))
      return true;
  }
  return false;
}

std::optional<ProtoField> ProtoReader::Next() {
  if (error_ || position_ >= data_.size())
    return std::nullopt;
  uint64_t tag;
  if (!ReadVarInt(&tag)) {
    error_ = true;
    return std::nullopt;
  }
  ProtoField field;
  field.number = static_cast<uint32_t>(tag >> 3);
  field.type = static_cast<WireType>(tag & 7);
  bool ok = true;
  switch (field.type) {
    case WireType::kVarInt:
      ok = ReadVarInt(&field.int_value);
      break;
    case WireType::kFixed64:
    case WireType::kFixed32: {
      const size_t width = field.type == WireType::kFixed64 ? 8 : 4;
      ok = data_.size() - position_ >= width;
      for (size_t i = 0; ok && i < width; ++i) {
        field.int_value |=
            uint64_t{static_cast<uint8_t>(data_[position_ + i])} << (8 * i);
      }
      position_ += ok ? width : 0;
      break;
    }
    case WireType::kLengthDelimited: {
      uint64_t length;
      ok = ReadVarInt(&length) && length <= data_.size() - position_;
      if (ok) {
        field.bytes = data_.substr(position_, length);
        position_ += length;
      }
      break;
    }
    default:
      ok = false;
  }
  if (!ok || field.number == 0) {
    error_ = true;
    return std::nullopt;
  }
  return field;
}

}  // namespace base::trace_event
