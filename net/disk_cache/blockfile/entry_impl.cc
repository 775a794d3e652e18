#include "net/disk_cache/blockfile/entry_impl.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/hash.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/in_flight_backend_io.h"
#include "net/disk_cache/blockfile/sparse_control.h"
#include "net/disk_cache/net_log_parameters.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"

namespace disk_cache {

namespace {

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

constexpr int kInlineKeyFirstBlock = 160;

// Where data of `size` bytes lives once written out.
bool FitsInBlocks(int64_t size) { return size <= kMaxStreamInBlocks; }

size_t BlockPosition(CacheAddress address) {
  return kBlockHeaderSize + static_cast<size_t>(address.start_block()) *
                                static_cast<size_t>(address.BlockSize());
}

// The completion of one transfer of an entry's stream data: it holds the
// entry and the caller's buffer while the transfer is out, counts as
// pending I/O of the store, ends the stream event and runs the caller's
// callback on the cache thread.
class EntryIoCallback final : public DiskCacheFileCallback {
 public:
  EntryIoCallback(EntryImpl* entry, net::NetBuffer* buffer,
                  net::NetCompletionCallback callback,
                  net::NetLogEventType end_event)
      : entry_(entry),
        buffer_(buffer),
        callback_(std::move(callback)),
        end_event_(end_event) {
    entry_->AddRef();
    entry_->backend()->IncrementIoCount();
  }
  EntryIoCallback(const EntryIoCallback&) = delete;
  EntryIoCallback& operator=(const EntryIoCallback&) = delete;

  void OnIoDone(int bytes) override {
    if (BackendImpl* backend = entry_->backend()) backend->DecrementIoCount();
    if (callback_) {
      ReadWriteResultParams(entry_->net_log(), end_event_,
                            net::NetLogEventPhase::END, bytes);
      buffer_ = nullptr;
      std::move(callback_).Run(bytes);
    }
    EntryImpl* entry = entry_;
    delete this;
    entry->Release();
  }

  // The transfer never started: nothing is reported.
  void Discard() {
    callback_ = {};
    buffer_ = nullptr;
    OnIoDone(0);
  }

 private:
  ~EntryIoCallback() override = default;

