// Pieces of the cache-store fuzzer's model that stand on their own: the
// reader of the fuzz input, what is known of an entry's sparse bytes, the
// bytes and keys it writes, and what it knows of the entries and keys of a
// store.

#ifndef NET_DISK_CACHE_TEST_STORE_FUZZ_MODEL_H_
#define NET_DISK_CACHE_TEST_STORE_FUZZ_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/test/fuzz_input.h"
#include "base/time/time.h"
#include "net/disk_cache/disk_cache.h"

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

// What the stores promise about one entry they handed out.
struct ModelEntry {
  std::string key;
  std::string streams[3];
  bool stream_known[3] = {true, true, true};
  SparseModel sparse;
  // The memory store: a sparse operation gave the entry its children, and
  // stream 1 is from then on also sparse bytes 0..4095.
  bool sparse_children = false;
  // Some sparse operation succeeded on the entry.
  bool sparse_used = false;
  // Last use is somewhere in [created, last_touch].
  base::WallTime created;
  base::WallTime last_touch;
  // The store took the last use from somewhere the model does not follow.
  bool time_unknown = false;
  // A disk store may have failed the entry object for good: every handle
  // on it may refuse anything.
  bool may_fail = false;
  // A call the model did not see (a create or an open-or-create over a
  // listing it was unsure of) either made a new entry for the key or left
  // the old one: the models of both may stand for one entry of the store,
  // and what is done through one may change the others.
  std::vector<std::weak_ptr<ModelEntry>> twins;

  void ForgetEverything() {
    for (bool& known : stream_known) known = false;
    sparse.ForgetAll();
    time_unknown = true;
  }
};

// A key the store may still list: `certain` when the model knows it is
// there, else it may have been evicted or doomed by a time range.
struct Listed {
  std::shared_ptr<ModelEntry> entry;
  bool certain = true;
};

// An entry reference the fuzzer holds, with the model it must match.
struct Handle {
  EntryOpenResult result;
  std::shared_ptr<ModelEntry> model;
  // Its store is gone.
  bool orphan = false;
  // The simple store created it optimistically over a key it already
  // stores: the files that follow fail to appear, so it may refuse
  // anything.
  bool may_fail = false;

  bool loose() const { return orphan || may_fail || model->may_fail; }
};

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_TEST_STORE_FUZZ_MODEL_H_
