// A cursor over one buffer read from a bundle: single bytes, byte runs and
// CBOR item headers of an expected major type, in the canonical forms the
// CBOR reader accepts.

#ifndef COMPONENTS_WEB_PACKAGE_INPUT_READER_H_
#define COMPONENTS_WEB_PACKAGE_INPUT_READER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace web_package {

enum class CborMajorType : uint8_t {
  kUnsigned = 0,
  kByteString = 2,
  kTextString = 3,
  kArray = 4,
  kMap = 5,
};

class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> buffer) : buffer_(buffer) {}

  uint64_t CurrentOffset() const { return consumed_; }
  size_t BytesLeft() const { return buffer_.size() - consumed_; }

  [[nodiscard]] std::optional<uint8_t> ReadByte();
  [[nodiscard]] std::optional<std::span<const uint8_t>> ReadBytes(size_t n);
  // The argument of a header of `type`; nothing for another type, a
  // truncated or non-minimal header, AI 28..31 or a tag.
  [[nodiscard]] std::optional<uint64_t> ReadCborHeader(CborMajorType type);

 private:
  std::span<const uint8_t> buffer_;
  size_t consumed_ = 0;
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_INPUT_READER_H_