  EntryImpl* entry_;
  net::NetBufferRef<net::NetBuffer> buffer_;
  net::NetCompletionCallback callback_;
  const net::NetLogEventType end_event_;
};

}  // namespace

EntryImpl::EntryImpl(BackendImpl* backend, CacheAddress address, bool read_only)
    : backend_(backend->GetWeakHandle()),
      entry_(kEntryRecordSize, kEntryHashOffset),
      read_only_(read_only) {
  entry_.LazyInit(backend->GetBlockFile(address), address);
}

void EntryImpl::BeginLogging(net::NetLog* net_log, bool created) {
  if (logging_) return;
  logging_ = true;
  net_log_ = net::SourcedNetLog::Make(net_log, net::NetLogSourceType::DISK_CACHE_ENTRY);
  if (!net_log_.IsCapturing()) return;
  BeginEntryCreatedEvent(net_log_, net::NetLogEventType::DISK_CACHE_ENTRY_IMPL, GetKey(),
                         created);
}

void EntryImpl::EndLogging() {
  if (logging_) net_log_.EndEvent(net::NetLogEventType::DISK_CACHE_ENTRY_IMPL);
}

EntryImpl::~EntryImpl() {
  BackendImpl* backend = backend_.get();
  if (!backend || abandoned_) {
    entry_.clear_modified();
    rankings_.clear_modified();
    // Nothing is saved any more, the sparse bitmaps included; the control
    // goes now, while the members it reaches through the entry still live.
    if (sparse_) sparse_->DropUnsaved();
    sparse_.reset();
    EndLogging();
    if (backend) {
      backend->OnEntryDestroyBegin(entry_.address());
      backend->OnEntryDestroyEnd();
    }
    return;
  }
  // Saves the current child and the children bitmap into stream 2. The
  // child it lets go may be destroyed here and unlink itself from its LRU
  // list, rewriting this entry's rankings node: while the entry is still
  // known as open, that rewrite lands on the node it holds rather than on a
  // copy read from disk that its own unlinking would never see.
  sparse_.reset();
  backend->OnEntryDestroyBegin(entry_.address());
  if (doomed_) {
    DeleteEntryData(true);
  } else {
    if (logging_) net_log_.AddEntry(net::NetLogEventType::ENTRY_CLOSE);
    bool failed = false;
    for (int index = 0; index < 3; ++index) {
      const size_t i = static_cast<size_t>(index);
      if (buffers_[i] && !Flush(index, 0)) {
        LOG(ERROR) << "Failed to save user data";
        failed = true;
      }
      buffers_[i].reset();
      if (const int32_t unreported = unreported_size_[i]) {
        const int32_t size = record().data_size(index);
        backend->ModifyStorageSize(size - unreported, size);
        unreported_size_[i] = 0;
      }
    }
    if (!read_only_) {
      if (failed) {
        const int32_t id = backend->GetCurrentEntryId();
        rankings_.node().set_dirty(id == 1 ? -1 : id - 1);
        rankings_.Store();
      } else if (!dirty_ && rankings_.node().dirty() != 0) {
        rankings_.node().set_dirty(0);
        rankings_.Store();
      }
    }
    if (entry_.modified()) entry_.Store();
  }
  EndLogging();
  backend->OnEntryDestroyEnd();
}

int EntryImpl::NumBlocksForEntry(int key_size) {
  if (key_size < kInlineKeyFirstBlock) return 1;
  if (key_size > kMaxInlineKey) return 1;
  return 2 + (key_size - kInlineKeyFirstBlock) / 256;
}

void EntryImpl::Release() {
  if (--ref_count_ == 0) delete this;
}

bool EntryImpl::CreateEntry(CacheAddress node_address, const std::string& key,
                            uint32_t hash) {
  BackendImpl* backend = backend_.get();
  std::memset(entry_.Data(), 0, entry_.BufferSize());
  MappedFileRef node_file = backend->GetBlockFile(node_address);
  if (!node_file) return false;
  rankings_.LazyInit(std::move(node_file), node_address);
  std::memset(rankings_.Data(), 0, kRankingsRecordSize);
  EntryRecordView r = record();
  r.set_rankings_node(node_address);
  rankings_.node().set_contents(entry_.address());
  r.set_hash(hash);
  r.set_creation_time(backend->NowMicros());
  r.set_key_len(static_cast<int32_t>(key.size()));
  if (!StoreKey(key)) return false;
  key_ = key;
  backend->ModifyStorageSize(0, static_cast<int32_t>(key.size()));
  rankings_.node().set_dirty(backend->GetCurrentEntryId());
  return true;
}

bool EntryImpl::StoreKey(const std::string& key) {
  const int len = static_cast<int>(key.size());
  if (len <= kMaxInlineKey) {
    std::memcpy(record().key(), key.data(), key.size());
    record().key()[key.size()] = 0;
    return true;
  }
  CacheAddress address;
  if (!CreateBlock(len + 1, &address)) return false;
  record().set_long_key(address);
  std::string stored = key;
  stored.push_back('\0');
  if (!WriteStorage(address, 3, stored.data(), len + 1, 0)) {
    DeleteData(address, 3);
    record().set_long_key(CacheAddress());
    return false;
  }
  if (!address.is_block_file()) {
    DiskCacheFile* file = GetBackingFile(address, 3);
    if (!file || !file->SetSize(static_cast<uint64_t>(len) + 1)) return false;
  }
  return true;
}

bool EntryImpl::LoadNodeAddress() {
  const CacheAddress address = record().rankings_node();
  MappedFileRef file = backend_->GetUsedBlockFile(address);
  if (!file) return false;
  rankings_.LazyInit(std::move(file), address);
  return rankings_.Load();
}

bool EntryImpl::SanityCheck() {
  if (!entry_.VerifyHash()) return false;
  EntryRecordView r = record();
  if (r.rankings_node().value() == 0 || r.key_len() <= 0) return false;
  if (r.reuse_count() < 0 || r.refetch_count() < 0) return false;
  if (!r.rankings_node().SanityCheckForRankings()) return false;
  if (r.next().is_initialized() && !r.next().SanityCheckForEntry()) return false;
  if (static_cast<uint32_t>(r.state()) > kEntryDoomed) return false;
  const CacheAddress key_addr = r.long_key();
  if (key_addr.is_initialized() != (r.key_len() > kMaxInlineKey)) return false;
  if (!key_addr.SanityCheck()) return false;
  // The stored key carries its terminating zero: a key of 16384 bytes
  // takes 16385 and lives in an external file.
  if (key_addr.is_initialized() &&
      key_addr.is_separate_file() != !FitsInBlocks(int64_t{r.key_len()} + 1)) {
    return false;
  }
  return entry_.address().num_blocks() == NumBlocksForEntry(r.key_len());
}

bool EntryImpl::IsSoundStorage(CacheAddress address, int64_t size) {
  if (!address.is_initialized()) return address.value() == 0;
  if (size <= 0 || !address.SanityCheck()) return false;
  if (address.is_separate_file()) return !FitsInBlocks(size);
  if (!FitsInBlocks(size)) return false;
  // Data in blocks is read and freed through its address: the run must be
  // one the block file holds, and large enough for the bytes recorded.
  return size <= int64_t{address.num_blocks()} * address.BlockSize() &&
         backend_->IsValidBlock(address);
}

bool EntryImpl::DataSanityCheck() {
  EntryRecordView r = record();
  const CacheAddress key_addr = r.long_key();
  if (!key_addr.is_initialized() && r.key()[r.key_len()] != 0) return false;
  if (key_addr.is_initialized() &&
      !IsSoundStorage(key_addr, int64_t{r.key_len()} + 1)) {
    return false;
  }
  if (r.hash() != base::StableHash32(GetKey())) return false;
  for (int i = 0; i < 3; ++i) {
    const int32_t size = r.data_size(i);
    const CacheAddress a = r.data_addr(i);
    if (size < 0 || (size == 0 && a.is_initialized())) return false;
    if (!IsSoundStorage(a, size)) return false;
  }
  return true;
}

void EntryImpl::FixForDelete() {
  EntryRecordView r = record();
  const CacheAddress key_addr = r.long_key();
  if (!key_addr.is_initialized()) {
    r.key()[r.key_len()] = 0;
  } else if (!IsSoundStorage(key_addr, int64_t{r.key_len()} + 1)) {
    // The delete that follows must not free what the address names.
    r.set_long_key(CacheAddress());
  }
  for (int i = 0; i < 3; ++i) {
    const int32_t size = r.data_size(i);
    const CacheAddress a = r.data_addr(i);
    if (a.is_initialized() && !IsSoundStorage(a, size)) {
      // The size may be the damaged half: counting it back out of the
      // store's total could take the total below zero.
      r.set_data_addr(i, CacheAddress());
      r.set_data_size(i, 0);
    }
    if (size < 0) r.set_data_size(i, 0);
  }
  entry_.Store();
}

void EntryImpl::SetDirtyFlag(int32_t current_id) {
  const int32_t stored = rankings_.node().dirty();
  if ((stored != 0 && stored != current_id) || current_id == 0) dirty_ = true;
}

bool EntryImpl::Update() {
  if (read_only_) return true;
  if (rankings_.node().dirty() == 0) {
    rankings_.node().set_dirty(backend_->GetCurrentEntryId());
    if (!rankings_.Store()) return false;
  }
  return true;
}

bool EntryImpl::IsSameEntry(const std::string& key, uint32_t hash) {
  if (record().hash() != hash ||
      static_cast<size_t>(record().key_len()) != key.size()) {
    return false;
  }
  return GetKey() == key;
}

std::string EntryImpl::GetKey() {
  if (!key_.empty()) return key_;
  EntryRecordView r = record();
  const int len = r.key_len();
  if (len <= 0) return std::string();
  if (!r.long_key().is_initialized()) {
    if (len > kMaxInlineKey) return std::string();
    key_.assign(reinterpret_cast<const char*>(r.key()), static_cast<size_t>(len));
    return key_;
  }
  const CacheAddress address = r.long_key();
  if (address.is_separate_file()) {
    DiskCacheFile* file = GetBackingFile(address, 3);
    if (!file || file->Size() != static_cast<uint32_t>(len) + 1) return std::string();
  }
  std::string key(static_cast<size_t>(len), '\0');
  if (!ReadStorage(address, 3, key.data(), len, 0)) return std::string();
  key_ = std::move(key);
  return key_;
}

void EntryImpl::SetNextAddress(CacheAddress address) {
  record().set_next(address);
  entry_.Store();
}

void EntryImpl::DoomImpl() {
  BackendImpl* backend = backend_.get();
  if (doomed_ || !backend) return;
  SetDirtyMark(backend->GetCurrentEntryId());
  backend->InternalDoomEntry(this);
}

void EntryImpl::InternalDoom() {
  if (logging_) net_log_.AddEntry(net::NetLogEventType::ENTRY_DOOM);
  if (rankings_.node().dirty() == 0) {
    rankings_.node().set_dirty(backend_->GetCurrentEntryId());
    rankings_.Store();
  }
  doomed_ = true;
}

void EntryImpl::SetDirtyMark(int32_t id) {
  rankings_.node().set_dirty(id);
  rankings_.Store();
}

void EntryImpl::DeleteEntryData(bool everything) {
  BackendImpl* backend = backend_.get();
  EntryRecordView r = record();
  if (r.flags() & kParentEntryFlag) SparseControl::DeleteChildren(this);
  for (int index = 0; index < 3; ++index) {
    buffers_[static_cast<size_t>(index)].reset();
    const CacheAddress address = r.data_addr(index);
    // What was reported of the stream goes; buffered bytes were not yet.
    ReportRemovedData(index);
    if (!address.is_initialized()) {
      if (r.data_size(index) != 0) {
        r.set_data_size(index, 0);
        entry_.Store();
      }
      continue;
    }
    r.set_data_addr(index, CacheAddress());
    r.set_data_size(index, 0);
    entry_.Store();
    DeleteData(address, index);
  }
  if (!everything) return;
  backend->RemoveEntry(this);
  DeleteData(r.long_key(), 3);
  backend->ModifyStorageSize(r.key_len(), 0);
  backend->DeleteBlock(entry_.address(), true);
  entry_.Discard();
  entry_.clear_modified();
  if (!LeaveRankingsBehind()) {
    backend->DeleteBlock(rankings_.address(), true);
    rankings_.Discard();
    rankings_.clear_modified();
  }
}

void EntryImpl::UpdateRank(bool modified) {
  BackendImpl* backend = backend_.get();
  if (!backend) return;
  if (!doomed_) {
    backend->UpdateRank(this, modified);
    return;
  }
  const int64_t now = backend->NowMicros();
  rankings_.node().set_used(now);
  rankings_.node().set_modified_time(now);
}

void EntryImpl::SetEntryFlags(uint32_t flags) {
  record().set_flags(record().flags() | flags);
  entry_.set_modified();
}

void EntryImpl::OnEntryCreated(base::WeakHandle<InFlightBackendIO> queue) {
  queue_ = std::move(queue);
}

// Stream data. Writes collect in a stream buffer; when the entry closes
// (or the buffer cannot take more) the buffer goes to a run of blocks for
// a stream of up to 16 KiB, or to an external file for a larger one. Data
// in blocks is never changed in place: a write first moves it back into a
// buffer. The backend's byte total learns of growth in memory when the data
// leaves memory or the entry closes (the stream's unreported change).

void EntryImpl::UpdateSize(int index, int32_t old_size, int32_t new_size) {
  EntryRecordView r = record();
  if (r.data_size(index) == new_size) return;
  unreported_size_[static_cast<size_t>(index)] += new_size - old_size;
  r.set_data_size(index, new_size);
  entry_.set_modified();
}

void EntryImpl::ReportRemovedData(int index) {
  const size_t i = static_cast<size_t>(index);
  const int32_t size = record().data_size(index);
  backend_->ModifyStorageSize(size - unreported_size_[i], 0);
  unreported_size_[i] = 0;
}

bool EntryImpl::CopyToLocalBuffer(int index) {
  const size_t i = static_cast<size_t>(index);
  const CacheAddress address = record().data_addr(index);
  const int length =
      std::min<int32_t>(record().data_size(index), StreamBuffer::kFreeCapacity);
  auto fresh = std::make_unique<StreamBuffer>(backend_);
  if (length > 0 && address.is_initialized()) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!ReadStorage(address, index, bytes.data(), length, 0)) return false;
    fresh->Write(0, bytes.data(), length);
  }
  buffers_[i] = std::move(fresh);
  return true;
}

