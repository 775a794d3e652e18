// Reads the fields of a serialised protocol-buffer message one at a time.
// Only what a reader of bytes and embedded messages needs: varint,
// fixed-size and length-delimited values are handed out, groups are
// skipped whole.

#ifndef EXTENSION_PACKAGE_PROTO_WIRE_READER_H_
#define EXTENSION_PACKAGE_PROTO_WIRE_READER_H_

#include <cstdint>
#include <string_view>

namespace extension_package {

enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

struct ProtoField {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  // The value of varint and fixed-size fields.
  uint64_t integer = 0;
  // The payload of length-delimited fields (a view into the message).
  std::string_view bytes;
};

class ProtoWireReader {
 public:
  explicit ProtoWireReader(std::string_view message) : rest_(message) {}

  // Reads the next field into `*field`. False at the end of the message or
  // on malformed input; `failed()` tells them apart.
  bool Next(ProtoField* field);
  bool failed() const { return failed_; }

 private:
  bool ReadVarint(uint64_t* value);
  bool ReadFixed(size_t size, uint64_t* value);
  bool SkipGroup(uint32_t number, int depth);
  bool ReadValue(ProtoField* field, int depth);
  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view rest_;
  bool failed_ = false;
};

}  // namespace extension_package

#endif  // EXTENSION_PACKAGE_PROTO_WIRE_READER_H_
