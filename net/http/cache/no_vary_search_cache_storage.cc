/*
 * Saves a query-matching index to two files and loads it back, with the file work done on one
 * background sequence while the storage object and the index stay on the sequence that called
 * Load. Load posts the work, CreateAndLoad builds a LoadOutcome in the background, and
 * OnLoadComplete takes over its writer and attaches the storage as the index's journal. From then
 * on a change is serialised on the owner sequence and posted to the writer, so journal order is
 * change order. The writer answers through weak handles, to ask for a snapshot or to report
 * failure. Posted tasks hold the writer as a raw pointer, which relies on its deletion being
 * posted behind them.
 */
#include "net/http/cache/no_vary_search_cache_storage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/serial_buffer.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/trace_event/trace_event.h"

namespace net {

namespace {

constexpr char kSnapshotName[] = "snapshot.baf";
constexpr char kJournalName[] = "journal.baj";
// Stored little-endian at the start of the file, so a snapshot begins with the bytes 62 F9 65 CE.
constexpr uint32_t kSnapshotMagic = 0xCE65F962;
constexpr uint32_t kJournalMagic = 0x067E4624;
constexpr int64_t kMaxFileSize = 104857600;
// A floor for the folding threshold. Without it a tiny snapshot, such as the 20 bytes of an empty
// index, would be rewritten after nearly every record.
constexpr uint64_t kMinJournalSizeForSnapshot = 65536;
// These values are stored in journals, so renumbering them would misread existing files. The
// replay also uses kEraseRecord as the highest kind it accepts.
constexpr uint32_t kInsertRecord = 0;
constexpr uint32_t kEraseRecord = 1;

// Fixes the byte order independently of the machine: 0x067E4624 becomes 24 46 7E 06.
std::array<uint8_t, 4> LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The caller must have checked that four bytes are there. The top byte is widened to unsigned
// first, because shifting a value of 128 or more by 24 would not fit a signed int.
uint32_t ReadLittleEndian(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

// Copies the buffer with its payload-size header, which the reading side checks through IsValid.
// The copy can travel in a task after the buffer is gone.
std::vector<uint8_t> BufferBytes(const base::SerialBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

void RecordError(const char* histogram, base::FileError error) {
  // File errors are negative, so the sign is flipped to give a histogram bucket.
  base::RecordHistogramExactLinear(histogram, -error, 17);
}

void RecordResult(NoVarySearchLoadResult result) {
  // The bound is one above kDirectoryFailed (14) and has to grow with the enum.
  base::RecordHistogramExactLinear("HttpCache.NoVarySearch.LoadResult",
                                   static_cast<int32_t>(result), 15);
}

void WriteStoredQuery(const std::optional<std::string>& stored_query,
                      base::SerialBuffer* buffer) {
  // The flag keeps an absent query apart from an empty one, which would otherwise both be written
  // as no text.
  buffer->WriteUInt32(stored_query ? 1 : 0);
  if (stored_query) buffer->WriteBytesWithLength(stored_query->data(), stored_query->size());
}

bool ReadStoredQuery(base::SerialBufferReader* reader,
                     std::optional<std::string>* stored_query) {
  uint32_t flag = 0;
  // A flag other than 0 or 1 means damaged data. With 0 the output is left untouched, so callers
  // pass an optional that is still empty.
  if (!reader->ReadUInt32(&flag) || flag > 1) return false;
  if (flag == 0) return true;
  std::string query;
  if (!reader->ReadString(&query)) return false;
  *stored_query = std::move(query);
  return true;
}

// A record key: partition, base URL, rule and stored query.
void WriteRecordKey(const std::string& partition_key, const std::string& base_url,
                    const NoVarySearchRule& rule,
                    const std::optional<std::string>& stored_query,
                    base::SerialBuffer* buffer) {
  // The order here must match the reads in ReplayNoVarySearchJournal. The length prefixes let two
  // adjacent strings be split again.
  buffer->WriteBytesWithLength(partition_key.data(), partition_key.size());
  buffer->WriteBytesWithLength(base_url.data(), base_url.size());
  SerializeRule(rule, buffer);
  WriteStoredQuery(stored_query, buffer);
}

// Applies the journal's records to `cache`; answers how many were applied
// and whether one was bad (the rest is then dropped).
std::pair<int, bool> ReplayNoVarySearchJournal(std::span<const uint8_t> records,
                                   NoVarySearchCache* cache) {
  int counted = 0;
  bool bad = false;
  while (!records.empty()) {
    // The size test comes first so that the subtraction cannot wrap. A length of 100 with 60 bytes
    // left after it ends the replay, since the start of the next record can no longer be found.
    if (records.size() < 4 || ReadLittleEndian(records.data()) > records.size() - 4) {
      bad = true;
      break;
    }
    const uint32_t length = ReadLittleEndian(records.data());
    const base::SerialBuffer buffer(records.data() + 4, length);
    base::SerialBufferReader reader(buffer);
    uint32_t kind = 0;
    std::string partition, base_url;
    std::optional<NoVarySearchRule> rule;
    std::optional<std::string> stored_query;
    int64_t time = 0;
    // The whole record is decoded before the index is touched, so a half-readable one changes
    // nothing. Reads follow the written order, an erasure carries no time, and bytes left over
    // make the record bad.
    const bool fields =
        buffer.IsValid() && buffer.payload_size() > 0 && reader.ReadUInt32(&kind) &&
        kind <= kEraseRecord && reader.ReadString(&partition) &&
        reader.ReadString(&base_url) && (rule = DeserializeRule(&reader)) &&
        ReadStoredQuery(&reader, &stored_query) &&
        (kind == kEraseRecord || reader.ReadInt64(&time)) &&
        reader.remaining_bytes() == 0;
    if (!fields) {
      bad = true;
      break;
    }
    if (kind == kInsertRecord) {
      // No journal is attached to the index during a load, so replaying does not write the records
      // again.
      cache->ReplayInsertion(partition, base_url, *rule, stored_query,
                             base::WallTime::FromMicroseconds(time));
    } else {
      cache->ReplayErasure(partition, base_url, *rule, stored_query);
    }
    ++counted;
    // The length was checked against the bytes left, so this step stays inside the span and may
    // leave it empty, which ends the loop.
    records = records.subspan(4 + length);
  }
  base::RecordHistogramCustomCounts("HttpCache.NoVarySearch.ReplayedJournalEntries",
                                    counted, 1, 100000, 50);
  return {counted, bad};
}

}  // namespace

// The journal file and the snapshot writes, on the background sequence.
class NoVarySearchCacheStorage::NoVarySearchJournalWriter {
 public:
  NoVarySearchJournalWriter(std::unique_ptr<NoVarySearchFileOperations> files,
                base::WeakHandle<NoVarySearchCacheStorage> storage,
                base::TaskRunnerRef<base::SequencedTaskRunner> owner_runner)
      : files_(std::move(files)),
        storage_(std::move(storage)),
        owner_runner_(std::move(owner_runner)) {}

  // Borrowed: the pointer is good only while the writer lives.
  NoVarySearchFileOperations* files() { return files_.get(); }
  void set_snapshot_size(uint64_t size) { snapshot_size_ = size; }

  // 0, or 1 when the journal cannot be made, 2 when its magic cannot be
  // written.
  int StartJournal() {
    // Runs for the first journal and again after each snapshot. The previous journal object is
    // released only once the new file has been created.
    CHECK(!failed_);
    auto created = files_->CreateFileForAppend(kJournalName);
    if (!created.ok()) {
      RecordError("HttpCache.NoVarySearch.JournalCreateError", created.error);
      return 1;
    }
    journal_ = std::move(created.value);
    journal_size_ = 0;
    if (!journal_->Write(LittleEndian(kJournalMagic))) {
      base::RecordHistogramBoolean("HttpCache.NoVarySearch.JournalStartError", true);
      return 2;
    }
    // The size includes the magic, so it tracks the bytes in the file.
    journal_size_ = 4;
    return 0;
  }

  // The snapshot file: the magic, then the serialised index.
  bool SaveNoVarySearchSnapshot(const std::vector<uint8_t>& index) {
    const std::array<uint8_t, 4> magic = LittleEndian(kSnapshotMagic);
    const base::FileError error =
        files_->WriteFileAtomically(kSnapshotName, {magic, index});
    if (error != base::FILE_OK) {
      RecordError("HttpCache.NoVarySearch.SnapshotSaveError", error);
      return false;
    }
    // Sets the next folding threshold, and is reached only after the new snapshot was written.
    snapshot_size_ = index.size();
    return true;
  }

  // Length and record go out in a single write. After a failure, appends that were already queued
  // before the owner heard of it still arrive here and are dropped.
  void Append(const std::vector<uint8_t>& record) {
    if (failed_) return;
    // The length prefix has 32 bits; a longer record would be framed wrongly and spoil everything
    // after it.
    CHECK(record.size() <= UINT32_MAX);
    std::vector<uint8_t> bytes;
    bytes.reserve(4 + record.size());
    const std::array<uint8_t, 4> length =
        LittleEndian(static_cast<uint32_t>(record.size()));
    bytes.insert(bytes.end(), length.begin(), length.end());
    bytes.insert(bytes.end(), record.begin(), record.end());
    if (!journal_->Write(bytes)) {
      base::RecordHistogramBoolean("HttpCache.NoVarySearch.JournalAppendError", true);
      JournallingFailed();
      return;
    }
    journal_size_ += bytes.size();
    // With a snapshot of 20 bytes the journal may reach 65536 before a new snapshot is requested;
    // with one of 200000 it may reach 200000.
    if (journal_size_ > std::max(kMinJournalSizeForSnapshot, snapshot_size_))
      MaybeRequestSnapshot();
  }

  void WriteSnapshot(const std::vector<uint8_t>& index) {
    if (failed_) return;
    snapshot_requested_ = false;
    // The snapshot must be written before the journal is emptied. If the process stops in between,
    // the old journal is older than the snapshot and the next load skips it; the other order would
    // lose its records.
    if (!SaveNoVarySearchSnapshot(index) || StartJournal() != 0) JournallingFailed();
  }

 private:
  void MaybeRequestSnapshot() {
    // Until the new snapshot arrives, further appends are over the threshold too. The flag keeps
    // each of them from posting another serialisation of the whole index.
    if (snapshot_requested_) return;
    snapshot_requested_ = true;
    owner_runner_->PostTask(
        FROM_HERE,
        base::BindSingleUse(&NoVarySearchCacheStorage::TakeSnapshot, storage_));
  }

  void JournallingFailed() {
    CHECK(!failed_);
    // Never cleared: the writer takes no more records or snapshots, and the CHECK above holds
    // because callers test the flag first.
    failed_ = true;
    owner_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(&NoVarySearchCacheStorage::OnJournallingFailed,
                                       storage_));
  }

  std::unique_ptr<NoVarySearchFileOperations> files_;
  // Only bound into tasks for owner_runner_, never dereferenced on the background sequence.
  base::WeakHandle<NoVarySearchCacheStorage> storage_;
  base::TaskRunnerRef<base::SequencedTaskRunner> owner_runner_;
  // Null until StartJournal succeeds. Append relies on it, which holds because a writer is handed
  // over only after a load that started the journal.
  std::unique_ptr<NoVarySearchAppendFile> journal_;
  uint64_t journal_size_ = 0;
  uint64_t snapshot_size_ = 0;
  bool failed_ = false;
  bool snapshot_requested_ = false;
};

// What a load hands back. A writer that never reaches the storage is
// still destroyed on the background sequence.
struct NoVarySearchCacheStorage::LoadOutcome {
  LoadOutcome() = default;
  // Has to be spelled out because the destructor suppresses the implicit move. A moved-from
  // outcome has a null writer and deletes nothing.
  LoadOutcome(LoadOutcome&&) = default;
  ~LoadOutcome() {
    // Covers a storage destroyed before the reply runs: the dropped task destroys the outcome on
    // the owner sequence, while the writer must die in the background. After a normal load the
    // writer has been moved out and this does nothing.
    if (writer && background) background->DeleteSoon(FROM_HERE, std::move(writer));
  }
  std::unique_ptr<NoVarySearchCache> cache;
  std::unique_ptr<NoVarySearchJournalWriter> writer;
  base::TaskRunnerRef<base::SequencedTaskRunner> background;
};

NoVarySearchCacheStorage::NoVarySearchCacheStorage() = default;

NoVarySearchCacheStorage::~NoVarySearchCacheStorage() {
  // Detaching comes first so that the index cannot call a destroyed journal. Appends already
  // posted still run, since the writer's deletion queues behind them.
  if (cache_) cache_->AttachJournal(nullptr);
  weak_factory_.InvalidateAll();
  DeleteWriter();
}

void NoVarySearchCacheStorage::Load(
    std::unique_ptr<NoVarySearchFileOperations> files, uint64_t max_entries,
    LoadCallback callback) {
  // load_start_ stays set after a failed load, so even then a second call stops here.
  CHECK(!cache_ && !background_ && !writer_ && load_start_.IsNull())
      << "a storage loads once";
  background_ = base::ThreadPool::Get()->CreateSequencedTaskRunner(
      base::TaskTraits(base::MayBlock()));
  load_start_ = base::WallClockNow();
  // The task carries a weak handle instead of `this`, because the storage may be destroyed while
  // the files are being read.
  background_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](std::unique_ptr<NoVarySearchFileOperations> files,
             base::WeakHandle<NoVarySearchCacheStorage> storage,
             base::TaskRunnerRef<base::SequencedTaskRunner> owner,
             base::TaskRunnerRef<base::SequencedTaskRunner> background,
             uint64_t max_entries, LoadCallback callback) {
            auto outcome = std::make_unique<LoadOutcome>(
                Loader::CreateAndLoad(std::move(files), storage, owner, max_entries));
            outcome->background = std::move(background);
            owner->PostTask(FROM_HERE,
                            base::BindSingleUse(&NoVarySearchCacheStorage::OnLoadComplete,
                                                storage, std::move(callback),
                                                std::move(outcome)));
          },
          std::move(files), weak_factory_.GetWeakHandle(),
          base::GetCurrentSequencedTaskRunner(), background_, max_entries,
          std::move(callback)));
}