bool EntryImpl::MoveToLocalBuffer(int index) {
  if (!CopyToLocalBuffer(index)) return false;
  EntryRecordView r = record();
  const CacheAddress address = r.data_addr(index);
  r.set_data_addr(index, CacheAddress());
  entry_.Store();
  DeleteData(address, index);
  // The stored bytes are gone; what the buffer holds is reported later.
  ReportRemovedData(index);
  unreported_size_[static_cast<size_t>(index)] = r.data_size(index);
  return true;
}

bool EntryImpl::CreateDataBlock(int index, int size) {
  CacheAddress address;
  if (!CreateBlock(size, &address)) return false;
  record().set_data_addr(index, address);
  entry_.Store();
  return true;
}

bool EntryImpl::Flush(int index, int min_length) {
  const size_t i = static_cast<size_t>(index);
  EntryRecordView r = record();
  const int size = std::max<int>(r.data_size(index), min_length);
  if (size != 0 && !r.data_addr(index).is_initialized() &&
      !CreateDataBlock(index, size)) {
    return false;
  }
  if (r.data_size(index) == 0) return true;
  StreamBuffer* buffer = buffers_[i].get();
  if (!buffer || (buffer->Size() == 0 && buffer->Start() == 0)) return true;
  const CacheAddress address = r.data_addr(index);
  // A stream in blocks is buffered from its start.
  const int offset = address.is_separate_file() ? buffer->Start() : 0;
  if (buffer->Size() > 0 &&
      !WriteStorage(address, index, buffer->Data(), buffer->Size(), offset)) {
    return false;
  }
  if (address.is_separate_file() && !FileCoversStream(address, index)) {
    return false;
  }
  buffer->Reset();
  return true;
}

