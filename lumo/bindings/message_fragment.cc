#include "lumo/bindings/message_fragment.h"

#include "lumo/bindings/serialization.h"

namespace lumo {

size_t MessageFragmentBase::offset() const {
  CHECK(offset_) << "the fragment holds no object";
  return *offset_;
}

void MessageFragmentBase::AllocateStruct(uint32_t size) {
  CHECK(!offset_) << "the fragment already holds an object";
  CHECK_GE(size, sizeof(StructHeader));
  const size_t at = buffer()->Allocate(size);
  const StructHeader header{size, 0};
  std::memcpy(buffer()->data() + at, &header, sizeof(header));
  offset_ = at;
  size_ = size;
}

void MessageFragmentBase::Claim(size_t offset) {
  CHECK(!offset_) << "the fragment already holds an object";
  CHECK_LT(offset, buffer()->cursor());
  offset_ = offset;
  size_ = static_cast<uint32_t>(buffer()->cursor() - offset);
}

void MessageFragmentBase::StorePointerAt(size_t at) const {
  if (!offset_) {
    const uint64_t null = 0;
    std::memcpy(buffer()->data() + at, &null, sizeof(null));
    return;
  }
  SetPointer(buffer(), at, *offset_);
}

uint8_t* MessageFragmentBase::FieldAt(size_t field, size_t width) const {
  CHECK(offset_) << "the fragment holds no object";
  CHECK_LE(field + width, size_) << "field outside the object";
  return buffer()->data() + *offset_ + field;
}

void SerializeString(std::string_view text,
                     MessageFragment<std::string>& fragment) {
  fragment.Claim(SerializeString(text, fragment.buffer()));
}

}  // namespace lumo
