// The blocking file work of one simple-store entry: opening or creating
// its stream files and checking their headers, end records and
// checksums, reading and writing stream bytes, writing the end records at
// close, and renaming or deleting the files when the entry is doomed.
// Runs on pool threads only, one operation at a time; every descriptor
// belongs to the process's SimpleFileTracker and is leased per access.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_SYNCHRONOUS_ENTRY_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_SYNCHRONOUS_ENTRY_H_

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/time/time.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/simple/simple_entry_format.h"
#include "net/disk_cache/simple/simple_file_tracker.h"

namespace disk_cache {

class PrefetchWindow;
class SimpleEntryFileIO;

// Off by default; its parameters "FullPrefetchBytes" (a stream file 0 up
// to this size is read whole at open) and "TrailerPrefetchSpeculativeBytes"
// (the tail read at open of an entry without a hint of its own) are 0.
extern const base::Feature kSimpleCachePrefetchExperiment2;

struct EntryStatSnapshot {
  base::WallTime last_used;
  std::array<int64_t, kSimpleEntryStreamCount> data_size{};
  int64_t sparse_data_size = 0;
};

uint32_t Crc32Of(uint32_t previous, const uint8_t* data, size_t length);
uint32_t EmptyCrc32();

struct EntryOpenOutcome {
  EntryOpenOutcome();
  EntryOpenOutcome(EntryOpenOutcome&&);
  EntryOpenOutcome& operator=(EntryOpenOutcome&&);
  ~EntryOpenOutcome();

  std::unique_ptr<SimpleEntryFileIO> sync_entry;
  std::unique_ptr<UnboundCacheFileOperations> unbound_file_operations;
  std::vector<uint8_t> stream_0_data;
  uint32_t stream_0_crc32;
  std::optional<std::vector<uint8_t>> stream_1_data;  // prefetched
  uint32_t stream_1_crc32;
  EntryStatSnapshot entry_stat;
  int32_t computed_trailer_prefetch_size = 0;
  int result = 0;
  bool created = false;
};

struct StreamChecksumRecord {
  int32_t stream_index = 0;
  bool has_crc32 = false;
  uint32_t data_crc32 = 0;
};

struct FileReadRequest {
  int stream_index = 0;
  int64_t offset = 0;
  int32_t length = 0;
  uint32_t previous_crc32 = 0;
  bool update_crc32 = false;
  bool verify_crc32 = false;
};

struct FileWriteRequest {
  int stream_index = 0;
  int64_t offset = 0;
  int32_t length = 0;
  uint32_t previous_crc32 = 0;
  bool truncate = false;
  bool doomed = false;
  bool update_crc32 = false;
};

struct FileIoOutcome {
  int result = 0;
  uint32_t updated_crc32 = 0;
  bool crc_updated = false;
};

struct EntryCloseOutcome {
  int32_t estimated_trailer_prefetch_size = -1;
};

struct SparseIoRequest {
  int64_t sparse_offset = 0;
  int32_t length = 0;
};

// What the index knows of an entry when an open-or-create starts.
enum class IndexLookup : int32_t { kNotReady = 0, kMiss = 1, kHit = 2 };

class SimpleEntryFileIO final : public SimpleFileOwner {
 public:
  SimpleEntryFileIO(CacheKind cache_type, const base::FilePath& path,
                    std::optional<std::string> key, uint64_t entry_hash,
                    SimpleFileTracker* tracker,
                    std::unique_ptr<UnboundCacheFileOperations> file_operations,
                    int32_t trailer_prefetch_size);
  SimpleEntryFileIO(const SimpleEntryFileIO&) = delete;
  SimpleEntryFileIO& operator=(const SimpleEntryFileIO&) = delete;
  ~SimpleEntryFileIO() override;

  static void OpenEntry(CacheKind cache_type, const base::FilePath& path,
                        std::optional<std::string> key, uint64_t entry_hash,
                        SimpleFileTracker* tracker,
                        std::unique_ptr<UnboundCacheFileOperations> file_operations,
                        int32_t trailer_prefetch_size, EntryOpenOutcome* out);
  static void CreateEntry(CacheKind cache_type, const base::FilePath& path,
                          const std::string& key, uint64_t entry_hash,
                          SimpleFileTracker* tracker,
                          std::unique_ptr<UnboundCacheFileOperations> file_operations,
                          EntryOpenOutcome* out);
  static void OpenOrCreateEntry(
      CacheKind cache_type, const base::FilePath& path, const std::string& key,
      uint64_t entry_hash, IndexLookup index_state, bool optimistic_create,
      SimpleFileTracker* tracker,
      std::unique_ptr<UnboundCacheFileOperations> file_operations,
      int32_t trailer_prefetch_size, EntryOpenOutcome* out);
  [[nodiscard]] static int RemoveEntryFiles(const base::FilePath& path,
                                            CacheKind cache_type,
                                            uint64_t entry_hash,
                                            CacheFileOperations* ops);
  [[nodiscard]] static int RemoveEntrySetFiles(
      const std::vector<uint64_t>& hashes, const base::FilePath& path,
      CacheFileOperations* ops);
  [[nodiscard]] static int EmptyEntryFiles(const base::FilePath& path,
                                           uint64_t entry_hash,
                                           CacheFileOperations* ops);