bool EntryImpl::FileCoversStream(CacheAddress address, int index) {
  // A buffer that ends short of the stream (an empty one that a write of
  // no bytes moved far out, say) leaves a new file shorter than the
  // stream. The rest of the stream is a gap that reads as zeros, so the
  // file is grown to the stream's length; it is never cut here.
  DiskCacheFile* file = GetBackingFile(address, index);
  if (!file) return false;
  const uint32_t size = static_cast<uint32_t>(record().data_size(index));
  return file->Size() >= size || file->SetSize(size);
}

bool EntryImpl::PrepareBuffer(int index, int offset, int length) {
  const size_t i = static_cast<size_t>(index);
  StreamBuffer* buffer = buffers_[i].get();
  const CacheAddress address = record().data_addr(index);
  if (((buffer->End() && offset > buffer->End()) ||
       offset > record().data_size(index)) &&
      address.is_initialized() && address.is_separate_file()) {
    // Beyond what is held: the write goes to the file.
    if (!Flush(index, 0)) return false;
    buffers_[i].reset();
    return true;
  }
  if (buffer->PreWrite(offset, length)) return true;
  if (!Flush(index, offset + length)) return false;
  if (offset <= buffer->End() && buffer->PreWrite(offset, length)) return true;
  // Still no room: the write goes to the storage the flush made.
  buffers_[i].reset();
  return true;
}

