#include "extension_package/proto_wire_reader.h"

namespace extension_package {
namespace {

// Field numbers are 29 bits; 0 is never valid.
constexpr uint64_t kMaxFieldNumber = (uint64_t{1} << 29) - 1;
// Nested groups deeper than this are refused rather than recursed into.
constexpr int kMaxGroupDepth = 100;

}  // namespace

bool ProtoWireReader::ReadVarint(uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (rest_.empty()) return Fail();
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    // The tenth byte may only carry the top bit of the value.
    if (shift == 63 && byte > 1) return Fail();
    result |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return Fail();
}

bool ProtoWireReader::ReadFixed(size_t size, uint64_t* value) {
  if (rest_.size() < size) return Fail();
  uint64_t result = 0;
  for (size_t i = 0; i < size; ++i) {
    result |= uint64_t{static_cast<uint8_t>(rest_[i])} << (8 * i);
  }
  rest_.remove_prefix(size);
  *value = result;
  return true;
}

bool ProtoWireReader::ReadValue(ProtoField* field, int depth) {
  switch (field->type) {
    case WireType::kVarint:
      return ReadVarint(&field->integer);
    case WireType::kFixed64:
      return ReadFixed(8, &field->integer);
    case WireType::kFixed32:
      return ReadFixed(4, &field->integer);
    case WireType::kLengthDelimited: {
      uint64_t length = 0;
      if (!ReadVarint(&length)) return false;
      if (length > rest_.size()) return Fail();
      field->bytes = rest_.substr(0, static_cast<size_t>(length));
      rest_.remove_prefix(static_cast<size_t>(length));
      return true;
    }
    case WireType::kStartGroup:
      return SkipGroup(field->number, depth + 1);
    case WireType::kEndGroup:
      // An end without its start.
      return Fail();
  }
  return Fail();
}

bool ProtoWireReader::SkipGroup(uint32_t number, int depth) {
  if (depth > kMaxGroupDepth) return Fail();
  for (;;) {
    uint64_t tag = 0;
    if (!ReadVarint(&tag)) return false;
    ProtoField inner;
    const uint64_t inner_number = tag >> 3;
    if (inner_number == 0 || inner_number > kMaxFieldNumber) return Fail();
    inner.number = static_cast<uint32_t>(inner_number);
    inner.type = static_cast<WireType>(tag & 7);
    if (inner.type == WireType::kEndGroup) {
      return inner.number == number ? true : Fail();
    }
    if ((tag & 7) > 5 || !ReadValue(&inner, depth)) return Fail();
  }
}

bool ProtoWireReader::Next(ProtoField* field) {
  if (failed_ || rest_.empty()) return false;
  uint64_t tag = 0;
  if (!ReadVarint(&tag)) return false;
  const uint64_t number = tag >> 3;
  if (number == 0 || number > kMaxFieldNumber || (tag & 7) > 5) return Fail();
  *field = ProtoField();
  field->number = static_cast<uint32_t>(number);
  field->type = static_cast<WireType>(tag & 7);
  return ReadValue(field, 0);
}

}  // namespace extension_package