// static
NoVarySearchCacheStorage::LoadOutcome NoVarySearchCacheStorage::Loader::CreateAndLoad(
    std::unique_ptr<NoVarySearchFileOperations> files,
    base::WeakHandle<NoVarySearchCacheStorage> storage,
    base::TaskRunnerRef<base::SequencedTaskRunner> owner_runner,
    uint64_t max_entries) {
  TRACE_EVENT("net", "NoVarySearchCacheStorage::Loader::CreateAndLoad");
  const base::MonotonicTime start = base::MonotonicNow();
  LoadOutcome outcome;
  auto writer = std::make_unique<NoVarySearchJournalWriter>(std::move(files), std::move(storage),
                                                std::move(owner_runner));
  NoVarySearchFileOperations* ops = writer->files();
  // Fills `outcome` on success; answers the result to record.
  auto load = [&]() -> NoVarySearchLoadResult {
    // An early return leaves outcome.cache null, which is how OnLoadComplete recognises a failed
    // load.
    if (!ops->InitDirectory()) return NoVarySearchLoadResult::kDirectoryFailed;
    std::unique_ptr<NoVarySearchCache> cache;
    NoVarySearchLoadResult result = NoVarySearchLoadResult::kSuccess;
    bool write_snapshot = false;
    auto snapshot = ops->ReadFileWithLimit(kSnapshotName, kMaxFileSize);
    if (!snapshot.ok()) {
      RecordError("HttpCache.NoVarySearch.SnapshotLoadError", snapshot.error);
      // This is also the result of a first run, when there is no snapshot yet. The load goes on
      // with an empty index.
      result = NoVarySearchLoadResult::kSnapshotUnreadable;
    } else if (snapshot.value.bytes.size() < 4) {
      result = NoVarySearchLoadResult::kSnapshotTooShort;
    } else if (ReadLittleEndian(snapshot.value.bytes.data()) != kSnapshotMagic) {
      result = NoVarySearchLoadResult::kSnapshotBadMagic;
    } else {
      writer->set_snapshot_size(snapshot.value.bytes.size());
      const base::SerialBuffer buffer(snapshot.value.bytes.data() + 4,
                                      snapshot.value.bytes.size() - 4);
      base::SerialBufferReader reader(buffer);
      if (buffer.IsValid()) cache = NoVarySearchCache::DeserializeIndex(&reader);
      if (!cache) result = NoVarySearchLoadResult::kSnapshotBadPayload;
    }
    // Without a usable snapshot the journal is not even read, since its records only extend the
    // index that the snapshot held.
    if (!cache) {
      // Whatever the files held is replaced by an empty index.
      cache = std::make_unique<NoVarySearchCache>(max_entries);
      write_snapshot = true;
    } else {
      auto journal = ops->ReadFileWithLimit(kJournalName, kMaxFileSize);
      if (!journal.ok()) {
        RecordError("HttpCache.NoVarySearch.JournalLoadError", journal.error);
        // Trouble with the journal is recorded but does not fail the load; the snapshot's entries
        // are kept.
        result = NoVarySearchLoadResult::kJournalUnreadable;
      } else if (journal.value.last_modified < snapshot.value.last_modified) {
        result = NoVarySearchLoadResult::kJournalOlderThanSnapshot;
      } else if (journal.value.bytes.size() < 4) {
        result = NoVarySearchLoadResult::kJournalTooShort;
      } else if (ReadLittleEndian(journal.value.bytes.data()) != kJournalMagic) {
        result = NoVarySearchLoadResult::kJournalBadMagic;
      } else if (journal.value.bytes.size() > 4) {
        // A journal of its magic alone has nothing to replay.
        auto [counted, bad] = ReplayNoVarySearchJournal(
            std::span<const uint8_t>(journal.value.bytes).subspan(4), cache.get());
        // StartJournal below discards the old journal, so replayed records must first reach a
        // snapshot. With none applied, the snapshot on disk already equals the index.
        write_snapshot = counted > 0;
        if (bad) {
          result = counted > 0 ? NoVarySearchLoadResult::kJournalLaterRecordBad
                               : NoVarySearchLoadResult::kJournalFirstRecordBad;
        }
      }
    }
    if (write_snapshot) {
      base::SerialBuffer buffer;
      buffer.Reserve(cache->EstimateSerializedSize());
      cache->SerializeIndex(&buffer);
      if (!writer->SaveNoVarySearchSnapshot(BufferBytes(buffer)))
        return NoVarySearchLoadResult::kSnapshotWriteFailed;
    }
    switch (writer->StartJournal()) {
      case 1: return NoVarySearchLoadResult::kJournalCreateFailed;
      case 2: return NoVarySearchLoadResult::kJournalMagicWriteFailed;
      default: break;
    }
    outcome.cache = std::move(cache);
    return result;
  };
  RecordResult(load());
  // On failure the writer is destroyed at the end of this function, which is already on the
  // background sequence.
  if (outcome.cache) outcome.writer = std::move(writer);
  base::RecordHistogramCustomMicrosecondsTimes(
      "HttpCache.NoVarySearch.CacheStorage.CreateAndLoadTime",
      base::MonotonicNow() - start, base::TimeDelta::FromMicroseconds(1),
      base::TimeDelta::FromSeconds(1), 50);
  return outcome;
}

