#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RECORD_TEST_UTIL_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RECORD_TEST_UTIL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"

namespace network::lumom::test {

using Validator = bool (*)(const void*, lumo::ValidationContext*);

// The log lines of the validation errors the record tests meet most.
inline constexpr char kEnum[] =
    "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE";
inline constexpr char kNull[] =
    "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER";
// The null-pointer line for the field numbered `n`.
std::string NullField(int n);

// One record written into a fresh message, with access to its bytes by the
// offsets the wire tables give.
struct Written {
  lumo::Message message{1, 0, 0};
  size_t at = 0;

  const uint8_t* data() const { return message.data() + at; }
  uint32_t U32(size_t offset) const;
  uint64_t U64(size_t offset) const;
  // Offset of a pointer field's target from the record's start, 0 for null.
  uint64_t Target(size_t offset) const;
  // The bytes from the record to the end of the message, 8-aligned.
  std::vector<uint64_t> Tail() const;
};

template <typename T, typename F>
std::unique_ptr<Written> Write(const T& value, F serialize) {
  auto written = std::make_unique<Written>();
  written->at = serialize(value, &written->message);
  return written;
}

// "" when accepted, else the log line of the first error.
std::string Check(std::vector<uint64_t> words, Validator validator,
                  size_t num_handles = 0);

void SetWord(std::vector<uint64_t>* words, size_t offset, uint64_t value);
void SetU32(std::vector<uint64_t>* words, size_t offset, uint32_t value);

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RECORD_TEST_UTIL_H_
