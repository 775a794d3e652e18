// StatisticsRecorder: the process-wide registry of histograms, one per name
// hash, and of the canonical bucket layouts they share.
//
// Registered histograms are never removed, so a pointer that Register or
// Find returns stays valid for the life of the process. All state is guarded
// by one lock, held only for map operations.
//
// Tests record into a fresh recorder:
//   auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
//   RecordHistogramBoolean("A", true);
//   StatisticsRecorder::Find(Md5NameHash("A"));

#ifndef BASE_METRICS_STATISTICS_RECORDER_H_
#define BASE_METRICS_STATISTICS_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/functional/callback.h"
#include "base/metrics/bucket_ranges_registry.h"
#include "base/task/task_runner.h"

namespace base {

class BucketRanges;
class HistogramBase;
template <typename Observer>
class PostingObserverList;

// Watches the samples of one histogram name. Notified on the sequence that
// added it, never on the recording thread.
class HistogramSampleWatcher {
 public:
  // (histogram name, name hash, sample, the recording thread's task id).
  using Callback = ReusableCallback<void(std::string_view, uint64_t, int32_t,
                                         std::optional<uint64_t>)>;

  explicit HistogramSampleWatcher(Callback callback);
  HistogramSampleWatcher(const HistogramSampleWatcher&) = delete;
  HistogramSampleWatcher& operator=(const HistogramSampleWatcher&) = delete;
  ~HistogramSampleWatcher();

  void OnSample(std::string_view name, uint64_t name_hash, int32_t sample,
                std::optional<uint64_t> task_id) const;

 private:
  const Callback callback_;
};

class StatisticsRecorder {
 public:
  using Histograms = std::vector<HistogramBase*>;

  StatisticsRecorder(const StatisticsRecorder&) = delete;
  StatisticsRecorder& operator=(const StatisticsRecorder&) = delete;
  // Only temporary recorders are destroyed; their histograms and layouts
  // stay alive (call sites may have kept pointers to them).
  ~StatisticsRecorder();

  // Registers `histogram` (owned) under its NameHash, or, when the hash is
  // taken, destroys it and returns the registered one. Null is a fatal
  // check.
  static HistogramBase* Register(HistogramBase* histogram);
  // The canonical layout equal to `ranges` (owned): `ranges` itself when
  // new, else the registered one (and `ranges` is destroyed).
  static const BucketRanges* RegisterRanges(const BucketRanges* ranges);
  // The histogram registered under `name_hash`, or null. The name is not
  // compared.
  static HistogramBase* Find(uint64_t name_hash, std::string_view name = {});
  // The histogram that Find(Md5NameHash(name)) returns, when one was
  // registered under its own name; null otherwise (the caller then hashes
  // the name and asks Find). Spares the factories the name hash of every
  // repeated request.
  static HistogramBase* FindByName(std::string_view name);
  // Whether histograms of this (upper 32 bits of a) name hash are recorded:
  // always.
  static bool ShouldRecord(uint32_t hash);

  // The registered histograms, without the persistent ones unless
  // `include_persistent`, and without those having any of `excluded_flags`.
  static Histograms ListHistograms(bool include_persistent = true,
                                   uint16_t excluded_flags = 0);
  // Keeps those whose name contains `query` (all of them for an empty one).
  static Histograms FilterByName(Histograms histograms, std::string_view query,
                                 bool case_sensitive);
  // Ascending byte order of names.
  static Histograms SortByName(Histograms histograms);
  // Appends a title line and the text of every histogram whose name contains
  // `query`, in name order.
  static void WriteAllText(std::string_view query, std::string* output);

  // Sample watchers. While a name has watchers, its histogram carries
  // kCallbackExistsFlag and every sample is posted to each watcher's
  // sequence. Add and remove on the watcher's sequence.
  static void AddHistogramSampleWatcher(std::string_view name,
                                        HistogramSampleWatcher* watcher);
  static void RemoveHistogramSampleWatcher(std::string_view name,
                                           HistogramSampleWatcher* watcher);
  // Whether any watcher exists in the process; read on every sample.
  static bool have_active_callbacks() {
    return callbacks_active_.load(std::memory_order_relaxed) != 0;
  }

  // A fresh recorder that replaces the process-wide one until it is
  // destroyed.
  static std::unique_ptr<StatisticsRecorder> CreateTemporaryForTesting();

  // Changes whenever the process-wide recorder does (made, replaced by a
  // temporary one, restored); never 0. Kept histogram pointers
  // (HistogramHandle) are good while it stays the same.
  static uint64_t Generation() {
    return generation_.load(std::memory_order_acquire);
  }

 private:
  friend void FindAndRunHistogramCallbacks(std::string_view name,
                                           uint64_t name_hash, int32_t sample,
                                           std::optional<uint64_t> task_id);

  using WatcherList = PostingObserverList<HistogramSampleWatcher>;

  StatisticsRecorder();

  // Creates the process-wide recorder when there is none. Caller holds the
  // registry lock.
  static void EnsureGlobalRecorder();
  static void DumpAtExit(void* unused);
  // Imports the histograms of the global persistent store, when one is set.
  static void ImportGlobalPersistentHistograms();

  std::unordered_map<uint64_t, HistogramBase*> histograms_;
  // The registered histograms whose name hash is the hash of their name,
  // by name (views of the interned names, which live as long as the
  // histograms).
  std::unordered_map<std::string_view, HistogramBase*> names_;
  std::unordered_map<uint64_t, TaskRunnerRef<WatcherList>> watchers_;
  BucketRangesRegistry ranges_{/*keep_on_destruction=*/true};
  // The recorder this temporary one replaced.
  StatisticsRecorder* const previous_;

  static std::atomic<uint8_t> callbacks_active_;
  static std::atomic<uint64_t> generation_;
};

// Tells the watchers of `name_hash` about `sample`; called by histograms
// with kCallbackExistsFlag.
void FindAndRunHistogramCallbacks(std::string_view name, uint64_t name_hash,
                                  int32_t sample,
                                  std::optional<uint64_t> task_id);

}  // namespace base

#endif  // BASE_METRICS_STATISTICS_RECORDER_H_