bool EntryImpl::HandleTruncation(int index, int offset, int length) {
  const size_t i = static_cast<size_t>(index);
  EntryRecordView r = record();
  const int new_end = offset + length;
  const int size = r.data_size(index);
  if (new_end == 0) {
    // Everything goes.
    const CacheAddress address = r.data_addr(index);
    ReportRemovedData(index);
    r.set_data_addr(index, CacheAddress());
    r.set_data_size(index, 0);
    entry_.Store();
    DeleteData(address, index);
    buffers_[i].reset();
    return true;
  }
  StreamBuffer* buffer = buffers_[i].get();
  if (buffer && !r.data_addr(index).is_initialized()) {
    if (new_end > buffer->Start()) {
      buffer->Truncate(new_end);
      if (offset >= buffer->Start()) return true;
      UpdateSize(index, size, new_end);
      if (!Flush(index, 0)) return false;
    } else {
      buffer->Reset();
    }
    return PrepareBuffer(index, offset, length);
  }
  if (buffer) {
    if (offset > buffer->Start()) buffer->Truncate(new_end);
    UpdateSize(index, size, new_end);
    if (!Flush(index, 0)) return false;
    buffers_[i].reset();
  }
  // Storage and no buffer.
  if (new_end > StreamBuffer::kFreeCapacity) return true;
  if (record().data_size(index) > new_end) {
    UpdateSize(index, record().data_size(index), new_end);
  }
  return MoveToLocalBuffer(index);
}

bool EntryImpl::PrepareTarget(int index, int offset, int length,
                              bool truncate) {
  if (truncate) return HandleTruncation(index, offset, length);
  if (offset == 0 && length == 0) return true;
  const size_t i = static_cast<size_t>(index);
  const CacheAddress address = record().data_addr(index);
  if (address.is_initialized()) {
    if (address.is_block_file() && !buffers_[i]) {
      if (!MoveToLocalBuffer(index)) return false;
    } else if (address.is_separate_file() && !buffers_[i] &&
               offset <= StreamBuffer::kFreeCapacity) {
      // A fresh buffer starts at 0 unless the write lies beyond its first
      // 16 KiB, so a write up to and including offset 16384 needs the file's
      // head in the buffer; otherwise the buffer would hold zeros there and
      // later write them over the file.
      if (!CopyToLocalBuffer(index)) return false;
    }
  }
  if (!buffers_[i]) buffers_[i] = std::make_unique<StreamBuffer>(backend_);
  return PrepareBuffer(index, offset, length);
}

bool EntryImpl::CreateBlock(int size, CacheAddress* address) {
  if (FitsInBlocks(size)) {
    const FileType type = CacheAddress::RequiredFileType(size);
    return backend_->CreateBlock(type, CacheAddress::RequiredBlocks(size, type),
                                 address);
  }
  if (size > backend_->MaxFileSize()) return false;
  return backend_->CreateExternalFile(address);
}

void EntryImpl::DeleteData(CacheAddress address, int index) {
  if (!address.is_initialized()) return;
  if (address.is_separate_file()) {
    files_[static_cast<size_t>(index)] = nullptr;
    const base::FilePath name = backend_->GetFileName(address);
    if (std::remove(name.value().c_str()) != 0) {
      LOG(ERROR) << "Failed to delete " << name.value() << " from the cache.";
    }
    return;
  }
  backend_->DeleteBlock(address, true);
}

DiskCacheFile* EntryImpl::GetBackingFile(CacheAddress address, int index) {
  BackendImpl* backend = backend_.get();
  if (!backend) return nullptr;
  if (address.is_block_file()) return backend->GetBlockFile(address).get();
  DiskCacheFileRef& file = files_[static_cast<size_t>(index)];
  if (!file) {
    DiskCacheFileRef opened(new DiskCacheFile());
    if (!opened->Init(backend->GetFileName(address))) return nullptr;
    file = std::move(opened);
  }
  return file.get();
}

bool EntryImpl::ReadStorage(CacheAddress address, int index, void* out,
                            int length, int offset) {
  DiskCacheFile* file = GetBackingFile(address, index);
  if (!file) return false;
  const size_t base = address.is_block_file() ? BlockPosition(address) : 0;
  return file->Read(out, static_cast<size_t>(length),
                    base + static_cast<size_t>(offset));
}

bool EntryImpl::WriteStorage(CacheAddress address, int index, const void* in,
                             int length, int offset) {
  DiskCacheFile* file = GetBackingFile(address, index);
  if (!file) return false;
  const size_t base = address.is_block_file() ? BlockPosition(address) : 0;
  return file->Write(in, static_cast<size_t>(length),
                     base + static_cast<size_t>(offset));
}

