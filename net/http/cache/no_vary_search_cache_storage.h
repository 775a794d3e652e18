// NoVarySearchCacheStorage: keeps the No-Vary-Search index across restarts
// as "snapshot.baf" (the whole index) and "journal.baj" (the insertions and
// erasures made since). A load reads the snapshot, replays the journal and
// starts a fresh journal; from then on the storage is the index's journal,
// and every change becomes a record appended on a background sequence. A
// journal grown past the snapshot (and past 64 KiB) is folded into a new
// snapshot.
//
//   storage.Load(std::move(file_operations), max_entries,
//                base::BindSingleUse(&Owner::OnIndexLoaded, weak));
//   // Then: loaded->InsertFromResponse(...) is journalled.

#ifndef NET_HTTP_CACHE_NO_VARY_SEARCH_CACHE_STORAGE_H_
#define NET_HTTP_CACHE_NO_VARY_SEARCH_CACHE_STORAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/http/cache/no_vary_search_cache.h"
#include "net/http/cache/no_vary_search_file_operations.h"
#include "net/http/cache/no_vary_search_journal.h"

namespace net {

// How a load went; the numbers are recorded: keep them.
enum class NoVarySearchLoadResult : int32_t {
  kSuccess = 0,
  kSnapshotTooShort = 1,
  kSnapshotUnreadable = 2,
  kSnapshotBadMagic = 3,
  kSnapshotBadPayload = 4,
  kJournalUnreadable = 5,
  kJournalOlderThanSnapshot = 6,
  kJournalTooShort = 7,
  kJournalBadMagic = 8,
  kJournalFirstRecordBad = 9,
  kJournalLaterRecordBad = 10,
  kSnapshotWriteFailed = 11,
  kJournalCreateFailed = 12,
  kJournalMagicWriteFailed = 13,
  kDirectoryFailed = 14,
};

class NoVarySearchCacheStorage : public NoVarySearchJournal {
 public:
  // The loaded index, or null when the load failed.
  using LoadCallback =
      base::SingleUseCallback<void(std::unique_ptr<NoVarySearchCache>)>;

  NoVarySearchCacheStorage();
  NoVarySearchCacheStorage(const NoVarySearchCacheStorage&) = delete;
  NoVarySearchCacheStorage& operator=(const NoVarySearchCacheStorage&) = delete;
  // Detaches from the index; the files stay as they are.
  ~NoVarySearchCacheStorage() override;

  // Once per storage. `max_entries` bounds the index made when the files
  // hold none. The callback runs on this sequence, never after the
  // storage is gone. The index must outlive the storage.
  void Load(std::unique_ptr<NoVarySearchFileOperations> files,
            uint64_t max_entries, LoadCallback callback);
  // Writes the whole index now and starts an empty journal. Nothing
  // before a load succeeded or after journalling failed.
  void TakeSnapshot();

  // NoVarySearchJournal:
  void OnEntryInserted(const std::string& partition_key,
                       const std::string& base_url, const NoVarySearchRule& rule,
                       const std::optional<std::string>& stored_query,
                       base::WallTime update_time) override;
  void OnEntryErased(const std::string& partition_key, const std::string& base_url,
                     const NoVarySearchRule& rule,
                     const std::optional<std::string>& stored_query) override;

  class NoVarySearchJournalWriter;

 private:
  struct LoadOutcome;

  // The work of one load, on the background sequence.
  class Loader {
   public:
    static LoadOutcome CreateAndLoad(
        std::unique_ptr<NoVarySearchFileOperations> files,
        base::WeakHandle<NoVarySearchCacheStorage> storage,
        base::TaskRunnerRef<base::SequencedTaskRunner> owner_runner,
        uint64_t max_entries);
  };
  void OnLoadComplete(LoadCallback callback, std::unique_ptr<LoadOutcome> outcome);
  void AppendToJournal(std::vector<uint8_t> record);
  // Journalling stopped for this run: the index goes on in memory only.
  void OnJournallingFailed();
  void DeleteWriter();

  // The loaded index; its owner may destroy it before the storage.
  base::WeakHandle<NoVarySearchCache> cache_;
  base::TaskRunnerRef<base::SequencedTaskRunner> background_;
  // Lives and dies on the background sequence.
  std::unique_ptr<NoVarySearchJournalWriter> writer_;
  base::WallTime load_start_;
  base::WeakHandleFactory<NoVarySearchCacheStorage> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_CACHE_NO_VARY_SEARCH_CACHE_STORAGE_H_
