// Reads a fuzz input as a sequence of operation codes and arguments. Past
// the end every read answers zero or nothing, so any byte string is a
// valid sequence and the fuzzer decides where it ends.

#ifndef BASE_TEST_FUZZ_INPUT_H_
#define BASE_TEST_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base::test {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return size_ - pos_; }

  uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() {
    return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16;
  }
  // One of `n` choices (n > 0), from one byte.
  size_t Pick(size_t n) { return Byte() % n; }
  bool Flag() { return Byte() & 1; }
  // A value of [0, bound]; bound itself is reachable.
  size_t UpTo(size_t bound) {
    if (bound == 0) return 0;
    const size_t raw = bound < 256 ? Byte() : bound < 65536 ? U16() : U32();
    return raw % (bound + 1);
  }
  // The next `n` bytes, or fewer at the end.
  std::string_view Bytes(size_t n) {
    if (n > remaining()) n = remaining();
    std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace base::test

#endif  // BASE_TEST_FUZZ_INPUT_H_
