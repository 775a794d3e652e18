/*
 * Maps name hashes to histograms and sample watchers, and shares equal bucket layouts, all behind
 * one lock. A new histogram enters through Register, which keeps the first object per hash and
 * destroys a later one. Lookups and listings first import the persistent histograms, then read the
 * maps under the lock. Recorders form a stack through previous_: a temporary one takes over
 * g_recorder and its destructor restores the one below, and each such change raises generation_.
 * Watchers may be added before or after their histogram exists, and FindAndRunHistogramCallbacks
 * posts samples to them.
 */
#include "base/metrics/statistics_recorder.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/at_exit.h"
#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/persistent_histogram_store.h"
#include "base/metrics/text_format.h"
#include "base/posting_observer_list.h"
#include "base/source_location.h"
#include "base/synchronization/lock.h"

namespace base {

namespace {

// Guards the recorder pointer and every map of the recorder.
Lock& RegistryLock() {
  // Initialised once even if threads race to the first call. No destructor runs at exit, so the
  // exit dump can still take the lock.
  static Lock* lock = new Lock;  // Lives for the process.
  return *lock;
}

// The process-wide recorder; guarded by RegistryLock().
StatisticsRecorder* g_recorder = nullptr;

// Histograms and layouts of destroyed temporary recorders: call sites may
// still hold pointers to them, so they stay alive (and reachable).
struct Retired {
  std::vector<HistogramBase*> histograms;
  std::vector<const BucketRanges*> ranges;
};
// Touched only by ~StatisticsRecorder while it holds the registry lock, so it needs no lock of its
// own.
Retired& RetiredObjects() {
  static Retired* retired = new Retired;
  return *retired;
}

bool ContainsCaseInsensitive(std::string_view text, std::string_view query) {
  return std::search(text.begin(), text.end(), query.begin(), query.end(),
                     [](char a, char b) {
                       // The casts matter: std::toupper is undefined for negative values, which a
                       // plain char can hold for bytes above 127.
                       return std::toupper(static_cast<unsigned char>(a)) ==
                              std::toupper(static_cast<unsigned char>(b));
                     }) != text.end();
}

}  // namespace

// A cheap hint that lets recording skip the registry lock. The watchers_ map, read under the lock,
// has the final say, so relaxed order is enough.
std::atomic<uint8_t> StatisticsRecorder::callbacks_active_{0};
// Starts at 1 and only goes up, so 0 never matches a live generation.
std::atomic<uint64_t> StatisticsRecorder::generation_{1};

// HistogramSampleWatcher -----------------------------------------------------

HistogramSampleWatcher::HistogramSampleWatcher(Callback callback)
    : callback_(std::move(callback)) {}

HistogramSampleWatcher::~HistogramSampleWatcher() = default;

void HistogramSampleWatcher::OnSample(std::string_view name,
                                      uint64_t name_hash, int32_t sample,
                                      std::optional<uint64_t> task_id) const {
  const Callback callback = callback_;  // Keeps the callback alive while it runs.
  callback.Run(name, name_hash, sample, task_id);
}

// StatisticsRecorder ---------------------------------------------------------

StatisticsRecorder::StatisticsRecorder() : previous_(g_recorder) {
  // previous_ has just been read from g_recorder, so the constructor must run with the registry
  // lock held.
  histograms_.max_load_factor(1.0f);
  names_.max_load_factor(1.0f);
  watchers_.max_load_factor(1.0f);
}

StatisticsRecorder::~StatisticsRecorder() {
  AutoLock guard(RegistryLock());
  // Last made, first destroyed: with A below B, destroying A first finds g_recorder at B and dies
  // here, instead of leaving B with a dangling previous_.
  CHECK(g_recorder == this) << "temporary recorders must nest";
  g_recorder = previous_;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  Retired& retired = RetiredObjects();
  for (const auto& [hash, histogram] : histograms_)
    retired.histograms.push_back(histogram);
  for (const BucketRanges* ranges : ranges_.AllRanges())
    retired.ranges.push_back(ranges);
  // The restored recorder may have watchers of its own, which CreateTemporaryForTesting hid by
  // storing 0, so the flag is computed anew.
  callbacks_active_.store(g_recorder && !g_recorder->watchers_.empty(),
                          std::memory_order_relaxed);
}

void StatisticsRecorder::EnsureGlobalRecorder() {
  if (g_recorder != nullptr) return;
  g_recorder = new StatisticsRecorder;  // Never destroyed.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  static bool dump_registered = false;
  // A verbose program without an exit stack records all the same; it just
  // has no exit dump.
  if (!dump_registered && VLOG_IS_ON(1) && AtExitStackIsCurrent()) {
    dump_registered = true;
    AtExitRegister(&StatisticsRecorder::DumpAtExit, nullptr);
  }
}

// Writes whichever recorder is current at exit. WriteAllText takes the registry lock itself, so
// this must run without it.
void StatisticsRecorder::DumpAtExit(void* /*unused*/) {
  std::string output;
  WriteAllText("", &output);
  VLOG(1) << output;
}

void StatisticsRecorder::ImportGlobalPersistentHistograms() {
  // Runs before the registry lock is taken: importing registers.
  if (PersistentHistogramStore* store = PersistentHistogramStore::Global())
    store->ImportAll();
}

HistogramBase* StatisticsRecorder::Register(HistogramBase* histogram) {
  CHECK(histogram != nullptr);
  const uint64_t hash = histogram->NameHash();
  const std::string_view name = histogram->histogram_name();
  // A histogram rebuilt from a record may carry another hash than its
  // name's; only one found by its name's hash may be found by name.
  const bool findable_by_name = Md5NameHash(name) == hash;
  HistogramBase* registered;
  {
    // The name was hashed before this point to keep the MD5 work outside the lock.
    AutoLock guard(RegistryLock());
    EnsureGlobalRecorder();
    const auto [it, inserted] = g_recorder->histograms_.try_emplace(hash, histogram);
    if (inserted) {
      // The key is a view of the histogram's own name, so only an object that stays registered may
      // be entered. The slot is free, because an equal name with this hash would already have
      // collided in histograms_.
      if (findable_by_name) g_recorder->names_.try_emplace(name, histogram);
      // Covers a watcher added before its histogram existed. AddHistogramSampleWatcher handles the
      // opposite order, and as both run under the lock, one of them sees the other's entry.
      if (g_recorder->watchers_.contains(hash))
        histogram->SetFlags(kCallbackExistsFlag);
      return histogram;
    }
    registered = it->second;
  }
  // Registering the same object twice must not destroy it, hence the comparison. The delete waits
  // until the lock is released, so no histogram destructor runs under it.
  if (registered != histogram) delete histogram;
  return registered;
}

const BucketRanges* StatisticsRecorder::RegisterRanges(
    const BucketRanges* ranges) {
  const BucketRanges* canonical;
  {
    AutoLock guard(RegistryLock());
    EnsureGlobalRecorder();
    canonical = g_recorder->ranges_.Canonicalize(ranges);
  }
  // After this the caller may use only the returned pointer, since its own may be gone.
  if (canonical != ranges) delete ranges;
  return canonical;
}

HistogramBase* StatisticsRecorder::Find(uint64_t name_hash,
                                        std::string_view /*name*/) {
  ImportGlobalPersistentHistograms();
  AutoLock guard(RegistryLock());
  // A lookup doesn't create the recorder; before the first registration it just finds nothing.
  if (g_recorder == nullptr) return nullptr;
  const auto it = g_recorder->histograms_.find(name_hash);
  return it == g_recorder->histograms_.end() ? nullptr : it->second;
}

HistogramBase* StatisticsRecorder::FindByName(std::string_view name) {
  ImportGlobalPersistentHistograms();
  AutoLock guard(RegistryLock());
  if (g_recorder == nullptr) return nullptr;
  const auto it = g_recorder->names_.find(name);
  return it == g_recorder->names_.end() ? nullptr : it->second;
}

bool StatisticsRecorder::ShouldRecord(uint32_t /*hash*/) {
  AutoLock guard(RegistryLock());
  return true;
}

StatisticsRecorder::Histograms StatisticsRecorder::ListHistograms(
    bool include_persistent, uint16_t excluded_flags) {
  ImportGlobalPersistentHistograms();
  Histograms histograms;
  AutoLock guard(RegistryLock());
  if (g_recorder == nullptr) return histograms;
  // The map gives no fixed order, so callers that need one pass the result to SortByName.
  for (const auto& [hash, histogram] : g_recorder->histograms_) {
    const uint16_t flags = histogram->flags();
    if (!include_persistent && (flags & kIsPersistentFlag)) continue;
    // One shared bit is enough to drop a histogram, and a mask of 0 drops none.
    if (flags & excluded_flags) continue;
    histograms.push_back(histogram);
  }
  return histograms;
}

StatisticsRecorder::Histograms StatisticsRecorder::FilterByName(
    Histograms histograms, std::string_view query, bool case_sensitive) {
  if (query.empty()) return histograms;
  std::erase_if(histograms, [&](const HistogramBase* histogram) {
    const std::string_view name = histogram->histogram_name();
    return case_sensitive ? name.find(query) == std::string_view::npos
                          : !ContainsCaseInsensitive(name, query);
  });
  return histograms;
}

StatisticsRecorder::Histograms StatisticsRecorder::SortByName(
    Histograms histograms) {
  // string_view order compares bytes as unsigned, as memcmp does, and puts
  // a prefix first.
  std::sort(histograms.begin(), histograms.end(),
            [](const HistogramBase* a, const HistogramBase* b) {
              // Histograms with equal names under different hashes end up in unspecified relative
              // order, as std::sort is not stable.
              return a->histogram_name() < b->histogram_name();
            });
  return histograms;
}

void StatisticsRecorder::WriteAllText(std::string_view query,
                                      std::string* output) {
  if (query.empty()) {
    output->append("Collections of all histograms\n");
  } else {
    output->append("Collections of histograms for ");
    output->append(query);
    output->append("\n");
  }
  // The registry lock is released once the list is made, so the text is written without it and
  // samples may still arrive meanwhile.
  const Histograms histograms = SortByName(FilterByName(
      ListHistograms(true, kExcludedFromTextFlag), query, true));
  for (const HistogramBase* histogram : histograms) {
    histogram->WriteText(output);
    output->append("\n");
  }
}

void StatisticsRecorder::AddHistogramSampleWatcher(
    std::string_view name, HistogramSampleWatcher* watcher) {
  const uint64_t hash = Md5NameHash(name);
  AutoLock guard(RegistryLock());
  EnsureGlobalRecorder();
  TaskRunnerRef<WatcherList>& list = g_recorder->watchers_[hash];
  // The first watcher of a name creates its list.
  if (!list) list = TaskRunnerRef<WatcherList>(new WatcherList);
  list->AddObserver(watcher);
  const auto it = g_recorder->histograms_.find(hash);
  if (it != g_recorder->histograms_.end())
    it->second->SetFlags(kCallbackExistsFlag);
  callbacks_active_.store(1, std::memory_order_relaxed);
}

void StatisticsRecorder::RemoveHistogramSampleWatcher(
    std::string_view name, HistogramSampleWatcher* watcher) {
  const uint64_t hash = Md5NameHash(name);
  AutoLock guard(RegistryLock());
  if (g_recorder == nullptr) return;
  const auto it = g_recorder->watchers_.find(hash);
  if (it == g_recorder->watchers_.end()) return;
  it->second->RemoveObserver(watcher);
  // An empty list must leave the map, because watchers_.empty() decides whether callbacks_active_
  // goes back to 0.
  if (it->second->IsEmpty()) g_recorder->watchers_.erase(it);
  callbacks_active_.store(!g_recorder->watchers_.empty(),
                          std::memory_order_relaxed);
}

std::unique_ptr<StatisticsRecorder>
StatisticsRecorder::CreateTemporaryForTesting() {
  AutoLock guard(RegistryLock());
  // Built under the lock because the constructor reads g_recorder. std::make_unique could not
  // reach the private constructor.
  std::unique_ptr<StatisticsRecorder> recorder(new StatisticsRecorder);
  g_recorder = recorder.get();
  generation_.fetch_add(1, std::memory_order_acq_rel);
  callbacks_active_.store(0, std::memory_order_relaxed);
  return recorder;
}

void FindAndRunHistogramCallbacks(std::string_view name, uint64_t name_hash,
                                  int32_t sample,
                                  std::optional<uint64_t> task_id) {
  AutoLock guard(RegistryLock());
  if (g_recorder == nullptr) return;
  const auto it = g_recorder->watchers_.find(name_hash);
  if (it == g_recorder->watchers_.end()) return;
  // The name is copied into a std::string because the task can run after the caller's view has
  // ended. Notify only posts, so OnSample doesn't run under the registry lock taken here.
  it->second->Notify(
      SourceLocation("FindAndRunHistogramCallbacks", __FILE__, __LINE__),
      BindReusable(
          [](const std::string& histogram, uint64_t hash, int32_t value,
             std::optional<uint64_t> task, HistogramSampleWatcher* watcher) {
            watcher->OnSample(histogram, hash, value, task);
          },
          std::string(name), name_hash, sample, task_id));
}

}  // namespace base
