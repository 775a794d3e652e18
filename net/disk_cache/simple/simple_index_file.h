// The persisted form of the simple store's index: "index-dir/the-real-index",
// written atomically through "index-dir/temp-index", trusted on load only
// when it is at least as new as the cache directory, and otherwise rebuilt
// by listing the entry files.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_INDEX_FILE_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_INDEX_FILE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/disk_cache/simple/simple_entry_metadata.h"

namespace disk_cache {

// A file that starts its payload with any other value is refused and the index is rebuilt.
inline constexpr uint64_t kSimpleIndexMagicNumber = 0x656E74657220796Full;
// The number given to new files. ParseIndexFile accepts 8 and 9, so raising this means raising its
// upper bound too, or each index written would be refused at the next load.
inline constexpr uint32_t kSimpleIndexVersion = 9;
// With 48 fixed bytes and 24 for each record, 999,998 records fit, so this limit is reached just
// before kMaxIndexEntries.
inline constexpr int64_t kMaxIndexFileSizeBytes = 24000000;
inline constexpr uint64_t kMaxIndexEntries = 1000000;

// Stored in the index file as a number, so existing values must not be renumbered.
enum class IndexWriteReason : uint32_t {
  kShutdown = 0,
  kStartupMerge = 1,
  kIdle = 2,
  // Marks a result for which no file was read. It must not be passed to a write: the parser
  // refuses reasons of 4 and above.
  kNone = 4,
};

// The values are histogram samples below a boundary of 4 and have to stay stable.
enum class IndexInitMethod : int32_t { kRecovered = 0, kLoaded = 1, kNewCache = 2, kMax = 3 };

// Filled on the load's pool sequence and read by the caller after the reply, so it needs no lock.
struct IndexFileLoadResult {
  IndexFileLoadResult();
  ~IndexFileLoadResult();
  void Reset();

  bool did_load = false;
  EntrySet entries;
  uint32_t index_write_reason = static_cast<uint32_t>(IndexWriteReason::kNone);
  IndexInitMethod init_method = IndexInitMethod::kMax;
  // True after a rebuild, when no index file matches the entries and one should be written.
  bool flush_required = false;
};

// Written field by field in this order, which makes 8 + 4 + 8 + 8 + 4 = 32 bytes on disk. The
// padding of the struct in memory does not matter.
struct IndexMetadata {
  uint64_t magic = kSimpleIndexMagicNumber;
  uint32_t version = kSimpleIndexVersion;
  uint64_t entry_count = 0;
  uint64_t cache_size = 0;
  uint32_t reason = 0;
};

class SimpleIndexFile {
 public:
  SimpleIndexFile(base::TaskRunnerRef<base::SequencedTaskRunner> index_runner,
                  CacheFileOperationsFactoryRef factory, int cache_type,
                  const base::FilePath& cache_directory);
  SimpleIndexFile(const SimpleIndexFile&) = delete;
  SimpleIndexFile& operator=(const SimpleIndexFile&) = delete;
  ~SimpleIndexFile();

  // Loads on a pool sequence of its own; `reply` runs back here.
  void LoadIndexEntries(base::WallTime cache_last_modified,
                        base::SingleUseClosure reply, IndexFileLoadResult* out);
  // Serialises now; writes on the index runner.
  void WriteToDisk(IndexWriteReason reason, const EntrySet& entries,
                   uint64_t cache_size, base::SingleUseClosure reply = {});

  // The blocking halves, and the image format.
  static std::vector<uint8_t> SerializeIndex(int cache_type,
                                             const IndexMetadata& metadata,
                                             const EntrySet& entries);
  // Call it once for an image, after SerializeIndex and with nothing appended later.
  static void FinishIndexBuffer(base::WallTime directory_time,
                                std::vector<uint8_t>* buffer);
  [[nodiscard]] static int WriteIndexFileSync(
      CacheFileOperations* ops, int cache_type,
      const base::FilePath& cache_directory, const base::FilePath& index_path,
      const base::FilePath& temp_path, std::vector<uint8_t> buffer);
  // `cache_last_modified` is compared with the time stored inside the image. A null time therefore
  // accepts a readable index, and a very late one forces a rebuild.
  static void LoadIndexSync(CacheFileOperations* ops, int cache_type,
                            base::WallTime cache_last_modified,
                            const base::FilePath& cache_directory,
                            const base::FilePath& index_path,
                            IndexFileLoadResult* out);
  static void ReadIndexFile(CacheFileOperations* ops, int cache_type,
                            const base::FilePath& index_path,
                            base::WallTime* directory_time,
                            IndexFileLoadResult* out);
  static void ParseIndexFile(int cache_type, const uint8_t* data, size_t length,
                             base::WallTime* directory_time,
                             IndexFileLoadResult* out);
  // Compares the index file's own modification time, unlike the check in LoadIndexSync, which uses
  // the time stored in the image.
  static bool IndexFileLooksStale(CacheFileOperations* ops,
                                  base::WallTime directory_time,
                                  const base::FilePath& index_path);
  // Reads names, sizes and times from the directory listing and does not open the entry files.
  // Hints and prefetch sizes cannot be recovered this way.
  static void RestoreIndexFromDirectory(CacheFileOperations* ops, int cache_type,
                                        const base::FilePath& cache_directory,
                                        const base::FilePath& index_path,
                                        IndexFileLoadResult* out);

  const base::FilePath& index_file_path() const { return index_file_; }

 private:
  // Writes run here one after another, so two of them do not share the temporary file at the same
  // time.
  base::TaskRunnerRef<base::SequencedTaskRunner> index_runner_;
  CacheFileOperationsFactoryRef factory_;
  const int cache_type_;
  // The paths never change after construction, and posted tasks take copies of them.
  const base::FilePath cache_directory_;
  const base::FilePath index_file_;
  const base::FilePath temp_index_file_;
};

// "SimpleCache.Http." and its siblings; null for types without histograms.
const char* SimpleHistogramPrefix(int cache_type);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_INDEX_FILE_H_