void NoVarySearchCacheStorage::OnLoadComplete(LoadCallback callback,
                                              std::unique_ptr<LoadOutcome> outcome) {
  // Counted from the call of Load, so time spent waiting in both queues is included, unlike in
  // CreateAndLoadTime.
  const base::TimeDelta elapsed = base::WallClockNow() - load_start_;
  if (!outcome->cache) {
    base::RecordHistogramCustomTimes("HttpCache.NoVarySearch.LoadTime.Failure",
                                     elapsed, base::TimeDelta::FromMilliseconds(1),
                                     base::TimeDelta::FromSeconds(10), 50);
    background_ = nullptr;
    std::move(callback).Run(nullptr);
    return;
  }
  base::RecordHistogramCustomTimes("HttpCache.NoVarySearch.LoadTime.Success",
                                   elapsed, base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromSeconds(10), 50);
  CHECK(!writer_ && outcome->writer && !cache_);
  writer_ = std::move(outcome->writer);
  base::RecordHistogramCustomCounts("HttpCache.NoVarySearch.EntriesLoaded",
                                    static_cast<int32_t>(outcome->cache->size()), 1,
                                    10000, 50);
  // Taken before the callback receives ownership. Attaching before the callback runs means that
  // even changes made inside it are journalled.
  cache_ = outcome->cache->GetWeakHandle();
  cache_->AttachJournal(this);
  std::move(callback).Run(std::move(outcome->cache));
}

