#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/disk_cache/test/store_fuzz_entry_points.h"

// libFuzzer's entropic schedule keeps every coverage feature seen fewer
// times than its threshold (255 unless told) in a list that it searches for
// each feature an input reaches. An input here reaches some 100,000
// features of four stores and a handful of inputs run in a second, so the
// list stays that long for most of a run and the search takes more time
// than the stores. A threshold of 16 keeps the list short from the first
// minutes: in ten minutes from the corpus about 40% more inputs run, and
// they reach as much of the stores. A threshold on the command line is
// kept.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kThreshold =
      "-entropic_feature_frequency_threshold=";
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with(kThreshold)) return 0;
  }
  static char flag[] = "-entropic_feature_frequency_threshold=16";
  static auto* const args = new std::vector<char*>(*argv, *argv + *argc);
  args->push_back(flag);
  args->push_back(nullptr);
  *argv = args->data();
  ++*argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One task environment for the whole run: its thread pool outlives every
  // input.
  static auto* const environment = new disk_cache::test::StoreFuzzEnvironment();
  (void)environment;
  disk_cache::test::FuzzCacheStores(data, size);
  return 0;
}
