// Fuzz entry point over the web bundle parser: the input is the whole data
// source. Replayed over the committed corpus by the unit tests and usable
// as a libFuzzer target.

#ifndef COMPONENTS_WEB_PACKAGE_TEST_FUZZ_ENTRY_POINTS_H_
#define COMPONENTS_WEB_PACKAGE_TEST_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

namespace web_package::test {

// Parses the metadata (from offset 0 and, for random access, from the
// trailing length), every response it locates and the integrity block;
// every request must be answered exactly once.
void FuzzBundleParser(const uint8_t* data, size_t size);

}  // namespace web_package::test

#endif  // COMPONENTS_WEB_PACKAGE_TEST_FUZZ_ENTRY_POINTS_H_