int EntryImpl::ReadDataImpl(int index, int offset, net::NetBuffer* buffer,
                            int length, net::NetCompletionCallback callback) {
  ReadWriteParams(net_log_, net::NetLogEventType::ENTRY_READ_DATA,
                  net::NetLogEventPhase::BEGIN, index, offset, length, false);
  const int result =
      InternalReadData(index, offset, buffer, length, std::move(callback));
  // A pending read ends its event when it completes.
  if (result != net::ERR_IO_PENDING) {
    ReadWriteResultParams(net_log_, net::NetLogEventType::ENTRY_READ_DATA,
                          net::NetLogEventPhase::END, result);
  }
  return result;
}

int EntryImpl::WriteDataImpl(int index, int offset, net::NetBuffer* buffer,
                             int length, bool truncate,
                             net::NetCompletionCallback callback) {
  ReadWriteParams(net_log_, net::NetLogEventType::ENTRY_WRITE_DATA,
                  net::NetLogEventPhase::BEGIN, index, offset, length, truncate);
  const int result = InternalWriteData(index, offset, buffer, length, truncate,
                                       std::move(callback));
  if (result != net::ERR_IO_PENDING) {
    ReadWriteResultParams(net_log_, net::NetLogEventType::ENTRY_WRITE_DATA,
                          net::NetLogEventPhase::END, result);
  }
  return result;
}

int EntryImpl::TransferStorage(bool write, CacheAddress address, int index,
                               net::NetBuffer* buffer, int length, int offset,
                               net::NetCompletionCallback callback, int error) {
  DiskCacheFile* file = GetBackingFile(address, index);
  if (!file) return error;
  const size_t position =
      (address.is_block_file() ? BlockPosition(address) : 0) +
      static_cast<size_t>(offset);
  const size_t bytes = static_cast<size_t>(length);
  if (!callback) {
    const bool ok = write ? file->Write(buffer->data(), bytes, position)
                          : file->Read(buffer->data(), bytes, position);
    return ok ? length : error;
  }
  auto* io = new EntryIoCallback(
      this, buffer, std::move(callback),
      write ? net::NetLogEventType::ENTRY_WRITE_DATA
            : net::NetLogEventType::ENTRY_READ_DATA);
  bool completed = false;
  const bool started =
      write ? file->Write(buffer->data(), bytes, position, io, &completed)
            : file->Read(buffer->data(), bytes, position, io, &completed);
  if (!started) {
    io->Discard();
    return error;
  }
  if (!completed) return net::ERR_IO_PENDING;
  io->Discard();
  return length;
}

int EntryImpl::InternalReadData(int index, int offset, net::NetBuffer* buffer,
                                int length, net::NetCompletionCallback callback) {
  if (index < 0 || index > 2) return net::ERR_INVALID_ARGUMENT;
  const int32_t size = record().data_size(index);
  if (length == 0 || offset >= size) return 0;
  // Bytes to read with nowhere to put them are refused like a bad length.
  if (offset < 0 || length < 0 || !buffer) return net::ERR_INVALID_ARGUMENT;
  BackendImpl* backend = backend_.get();
  if (!backend) return net::ERR_UNEXPECTED;
  UpdateRank(false);
  backend->OnEvent(BlockFileStats::READ_DATA);
  length = static_cast<int>(std::min<int64_t>(length, int64_t{size} - offset));
  backend->CountIoBytes(length);
  const CacheAddress address = record().data_addr(index);
  if (StreamBuffer* memory = buffers_[static_cast<size_t>(index)].get()) {
    const int eof = address.is_initialized() ? size : 0;
    if (memory->PreRead(eof, offset, &length)) {
      return memory->Read(offset, reinterpret_cast<uint8_t*>(buffer->data()),
                          length);
    }
  }
  if (!address.is_initialized()) {
    DoomImpl();
    return net::ERR_FAILED;
  }
  if (!GetBackingFile(address, index)) {
    DoomImpl();
    LOG(ERROR) << "No file for " << std::hex << address.value();
    return net::ERR_FILE_NOT_FOUND;
  }
  const int rv = TransferStorage(false, address, index, buffer, length, offset,
                                 std::move(callback),
                                 net::ERR_CACHE_READ_FAILURE);
  if (rv == net::ERR_CACHE_READ_FAILURE) DoomImpl();
  return rv;
}

