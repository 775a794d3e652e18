// Pieces of the cache-store fuzzer's model that stand on their own: the
// reader of the fuzz input, what is known of an entry's sparse bytes, and
// the bytes and keys it writes.

#ifndef NET_DISK_CACHE_TEST_STORE_FUZZ_MODEL_H_
#define NET_DISK_CACHE_TEST_STORE_FUZZ_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "base/test/fuzz_input.h"

namespace disk_cache::test {

// Reads the fuzz input byte by byte; past its end every byte reads as 0.
using Input = base::test::FuzzInput;

// What is known of the sparse bytes of one entry: runs of bytes last
// written, runs whose content a failed or unseen operation left unknown,
// and everything else never written.
class SparseModel {
 public:
  enum class State { kNever, kKnown, kUnknown };
  struct Byte {
    State state;
    char value;
  };

  void Put(int64_t offset, const std::string& bytes) {
    Set(offset, bytes, true);
  }
  void Forget(int64_t offset, int64_t length) {
    Set(offset, std::string(static_cast<size_t>(length), '\0'), false);
  }
  void ForgetAll() { all_unknown_ = true; }
  bool all_unknown() const { return all_unknown_; }

  Byte Get(int64_t offset) const {
    if (all_unknown_) return {State::kUnknown, 0};
    auto it = runs_.upper_bound(offset);
    if (it == runs_.begin()) return {State::kNever, 0};
    --it;
    const int64_t inside = offset - it->first;
    if (inside >= static_cast<int64_t>(it->second.bytes.size()))
      return {State::kNever, 0};
    if (!it->second.known) return {State::kUnknown, 0};
    return {State::kKnown, it->second.bytes[static_cast<size_t>(inside)]};
  }

 private:
  struct Run {
    std::string bytes;
    bool known;
  };

  void Set(int64_t offset, const std::string& bytes, bool known) {
    if (bytes.empty()) return;
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    auto it = runs_.lower_bound(offset);
    if (it != runs_.begin()) {
      auto prev = std::prev(it);
      const int64_t prev_end =
          prev->first + static_cast<int64_t>(prev->second.bytes.size());
      if (prev_end > offset) {
        if (prev_end > end) {
          runs_[end] = Run{
              prev->second.bytes.substr(static_cast<size_t>(end - prev->first)),
              prev->second.known};
        }
        prev->second.bytes.resize(static_cast<size_t>(offset - prev->first));
      }
    }
    it = runs_.lower_bound(offset);
    while (it != runs_.end() && it->first < end) {
      const int64_t run_end =
          it->first + static_cast<int64_t>(it->second.bytes.size());
      if (run_end > end) {
        Run tail{it->second.bytes.substr(static_cast<size_t>(end - it->first)),
                 it->second.known};
        it = runs_.erase(it);
        runs_[end] = std::move(tail);
        break;
      }
      it = runs_.erase(it);
    }
    runs_[offset] = Run{bytes, known};
  }

  std::map<int64_t, Run> runs_;
  bool all_unknown_ = false;
};

// `length` bytes of a pattern that differs with `seed`. Never zero: a byte
// that reads back as zero came from a gap.
inline std::string Pattern(int length, int seed) {
  std::string bytes(static_cast<size_t>(std::max(length, 0)), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Never zero: a byte that reads back as zero came from a gap.
    bytes[i] = static_cast<char>(1 + (seed * 31 + i * 7) % 255);
  }
  return bytes;
}

// The keys the fuzzer uses: short, empty, with a NUL byte, and long enough
// to be kept outside a block-file entry's record.
inline const std::string& KeyAt(size_t index) {
  static const std::string* const kKeys = new std::string[8]{
      "a",
      "b",
      "http://example.test/x?y",
      "",
      std::string("n\0l", 3),
      std::string(300, 'k'),
      std::string(2000, 'L'),
      "a ",
  };
  return kKeys[index % 8];
}

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_TEST_STORE_FUZZ_MODEL_H_
