#ifndef LUMO_BINDINGS_TEST_VALIDATION_TEST_UTIL_H_
#define LUMO_BINDINGS_TEST_VALIDATION_TEST_UTIL_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "lumo/bindings/message.h"

namespace lumo::test {

// A received-form message holding exactly `bytes`, as if read from a pipe.
Message MessageFromBytes(const std::vector<uint8_t>& bytes);

// `message` (its handles attached) written into a fresh pipe and read back
// from the other end, as a receiver gets it: its bytes then live in a block
// of exactly their size. Needs the IPC core's entry points.
Message SendThroughPipe(Message message);

// The committed golden bytes, by name, in lower-case hexadecimal.
std::map<std::string, std::string> GoldenBytes();
std::string LowerHex(const uint8_t* data, size_t size);

// Collects the lines of one severity (ERROR by default) written while it
// lives.
class ErrorLogCapture {
 public:
  explicit ErrorLogCapture(int severity = 2);
  ~ErrorLogCapture();
  const std::vector<std::string>& lines() const;
};

}  // namespace lumo::test

#endif  // LUMO_BINDINGS_TEST_VALIDATION_TEST_UTIL_H_
