// The protocol-buffer wire format, as much of it as trace packets need.
//
//   ProtoWriter writer;
//   writer.AppendVarInt(1, 42);
//   size_t nested = writer.BeginNested(2);
//   writer.AppendString(1, "text");
//   writer.EndNested(nested);
//
//   ProtoReader reader(writer.data());
//   while (auto field = reader.Next()) { field->number ... }
//
// Nested messages are written in place: BeginNested reserves a 4-byte
// length (a varint padded with continuation bits, which every reader
// accepts) and EndNested fills it in, so a nested message may hold at most
// 2^28 - 1 bytes.

#ifndef BASE_TRACE_EVENT_PROTO_WIRE_H_
#define BASE_TRACE_EVENT_PROTO_WIRE_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

namespace base::trace_event {

enum class WireType : uint8_t {
  kVarInt = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

class ProtoWriter {
 public:
  ProtoWriter() = default;

  void AppendVarInt(uint32_t field, uint64_t value);
  // Zig-zag encoded (sint64).
  void AppendSignedVarInt(uint32_t field, int64_t value);
  void AppendFixed64(uint32_t field, uint64_t value);
  void AppendDouble(uint32_t field, double value);
  void AppendString(uint32_t field, std::string_view bytes);
  // `bytes` must be an encoded message.
  void AppendMessage(uint32_t field, std::string_view bytes) {
    AppendString(field, bytes);
  }

  // Opens a nested message; returns the token for EndNested. Nested
  // messages close in reverse order.
  size_t BeginNested(uint32_t field);
  void EndNested(size_t token);

  const std::string& data() const { return data_; }
  std::string Take() { return std::move(data_); }
  bool empty() const { return data_.empty(); }
  void Clear() { data_.clear(); }

 private:
  void AppendTag(uint32_t field, WireType type);
  void AppendRawVarInt(uint64_t value);

  std::string data_;
};

struct ProtoField {
  uint32_t number = 0;
  WireType type = WireType::kVarInt;
  uint64_t int_value = 0;   // kVarInt, kFixed64, kFixed32.
  std::string_view bytes;   // kLengthDelimited.

  int64_t as_int64() const { return static_cast<int64_t>(int_value); }
  int64_t as_sint64() const;
  double as_double() const;
};

// Reads the fields of one encoded message in order.
class ProtoReader {
 public:
  explicit ProtoReader(std::string_view data) : data_(data) {}

  // The next field, or nothing at the end. Malformed input ends the
  // message and sets error().
  std::optional<ProtoField> Next();
  bool error() const { return error_; }

 private:
  [[nodiscard]] bool ReadVarInt(uint64_t* value);

  std::string_view data_;
  size_t position_ = 0;
  bool error_ = false;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_PROTO_WIRE_H_