int EntryImpl::InternalWriteData(int index, int offset, net::NetBuffer* buffer,
                                 int length, bool truncate,
                                 net::NetCompletionCallback callback) {
  // Bytes to write with nothing to write them from are refused here too,
  // for the write without a callback, which checks nothing before it.
  if (index < 0 || index > 2 || offset < 0 || length < 0 ||
      (!buffer && length > 0)) {
    return net::ERR_INVALID_ARGUMENT;
  }
  BackendImpl* backend = backend_.get();
  if (!backend) return net::ERR_UNEXPECTED;
  const int64_t max = backend->MaxFileSize();
  const int64_t end = int64_t{offset} + length;
  if (offset > max || length > max || end > max) {
    backend->TooMuchStorageRequested(static_cast<int32_t>(
        std::min<int64_t>(end, std::numeric_limits<int32_t>::max())));
    return net::ERR_FAILED;
  }
  const int32_t size = record().data_size(index);
  const bool extending = size < end;
  truncate = truncate && size > end;
  if (!PrepareTarget(index, offset, length, truncate)) return net::ERR_FAILED;
  if (extending || truncate) UpdateSize(index, size, static_cast<int32_t>(end));
  UpdateRank(true);
  backend->OnEvent(BlockFileStats::WRITE_DATA);
  backend->CountIoBytes(length);

  const size_t i = static_cast<size_t>(index);
  if (StreamBuffer* memory = buffers_[i].get()) {
    memory->Write(offset, reinterpret_cast<const uint8_t*>(
                              length ? buffer->data() : nullptr),
                  length);
    return length;
  }
  if (end == 0) return 0;
  const CacheAddress address = record().data_addr(index);
  DiskCacheFile* file = GetBackingFile(address, index);
  if (!file) return net::ERR_FILE_NOT_FOUND;
  if (address.is_separate_file() && (truncate || (extending && length == 0))) {
    if (!file->SetSize(static_cast<uint64_t>(end))) return net::ERR_FAILED;
  }
  if (length == 0) return 0;
  return TransferStorage(true, address, index, buffer, length, offset,
                         std::move(callback), net::ERR_CACHE_WRITE_FAILURE);
}

// The user's side.

void EntryImpl::DoomThisEntry() {
  if (InFlightBackendIO* queue = queue_.get()) queue->DoomEntryImpl(this);
}

void EntryImpl::CloseEntry() {
  if (InFlightBackendIO* queue = queue_.get()) {
    queue->CloseEntryImpl(this);
    return;
  }
  // The store is gone and its cache thread has finished with this entry.
  Release();
}

std::string EntryImpl::EntryKey() const { return key_; }

base::WallTime EntryImpl::LastUsedTime() const {
  RankingsBlock& node = const_cast<RankingsBlock&>(rankings_);
  if (!node.HasData()) return base::WallTime();
  return base::WallTime::FromMicroseconds(node.node().used());
}

int32_t EntryImpl::StreamSize(int index) const {
  if (index < 0 || index > 2) return 0;
  return EntryRecordView(const_cast<StorageBlock&>(entry_).Data()).data_size(index);
}

// A call without a callback answers at once, yet every change to the
// entry (its buffers, blocks and place in the rankings, and the store's
// counters) belongs to the cache thread: the call is run there, behind the
// work posted before it, while this thread waits for the answer.
int EntryImpl::RunWithoutCallback(const base::SourceLocation& from_here,
                                  base::SingleUseCallback<int()> work) {
  if (InFlightBackendIO* queue = queue_.get()) {
    return queue->RunAndWait(from_here, std::move(work));
  }
  // The store is gone and its cache thread has finished with this entry;
  // the call answers here as an entry without a store does.
  return std::move(work).Run();
}

int EntryImpl::ReadData(int index, int64_t offset, net::NetBuffer* buffer,
                        int length, net::NetCompletionCallback callback) {
  // Only an offset that does not fit the stream's 32 bits is refused here;
  // a negative one is the implementation's to answer (a read of no bytes
  // answers 0) and to log.
  if (!FitsInt32(offset)) return net::ERR_INVALID_ARGUMENT;
  if (!callback) {
    return RunWithoutCallback(FROM_HERE, base::BindSingleUse([&]() {
      return ReadDataImpl(index, static_cast<int>(offset), buffer, length);
    }));
  }
  if (index < 0 || index > 2) return net::ERR_INVALID_ARGUMENT;
  if (offset >= StreamSize(index) || length == 0) return 0;
  if (offset < 0 || length < 0 || !buffer) return net::ERR_INVALID_ARGUMENT;
  InFlightBackendIO* queue = queue_.get();
  if (!queue) return net::ERR_UNEXPECTED;
  queue->ReadData(this, index, static_cast<int>(offset), buffer, length,
                  std::move(callback));
  return net::ERR_IO_PENDING;
}

int EntryImpl::WriteData(int index, int64_t offset, net::NetBuffer* buffer,
                         int length, net::NetCompletionCallback callback,
                         bool truncate) {
  if (!FitsInt32(offset)) return net::ERR_INVALID_ARGUMENT;
  if (!callback) {
    return RunWithoutCallback(FROM_HERE, base::BindSingleUse([&]() {
      return WriteDataImpl(index, static_cast<int>(offset), buffer, length,
                           truncate);
    }));
  }
  if (index < 0 || index > 2 || offset < 0 || length < 0 ||
      (!buffer && length > 0)) {
    return net::ERR_INVALID_ARGUMENT;
  }
  InFlightBackendIO* queue = queue_.get();
  if (!queue) return net::ERR_UNEXPECTED;
  queue->WriteData(this, index, static_cast<int>(offset), buffer, length,
                   truncate, std::move(callback));
  return net::ERR_IO_PENDING;
}