  void ReadData(const FileReadRequest& request, net::NetBuffer* buffer,
                EntryStatSnapshot* entry_stat, FileIoOutcome* out);
  void WriteData(const FileWriteRequest& request, net::NetBuffer* buffer,
                 EntryStatSnapshot* entry_stat, FileIoOutcome* out);
  [[nodiscard]] int CheckStreamEnd(CacheFileOperations* ops, CacheFile* file,
                                   int stream_index,
                                   const EntryStatSnapshot& entry_stat,
                                   uint32_t expected_crc32);
  // Writes the end records and closes the files; destroys the object.
  static void Close(std::unique_ptr<SimpleEntryFileIO> self,
                    const EntryStatSnapshot& entry_stat,
                    std::vector<StreamChecksumRecord> crc32s,
                    const std::vector<uint8_t>& stream_0_data,
                    EntryCloseOutcome* out);
  [[nodiscard]] int Doom(CacheFileOperations* ops);

  // Sparse data, kept as ranges appended to the sparse file.
  void ReadSparseData(const SparseIoRequest& request, net::NetBuffer* buffer,
                      base::WallTime* last_used, int* out_result);
  void WriteSparseData(const SparseIoRequest& request, net::NetBuffer* buffer,
                       int64_t max_sparse_data_size, EntryStatSnapshot* entry_stat,
                       int* out_result);
  void GetAvailableRange(const SparseIoRequest& request, AvailableRange* out);

  // SimpleFileOwner:
  const EntryFileId& entry_file_id() const override { return entry_file_id_; }
  base::FilePath PathForSubFile(int slot) const override;

  const std::optional<std::string>& key() const { return key_; }
  bool doomed() const { return entry_file_id_.doom_generation != 0; }

 private:
  // Binds the file operations to the current sequence for one operation.
  class BoundOps;

  [[nodiscard]] int PrepareOpened(CacheFileOperations* ops,
                                  EntryOpenOutcome* out);
  [[nodiscard]] int PrepareCreated(CacheFileOperations* ops,
                                   EntryOpenOutcome* out);
  [[nodiscard]] bool OpenFiles(
      CacheFileOperations* ops, EntryStatSnapshot* stat,
      std::array<int64_t, kSimpleEntryFileCount>* sizes);
  [[nodiscard]] bool CreateFiles(CacheFileOperations* ops,
                                 EntryStatSnapshot* stat);
  [[nodiscard]] bool CheckHeaderAndKey(CacheFile* file, int file_index);
  [[nodiscard]] int LoadStreams0And1(CacheFileOperations* ops,
                                     int64_t file_size, EntryOpenOutcome* out);
  [[nodiscard]] int ReadEndRecord(CacheFile* file, int64_t offset,
                                  StreamEndRecord* out);
  // The end record, and a stream's payload plus `extra` bytes checked
  // against it, read through what open read ahead.
  [[nodiscard]] int ReadEndRecordThrough(PrefetchWindow* window, int64_t offset,
                                         StreamEndRecord* out);
  [[nodiscard]] int ReadStreamPayload(PrefetchWindow* window, int64_t at,
                                      int64_t size,
                                      const StreamEndRecord& record,
                                      int64_t extra, std::vector<uint8_t>* data,
                                      uint32_t* crc);
  [[nodiscard]] bool OpenSparseFileIfExists(CacheFileOperations* ops,
                                            int64_t* sparse_size);
  // Closes without writing end records.
  void CloseFiles(CacheFileOperations* ops);
  void CloseFile(CacheFileOperations* ops, int file_index);
  void CloseSparseFile(CacheFileOperations* ops);
  [[nodiscard]] bool CreateSparseFile(CacheFileOperations* ops);
  [[nodiscard]] bool TruncateSparseFile(CacheFile* file);
  [[nodiscard]] bool ReadSparseRange(CacheFile* file, const SparseRange& range,
                                     int64_t offset, int64_t length, char* out);
  [[nodiscard]] bool WriteSparseRange(CacheFile* file, SparseRange* range,
                                      int64_t offset, int64_t length,
                                      const char* in);
  [[nodiscard]] bool AppendSparseRange(CacheFile* file, int64_t sparse_offset,
                                       int64_t length, const char* in);
  // Dooms on a path that already failed: that failure is what is reported,
  // so whether the files went too is not.
  void DoomSelf(CacheFileOperations* ops) { (void)Doom(ops); }
  void Record(const char* name, int32_t sample, int32_t boundary) const;
  void RecordTime(const char* name, base::MonotonicTime start) const;

  const CacheKind cache_type_;
  const base::FilePath path_;
  EntryFileId entry_file_id_;
  std::optional<std::string> key_;
  bool have_open_files_ = false;
  std::array<bool, kSimpleEntryFileCount> header_and_key_check_needed_{};
  SimpleFileTracker* const file_tracker_;
  std::unique_ptr<UnboundCacheFileOperations> unbound_file_operations_;
  const int32_t trailer_prefetch_size_;
  int32_t computed_trailer_prefetch_size_ = -1;
  std::array<bool, kSimpleEntryFileCount> empty_file_omitted_{};
  // Sparse data.
  std::map<int64_t, SparseRange> sparse_ranges_;
  bool sparse_file_open_ = false;
  int64_t sparse_tail_offset_ = 0;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_SYNCHRONOUS_ENTRY_H_
