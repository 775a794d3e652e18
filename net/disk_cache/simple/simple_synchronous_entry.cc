/*
 * Does the blocking disk work for one cache entry: opening, creating, reading, writing, closing
 * and dooming its stream files and an optional sparse file. Streams 0 and 1 share file 0, with
 * stream 1 in front; stream 2 has file 1 to itself, which exists only while it has data. Reads,
 * writes and Close bind the file operations for their duration, lease files from the tracker and
 * work from the sizes that the caller passes in. The static open and create calls hand over an
 * object only on success, and Close ends it. The end records that Close writes are what a later
 * open checks.
 */
#include "net/disk_cache/simple/simple_synchronous_entry.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/files/file.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/crypto_hash.h"

namespace disk_cache {

namespace {

// FLAG_OPEN fails when the file is missing and FLAG_CREATE fails when it exists. Opening thus
// never makes a file by accident, and creating never takes over one that is already there;
// OpenOrCreateEntry builds on that difference.
constexpr uint32_t kOpenFlags =
    base::File::FLAG_OPEN | base::File::FLAG_READ | base::File::FLAG_WRITE;
constexpr uint32_t kCreateFlags =
    base::File::FLAG_CREATE | base::File::FLAG_READ | base::File::FLAG_WRITE;

// These numbers go out as histogram samples, so a value has to keep its meaning. "SyncOpenResult"
// also receives HeaderCheck values from CheckHeaderAndKey; a new value here must not clash with
// those and must stay below the boundary of 10 passed to Record.
enum OpenResult : int32_t { kOpenOk = 0, kOpenPlatformError = 1, kOpenSparseFailed = 8 };
enum CheckEndResult : int32_t { kEndOk = 0, kEndReadFailure = 1, kEndMagic = 2, kEndCrc = 3 };
// Samples for "SyncWriteResult". WriteData reports them with a boundary of 7, one above the
// largest value, so a further value means raising that boundary too.
enum WriteResult : int32_t {
  kWriteOk = 0,
  kWritePretruncateFailed = 1,
  kWriteFailed = 2,
  kWriteTruncateFailed = 3,
  kWriteLazyButDoomed = 4,
  kWriteLazyCreateFailed = 5,
  kWriteLazyHeaderFailed = 6,
};

// Binds to the current sequence and empties `unbound`, so the CHECK stops a second bind while the
// first is still in use. The result of Unbind() has to be put back afterwards, or the next
// operation hits the CHECK.
std::unique_ptr<CacheFileOperations> BindHere(
    std::unique_ptr<UnboundCacheFileOperations>& unbound) {
  CHECK(unbound);
  auto bound = unbound->Bind(base::GetCurrentSequencedTaskRunner());
  unbound.reset();
  return bound;
}

std::array<int64_t, 3> Sizes(const EntryStatSnapshot& stat) {
  return stat.data_size;
}

std::array<uint8_t, kKeyDigestSize> KeyDigest(const std::string& key) {
  return crypto::Sha256Digest(std::string_view(key));
}

}  // namespace

// zlib takes the length as uInt, which can be narrower than size_t, so long input goes in pieces
// of at most 1 << 30 bytes: 2.5 GiB takes two pieces of 1 GiB and one of 0.5 GiB, each continuing
// from the CRC of the last. With a length of 0 the result is `previous` and `data` is not touched,
// so it may be null.
uint32_t Crc32Of(uint32_t previous, const uint8_t* data, size_t length) {
  uLong crc = previous;
  while (length > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t EmptyCrc32() { return static_cast<uint32_t>(crc32(0L, Z_NULL, 0)); }

// Both CRCs start as that of no data. CreateEntry sets no CRC, so a new entry already has the
// right value for two empty streams, and later writes can carry on from it.
EntryOpenOutcome::EntryOpenOutcome()
    : stream_0_crc32(EmptyCrc32()), stream_1_crc32(EmptyCrc32()) {}
EntryOpenOutcome::EntryOpenOutcome(EntryOpenOutcome&&) = default;
EntryOpenOutcome& EntryOpenOutcome::operator=(EntryOpenOutcome&&) = default;
EntryOpenOutcome::~EntryOpenOutcome() = default;

// Binds the object's operations for one operation and hands them back
// unbound at its end.
class SimpleEntryFileIO::BoundOps {
 public:
  // Takes the operations out of the entry, so an entry can have only one BoundOps at a time.
  // Declare it before any TrackedFileLease: locals are destroyed in reverse order, and the lease
  // was made with the pointer this object owns.
  explicit BoundOps(SimpleEntryFileIO* entry)
      : entry_(entry), ops_(BindHere(entry->unbound_file_operations_)) {}
  // Runs on every way out of the enclosing block, so early returns too leave the entry with its
  // operations for the next call.
  ~BoundOps() { entry_->unbound_file_operations_ = ops_->Unbind(); }
  CacheFileOperations* get() const { return ops_.get(); }

 private:
  SimpleEntryFileIO* entry_;
  std::unique_ptr<CacheFileOperations> ops_;
};

SimpleEntryFileIO::SimpleEntryFileIO(
    CacheKind cache_type, const base::FilePath& path,
    std::optional<std::string> key, uint64_t entry_hash,
    SimpleFileTracker* tracker,
    std::unique_ptr<UnboundCacheFileOperations> file_operations,
    int32_t trailer_prefetch_size)
    : cache_type_(cache_type),
      path_(path),
      entry_file_id_{entry_hash, 0},
      key_(std::move(key)),
      file_tracker_(tracker),
      unbound_file_operations_(std::move(file_operations)),
      trailer_prefetch_size_(trailer_prefetch_size) {}

// The tracker's slots are registered under this object, so CloseFiles or Close has to release them
// before it goes away.
SimpleEntryFileIO::~SimpleEntryFileIO() { CHECK(!have_open_files_); }

// The name follows entry_file_id_, so the same slot gives a different path once Doom has changed
// the id. Doom relies on this: it builds the old name from a saved id and takes the new one from
// here.
base::FilePath SimpleEntryFileIO::PathForSubFile(int slot) const {
  if (slot == SimpleFileTracker::kFileSparse) {
    return path_.Append(GetSparseFilenameFromEntryFileKey(entry_file_id_));
  }
  return path_.Append(GetFilenameFromEntryFileKeyAndFileIndex(entry_file_id_, slot));
}

// `boundary` is the exclusive upper limit of the samples and has to be the same at each use of a
// name. Cache types outside the switch record nothing.
void SimpleEntryFileIO::Record(const char* name, int32_t sample,
                               int32_t boundary) const {
  const char* family = nullptr;
  switch (cache_type_) {
    case 0:
      family = "Http";
      break;
    case 3:
      family = "App";
      break;
    case 5:
      family = "Code";
      break;
    default:
      return;
  }
  base::RecordHistogramExactLinear(
      std::string("SimpleCache.") + family + "." + name, sample, boundary);
}

namespace {

// The time since `start` in "SimpleCache.<family>.<name>" for the cache
// types that record; the others record nothing.
void RecordTimeFor(CacheKind cache_type, const char* name,
                   base::MonotonicTime start) {
  const char* family = cache_type == 0   ? "Http"
                       : cache_type == 3 ? "App"
                       : cache_type == 5 ? "Code"
                                         : nullptr;
  if (!family) return;
  base::RecordHistogramCustomTimes(
      std::string("SimpleCache.") + family + "." + name,
      base::MonotonicNow() - start, base::TimeDelta::FromMilliseconds(1),
      base::TimeDelta::FromSeconds(10), 50);
}

// Deletes the entry's three files by their live names; true when stream
// file 0 was there and went (the other two may be missing).
bool RemoveFilesOf(const base::FilePath& path, uint64_t entry_hash,
                   CacheFileOperations* ops) {
  // An id with 0 in its second field gives the live names. Files that Doom has already renamed are
  // left alone.
  const EntryFileId id{entry_hash, 0};
  auto remove = [&](const std::string& name) {
    const base::FilePath file = path.Append(name);
    // The default operations report success for a missing file too.
    const bool existed = ops->PathExists(file);
    return ops->DeleteFile(file, CacheFileOperations::DeleteMode::kDefault) &&
           existed;
  };
  const bool removed0 = remove(GetFilenameFromEntryFileKeyAndFileIndex(id, 0));
  remove(GetFilenameFromEntryFileKeyAndFileIndex(id, 1));
  remove(GetSparseFilenameFromEntryFileKey(id));
  return removed0;
}

}  // namespace

void SimpleEntryFileIO::RecordTime(const char* name,
                                   base::MonotonicTime start) const {
  RecordTimeFor(cache_type_, name, start);
}

// Opening.

void SimpleEntryFileIO::OpenEntry(
    CacheKind cache_type, const base::FilePath& path,
    std::optional<std::string> key, uint64_t entry_hash,
    SimpleFileTracker* tracker,
    std::unique_ptr<UnboundCacheFileOperations> file_operations,
    int32_t trailer_prefetch_size, EntryOpenOutcome* out) {
  const base::MonotonicTime start = base::MonotonicNow();
  auto entry = std::make_unique<SimpleEntryFileIO>(
      cache_type, path, std::move(key), entry_hash, tracker,
      std::move(file_operations), trailer_prefetch_size);
  int rv = 0;
  {
    // The block ends before the result is used because ~BoundOps puts the operations back into the
    // entry. Only then can a failed open move them into `out`, so that the caller can try
    // something else with them.
    BoundOps ops(entry.get());
    rv = entry->PrepareOpened(ops.get(), out);
    if (rv != net::OK) {
      // Doom comes before close because CloseFile deletes the file of a doomed entry. CloseFiles
      // then makes the destructor's CHECK hold; if OpenFiles itself failed, have_open_files_ is
      // still false and it has nothing to do.
      entry->DoomSelf(ops.get());
      entry->CloseFiles(ops.get());
    }
  }
  out->result = rv;
  out->created = false;
  if (rv != net::OK) {
    out->unbound_file_operations = std::move(entry->unbound_file_operations_);
    return;
  }
  entry->RecordTime("DiskOpenLatency", start);
  out->computed_trailer_prefetch_size = entry->computed_trailer_prefetch_size_;
  out->sync_entry = std::move(entry);
}

// Opens the stream files, settles the key and loads stream 0, then finds the size of stream 2 and
// the sparse ranges. The order matters: offsets depend on the length of the key, and the code
// after LoadStreams0And1 uses key_ without testing it. On failure the files stay open for
// OpenEntry to doom and close.
int SimpleEntryFileIO::PrepareOpened(CacheFileOperations* ops,
                                     EntryOpenOutcome* out) {
  std::array<int64_t, kSimpleEntryFileCount> sizes{};
  if (!OpenFiles(ops, &out->entry_stat, &sizes)) return net::ERR_FAILED;
  for (int i = 0; i < kSimpleEntryFileCount; ++i) {
    if (empty_file_omitted_[static_cast<size_t>(i)]) continue;
    // Without a key, file 0 has to supply it now, through its header. That fills key_, so file 1
    // takes the other branch, and its check waits for the first read or write, or for Close at the
    // latest.
    if (!key_) {
      TrackedFileLease file = file_tracker_->Lease(ops, this, i);
      if (!file.IsOK() || !CheckHeaderAndKey(file.get(), i)) {
        return net::ERR_FAILED;
      }
    } else {
      header_and_key_check_needed_[static_cast<size_t>(i)] = true;
    }
  }
  const int rv = LoadStreams0And1(ops, sizes[0], out);
  if (rv != net::OK) return rv;

  const int64_t key_length = static_cast<int64_t>(key_->size());
  if (!empty_file_omitted_[1]) {
    // What remains of file 1 after header, key and end record is stream 2. If that is 0 or less,
    // or no valid end record can be read at the place this size implies, the stream counts as
    // empty. The CRC is not compared at this point.
    int64_t size2 = sizes[1] - key_length - kEntryFileHeaderSize - kStreamEndRecordSize;
    if (size2 > 0) {
      TrackedFileLease file = file_tracker_->Lease(ops, this, 1);
      StreamEndRecord record;
      if (!file.IsOK() ||
          ReadEndRecord(file.get(), GetHeaderSize(key_length) + size2, &record) !=
              net::OK) {
        size2 = 0;
      }
    }
    out->entry_stat.data_size[2] = std::max<int64_t>(0, size2);
  }
  int64_t sparse_size = 0;
  // A missing sparse file is no error and leaves sparse_size at 0. False means that a file is
  // there but could not be opened or scanned.
  if (!OpenSparseFileIfExists(ops, &sparse_size)) {
    Record("SyncOpenResult", kOpenSparseFailed, 10);
    return net::ERR_FAILED;
  }
  out->entry_stat.sparse_data_size = sparse_size;
  if (!empty_file_omitted_[1] && out->entry_stat.data_size[2] == 0) {
    // An empty stream 2 needs no file.
    CloseFile(ops, 1);
    // An empty file left behind reads as the same empty stream.
    static_cast<void>(ops->DeleteFile(
        PathForSubFile(1), CacheFileOperations::DeleteMode::kDefault));
    // Has to follow CloseFile: with the flag already set, CloseFile would only clear it and leave
    // the slot open. From here on WriteData makes file 1 anew when stream 2 is written to.
    empty_file_omitted_[1] = true;
  }
  Record("SyncOpenResult", kOpenOk, 10);
  return net::OK;
}

bool SimpleEntryFileIO::OpenFiles(
    CacheFileOperations* ops, EntryStatSnapshot* stat,
    std::array<int64_t, kSimpleEntryFileCount>* sizes) {
  for (int i = 0; i < kSimpleEntryFileCount; ++i) {
    std::unique_ptr<CacheFile> file = ops->OpenFile(PathForSubFile(i), kOpenFlags);
    if (!file->IsValid()) {
      // Only file 1 may be missing, since it is made on the first write to stream 2. A missing
      // file 0, or another error on either file, fails the open.
      if (i == 1 && file->ErrorDetails() == base::FILE_ERROR_NOT_FOUND) {
        empty_file_omitted_[1] = true;
        continue;
      }
      Record("SyncOpenResult", kOpenPlatformError, 10);
      // base::File errors are negative numbers, so the sign is turned to get a usable sample.
      Record("SyncOpenPlatformFileError", -file->ErrorDetails(), 17);
      // have_open_files_ is still false, so CloseFiles would return at once. The slot already
      // taken for file 0 has to be given back here.
      if (i == 1) file_tracker_->CloseSlot(this, 0);
      return false;
    }
    file_tracker_->AddFile(this, i, std::move(file));
  }
  have_open_files_ = true;
  for (int i = 0; i < kSimpleEntryFileCount; ++i) {
    if (empty_file_omitted_[static_cast<size_t>(i)]) continue;
    std::optional<base::FileStatus> info = ops->GetFileInfo(PathForSubFile(i));
    if (!info) continue;
    stat->last_used = info->last_accessed;
    (*sizes)[static_cast<size_t>(i)] = info->size;
  }
  return true;
}

// Compares the header with key_ or, when no key is known yet, takes the key from it. The flag is
// cleared whatever the outcome, so callers have to act on false at once; a later read or write
// would not look at this header again.
bool SimpleEntryFileIO::CheckHeaderAndKey(CacheFile* file, int file_index) {
  std::string learned;
  const HeaderCheck check = CheckEntryFileHeader(file, key_, &learned);
  header_and_key_check_needed_[static_cast<size_t>(file_index)] = false;
  if (check != HeaderCheck::kOk) {
    Record("SyncOpenResult", static_cast<int32_t>(check), 10);
    return false;
  }
  if (!key_) key_ = std::move(learned);
  return true;
}

// Reads straight from the file. ReadEndRecordThrough applies the same tests to a record that comes
// through the window, so a change to one belongs in the other as well. `out` is written only on
// success, and a negative stream_size fails without a histogram sample.
int SimpleEntryFileIO::ReadEndRecord(CacheFile* file, int64_t offset,
                                     StreamEndRecord* out) {
  std::optional<StreamEndRecord> record = ReadStreamEndRecord(file, offset);
  if (!record) {
    Record("SyncCheckEOFResult", kEndReadFailure, 5);
    return net::ERR_CACHE_CHECKSUM_READ_FAILURE;
  }
  if (record->magic != kSimpleFinalMagicNumber) {
    Record("SyncCheckEOFResult", kEndMagic, 5);
    return net::ERR_CACHE_CHECKSUM_READ_FAILURE;
  }
  if (record->stream_size < 0) return net::ERR_FAILED;
  *out = *record;
  return net::OK;
}

// What open reads ahead of stream file 0: the whole file, its tail or
// nothing. Reads it covers come from memory; every read through it notes
// the earliest offset asked for, which tells how much tail a later open
// should read.
class PrefetchWindow {
 public:
  explicit PrefetchWindow(CacheFile* file) : file_(file) {}

  // A short read counts as a failure. A length of 0 succeeds without touching the file.
  bool Fill(int64_t offset, int64_t length) {
    offset_ = offset;
    bytes_.resize(static_cast<size_t>(length));
    return length == 0 ||
           file_->Read(offset, reinterpret_cast<char*>(bytes_.data()),
                       static_cast<int>(length)) == length;
  }
  // The whole span has to lie inside. A window of 100 bytes from offset 900 covers 50 bytes at
  // 950, which end at 1000, but not 51.
  bool Covers(int64_t offset, int64_t length) const {
    return offset >= offset_ &&
           offset + length <= offset_ + static_cast<int64_t>(bytes_.size());
  }
  // The offset is noted before anything else, so reads of length 0 and reads that miss the window
  // count too. An open that read nothing ahead can therefore still work out how much the next one
  // should.
  bool Read(int64_t offset, int64_t length, uint8_t* out) {
    earliest_ = std::min(earliest_, offset);
    if (length == 0) return true;
    if (Covers(offset, length)) {
      std::memcpy(out, bytes_.data() + (offset - offset_), static_cast<size_t>(length));
      return true;
    }
    return file_->Read(offset, reinterpret_cast<char*>(out),
                       static_cast<int>(length)) == length;
  }
  int64_t earliest() const { return earliest_; }

 private:
  CacheFile* const file_;
  int64_t offset_ = 0;
  std::vector<uint8_t> bytes_;
  // Starts at the maximum so that the first read sets it; earliest() means something only after
  // that.
  int64_t earliest_ = std::numeric_limits<int64_t>::max();
};

constinit const base::Feature kSimpleCachePrefetchExperiment2{
    "SimpleCachePrefetchExperiment2", base::FEATURE_DISABLED_BY_DEFAULT};

int SimpleEntryFileIO::ReadEndRecordThrough(PrefetchWindow* window,
                                            int64_t offset,
                                            StreamEndRecord* out) {
  uint8_t bytes[kStreamEndRecordSize];
  if (!window->Read(offset, kStreamEndRecordSize, bytes)) {
    Record("SyncCheckEOFResult", kEndReadFailure, 5);
    return net::ERR_CACHE_CHECKSUM_READ_FAILURE;
  }
  const StreamEndRecord record = StreamEndRecord::Parse(bytes);
  if (record.magic != kSimpleFinalMagicNumber) {
    Record("SyncCheckEOFResult", kEndMagic, 5);
    return net::ERR_CACHE_CHECKSUM_READ_FAILURE;
  }
  if (record.stream_size < 0) return net::ERR_FAILED;
  *out = record;
  return net::OK;
}

// Reads the stream and the `extra` bytes behind it in one go, but the CRC covers only the first
// `size` bytes. A record without HasCrc32 passes with no comparison, and `crc` is computed all the
// same. `size` must not be negative, which the caller makes sure of.
int SimpleEntryFileIO::ReadStreamPayload(PrefetchWindow* window, int64_t at,
                                         int64_t size, const StreamEndRecord& record,
                                         int64_t extra, std::vector<uint8_t>* data,
                                         uint32_t* crc) {
  // The window hands the length to the file as an int, so larger sums are turned away before the
  // buffer is resized.
  if (extra < 0 || size + extra > std::numeric_limits<int32_t>::max()) {
    return net::ERR_INVALID_ARGUMENT;
  }
  data->resize(static_cast<size_t>(size + extra));
  if (!window->Read(at, size + extra, data->data())) return net::ERR_FAILED;
  *crc = Crc32Of(EmptyCrc32(), data->data(), static_cast<size_t>(size));
  if ((record.flags & StreamEndRecord::HasCrc32) && record.data_crc32 != *crc) {
    Record("SyncCheckEOFResult", kEndCrc, 5);
    return net::ERR_CACHE_CHECKSUM_MISMATCH;
  }
  Record("SyncCheckEOFResult", kEndOk, 5);
  return net::OK;
}

// Works backwards from the end of file 0: the last record gives the size of stream 0, and together
// with the file size and the key length that yields the size of stream 1 and the offsets. `out`
// gets the stream data only after the key has been confirmed by digest or header.
int SimpleEntryFileIO::LoadStreams0And1(CacheFileOperations* ops,
                                        int64_t file_size,
                                        EntryOpenOutcome* out) {
  TrackedFileLease file = file_tracker_->Lease(ops, this, 0);
  if (!file.IsOK()) return net::ERR_FAILED;
  // How much to read ahead: the tail the entry's last open needed (or a
  // configured guess), unless the whole file is wanted or small enough.
  const int64_t full =
      base::ReadFeatureParamInt(kSimpleCachePrefetchExperiment2, "FullPrefetchBytes", 0);
  const int64_t trailer =
      trailer_prefetch_size_ > 0
          ? trailer_prefetch_size_
          : base::ReadFeatureParamInt(kSimpleCachePrefetchExperiment2,
                                      "TrailerPrefetchSpeculativeBytes", 0);
  const uint64_t unsigned_size = static_cast<uint64_t>(file_size);
  PrefetchWindow window(file.get());
  bool filled = true;
  // With no whole-file limit set and a tail of 200, a file of 1000 bytes has 200 bytes read from
  // offset 800 (mode 2), while a file of 150 is no larger than the tail and is read whole (mode
  // 1). If both settings are 0, nothing is read ahead (mode 0) and each part comes from the file
  // when needed.
  if (static_cast<uint64_t>(full) < unsigned_size &&
      static_cast<uint64_t>(trailer) < unsigned_size) {
    Record("SyncOpenPrefetchMode", trailer == 0 ? 0 : 2, 3);
    if (trailer != 0) filled = window.Fill(file_size - trailer, trailer);
  } else {
    Record("SyncOpenPrefetchMode", 1, 3);
    filled = window.Fill(0, file_size);
  }
  if (!filled) return net::ERR_FAILED;

  StreamEndRecord record0;
  int rv = ReadEndRecordThrough(&window, file_size - kStreamEndRecordSize, &record0);
  if (rv != net::OK) return rv;
  const int64_t s0 = record0.stream_size;
  // A stream cannot be larger than its file. Stopping here keeps a damaged size from turning into
  // a huge buffer further down.
  if (s0 > file_size) return net::ERR_FAILED;
  const bool has_digest = record0.flags & StreamEndRecord::HasKeyDigest;
  const int64_t digest = has_digest ? kKeyDigestSize : 0;
  if (!key_) {
    // The key is learned from the header before this point.
    return net::ERR_FAILED;
  }
  const int64_t key_length = static_cast<int64_t>(key_->size());
  const int64_t s1 = GetStream1SizeFromFile0Size(file_size, key_length, s0, has_digest);
  // A negative size means that the parts the end record claims do not fit into the file.
  if (s1 < 0) return net::ERR_FAILED;
  out->entry_stat.data_size[0] = s0;
  out->entry_stat.data_size[1] = s1;

  std::vector<uint8_t> data;
  uint32_t crc = 0;
  // Stream 0 lies behind stream 1 and its end record, so its place depends on s1.
  const int64_t at = GetFileOffsetFromDataOffset(0, key_length, 0, s1);
  rv = ReadStreamPayload(&window, at, s0, record0, digest, &data, &crc);
  if (rv != net::OK) return rv;
  // In a file of 1000 bytes whose stream 0 starts at 900, the earliest read is at 900 and the
  // result is 100. It is taken before stream 1 is looked at, so the reads for that stream do not
  // raise it.
  computed_trailer_prefetch_size_ = static_cast<int32_t>(std::min<int64_t>(
      file_size - window.earliest(), std::numeric_limits<int32_t>::max()));

  if (!has_digest) {
    // Without a digest only the header can confirm the key, at the cost of a separate read. If the
    // key was learned from this header, the flag is already clear and the read is skipped.
    if (header_and_key_check_needed_[0] && !CheckHeaderAndKey(file.get(), 0)) {
      return net::ERR_FAILED;
    }
  } else {
    // Stream 1 and its end record, when the read-ahead holds them.
    const int64_t stream1_at = GetFileOffsetFromDataOffset(1, key_length, 0, s1);
    // Stream 1 is taken along only when that needs no further disk access; otherwise it is left to
    // ReadData. Once it is tried, a bad record or CRC fails the whole open.
    if (window.Covers(stream1_at, s1 + kStreamEndRecordSize)) {
      StreamEndRecord record1;
      rv = ReadEndRecordThrough(&window, stream1_at + s1, &record1);
      if (rv != net::OK) return rv;
      std::vector<uint8_t> stream1;
      uint32_t crc1 = 0;
      // Only stream 0's record holds its size; stream 1's follows from it.
      rv = ReadStreamPayload(&window, stream1_at, s1, record1, 0, &stream1, &crc1);
      if (rv != net::OK) return rv;
      out->stream_1_data = std::move(stream1);
      out->stream_1_crc32 = crc1;
    }
    const auto expected = KeyDigest(*key_);
    // `data` holds s0 bytes of stream followed by the 32 bytes of the SHA-256 digest. A difference
    // can mean damage, or a file that belongs to another key with the same entry hash.
    if (!std::equal(expected.begin(), expected.end(),
                    data.begin() + static_cast<ptrdiff_t>(s0))) {
      return net::ERR_FAILED;
    }
    // The digest stands for the header check.
    header_and_key_check_needed_[0] = false;
  }
  // Cuts off the digest that was read along with the stream.
  data.resize(static_cast<size_t>(s0));
  out->stream_0_data = std::move(data);
  out->stream_0_crc32 = crc;
  return net::OK;
}

bool SimpleEntryFileIO::OpenSparseFileIfExists(CacheFileOperations* ops,
                                               int64_t* sparse_size) {
  const base::FilePath path = PathForSubFile(SimpleFileTracker::kFileSparse);
  std::unique_ptr<CacheFile> file = ops->OpenFile(path, kOpenFlags);
  if (!file->IsValid()) return file->ErrorDetails() == base::FILE_ERROR_NOT_FOUND;
  std::optional<SparseFileScan> scan =
      ScanSparseFile(file.get(), static_cast<int64_t>(key_->size()));
  if (!scan) return false;
  // Members change only after a good scan. The ranges are keyed by sparse offset, which the
  // lower_bound searches in the sparse methods depend on, and the tail is where AppendSparseRange
  // puts the next range.
  sparse_ranges_.clear();
  for (const SparseRange& range : scan->ranges) sparse_ranges_[range.offset] = range;
  sparse_tail_offset_ = scan->tail;
  *sparse_size = scan->data_size;
  file_tracker_->AddFile(this, SimpleFileTracker::kFileSparse, std::move(file));
  sparse_file_open_ = true;
  return true;
}

// Creating.

void SimpleEntryFileIO::CreateEntry(
    CacheKind cache_type, const base::FilePath& path, const std::string& key,
    uint64_t entry_hash, SimpleFileTracker* tracker,
    std::unique_ptr<UnboundCacheFileOperations> file_operations,
    EntryOpenOutcome* out) {
  const base::MonotonicTime start = base::MonotonicNow();
  auto entry = std::make_unique<SimpleEntryFileIO>(
      cache_type, path, key, entry_hash, tracker, std::move(file_operations), 0);
  int rv = 0;
  {
    BoundOps ops(entry.get());
    rv = entry->PrepareCreated(ops.get(), out);
    if (rv != net::OK) {
      // Files that already existed belong to someone else: keep them.
      if (rv != net::ERR_FILE_EXISTS) entry->DoomSelf(ops.get());
      entry->CloseFiles(ops.get());
    }
  }
  out->result = rv;
  if (rv != net::OK) {
    // The operations go back to the caller, who can use them for another attempt, as
    // OpenOrCreateEntry does.
    out->unbound_file_operations = std::move(entry->unbound_file_operations_);
    return;
  }
  out->created = true;
  entry->RecordTime("DiskCreateLatency", start);
  out->sync_entry = std::move(entry);
}

bool SimpleEntryFileIO::CreateFiles(CacheFileOperations* ops,
                                    EntryStatSnapshot* stat) {
  std::unique_ptr<CacheFile> file = ops->OpenFile(PathForSubFile(0), kCreateFlags);
  if (!file->IsValid() && file->ErrorDetails() == base::FILE_ERROR_NOT_FOUND) {
    // The directory went away under us. Whether it could be made again is
    // what the second open tells.
    static_cast<void>(ops->CreateDirectory(path_));
    file = ops->OpenFile(PathForSubFile(0), kCreateFlags);
  }
  if (!file->IsValid()) {
    Record("SyncCreatePlatformFileError", -file->ErrorDetails(), 17);
    return false;
  }
  file_tracker_->AddFile(this, 0, std::move(file));
  // File 1 is not made yet. WriteData makes it on the first write to stream 2, so an entry without
  // that stream takes up one file less.
  empty_file_omitted_[1] = true;
  have_open_files_ = true;
  stat->last_used = base::WallClockNow();
  stat->data_size[0] = 0;
  stat->data_size[1] = 0;
  return true;
}

int SimpleEntryFileIO::PrepareCreated(CacheFileOperations* ops,
                                      EntryOpenOutcome* out) {
  // Any failure to make file 0 is reported as ERR_FILE_EXISTS, not only a name already in use.
  // CreateEntry then dooms nothing, and OpenOrCreateEntry takes it as a reason to try another way.
  if (!CreateFiles(ops, &out->entry_stat)) return net::ERR_FILE_EXISTS;
  TrackedFileLease file = file_tracker_->Lease(ops, this, 0);
  if (!file.IsOK() || !WriteEntryFileHeader(file.get(), *key_)) {
    return net::ERR_FAILED;
  }
  return net::OK;
}

void SimpleEntryFileIO::OpenOrCreateEntry(
    CacheKind cache_type, const base::FilePath& path, const std::string& key,
    uint64_t entry_hash, IndexLookup index_state, bool optimistic_create,
    SimpleFileTracker* tracker,
    std::unique_ptr<UnboundCacheFileOperations> file_operations,
    int32_t trailer_prefetch_size, EntryOpenOutcome* out) {
  // On an index miss creating comes first, which spares an open that would probably fail. If file
  // 0 turns out to exist, an optimistic caller gets the old files replaced, and others go on to
  // the open below.
  if (index_state == IndexLookup::kMiss) {
    EntryOpenOutcome created;
    CreateEntry(cache_type, path, key, entry_hash, tracker,
                std::move(file_operations), &created);
    // Success ends the call here, and so does any other error; only ERR_FILE_EXISTS leads on.
    if (created.result != net::ERR_FILE_EXISTS) {
      *out = std::move(created);
      return;
    }
    file_operations = std::move(created.unbound_file_operations);
    if (optimistic_create) {
      // The caller already holds the entry as new: what exists goes.
      auto ops = BindHere(file_operations);
      // Best effort: the create below reports its own failure.
      (void)RemoveEntryFiles(path, cache_type, entry_hash, ops.get());
      file_operations = ops->Unbind();
      CreateEntry(cache_type, path, key, entry_hash, tracker,
                  std::move(file_operations), out);
      return;
    }
  }
  EntryOpenOutcome opened;
  OpenEntry(cache_type, path, key, entry_hash, tracker,
            std::move(file_operations), trailer_prefetch_size, &opened);
  if (opened.sync_entry) {
    *out = std::move(opened);
    return;
  }
  // OpenEntry dooms an entry it cannot open, which is meant to free the live names for this
  // attempt. The operations have to come from `opened`, because file_operations was emptied by the
  // move above.
  CreateEntry(cache_type, path, key, entry_hash, tracker,
              std::move(opened.unbound_file_operations), out);
}

// Reading and writing.

void SimpleEntryFileIO::ReadData(const FileReadRequest& request,
                                 net::NetBuffer* buffer,
                                 EntryStatSnapshot* entry_stat,
                                 FileIoOutcome* out) {
  BoundOps ops(this);
  const int file_index = GetFileIndexFromStreamIndex(request.stream_index);
  TrackedFileLease file = file_tracker_->Lease(ops.get(), this, file_index);
  // A header check put off at open is made up for here, before any data is handed out, so a file
  // that belongs to a different key fails the read.
  if (!file.IsOK() ||
      (header_and_key_check_needed_[static_cast<size_t>(file_index)] &&
       !CheckHeaderAndKey(file.get(), file_index))) {
    out->result = net::ERR_FAILED;
    DoomSelf(ops.get());
    return;
  }
  CHECK(key_);
  const int64_t at = GetFileOffsetFromDataOffset(
      request.stream_index, static_cast<int64_t>(key_->size()), request.offset,
      entry_stat->data_size[1]);
  const std::optional<int> read =
      request.length > 0 ? file->Read(at, buffer->data(), request.length) : 0;
  if (!read) {
    out->result = net::ERR_CACHE_READ_FAILURE;
    DoomSelf(ops.get());
    return;
  }
  const int n = *read;
  if (n > 0) {
    entry_stat->last_used = base::WallClockNow();
    if (request.update_crc32) {
      out->updated_crc32 = Crc32Of(request.previous_crc32, buffer->bytes(),
                                   static_cast<size_t>(n));
      out->crc_updated = true;
      // The stored CRC covers the whole stream, so it can be compared only when a read ends
      // exactly at the stream's end: in a stream of 100 bytes, 40 bytes read at 60 qualify, 30 do
      // not. previous_crc32 has to cover the bytes before `offset`, or the comparison fails and
      // dooms a good entry.
      if (request.verify_crc32 &&
          request.offset + n == entry_stat->data_size[static_cast<size_t>(
                                    request.stream_index)]) {
        const int check = CheckStreamEnd(ops.get(), file.get(),
                                         request.stream_index, *entry_stat,
                                         out->updated_crc32);
        if (check != net::OK) {
          out->result = check;
          return;
        }
      }
    }
  }
  out->result = n;
}

// Dooms the entry itself on failure, so ReadData only has to pass the error on. A record without
// HasCrc32 passes as long as it can be read and its magic number is right.
int SimpleEntryFileIO::CheckStreamEnd(CacheFileOperations* ops, CacheFile* file,
                                      int stream_index,
                                      const EntryStatSnapshot& entry_stat,
                                      uint32_t expected_crc32) {
  StreamEndRecord record;
  const int64_t offset = GetEndRecordOffset(
      stream_index, static_cast<int64_t>(key_->size()), Sizes(entry_stat));
  int rv = ReadEndRecord(file, offset, &record);
  if (rv != net::OK) {
    DoomSelf(ops);
    return rv;
  }
  if ((record.flags & StreamEndRecord::HasCrc32) &&
      record.data_crc32 != expected_crc32) {
    Record("SyncCheckEOFResult", kEndCrc, 5);
    DoomSelf(ops);
    return net::ERR_CACHE_CHECKSUM_MISMATCH;
  }
  Record("SyncCheckEOFResult", kEndOk, 5);
  return net::OK;
}

void SimpleEntryFileIO::WriteData(const FileWriteRequest& request,
                                  net::NetBuffer* buffer,
                                  EntryStatSnapshot* entry_stat,
                                  FileIoOutcome* out) {
  const base::MonotonicTime start = base::MonotonicNow();
  BoundOps ops(this);
  const int index = request.stream_index;
  const int f = GetFileIndexFromStreamIndex(index);
  const size_t fs = static_cast<size_t>(f);
  // A negative `histogram` means that no sample is recorded. On this path the sizes in entry_stat
  // stay as they were, since they are assigned only after the file work has succeeded.
  auto fail = [&](int32_t histogram, int error) {
    if (histogram >= 0) Record("SyncWriteResult", histogram, 7);
    DoomSelf(ops.get());
    out->result = error;
  };
  // An omitted file has no header to check, though its flag may still be set from an open that
  // found stream 2 empty and removed the file.
  if (header_and_key_check_needed_[fs] && !empty_file_omitted_[fs]) {
    TrackedFileLease file = file_tracker_->Lease(ops.get(), this, f);
    if (!file.IsOK() || !CheckHeaderAndKey(file.get(), f)) {
      return fail(-1, net::ERR_FAILED);
    }
  }
  if (empty_file_omitted_[fs]) {
    // A request marked as doomed makes no new file. It fails without a call to DoomSelf, and the
    // omitted flag stays set, so CloseFile has nothing to close for it.
    if (request.doomed) {
      Record("SyncWriteResult", kWriteLazyButDoomed, 7);
      out->result = net::ERR_CACHE_WRITE_FAILURE;
      return;
    }
    std::unique_ptr<CacheFile> created = ops.get()->OpenFile(PathForSubFile(f), kCreateFlags);
    if (!created->IsValid()) return fail(kWriteLazyCreateFailed, net::ERR_CACHE_WRITE_FAILURE);
    const bool header_ok = WriteEntryFileHeader(created.get(), *key_);
    // The tracker gets the file and the flag is cleared before the header result is looked at. If
    // the header failed, dooming and closing then cover this file too; otherwise it would stay
    // behind on disk.
    file_tracker_->AddFile(this, f, std::move(created));
    empty_file_omitted_[fs] = false;
    if (!header_ok) return fail(kWriteLazyHeaderFailed, net::ERR_CACHE_WRITE_FAILURE);
  }
  TrackedFileLease file = file_tracker_->Lease(ops.get(), this, f);
  if (!file.IsOK()) return fail(-1, net::ERR_FAILED);

  const int64_t key_length = static_cast<int64_t>(key_->size());
  std::array<int64_t, 3> sizes = Sizes(*entry_stat);
  const size_t is = static_cast<size_t>(index);
  const int64_t end = request.offset + request.length;
  const bool extending = sizes[is] < end;
  // Cuts off what stands behind the stream's present data, such as its old end record. Without
  // this, a write that starts past the end would leave those bytes in the gap: with 100 bytes
  // stored and a write at 300, bytes 100 to 299 now read as zeros.
  if (extending && !file->SetLength(GetDataRegionEnd(index, key_length, sizes))) {
    return fail(kWritePretruncateFailed, net::ERR_CACHE_WRITE_FAILURE);
  }
  if (request.length > 0) {
    const int64_t at = GetFileOffsetFromDataOffset(index, key_length,
                                                   request.offset, sizes[1]);
    if (file->Write(at, buffer->data(), request.length) != request.length) {
      return fail(kWriteFailed, net::ERR_CACHE_WRITE_FAILURE);
    }
  }
  // With 200 bytes stored, 50 bytes written at 100 with `truncate` leave 150; without it, max(200,
  // 150) keeps 200. A write of length 0 past the end has no bytes that would stretch the file, so
  // SetLength does it here.
  if (request.truncate || (request.length == 0 && extending)) {
    sizes[is] = end;
    if (!file->SetLength(GetTruncationLength(index, key_length, sizes))) {
      return fail(kWriteTruncateFailed, net::ERR_CACHE_WRITE_FAILURE);
    }
  } else {
    sizes[is] = std::max(sizes[is], end);
  }
  entry_stat->data_size = sizes;
  // The CRC carries on from previous_crc32, so it stands for the stream only if this write begins
  // where that CRC left off.
  if (request.length > 0 && request.update_crc32) {
    out->updated_crc32 = Crc32Of(request.previous_crc32, buffer->bytes(),
                                 static_cast<size_t>(request.length));
    out->crc_updated = true;
  }
  RecordTime("DiskWriteLatency", start);
  Record("SyncWriteResult", kWriteOk, 7);
  entry_stat->last_used = base::WallClockNow();
  out->result = request.length;
}

// Closing and dooming.

void SimpleEntryFileIO::Close(std::unique_ptr<SimpleEntryFileIO> self,
                              const EntryStatSnapshot& entry_stat,
                              std::vector<StreamChecksumRecord> crc32s,
                              const std::vector<uint8_t>& stream_0_data,
                              EntryCloseOutcome* out) {
  const base::MonotonicTime start = base::MonotonicNow();
  // `self` is a parameter and outlives this local, so ~BoundOps can still put the operations back
  // into the entry. The entry itself goes after that, with have_open_files_ already false for its
  // CHECK.
  BoundOps ops(self.get());
  const int64_t key_length = static_cast<int64_t>(self->key_->size());
  const std::array<int64_t, 3> sizes = Sizes(entry_stat);
  bool failed = false;
  for (StreamChecksumRecord& record : crc32s) {
    const int index = record.stream_index;
    const int f = GetFileIndexFromStreamIndex(index);
    // An omitted file has no data, so there is no end record to write either.
    if (self->empty_file_omitted_[static_cast<size_t>(f)]) continue;
    TrackedFileLease file = self->file_tracker_->Lease(ops.get(), self.get(), f);
    if (!file.IsOK()) {
      failed = true;
      break;
    }
    uint32_t flags = record.has_crc32 ? uint32_t{StreamEndRecord::HasCrc32} : 0u;
    // Stream 0 goes to disk here from memory, with the key digest right behind it: for 50 bytes of
    // data the digest starts at `at` + 50. stream_0_data must have the size that entry_stat gives
    // for stream 0, because the place of the end record and the size stored in it come from there.
    if (index == 0) {
      const int64_t at = GetFileOffsetFromDataOffset(0, key_length, 0, sizes[1]);
      const int size = static_cast<int>(stream_0_data.size());
      if (size > 0 &&
          file->Write(at, reinterpret_cast<const char*>(stream_0_data.data()),
                      size) != size) {
        self->Record("SyncCloseResult", 1, 2);
        self->DoomSelf(ops.get());
      }
      const auto digest = KeyDigest(*self->key_);
      if (file->Write(at + size, reinterpret_cast<const char*>(digest.data()),
                      kKeyDigestSize) != kKeyDigestSize) {
        self->Record("SyncCloseResult", 1, 2);
        self->DoomSelf(ops.get());
      }
      // Stream 0 leaves with a CRC in any case. If the caller had none, it is computed here, where
      // the whole stream is at hand.
      if (!record.has_crc32) {
        record.data_crc32 = Crc32Of(EmptyCrc32(), stream_0_data.data(),
                                    stream_0_data.size());
        record.has_crc32 = true;
      }
      flags = StreamEndRecord::HasKeyDigest | StreamEndRecord::HasCrc32;
      // This is the distance from the start of stream 0 to the end of the file, the same amount
      // that LoadStreams0And1 derives from its earliest read. Given back at the next open, it lets
      // a single read fetch all of it.
      out->estimated_trailer_prefetch_size = size + kKeyDigestSize + kStreamEndRecordSize;
      // Removes leftovers behind the new end. The record written next is then the last thing in
      // the file, which is where LoadStreams0And1 looks for it.
      if (!file->SetLength(GetEndRecordOffset(0, key_length, sizes))) {
        failed = true;
        break;
      }
    }
    StreamEndRecord end;
    end.flags = flags;
    end.data_crc32 = record.has_crc32 ? record.data_crc32 : 0;
    end.stream_size = index == 0 ? static_cast<int32_t>(sizes[0]) : 0;
    const auto bytes = end.Serialize();
    if (file->Write(GetEndRecordOffset(index, key_length, sizes),
                    reinterpret_cast<const char*>(bytes.data()),
                    kStreamEndRecordSize) != kStreamEndRecordSize) {
      failed = true;
      break;
    }
  }
  if (failed) {
    self->Record("SyncCloseResult", 1, 2);
    self->DoomSelf(ops.get());
  }
  for (int f = 0; f < kSimpleEntryFileCount; ++f) {
    const size_t fs = static_cast<size_t>(f);
    // Last chance for a header check that no read or write has triggered. It comes before
    // CloseFile so that a mismatch still gets the file deleted, and the lease ends with this
    // block, before the slot is closed.
    if (!self->empty_file_omitted_[fs] && self->header_and_key_check_needed_[fs]) {
      TrackedFileLease file = self->file_tracker_->Lease(ops.get(), self.get(), f);
      if (!file.IsOK() || !self->CheckHeaderAndKey(file.get(), f)) {
        self->DoomSelf(ops.get());
      }
    }
    self->CloseFile(ops.get(), f);
  }
  self->CloseSparseFile(ops.get());
  self->RecordTime("DiskCloseLatency", start);
  self->Record("SyncCloseResult", 0, 2);
  self->have_open_files_ = false;
}

// An omitted file only has its flag cleared, a doomed one is deleted and closed, and others are
// just closed. The path comes from the current id, so after Doom it is the renamed file that goes,
// not a newer entry under the live name.
void SimpleEntryFileIO::CloseFile(CacheFileOperations* ops, int file_index) {
  const size_t fs = static_cast<size_t>(file_index);
  if (empty_file_omitted_[fs]) {
    empty_file_omitted_[fs] = false;
    return;
  }
  if (doomed()) {
    // A doomed entry's file that stays is removed by the directory clean-up.
    static_cast<void>(ops->DeleteFile(
        PathForSubFile(file_index), CacheFileOperations::DeleteMode::kDefault));
  }
  file_tracker_->CloseSlot(this, file_index);
}

void SimpleEntryFileIO::CloseSparseFile(CacheFileOperations* ops) {
  if (!sparse_file_open_) return;
  if (doomed()) {
    static_cast<void>(
        ops->DeleteFile(PathForSubFile(SimpleFileTracker::kFileSparse),
                        CacheFileOperations::DeleteMode::kDefault));
  }
  file_tracker_->CloseSlot(this, SimpleFileTracker::kFileSparse);
  sparse_file_open_ = false;
}

// Does nothing when the files were not taken or are already closed, so OpenEntry and CreateEntry
// can call it after a failure at whatever stage.
void SimpleEntryFileIO::CloseFiles(CacheFileOperations* ops) {
  if (!have_open_files_) return;
  CloseFile(ops, 0);
  CloseFile(ops, 1);
  CloseSparseFile(ops);
  have_open_files_ = false;
}

// Frees the live names while the open files stay usable. Each file is renamed under a new doom
// generation, so another entry with the same hash can be created at once, and CloseFile deletes
// the renamed files later. Without open files there is nothing to keep usable, and they are
// deleted outright. A doomed entry is left as it is.
int SimpleEntryFileIO::Doom(CacheFileOperations* ops) {
  if (doomed()) return net::OK;
  if (!have_open_files_) {
    return RemoveEntryFiles(path_, cache_type_, entry_file_id_.entry_hash, ops);
  }
  const base::MonotonicTime start = base::MonotonicNow();
  // Saved first because NextDoomGeneration overwrites entry_file_id_, and the renames need the old
  // name as source and the new one as target.
  const EntryFileId old_id = entry_file_id_;
  file_tracker_->NextDoomGeneration(this, &entry_file_id_);
  bool ok = true;
  for (int f = 0; f < kSimpleEntryFileCount; ++f) {
    if (empty_file_omitted_[static_cast<size_t>(f)]) continue;
    // The call stands to the right of &=, so the other files are still renamed after one has
    // failed.
    ok &= ops->ReplaceFile(
        path_.Append(GetFilenameFromEntryFileKeyAndFileIndex(old_id, f)),
        PathForSubFile(f), nullptr);
  }
  if (sparse_file_open_) {
    ok &= ops->ReplaceFile(path_.Append(GetSparseFilenameFromEntryFileKey(old_id)),
                           PathForSubFile(SimpleFileTracker::kFileSparse), nullptr);
  }
  RecordTime("DiskDoomLatency", start);
  return ok ? net::OK : net::ERR_FAILED;
}

int SimpleEntryFileIO::RemoveEntryFiles(const base::FilePath& path,
                                        CacheKind cache_type, uint64_t entry_hash,
                                        CacheFileOperations* ops) {
  const base::MonotonicTime start = base::MonotonicNow();
  const bool removed = RemoveFilesOf(path, entry_hash, ops);
  RecordTimeFor(cache_type, "DiskDoomLatency", start);
  return removed ? net::OK : net::ERR_FAILED;
}

int SimpleEntryFileIO::RemoveEntrySetFiles(const std::vector<uint64_t>& hashes,
                                           const base::FilePath& path,
                                           CacheFileOperations* ops) {
  bool all = true;
  for (uint64_t hash : hashes) {
    // Removal goes on after a failure, and the result only tells whether file 0 of each entry was
    // there and went. An empty list gives OK.
    all &= RemoveFilesOf(path, hash, ops);
  }
  return all ? net::OK : net::ERR_FAILED;
}

int SimpleEntryFileIO::EmptyEntryFiles(const base::FilePath& path,
                                       uint64_t entry_hash,
                                       CacheFileOperations* ops) {
  const EntryFileId id{entry_hash, 0};
  bool ok = true;
  for (int f = 0; f < kSimpleEntryFileCount; ++f) {
    auto file = ops->OpenFile(
        path.Append(GetFilenameFromEntryFileKeyAndFileIndex(id, f)), kOpenFlags);
    // The && keeps SetLength away from an invalid handle. A stream file that is missing, file 1
    // included, makes the result a failure, but the loop still empties the other one.
    ok &= file->IsValid() && file->SetLength(0);
  }
  auto sparse = ops->OpenFile(path.Append(GetSparseFilenameFromEntryFileKey(id)),
                              kOpenFlags);
  // The result speaks for the two stream files, which decide whether the
  // entry opens again; the optional sparse file is emptied as well as it
  // can be.
  if (sparse->IsValid()) static_cast<void>(sparse->SetLength(0));
  return ok ? net::OK : net::ERR_FAILED;
}

// Sparse data.

bool SimpleEntryFileIO::CreateSparseFile(CacheFileOperations* ops) {
  const base::FilePath path = PathForSubFile(SimpleFileTracker::kFileSparse);
  std::unique_ptr<CacheFile> file = ops->OpenFile(path, kCreateFlags);
  if (!file->IsValid() ||
      !WriteEntryFileHeader(file.get(), *key_, kSimpleSparseVersionOnDisk)) {
    return false;
  }
  // A new sparse file holds nothing but header and key, so there are no ranges yet and the tail
  // lies right behind the key.
  sparse_ranges_.clear();
  sparse_tail_offset_ = GetHeaderSize(static_cast<int64_t>(key_->size()));
  file_tracker_->AddFile(this, SimpleFileTracker::kFileSparse, std::move(file));
  sparse_file_open_ = true;
  return true;
}

// Drops the ranges but keeps header and key, so the file can be appended to straight away. The map
// and the tail change only after the cut has succeeded and so keep matching the file if it fails.
bool SimpleEntryFileIO::TruncateSparseFile(CacheFile* file) {
  const int64_t header = GetHeaderSize(static_cast<int64_t>(key_->size()));
  if (!file->SetLength(header)) return false;
  sparse_ranges_.clear();
  sparse_tail_offset_ = header;
  return true;
}

// `offset` counts from the start of the range, not in the sparse stream. The CRC can be compared
// only when the range is read whole, and a stored 0 means that none is known, which is what
// WriteSparseRange leaves after a partial write.
bool SimpleEntryFileIO::ReadSparseRange(CacheFile* file, const SparseRange& range,
                                        int64_t offset, int64_t length, char* out) {
  CHECK_LE(offset + length, range.length);
  const int n = static_cast<int>(length);
  if (!file->ReadAll(range.file_offset + offset, out, n)) return false;
  if (offset == 0 && length == range.length && range.data_crc32 != 0 &&
      Crc32Of(EmptyCrc32(), reinterpret_cast<const uint8_t*>(out),
              static_cast<size_t>(n)) != range.data_crc32) {
    return false;
  }
  return true;
}

// Overwrites inside a range without changing its length. In a range of 100 bytes, writing 40 makes
// the stored CRC untrue, so it becomes 0 in memory and in the header on disk; writing all 100
// stores the new CRC. `range` has to point into sparse_ranges_ for the change to last.
bool SimpleEntryFileIO::WriteSparseRange(CacheFile* file, SparseRange* range,
                                         int64_t offset, int64_t length,
                                         const char* in) {
  const int n = static_cast<int>(length);
  const uint32_t crc =
      offset == 0 && length == range->length
          ? Crc32Of(EmptyCrc32(), reinterpret_cast<const uint8_t*>(in),
                    static_cast<size_t>(n))
          : 0;
  if (crc != range->data_crc32) {
    range->data_crc32 = crc;
    SimpleSparseRangeHeader header;
    header.offset = range->offset;
    header.length = range->length;
    header.data_crc32 = crc;
    const auto bytes = header.Serialize();
    // file_offset is where the data starts, and the range's header lies directly in front of it,
    // as AppendSparseRange lays it out.
    if (!file->WriteAll(range->file_offset - kSimpleSparseRangeHeaderSize,
                        reinterpret_cast<const char*>(bytes.data()),
                        kSimpleSparseRangeHeaderSize)) {
      return false;
    }
  }
  return file->WriteAll(range->file_offset + offset, in, n);
}

// Writes header and data at the tail and adds the map entry last, so sparse_ranges_ does not list
// a range that is only partly written. Callers pass only spans that no range covers; a second
// range at the same offset would replace the first in the map.
bool SimpleEntryFileIO::AppendSparseRange(CacheFile* file, int64_t sparse_offset,
                                          int64_t length, const char* in) {
  const int n = static_cast<int>(length);
  SimpleSparseRangeHeader header;
  header.offset = sparse_offset;
  header.length = length;
  header.data_crc32 =
      Crc32Of(EmptyCrc32(), reinterpret_cast<const uint8_t*>(in), static_cast<size_t>(n));
  const auto bytes = header.Serialize();
  if (!file->WriteAll(sparse_tail_offset_, reinterpret_cast<const char*>(bytes.data()),
                      kSimpleSparseRangeHeaderSize)) {
    return false;
  }
  sparse_tail_offset_ += kSimpleSparseRangeHeaderSize;
  if (!file->WriteAll(sparse_tail_offset_, in, n)) return false;
  const int64_t data_offset = sparse_tail_offset_;
  sparse_tail_offset_ += length;
  sparse_ranges_[sparse_offset] = {sparse_offset, length, header.data_crc32, data_offset};
  return true;
}

// Reads up to the first gap. With ranges 0 to 99 and 100 to 149, 100 bytes at 40 come as 60 from
// the first and 40 from the second. If the second began at 120 the result would be 60, and a read
// that starts in a gap gives 0.
void SimpleEntryFileIO::ReadSparseData(const SparseIoRequest& request,
                                       net::NetBuffer* buffer,
                                       base::WallTime* last_used, int* out_result) {
  BoundOps ops(this);
  const int64_t o = request.sparse_offset;
  const int64_t length = request.length;
  if (!sparse_file_open_ || length == 0) {
    *last_used = base::WallClockNow();
    *out_result = 0;
    return;
  }
  TrackedFileLease file =
      file_tracker_->Lease(ops.get(), this, SimpleFileTracker::kFileSparse);
  auto fail = [&] {
    DoomSelf(ops.get());
    *out_result = net::ERR_CACHE_READ_FAILURE;
  };
  if (!file.IsOK()) return fail();
  int64_t read = 0;
  auto it = sparse_ranges_.lower_bound(o);
  // lower_bound finds the first range that starts at or after `o`, but one that starts earlier may
  // reach past it. Looking at a single predecessor is enough because ranges do not overlap.
  if (it != sparse_ranges_.begin()) {
    const SparseRange& before = std::prev(it)->second;
    if (before.offset + before.length > o) {
      const int64_t n = std::min(before.offset + before.length - o, length);
      if (!ReadSparseRange(file.get(), before, o - before.offset, n, buffer->data())) {
        return fail();
      }
      read = n;
    }
  }
  for (; read < length && it != sparse_ranges_.end(); ++it) {
    const SparseRange& range = it->second;
    if (range.offset != o + read) break;  // a gap ends the read
    const int64_t n = std::min(range.length, length - read);
    if (!ReadSparseRange(file.get(), range, 0, n, buffer->data() + read)) return fail();
    read += n;
  }
  *last_used = base::WallClockNow();
  *out_result = static_cast<int>(read);
}

// Overwrites what is already covered and appends what is not, so ranges stay free of overlap. With
// ranges 100 to 149 and 200 to 249, 150 bytes at 120 overwrite 30, append 50 at 150, overwrite 50
// at 200 and append 20 at 250. sparse_data_size then grows by the 70 appended bytes.
void SimpleEntryFileIO::WriteSparseData(const SparseIoRequest& request,
                                        net::NetBuffer* buffer,
                                        int64_t max_sparse_data_size,
                                        EntryStatSnapshot* entry_stat,
                                        int* out_result) {
  BoundOps ops(this);
  const int64_t o = request.sparse_offset;
  const int64_t length = request.length;
  auto fail = [&] {
    DoomSelf(ops.get());
    *out_result = net::ERR_CACHE_WRITE_FAILURE;
  };
  if (!sparse_file_open_ && !CreateSparseFile(ops.get())) return fail();
  TrackedFileLease file =
      file_tracker_->Lease(ops.get(), this, SimpleFileTracker::kFileSparse);
  if (!file.IsOK()) return fail();
  int64_t total = 0;
  // The sum takes the full length, including bytes that only overwrite. With 900 stored and a
  // limit of 1000, a write of 200 gives 1100 and empties the file first, even if it lies inside an
  // existing range.
  if (__builtin_add_overflow(entry_stat->sparse_data_size, length, &total)) {
    return fail();
  }
  if (total > max_sparse_data_size) {
    // Too much sparse data: all of it is dropped and the write goes on. A
    // failed cut fails the write, so the accounting never disagrees with
    // the file.
    if (!TruncateSparseFile(file.get())) return fail();
    entry_stat->sparse_data_size = 0;
  }
  // A write of nothing may come without a buffer.
  const char* in = buffer ? buffer->data() : nullptr;
  int64_t written = 0;
  int64_t appended = 0;
  // Searched only now because TruncateSparseFile clears the map, which would leave an earlier
  // iterator dangling.
  auto it = sparse_ranges_.lower_bound(o);
  if (it != sparse_ranges_.begin()) {
    SparseRange& before = std::prev(it)->second;
    if (before.offset + before.length > o) {
      const int64_t n = std::min(before.offset + before.length - o, length);
      if (!WriteSparseRange(file.get(), &before, o - before.offset, n, in)) return fail();
      written = n;
    }
  }
  while (written < length && it != sparse_ranges_.end() && it->second.offset < o + length) {
    SparseRange& range = it->second;
    if (range.offset > o + written) {
      const int64_t gap = range.offset - (o + written);
      // `it` and `range` are used again after this call has added to sparse_ranges_, so that
      // container has to keep iterators and references valid on insertion, as std::map does.
      if (!AppendSparseRange(file.get(), o + written, gap, in + written)) return fail();
      written += gap;
      appended += gap;
    }
    const int64_t n = std::min(range.length, length - written);
    if (!WriteSparseRange(file.get(), &range, 0, n, in + written)) return fail();
    written += n;
    ++it;
  }
  if (written < length) {
    if (!AppendSparseRange(file.get(), o + written, length - written, in + written)) {
      return fail();
    }
    appended += length - written;
  }
  entry_stat->last_used = base::WallClockNow();
  entry_stat->sparse_data_size += appended;
  *out_result = static_cast<int>(length);
}

// Answers from sparse_ranges_ without touching the disk. With ranges 100 to 149 and 150 to 199 and
// a request for 0 to 179, `start` moves to 100, the two adjoining ranges give 100 bytes, and the
// request's end at 180 cuts that to 80. If nothing lies in the request, the result is its own
// offset with length 0.
void SimpleEntryFileIO::GetAvailableRange(const SparseIoRequest& request,
                                          AvailableRange* out) {
  const int64_t o = request.sparse_offset;
  const int64_t end = o + request.length;
  auto it = sparse_ranges_.lower_bound(o);
  int64_t start = o;
  int64_t covered = 0;
  bool earlier_covers = false;
  if (it != sparse_ranges_.begin()) {
    const SparseRange& before = std::prev(it)->second;
    if (before.offset + before.length > o) {
      earlier_covers = true;
      covered = before.offset + before.length - o;
    }
  }
  // If an earlier range reaches over `o`, `start` stays at `o` and the range at `it` is left to
  // the loop, which adds it only when it adjoins without a gap.
  if (!earlier_covers && it != sparse_ranges_.end() && it->second.offset < end) {
    start = it->second.offset;
    covered = it->second.length;
    ++it;
  }
  while (it != sparse_ranges_.end() && it->second.offset == start + covered &&
         start + covered < end) {
    covered += it->second.length;
    ++it;
  }
  *out = AvailableRange::Found(start, static_cast<int32_t>(std::min(end - start, covered)));
}

}  // namespace disk_cache