int EntryImpl::ReadSparseData(int64_t offset, net::NetBuffer* buffer,
                              int length, net::NetCompletionCallback callback) {
  if (!callback) {
    return RunWithoutCallback(FROM_HERE, base::BindSingleUse([&]() {
      return ReadSparseDataImpl(offset, buffer, length);
    }));
  }
  InFlightBackendIO* queue = queue_.get();
  if (!queue) return net::ERR_UNEXPECTED;
  queue->ReadSparseData(this, offset, buffer, length, std::move(callback));
  return net::ERR_IO_PENDING;
}

int EntryImpl::WriteSparseData(int64_t offset, net::NetBuffer* buffer,
                               int length, net::NetCompletionCallback callback) {
  if (!callback) {
    return RunWithoutCallback(FROM_HERE, base::BindSingleUse([&]() {
      return WriteSparseDataImpl(offset, buffer, length);
    }));
  }
  InFlightBackendIO* queue = queue_.get();
  if (!queue) return net::ERR_UNEXPECTED;
  queue->WriteSparseData(this, offset, buffer, length, std::move(callback));
  return net::ERR_IO_PENDING;
}

AvailableRange EntryImpl::GetAvailableRange(int64_t offset, int length,
                                            AvailableRangeCallback callback) {
  // A query without a callback goes to the cache thread all the same, and
  // answers through nobody.
  InFlightBackendIO* queue = queue_.get();
  if (!queue) return AvailableRange::Error(net::ERR_UNEXPECTED);
  queue->GetAvailableRange(this, offset, length, std::move(callback));
  return AvailableRange::Error(net::ERR_IO_PENDING);
}

bool EntryImpl::SupportsSparse() const {
  if (has_sparse_.load(std::memory_order_acquire)) return true;
  // A control that is never initialized only looks at the stream sizes and
  // writes nothing when it goes.
  return SparseControl(const_cast<EntryImpl*>(this)).HasSparseData();
}

void EntryImpl::CancelSparseIO() {
  if (InFlightBackendIO* queue = queue_.get()) queue->CancelSparseIO(this);
}

int EntryImpl::ReadyForSparseIO(net::NetCompletionCallback callback) {
  if (!has_sparse_.load(std::memory_order_acquire)) return net::OK;
  InFlightBackendIO* queue = queue_.get();
  if (!queue) return net::ERR_UNEXPECTED;
  queue->ReadyForSparseIO(this, std::move(callback));
  return net::ERR_IO_PENDING;
}

void EntryImpl::CancelSparseIOImpl() {
  if (sparse_) sparse_->CancelIO();
}

int EntryImpl::ReadyForSparseIOImpl(net::NetCompletionCallback callback) {
  return sparse_ ? sparse_->ReadyForNewOperation(std::move(callback)) : net::OK;
}

// Cache thread.

int EntryImpl::InitSparseData() {
  if (sparse_) return net::OK;
  auto control = std::make_unique<SparseControl>(this);
  const int rv = control->Init();
  if (rv == net::OK) {
    sparse_ = std::move(control);
    has_sparse_.store(true, std::memory_order_release);
  }
  return rv;
}

// The sparse operation logs its own event once its arguments pass.
int EntryImpl::ReadSparseDataImpl(int64_t offset, net::NetBuffer* buffer,
                                  int length, net::NetCompletionCallback callback) {
  const int rv = InitSparseData();
  if (rv != net::OK) return rv;
  return sparse_->RunOperation(SparseControl::kReadOperation, offset, buffer, length,
                               std::move(callback));
}

int EntryImpl::WriteSparseDataImpl(int64_t offset, net::NetBuffer* buffer,
                                   int length, net::NetCompletionCallback callback) {
  const int rv = InitSparseData();
  if (rv != net::OK) return rv;
  return sparse_->RunOperation(SparseControl::kWriteOperation, offset, buffer, length,
                               std::move(callback));
}

AvailableRange EntryImpl::GetAvailableRangeImpl(int64_t offset, int length) {
  const int rv = InitSparseData();
  return rv == net::OK ? sparse_->GetAvailableRange(offset, length) : AvailableRange::Error(rv);
}

bool EntryImpl::CopyStream(int index, std::vector<uint8_t>* out) {
  const int32_t size = record().data_size(index);
  const size_t i = static_cast<size_t>(index);
  if (StreamBuffer* buffer = buffers_[i].get();
      buffer && buffer->Start() == 0 && buffer->Size() >= size) {
    out->assign(buffer->Data(), buffer->Data() + size);
    return true;
  }
  const CacheAddress address = record().data_addr(index);
  if (!address.is_initialized()) return false;
  out->resize(static_cast<size_t>(size));
  return ReadStorage(address, index, out->data(), size, 0);
}

void EntryImpl::SetLastUsedTime(base::WallTime time) {
  rankings_.node().set_used(time.ToMicroseconds());
  rankings_.node().set_modified_time(time.ToMicroseconds());
  rankings_.set_modified();
}

}  // namespace disk_cache
