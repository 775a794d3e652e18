/*
 * Reads back a record written into a message and turns a validator's verdict on raw words into a
 * string. The two halves meet in Tail: its copy of the record can be altered with SetWord or
 * SetU32 and then handed to Check.
 */
#include "services/network/public/bindings/test/record_test_util.h"

#include <cstring>

#include "lumo/bindings/test/validation_test_util.h"

namespace network::lumom::test {

// memcpy lets offset be unaligned. It counts from the record's start, and all four bytes must lie
// inside the message.
uint32_t Written::U32(size_t offset) const {
  uint32_t v;
  std::memcpy(&v, data() + offset, 4);
  return v;
}

uint64_t Written::U64(size_t offset) const {
  uint64_t v;
  std::memcpy(&v, data() + offset, 8);
  return v;
}

// The stored value counts from the pointer field itself: 16 stored at offset 8 gives 24.
uint64_t Written::Target(size_t offset) const {
  const uint64_t relative = U64(offset);
  return relative ? offset + relative : 0;
}

std::vector<uint64_t> Written::Tail() const {
  const size_t size = message.data_num_bytes() - at;
  std::vector<uint64_t> words(size / 8);
  std::memcpy(words.data(), data(), size);
  return words;
}

std::string NullField(int n) {
  return std::string(kNull) + " (null field " + std::to_string(n) + ")";
}

std::string Check(std::vector<uint64_t> words, Validator validator,
                  size_t num_handles) {
  // Has to exist before the validator runs, since the result is taken from the lines it captures.
  lumo::test::ErrorLogCapture log;
  lumo::ValidationContext context(words.data(), words.size() * 8, num_handles,
                                  0, nullptr, "network.lumom.test");
  const bool valid = validator(words.data(), &context);
  // An empty result needs both acceptance and an empty log; a verdict that disagrees with the log
  // gets a text of its own.
  if (valid) return log.lines().empty() ? "" : "accepted with a report";
  return log.lines().empty() ? "rejected silently" : log.lines()[0];
}

void SetWord(std::vector<uint64_t>* words, size_t offset, uint64_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(words->data()) + offset, &value, 8);
}

void SetU32(std::vector<uint64_t>* words, size_t offset, uint32_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(words->data()) + offset, &value, 4);
}

}  // namespace network::lumom::test
