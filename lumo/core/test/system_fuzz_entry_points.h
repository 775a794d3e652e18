// A fuzz entry point over the system interface: the input is a sequence of
// calls on message pipes, messages, data pipes, shared buffers and traps,
// each answer held against a plain model of what the interface promises.
// Replayed over the committed corpus by the unit tests and usable as a
// libFuzzer target.

#ifndef LUMO_CORE_TEST_SYSTEM_FUZZ_ENTRY_POINTS_H_
#define LUMO_CORE_TEST_SYSTEM_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

namespace lumo::core::test {

// Creates the process's node on first use. A message read out of order, a
// queued message lost, bytes that differ from those written, an answer the
// model rules out, or a crash, is a fault.
void FuzzSystemInterface(const uint8_t* data, size_t size);

}  // namespace lumo::core::test

#endif  // LUMO_CORE_TEST_SYSTEM_FUZZ_ENTRY_POINTS_H_
