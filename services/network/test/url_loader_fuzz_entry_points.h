// A fuzz entry point over the loading chain of one network context: the
// input is a sequence of factory openings (through the context's interface
// and directly on the service's own factory), loads with requests drawn
// from the input, and calls on them in any order (follow a redirect, change
// the priority, stop and resume reading the body, cancel, close the
// factory), over a request context whose network answers as the input
// says. Replayed over the committed corpus by a unit test and usable as a
// libFuzzer target.

#ifndef SERVICES_NETWORK_TEST_URL_LOADER_FUZZ_ENTRY_POINTS_H_
#define SERVICES_NETWORK_TEST_URL_LOADER_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

namespace network::test {

// Runs on the calling thread, which must be able to host an IO task
// executor (the entry point makes one on first use and keeps it). A crash,
// a second completion, a message after the completion, or a load that
// waits for nothing and still never completes once the loop is idle, is a
// fault.
void FuzzURLLoaders(const uint8_t* data, size_t size);

}  // namespace network::test

#endif  // SERVICES_NETWORK_TEST_URL_LOADER_FUZZ_ENTRY_POINTS_H_