void NoVarySearchCacheStorage::OnEntryInserted(
    const std::string& partition_key, const std::string& base_url,
    const NoVarySearchRule& rule, const std::optional<std::string>& stored_query,
    base::WallTime update_time) {
  base::SerialBuffer buffer;
  buffer.WriteUInt32(kInsertRecord);
  WriteRecordKey(partition_key, base_url, rule, stored_query, &buffer);
  // The cast keeps the bit pattern, so a time before the epoch survives; the replay reads the
  // field as signed.
  buffer.WriteUInt64(static_cast<uint64_t>(update_time.ToMicroseconds()));
  AppendToJournal(BufferBytes(buffer));
}

void NoVarySearchCacheStorage::OnEntryErased(
    const std::string& partition_key, const std::string& base_url,
    const NoVarySearchRule& rule, const std::optional<std::string>& stored_query) {
  base::SerialBuffer buffer;
  buffer.WriteUInt32(kEraseRecord);
  WriteRecordKey(partition_key, base_url, rule, stored_query, &buffer);
  AppendToJournal(BufferBytes(buffer));
}

void NoVarySearchCacheStorage::AppendToJournal(std::vector<uint8_t> record) {
  // Holds because the index is attached after writer_ is set and detached before the writer is
  // deleted.
  CHECK(writer_ && background_);
  // The writer is deleted only by a task posted after this one.
  background_->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](NoVarySearchJournalWriter* writer, std::vector<uint8_t> record) {
                       writer->Append(record);
                     },
                     writer_.get(), std::move(record)));
}

void NoVarySearchCacheStorage::TakeSnapshot() {
  if (!cache_ || !writer_) return;
  base::SerialBuffer buffer;
  buffer.Reserve(cache_->EstimateSerializedSize());
  // Serialised here because the index lives on this sequence. Appends posted earlier describe
  // changes this copy already holds, so emptying the journal behind them loses nothing; later
  // changes queue after the snapshot and land in the new journal.
  cache_->SerializeIndex(&buffer);
  background_->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](NoVarySearchJournalWriter* writer, std::vector<uint8_t> index) {
                       writer->WriteSnapshot(index);
                     },
                     writer_.get(), BufferBytes(buffer)));
}

void NoVarySearchCacheStorage::OnJournallingFailed() {
  // The index must be detached before the writer goes, or its next change would hit the CHECK in
  // AppendToJournal.
  if (cache_) cache_->AttachJournal(nullptr);
  cache_.reset();
  DeleteWriter();
  background_ = nullptr;
}

void NoVarySearchCacheStorage::DeleteWriter() {
  // Queued behind the posted tasks that hold the raw pointer. The move leaves writer_ null, so a
  // second call does nothing.
  if (writer_ && background_) background_->DeleteSoon(FROM_HERE, std::move(writer_));
}

}  // namespace net
