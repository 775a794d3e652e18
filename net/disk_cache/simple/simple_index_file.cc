/*
 * Turns the set of entry hashes and metadata into a checksummed little-endian image and back, and
 * rebuilds the set from the entry files when the image cannot be used. WriteToDisk serialises on
 * the calling sequence and posts the file work, in which FinishIndexBuffer closes the image before
 * it is written and renamed. LoadIndexEntries posts LoadIndexSync, which reads and parses the
 * file, compares its directory time with the cache's, and falls back to RestoreIndexFromDirectory.
 * The static functions share no state; a load passes its findings along in the caller's
 * IndexFileLoadResult, where did_load says whether the entries count.
 */
#include "net/disk_cache/simple/simple_index_file.h"

#include <zlib.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/thread_pool.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/simple/simple_entry_format.h"

namespace disk_cache {

namespace {

// Two 32-bit words, the payload length at offset 0 and the payload's CRC at offset 4.
constexpr int kHeaderSize = 8;
// A record's packed word has 30 bits of size in 256-byte units above 8 low bits that carry the
// hints, so a valid word stays below 2^38.
constexpr uint64_t kPackedLimit = uint64_t{1} << 38;
// Stands in for an entry file's size when the listed size is negative or reaches 4 GiB, or when
// the sum of an entry's files does.
constexpr uint64_t kInvalidSizeFallback = 32768;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// The pointer is taken after the resize, because growing the vector may move its storage.
void Put64(std::vector<uint8_t>* out, uint64_t v) {
  const size_t at = out->size();
  out->resize(at + 8);
  StoreLittleEndian(out->data() + at, 8, v);
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  const size_t at = out->size();
  out->resize(at + 4);
  StoreU32(out->data(), at, v);
}

// Sequential little-endian reads that fail past the end.
class Reader {
 public:
  // Needs at least kHeaderSize bytes. Reading starts behind the header and the remaining length is
  // an unsigned subtraction, which would wrap on shorter data; ParseIndexFile checks the length
  // first.
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool Read64(uint64_t* v) {
    if (length_ - at_ < 8) return false;
    *v = LoadLittleEndian(data_ + at_, 8);
    at_ += 8;
    return true;
  }
  bool Read32(uint32_t* v) {
    if (length_ - at_ < 4) return false;
    *v = LoadU32(data_, at_);
    at_ += 4;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t at_ = kHeaderSize;
};

uint32_t Crc(const uint8_t* data, size_t length) {
  // With a null buffer zlib's crc32 returns its required starting value.
  uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

void RecordLinear(int cache_type, const char* name, int32_t sample, int32_t boundary) {
  // Cache types without a prefix record nothing, so callers need not check the type themselves.
  if (const char* prefix = SimpleHistogramPrefix(cache_type)) {
    base::RecordHistogramExactLinear(std::string(prefix) + name, sample, boundary);
  }
}

void RecordCounts(int cache_type, const char* name, int32_t sample, int32_t max,
                  int32_t buckets) {
  if (const char* prefix = SimpleHistogramPrefix(cache_type)) {
    base::RecordHistogramCustomCounts(std::string(prefix) + name, sample, 1, max,
                                      buckets);
  }
}

// The record's first word on disk: a WallTime count, or for the
// application cache the trailer prefetch word widened unsigned.
int64_t TimeWord(int cache_type, const EntryMetadata& m) {
  // Going through uint32_t prevents sign extension: -1 becomes 4,294,967,295 with a zero upper
  // half. DecodeRecord drops words whose upper half is set, so a sign-extended -1 would be lost on
  // reload.
  if (cache_type == kSimpleAppCacheType) {
    return static_cast<int64_t>(static_cast<uint32_t>(m.GetTrailerPrefetchSize()));
  }
  const uint32_t seconds = m.RawTimeForSorting();
  // Zero means "no time" and must stay zero. With the epoch offset added it would come back as a
  // real time in 1970.
  if (seconds == 0) return 0;
  return int64_t{seconds} * 1000000 + base::WallTime::kUnixEpochMicroseconds;
}

// Unpacks one record and leaves `out` untouched on failure. A packed word of 514, for example,
// gives 514 >> 8 = 2 units, so 512 bytes, and hints 514 & 3 = 2.
bool DecodeRecord(int cache_type, uint32_t version, int64_t time_word,
                  uint64_t packed, EntryMetadata* out) {
  if (packed >= kPackedLimit) return false;
  EntryMetadata m;
  // Thirty bits of 256-byte units always fit.
  (void)m.SetEntrySize(((packed >> 8) & ((uint64_t{1} << 30) - 1)) << 8);
  m.SetHints(static_cast<uint8_t>(packed & 3));
  if (cache_type == kSimpleAppCacheType) {
    const uint64_t word = static_cast<uint64_t>(time_word);
    // Version 8 files load too, but their word is not taken as a prefetch size. A zero word leaves
    // the metadata at its default.
    if (version == 9 && (word >> 32) == 0 && (word & 0xFFFFFFFFu) != 0) {
      m.SetTrailerPrefetchSize(static_cast<int32_t>(static_cast<uint32_t>(word)));
    }
  } else if (time_word != 0) {
    m.SetLastUsedTime(base::WallTime::FromMicroseconds(time_word));
  }
  *out = m;
  return true;
}

}  // namespace

const char* SimpleHistogramPrefix(int cache_type) {
  switch (cache_type) {
    case 0:
      return "SimpleCache.Http.";
    case 3:
      return "SimpleCache.App.";
    case 5:
      return "SimpleCache.Code.";
    case 4:
    case 6:
    case 7:
      return nullptr;
    default:
      // CHECK ends the process, so a new cache type needs a case above even when it has no
      // histograms.
      CHECK(false) << "not a simple cache type: " << cache_type;
      return nullptr;
  }
}

IndexFileLoadResult::IndexFileLoadResult() = default;
IndexFileLoadResult::~IndexFileLoadResult() = default;

// init_method is left alone; LoadIndexSync sets it on each path once the load or rebuild is done.
void IndexFileLoadResult::Reset() {
  did_load = false;
  entries.clear();
  index_write_reason = static_cast<uint32_t>(IndexWriteReason::kNone);
  flush_required = false;
}

// Only puts the paths together. The index directory is created by the first write that finds it
// missing.
SimpleIndexFile::SimpleIndexFile(
    base::TaskRunnerRef<base::SequencedTaskRunner> index_runner,
    CacheFileOperationsFactoryRef factory, int cache_type,
    const base::FilePath& cache_directory)
    : index_runner_(std::move(index_runner)),
      factory_(std::move(factory)),
      cache_type_(cache_type),
      cache_directory_(cache_directory),
      index_file_(cache_directory.Append("index-dir").Append("the-real-index")),
      temp_index_file_(cache_directory.Append("index-dir").Append("temp-index")) {}

SimpleIndexFile::~SimpleIndexFile() = default;

// Lays out 8 header bytes, 32 of metadata and 24 for each entry. The header stays zero and the
// image unusable until FinishIndexBuffer has run.
std::vector<uint8_t> SimpleIndexFile::SerializeIndex(int cache_type,
                                                     const IndexMetadata& metadata,
                                                     const EntrySet& entries) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  // The last 8 bytes are for the directory time, so FinishIndexBuffer can append it without a
  // reallocation.
  out.reserve(kHeaderSize + 32 + entries.size() * 24 + 8);
  Put64(&out, metadata.magic);
  Put32(&out, metadata.version);
  Put64(&out, metadata.entry_count);
  Put64(&out, metadata.cache_size);
  Put32(&out, metadata.reason);
  for (const auto& [hash, m] : entries) {
    Put64(&out, hash);
    Put64(&out, static_cast<uint64_t>(TimeWord(cache_type, m)));
    // Clearing the low 8 bits of the size makes room for the hints.
    Put64(&out, (m.GetEntrySize() >> 8) << 8 | m.GetHints());
  }
  return out;
}

// The time is appended first because both header words cover it. For an empty index the payload is
// 32 + 8 = 40 bytes. Anything appended afterwards would make the length check fail on load.
void SimpleIndexFile::FinishIndexBuffer(base::WallTime directory_time,
                                        std::vector<uint8_t>* buffer) {
  Put64(buffer, static_cast<uint64_t>(directory_time.ToMicroseconds()));
  const size_t payload = buffer->size() - kHeaderSize;
  StoreU32(buffer->data(), 0, static_cast<uint32_t>(payload));
  StoreU32(buffer->data(), 4, Crc(buffer->data() + kHeaderSize, payload));
}

// Returns 0 when the new index is in place, 1 when its directory cannot be created, 2 when the
// cache directory's time is unavailable, 3 when the temporary file cannot be written and 4 when
// the rename fails. The same number goes to the histogram, so the values must keep their meaning.
int SimpleIndexFile::WriteIndexFileSync(CacheFileOperations* ops, int cache_type,
                                        const base::FilePath& cache_directory,
                                        const base::FilePath& index_path,
                                        const base::FilePath& temp_path,
                                        std::vector<uint8_t> buffer) {
  auto finish = [cache_type](int result) {
    RecordLinear(cache_type, "IndexWriteResult", result, 5);
    return result;
  };
  const base::FilePath dir = temp_path.DirName();
  // Comes before the cache directory's time is read, since creating a subdirectory changes that
  // time. In the other order the image would carry an older time and look stale at the next load.
  // The temporary file and the rename touch index-dir itself, not its parent.
  if (!ops->DirectoryExists(dir) && !ops->CreateDirectory(dir)) {
    LOG(ERROR) << "Could not create a directory to hold the index file";
    return finish(1);
  }
  std::optional<base::FileStatus> info = ops->GetFileInfo(cache_directory);
  if (!info) {
    LOG(ERROR) << "Could not obtain information about cache age";
    return finish(2);
  }
  FinishIndexBuffer(info->last_modified, &buffer);
  std::unique_ptr<CacheFile> file = ops->OpenFile(
      temp_path, base::File::FLAG_CREATE_OR_TRUNCATE | base::File::FLAG_WRITE);
  const int size = static_cast<int>(buffer.size());
  // A short write counts as a failure, so a truncated image is not renamed over the old index.
  if (!file->IsValid() ||
      file->Write(0, reinterpret_cast<const char*>(buffer.data()), size) != size) {
    if (file->IsValid()) {
      file.reset();
      // A temporary file that stays is overwritten by the next write.
      static_cast<void>(ops->DeleteFile(
          temp_path,
          CacheFileOperations::DeleteMode::kEnsureImmediateAvailability));
    }
    LOG(ERROR) << "Failed to write the temporary index file";
    return finish(3);
  }
  // Closed before the rename, because Windows can refuse to replace or delete a file that is still
  // open.
  file.reset();
  if (!ops->ReplaceFile(temp_path, index_path, nullptr)) return finish(4);
  return finish(0);
}

// Goes from cheap checks to costly ones and stops at the first that fails. On a refusal `out` has
// no entries and did_load is false, and `directory_time` keeps its old value.
void SimpleIndexFile::ParseIndexFile(int cache_type, const uint8_t* data,
                                     size_t length, base::WallTime* directory_time,
                                     IndexFileLoadResult* out) {
  out->Reset();
  // The length test comes first so that the header words exist before they are read. A 48-byte
  // file must state 40 here.
  if (length < kHeaderSize || LoadU32(data, 0) != length - kHeaderSize) {
    LOG(WARNING) << "Corrupt Simple Index File.";
    return;
  }
  if (Crc(data + kHeaderSize, length - kHeaderSize) != LoadU32(data, 4)) {
    LOG(WARNING) << "Invalid CRC in Simple Index file.";
    return;
  }
  Reader reader(data, length);
  IndexMetadata m;
  // Reads the fields in the order SerializeIndex wrote them. The entry count is bounded here,
  // before it sizes a reservation. Reasons 0 to 3 pass, while 4, the value of kNone, does not.
  if (!reader.Read64(&m.magic) || !reader.Read32(&m.version) ||
      !reader.Read64(&m.entry_count) || !reader.Read64(&m.cache_size) ||
      !reader.Read32(&m.reason) || m.entry_count > kMaxIndexEntries ||
      m.magic != kSimpleIndexMagicNumber || m.version < 8 || m.version > 9 ||
      m.reason >= 4) {
    LOG(ERROR) << "Invalid index_metadata on Simple Cache Index.";
    return;
  }
  // The extra 512 leaves room for new entries before the table has to rehash.
  out->entries.reserve(static_cast<size_t>(m.entry_count) + 512);
  // Counts distinct hashes, not records, so a repeated hash makes the loop read one record more.
  // If no further record follows, the read runs into the trailing time and past the end, and the
  // file is refused.
  while (out->entries.size() < m.entry_count) {
    uint64_t hash = 0;
    uint64_t time_word = 0;
    uint64_t packed = 0;
    EntryMetadata record;
    if (!reader.Read64(&hash) || !reader.Read64(&time_word) ||
        !reader.Read64(&packed) ||
        !DecodeRecord(cache_type, m.version, static_cast<int64_t>(time_word),
                      packed, &record)) {
      LOG(WARNING) << "Invalid EntryMetadata in Simple Index file.";
      // A partly read set is dropped, so LoadIndexSync does not compare the rebuilt entries with
      // half an index.
      out->entries.clear();
      return;
    }
    out->entries.emplace(hash, record);  // a repeated hash keeps the first
  }
  uint64_t time = 0;
  if (!reader.Read64(&time)) {
    out->entries.clear();
    return;
  }
  *directory_time = base::WallTime::FromMicroseconds(static_cast<int64_t>(time));
  out->index_write_reason = m.reason;
  // Set last, so it is true only after the metadata, the records and the trailing time have been
  // read.
  out->did_load = true;
}

void SimpleIndexFile::ReadIndexFile(CacheFileOperations* ops, int cache_type,
                                    const base::FilePath& index_path,
                                    base::WallTime* directory_time,
                                    IndexFileLoadResult* out) {
  out->Reset();
  std::unique_ptr<CacheFile> file =
      ops->OpenFile(index_path, base::File::FLAG_OPEN | base::File::FLAG_READ);
  // A missing file is not an error: did_load stays false and there is nothing to delete.
  if (!file->IsValid()) return;
  // Closes the file before deleting it, and removes an unusable index so that the next start does
  // not read it again.
  auto drop = [&] {
    file.reset();
    // An index that cannot be deleted is refused again at the next load.
    static_cast<void>(ops->DeleteFile(
        index_path,
        CacheFileOperations::DeleteMode::kEnsureImmediateAvailability));
  };
  const int64_t length = file->GetLength();
  if (length < 0 || length > kMaxIndexFileSizeBytes) return drop();
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const int size = static_cast<int>(length);
  // An empty file skips the read. ParseIndexFile then refuses it as too short and it is deleted
  // like a corrupt one.
  if (size > 0 && !file->ReadAll(0, reinterpret_cast<char*>(bytes.data()), size)) {
    return drop();
  }
  ParseIndexFile(cache_type, bytes.data(), bytes.size(), directory_time, out);
  if (!out->did_load) drop();
}

// Feeds the state histogram alone and does not change whether the index is used. A file that
// cannot be queried counts as stale.
bool SimpleIndexFile::IndexFileLooksStale(CacheFileOperations* ops,
                                          base::WallTime directory_time,
                                          const base::FilePath& index_path) {
  std::optional<base::FileStatus> info = ops->GetFileInfo(index_path);
  return !info || info->last_modified < directory_time;
}

void SimpleIndexFile::LoadIndexSync(CacheFileOperations* ops, int cache_type,
                                    base::WallTime cache_last_modified,
                                    const base::FilePath& cache_directory,
                                    const base::FilePath& index_path,
                                    IndexFileLoadResult* out) {
  // Noted before the read, which deletes an unusable file: a corrupt file
  // counts as an index that existed.
  const bool index_existed = ops->PathExists(index_path);
  base::WallTime file_directory_time;
  ReadIndexFile(ops, cache_type, index_path, &file_directory_time, out);
  if (out->did_load) {
    // Equal times pass: the image holds the directory time read just before it was written, so an
    // unchanged directory compares equal.
    if (cache_last_modified <= file_directory_time) {
      std::optional<base::FileStatus> dir_info = ops->GetFileInfo(cache_directory);
      const base::WallTime now_modified =
          dir_info ? dir_info->last_modified : base::WallTime();
      // State 2 is a usable index and 3 a usable one whose file is older than the directory is
      // now. Below, 1 is an outdated index and 0 an unreadable one.
      RecordLinear(cache_type, "IndexFileStateOnLoad",
                   IndexFileLooksStale(ops, now_modified, index_path) ? 3 : 2, 5);
      out->init_method = IndexInitMethod::kLoaded;
      RecordLinear(cache_type, "IndexInitializeMethod",
                   static_cast<int32_t>(out->init_method), 4);
      return;
    }
    RecordLinear(cache_type, "IndexFileStateOnLoad", 1, 5);
  } else if (index_existed) {
    RecordLinear(cache_type, "IndexFileStateOnLoad", 0, 5);
  }
  // Moved out before the rebuild, which resets `out`. After a corrupt file this set is empty, so
  // each rebuilt entry counts as missed.
  EntrySet stale = std::move(out->entries);
  const base::MonotonicTime start = base::MonotonicNow();
  RestoreIndexFromDirectory(ops, cache_type, cache_directory, index_path, out);
  if (const char* prefix = SimpleHistogramPrefix(cache_type)) {
    base::RecordHistogramCustomTimes(std::string(prefix) + "IndexRestoreTime",
                                     base::MonotonicNow() - start,
                                     base::TimeDelta::FromMilliseconds(10),
                                     base::TimeDelta::FromSeconds(180), 50);
  }
  // The method is set even if the directory listing failed; did_load tells whether the rebuild
  // itself succeeded.
  if (index_existed) {
    out->init_method = IndexInitMethod::kRecovered;
    int32_t missed = 0;
    int32_t extra = 0;
    for (const auto& [hash, m] : out->entries) missed += stale.count(hash) ? 0 : 1;
    for (const auto& [hash, m] : stale) extra += out->entries.count(hash) ? 0 : 1;
    RecordCounts(cache_type, "StaleIndexMissedEntryCount", missed, 100, 5);
    RecordCounts(cache_type, "StaleIndexExtraEntryCount", extra, 100, 5);
    // 0 means both sets hold the same hashes, 1 that the file lacked some, 2 that it held some
    // without entry files, and 3 both.
    RecordLinear(cache_type, "StaleIndexQuality",
                 (extra > 0 ? 2 : 0) + (missed > 0 ? 1 : 0), 5);
  } else {
    out->init_method = IndexInitMethod::kNewCache;
    RecordCounts(cache_type, "IndexCreatedEntryCount",
                 static_cast<int32_t>(out->entries.size()), 1000000, 50);
  }
  RecordLinear(cache_type, "IndexInitializeMethod",
               static_cast<int32_t>(out->init_method), 4);
}

void SimpleIndexFile::RestoreIndexFromDirectory(
    CacheFileOperations* ops, int cache_type,
    const base::FilePath& cache_directory, const base::FilePath& index_path,
    IndexFileLoadResult* out) {
  VLOG(1) << "Simple Cache Index is being restored from disk.";
  // The index is rebuilt from the entry files either way; one that cannot
  // be deleted is replaced by the next write.
  static_cast<void>(ops->DeleteFile(
      index_path,
      CacheFileOperations::DeleteMode::kEnsureImmediateAvailability));
  out->Reset();
  std::unique_ptr<CacheFileEnumerator> files = ops->EnumerateFiles(cache_directory);
  while (std::optional<CacheFileEntryInfo> info = files->Next()) {
    const std::string name = info->path.BaseName().value();
    // rfind with position 0 looks at the start of the name alone, which makes it a prefix test.
    if (name.size() > 8 && name.rfind("todelete_", 0) == 0) {
      // Best effort: a leftover that stays is tried again at the next start.
      static_cast<void>(
          ops->DeleteFile(info->path, CacheFileOperations::DeleteMode::kDefault));
      continue;
    }
    // An entry file is named by 16 hex digits and a two-character suffix such as "_0" or "_s".
    // Names like "index" and "index-dir" drop out here.
    if (name.size() != 18) continue;
    std::optional<uint64_t> hash = GetEntryHashKeyFromHexString(name.substr(0, 16));
    if (!hash) {
      LOG(WARNING) << "Invalid entry hash key filename while restoring index from disk: "
                   << name;
      continue;
    }
    bool size_valid = info->size >= 0 && static_cast<uint64_t>(info->size) < kFourGiB;
    uint64_t size = static_cast<uint64_t>(info->size);
    if (!size_valid) {
      LOG(WARNING) << "Invalid file size while restoring index from disk: "
                   << info->size << " on file:" << name;
      size = kInvalidSizeFallback;
    }
    // Where the listing has no access time, the modification time serves as the last use.
    const base::WallTime time =
        info->last_accessed.IsNull() ? info->last_modified : info->last_accessed;
    auto it = out->entries.find(*hash);
    if (it == out->entries.end()) {
      // The listing cannot tell a trailer prefetch size, so application cache entries start again
      // from 0.
      out->entries.emplace(*hash, cache_type == kSimpleAppCacheType
                                      ? EntryMetadata(int32_t{0}, size)
                                      : EntryMetadata(time, size));
      continue;
    }
    // An entry's files are added up under one hash, keeping the time of the file listed first.
    // Files of 1000 and 500 bytes give 1024 + 500 = 1524, stored as 1536. One invalid size
    // replaces the whole total with the fallback.
    const uint64_t sum = it->second.GetEntrySize() + size;
    // The sum is clamped to what fits just above.
    (void)it->second.SetEntrySize(
        size_valid && sum < kFourGiB ? sum : kInvalidSizeFallback);
  }
  // did_load stays false although `out` may already hold the entries listed before the error, so
  // callers must go by the flag.
  if (files->HasError()) {
    LOG(ERROR) << "Could not reconstruct index from disk";
    return;
  }
  out->did_load = true;
  // The old file was deleted above and the rebuilt set exists in memory alone, so the caller is
  // asked to write it.
  out->flush_required = true;
}

// Posting.

void SimpleIndexFile::LoadIndexEntries(base::WallTime cache_last_modified,
                                       base::SingleUseClosure reply,
                                       IndexFileLoadResult* out) {
  auto runner = base::CreateThreadPoolSequencedTaskRunner(base::TaskTraits(
      base::TaskPriority::USER_BLOCKING,
      base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN, base::MayBlock()));
  std::shared_ptr<CacheFileOperations> ops = factory_->Create(runner);
  // The task copies the paths and does not use `this`, so the SimpleIndexFile may go away during a
  // load. `out` is a bare pointer written on the other sequence: it must stay alive, and be left
  // alone, until `reply` runs.
  runner->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse([ops, cache_type = cache_type_, cache_last_modified,
                           dir = cache_directory_, index = index_file_, out]() {
        LoadIndexSync(ops.get(), cache_type, cache_last_modified, dir, index, out);
      }),
      std::move(reply));
}

void SimpleIndexFile::WriteToDisk(IndexWriteReason reason, const EntrySet& entries,
                                  uint64_t cache_size, base::SingleUseClosure reply) {
  IndexMetadata metadata;
  // Must match the number of records that follow, since ParseIndexFile reads until it has this
  // many hashes.
  metadata.entry_count = entries.size();
  metadata.cache_size = cache_size;
  metadata.reason = static_cast<uint32_t>(reason);
  // The task owns this buffer and no reference to `entries`, so the caller can change the set as
  // soon as this returns.
  std::vector<uint8_t> buffer = SerializeIndex(cache_type_, metadata, entries);
  std::shared_ptr<CacheFileOperations> ops = factory_->Create(index_runner_);
  auto task = base::BindSingleUse([ops, cache_type = cache_type_,
                                   dir = cache_directory_, index = index_file_,
                                   temp = temp_index_file_,
                                   buffer = std::move(buffer)]() mutable {
    // The write records and logs its own outcome; an index that was not written
    // is rebuilt from the entry files at the next start.
    (void)WriteIndexFileSync(ops.get(), cache_type, dir, index, temp,
                             std::move(buffer));
  });
  if (reply) {
    index_runner_->PostTaskWithReply(FROM_HERE, std::move(task), std::move(reply));
  } else {
    index_runner_->PostTask(FROM_HERE, std::move(task));
  }
}

}  // namespace disk_cache
