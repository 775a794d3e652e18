/*
 * Splits a sparse entry's address space into 1 MiB pieces, each kept as a child entry of its own,
 * with a bitmap in the parent saying which children exist and one in each child saying which
 * 1024-byte blocks hold data. RunOperation sets up the state of a single read, write or range
 * query, and a loop then takes one child at a time: open it, trim the piece to what it can serve,
 * move the bytes, account for them. If a child answers later, the loop stops and resumes from its
 * callback, while a reference on the parent keeps everything alive. Bitmaps change in memory and
 * are written back when a child is closed or the control is destroyed.
 */
#include "net/disk_cache/blockfile/sparse_control.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/entry_impl.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/net_log_parameters.h"
#include "net/log/net_log_event_type.h"

namespace disk_cache {

namespace {

constexpr int kSparseData = 1;  // the stream of a child holding its bytes
constexpr int kSparseIndex = 2;  // the stream holding headers and bitmaps
constexpr int kChildMapWords = kSparseBlocksPerChild / 32;

// The buffer does not own the memory, so the caller's array has to outlive any use of it. The
// helpers below pass no callback and compare or ignore the count at once.
net::NetBufferRef<net::NetBuffer> Borrow(void* data, size_t size) {
  return net::MakeNetBuffer<net::BorrowedNetBuffer>(data, size);
}

int ReadStream(EntryImpl* entry, int index, int offset, void* out, int length) {
  auto buffer = Borrow(out, static_cast<size_t>(length));
  return entry->ReadDataImpl(index, offset, buffer.get(), length);
}

int WriteStream(EntryImpl* entry, int index, int offset, const void* in,
                int length) {
  auto buffer = Borrow(const_cast<void*>(in), static_cast<size_t>(length));
  return entry->WriteDataImpl(index, offset, buffer.get(), length, false);
}

}  // namespace

// WordBitmap.

void WordBitmap::Resize(int num_bits, bool clear_bits) {
  // Zero bits still leave one word, so words() is not empty after a resize. Growing within the
  // same word could expose bits left from an earlier, larger size, which is why the range from the
  // old bit count up is cleared on request.
  CHECK_GE(num_bits, 0);
  const int old_bits = num_bits_;
  const size_t old_words = words_.size();
  const size_t count = std::max<size_t>(1, (static_cast<size_t>(num_bits) + 31) / 32);
  words_.resize(count, 0);
  if (count > old_words) words_[count - 1] = 0;
  num_bits_ = num_bits;
  if (clear_bits && num_bits > old_bits) SetRange(old_bits, num_bits, false);
}

void WordBitmap::Set(int index, bool value) {
  CHECK(index >= 0 && index < num_bits_);
  const uint32_t bit = uint32_t{1} << (index & 31);
  uint32_t& word = words_[static_cast<size_t>(index) / 32];
  word = value ? (word | bit) : (word & ~bit);
}

bool WordBitmap::Get(int index) const {
  CHECK(index >= 0 && index < num_bits_);
  return (words_[static_cast<size_t>(index) / 32] >> (index & 31)) & 1;
}

void WordBitmap::SetRange(int begin, int end, bool value) {
  CHECK(begin >= 0 && begin <= end && end <= num_bits_);
  for (int i = begin; i < end; ++i) Set(i, value);
}

// Replaces the first `count` words and leaves later ones as they were. The map must already be
// large enough, so callers resize first.
void WordBitmap::SetMap(const uint32_t* words, int count) {
  CHECK(count >= 0 && static_cast<size_t>(count) <= words_.size());
  std::copy(words, words + count, words_.begin());
}

// Moves *index to the first match at or after it. Without a match *index ends at `limit`, unless
// it started beyond it.
bool WordBitmap::FindNextBit(int* index, int limit, bool value) const {
  CHECK(*index >= 0 && limit <= num_bits_);
  for (; *index < limit; ++*index) {
    if (Get(*index) == value) return true;
  }
  return false;
}

// Returns the length of the first run and leaves *index at its start. With bits 1 and 2 set, a
// search for true from 0 with limit 5 gives *index 1 and returns 2.
int WordBitmap::FindBits(int* index, int limit, bool value) const {
  if (!FindNextBit(index, limit, value)) return 0;
  int end = *index;
  while (end < limit && Get(end) == value) ++end;
  return end - *index;
}

// Records.

void SparseRangeHeader::Serialize(uint8_t* out) const {
  // The fields fill bytes 0 to 23; clearing first makes any header bytes after them zero instead
  // of stack contents. Parse reads the same offsets, so the two must change together.
  std::memset(out, 0, kSparseHeaderSize);
  StoreLittleEndian(out, 8, static_cast<uint64_t>(signature));
  StoreU32(out, 8, magic);
  StoreI32(out, 12, parent_key_len);
  StoreI32(out, 16, last_block);
  StoreI32(out, 20, last_block_len);
}

SparseRangeHeader SparseRangeHeader::Parse(const uint8_t* in) {
  SparseRangeHeader h;
  h.signature = static_cast<int64_t>(LoadLittleEndian(in, 8));
  h.magic = LoadU32(in, 8);
  h.parent_key_len = LoadI32(in, 12);
  h.last_block = LoadI32(in, 16);
  h.last_block_len = LoadI32(in, 20);
  return h;
}

// Key "k", signature 0x1f and child 2 give "Range_k:1f:2". The signature keeps children of an
// earlier entry with the same key from being found under the new one. Both numbers take at most 16
// hex digits, so the tail fits its buffer.
std::string SparseChildKey(const std::string& key, int64_t signature,
                           int64_t child) {
  char tail[48];
  std::snprintf(tail, sizeof(tail), ":%" PRIx64 ":%" PRIx64,
                static_cast<uint64_t>(signature), static_cast<uint64_t>(child));
  return "Range_" + key + tail;
}

// SparseControl.

SparseControl::SparseControl(EntryImpl* entry) : entry_(entry) {
  child_map_.Resize(kSparseBlocksPerChild, true);
}

// The open child goes first, since CloseChild stores its block map. The parent's map is written
// only after a successful Init; otherwise children_map_ does not describe the entry and would
// overwrite its stream.
SparseControl::~SparseControl() {
  if (child_) CloseChild();
  if (!init_) return;
  const std::vector<uint32_t>& words = children_map_.words();
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) StoreU32(bytes.data(), i * 4, words[i]);
  WriteStream(entry_, kSparseIndex, kSparseHeaderSize, bytes.data(),
              static_cast<int>(bytes.size()));
}

// Clearing init_ stops the destructor from writing the parent's map, and releasing the child
// directly skips the write in CloseChild. Changes to either map since the last store are lost on
// purpose.
void SparseControl::DropUnsaved() {
  init_ = false;
  if (child_) std::exchange(child_, nullptr)->Release();
}

BackendImpl* SparseControl::backend() const { return entry_->backend(); }

// Bytes in the data stream mark an ordinary entry, which cannot turn sparse. An empty index stream
// means a new sparse entry, any other length an existing one. init_ stays false on failure, and
// RunOperation insists on it.
int SparseControl::Init() {
  if (entry_->StreamSize(kSparseData) != 0) {
    return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  const int data_len = entry_->StreamSize(kSparseIndex);
  const int rv = data_len == 0 ? CreateSparseEntry() : OpenSparseEntry(data_len);
  if (rv == net::OK) init_ = true;
  return rv;
}

bool SparseControl::HasSparseData() const {
  return entry_->StreamSize(kSparseData) == 0 &&
         entry_->StreamSize(kSparseIndex) != 0;
}

int SparseControl::CreateSparseEntry() {
  // A child cannot itself be a parent, so sparse entries do not nest.
  if (entry_->GetEntryFlags() & kChildEntryFlag) {
    return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  sparse_header_ = {};
  sparse_header_.signature = backend() ? backend()->NowMicros() : 0;
  sparse_header_.magic = kSparseMagic;
  sparse_header_.parent_key_len = static_cast<int32_t>(entry_->GetKey().size());
  children_map_.Resize(kSparseBlocksPerChild, true);
  uint8_t bytes[kSparseHeaderSize];
  sparse_header_.Serialize(bytes);
  // Just the header is stored here; the map of children follows it when this object is destroyed.
  // The parent flag is set after the header is in place, and OpenSparseEntry demands that flag.
  if (WriteStream(entry_, kSparseIndex, 0, bytes, kSparseHeaderSize) !=
      kSparseHeaderSize) {
    return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  entry_->SetEntryFlags(kParentEntryFlag);
  return net::OK;
}

int SparseControl::OpenSparseEntry(int data_len) {
  // The parent's stream must hold at least as much as a child record: the header and a map. The
  // size limit and the whole-word test come before the map length is used to allocate memory.
  if (data_len < kSparseChildRecordSize ||
      entry_->StreamSize(kSparseData) != 0 ||
      !(entry_->GetEntryFlags() & kParentEntryFlag)) {
    return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  const int map_len = data_len - kSparseHeaderSize;
  if (map_len > kSparseMaxMapSize || map_len % 4 != 0) {
    return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  uint8_t bytes[kSparseHeaderSize];
  if (ReadStream(entry_, kSparseIndex, 0, bytes, kSparseHeaderSize) !=
      kSparseHeaderSize) {
    return net::ERR_CACHE_READ_FAILURE;
  }
  sparse_header_ = SparseRangeHeader::Parse(bytes);
  // The stored key length is a cheap check that the header belongs to this entry.
  if (sparse_header_.magic != kSparseMagic ||
      sparse_header_.parent_key_len !=
          static_cast<int32_t>(entry_->GetKey().size())) {
    return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  std::vector<uint8_t> map(static_cast<size_t>(map_len));
  if (ReadStream(entry_, kSparseIndex, kSparseHeaderSize, map.data(),
                 map_len) != map_len) {
    return net::ERR_CACHE_READ_FAILURE;
  }
  std::vector<uint32_t> words(map.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = LoadU32(map.data(), i * 4);
  children_map_.Resize(map_len * 8, false);
  children_map_.SetMap(words.data(), static_cast<int>(words.size()));
  return net::OK;
}

// Validates and clips the request, then runs as far as it can without waiting. The result is
// returned directly unless a child is pending, in which case the callback delivers it. Checks that
// refuse come before any member is changed, so a refused call leaves an operation in progress
// untouched.
int SparseControl::RunOperation(Operation op, int64_t offset,
                                net::NetBuffer* buffer, int length,
                                net::NetCompletionCallback callback) {
  CHECK(init_);
  if (operation_ != kNoOperation) return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  if (offset < 0 || length < 0) return net::ERR_INVALID_ARGUMENT;
  int64_t end = 0;
  const bool overflow = __builtin_add_overflow(offset, int64_t{length}, &end);
  if (overflow && op == kWriteOperation) return net::ERR_INVALID_ARGUMENT;
  if (offset >= kSparseEnd) {
    return op == kGetRangeOperation ? 0 : net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  }
  // Reads and range queries are cut at the end of the sparse space, while writes that cross it are
  // refused whole. A read of 500 bytes starting 100 before the end becomes one of 100. The cast
  // holds because the remainder is smaller than the int `length` it replaces.
  if (overflow || end > kSparseEnd) {
    if (op == kWriteOperation) return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
    length = static_cast<int>(kSparseEnd - offset);
  }
  if (!buffer && (op == kReadOperation || op == kWriteOperation)) return 0;

  operation_ = op;
  offset_ = offset;
  user_buf_ = buffer ? net::ConsumableNetBuffer::Create(
                           net::NetBufferRef<net::NetBuffer>(buffer), length)
                     : nullptr;
  buf_len_ = length;
  result_ = 0;
  pending_ = false;
  finished_ = false;
  abort_ = false;
  user_callback_ = std::move(callback);
  // Only an operation that passed the checks above is logged.
  SparseOperationParams(entry_->net_log(), OperationEvent(), net::NetLogEventPhase::BEGIN,
                        offset, length);
  DoChildrenIO();
  if (pending_) return net::ERR_IO_PENDING;
  operation_ = kNoOperation;
  user_buf_ = nullptr;
  user_callback_ = {};
  return result_;
}

// Runs until the operation finishes or a child goes pending. The user callback is run from here
// only if the operation had gone pending earlier; otherwise RunOperation is still on the stack and
// returns the result itself.
void SparseControl::DoChildrenIO() {
  while (DoChildIO()) {
  }
  if (operation_ == kGetRangeOperation) {
    // What the walk reached: a found range, or the length skipped so far.
    AddCacheEntry(entry_->net_log(), net::NetLogEventType::SPARSE_GET_RANGE,
                  net::NetLogEventPhase::END,
                  RangeResultParams(AvailableRange::Found(offset_, result_)));
  } else if (finished_) {
    EndOperationEvent(result_);
  }
  if (finished_ && pending_) DoUserCallback();
}

// Handles one child's piece and returns true if the loop should go on. finished_ is set first, so
// each early exit counts as the end of the operation; it is cleared once there is a piece to move.
// An error from the previous child shows up here as a negative result_.
bool SparseControl::DoChildIO() {
  finished_ = true;
  if (!buf_len_ || result_ < 0) return false;
  if (!OpenChild() || !VerifyRange()) return false;
  finished_ = false;
  net::NetCompletionCallback done;
  if (user_callback_) {
    // The parent's reference taken while the operation waits keeps this
    // object alive until the child reports.
    done = base::BindSingleUse([](SparseControl* control, int rv) { control->OnChildIODone(rv); },
                               this);
  }
  int rv = 0;
  switch (operation_) {
    case kReadOperation:
      SparseChildParams(entry_->net_log(), net::NetLogEventType::SPARSE_READ_CHILD_DATA,
                        net::NetLogEventPhase::BEGIN, child_->net_log().source(),
                        child_len_);
      rv = child_->ReadDataImpl(kSparseData, child_offset_, user_buf_.get(),
                                child_len_, std::move(done));
      break;
    case kWriteOperation:
      SparseChildParams(entry_->net_log(), net::NetLogEventType::SPARSE_WRITE_CHILD_DATA,
                        net::NetLogEventPhase::BEGIN, child_->net_log().source(),
                        child_len_);
      rv = child_->WriteDataImpl(kSparseData, child_offset_, user_buf_.get(),
                                 child_len_, false, std::move(done));
      break;
    case kGetRangeOperation:
      rv = DoGetAvailableRange();
      break;
    case kNoOperation:
      CHECK(false);
  }
  if (rv == net::ERR_IO_PENDING) {
    // One reference covers the whole operation, however many children go pending. DoUserCallback
    // releases it.
    if (!pending_) {
      pending_ = true;
      entry_->AddRef();
    }
    return false;
  }
  if (rv == 0) {
    EndChildEvent(rv);
    // Nothing more to move: the operation is over.
    finished_ = true;
    return false;
  }
  AccountChildResult(rv);
  return true;
}

// Resumes the loop after a child has reported. After a cancel, the finished piece is still
// accounted for, so a write's block map matches what was stored, but no further child is started.
void SparseControl::OnChildIODone(int rv) {
  AccountChildResult(rv);
  if (!abort_) {
    DoChildrenIO();
    return;
  }
  // Cleared before any callback runs, so that a caller starting a new operation from inside one is
  // not told to wait for this one.
  abort_ = false;
  entry_->mutable_net_log().AddEntry(net::NetLogEventType::CANCELLED);
  // The waiting callbacks hold references on the parent, which may go
  // with the last of them; nothing of this object is used after that.
  std::vector<net::NetCompletionCallback> waiting = std::move(waiting_);
  EntryImpl* entry = entry_;
  // Has to precede DoUserCallback, which resets operation_, the value that selects the event type.
  EndOperationEvent(result_);
  DoUserCallback();
  for (net::NetCompletionCallback& callback : waiting) {
    entry->Release();
    std::move(callback).Run(net::OK);
  }
}

// Everything needed later is moved to locals and the state is reset to idle before the release,
// because the release may destroy this object. The callback can therefore start another operation
// if the entry lives on.
void SparseControl::DoUserCallback() {
  net::NetCompletionCallback callback = std::move(user_callback_);
  const int rv = result_;
  user_buf_ = nullptr;
  pending_ = false;
  operation_ = kNoOperation;
  EntryImpl* entry = entry_;
  // May destroy the entry, and this object with it.
  entry->Release();
  std::move(callback).Run(rv);
}

net::NetLogEventType SparseControl::OperationEvent() const {
  switch (operation_) {
    case kReadOperation:
      return net::NetLogEventType::SPARSE_READ;
    case kWriteOperation:
      return net::NetLogEventType::SPARSE_WRITE;
    default:
      return net::NetLogEventType::SPARSE_GET_RANGE;
  }
}

void SparseControl::EndOperationEvent(int result) {
  ReadWriteResultParams(entry_->net_log(), OperationEvent(), net::NetLogEventPhase::END,
                        result);
}

// Sets a flag and nothing more: the child's transfer runs to its end, and OnChildIODone acts on
// the flag.
void SparseControl::CancelIO() {
  if (operation_ != kNoOperation) abort_ = true;
}

// Waits only while a cancelled operation is winding down. Each waiter takes its own reference on
// the entry, which OnChildIODone gives back just before running that waiter's callback.
int SparseControl::ReadyForNewOperation(net::NetCompletionCallback callback) {
  if (!abort_) return net::OK;
  entry_->AddRef();
  waiting_.push_back(std::move(callback));
  return net::ERR_IO_PENDING;
}

void SparseControl::EndChildEvent(int rv) {
  // Range queries open no child event, so there is none to close.
  if (operation_ != kReadOperation && operation_ != kWriteOperation) return;
  entry_->mutable_net_log().EndEventWithNetErrorCode(
      operation_ == kReadOperation ? net::NetLogEventType::SPARSE_READ_CHILD_DATA
                                   : net::NetLogEventType::SPARSE_WRITE_CHILD_DATA,
      rv < 0 ? rv : net::OK);
}

// UpdateRange relies on child_offset_ still describing the piece just moved, so this must run
// before VerifyRange prepares the next. An error replaces the byte count gathered so far. For a
// range query, `rv` is the length skipped.
void SparseControl::AccountChildResult(int rv) {
  EndChildEvent(rv);
  if (rv < 0) {
    result_ = rv;
    return;
  }
  if (operation_ == kWriteOperation) UpdateRange(rv);
  result_ += rv;
  offset_ += rv;
  buf_len_ -= rv;
  if (buf_len_ && user_buf_) user_buf_->Consume(rv);
}

std::string SparseControl::GenerateChildKey() const {
  return SparseChildKey(entry_->GetKey(), sparse_header_.signature,
                        offset_ >> 20);
}

// Makes child_ the child that covers offset_, reusing the open one if its key matches. True with a
// null child_ happens in range queries alone and means a gap. False ends the operation, with
// result_ holding an error or the bytes moved so far.
bool SparseControl::OpenChild() {
  const std::string key = GenerateChildKey();
  if (child_) {
    if (child_->GetKey() == key) return true;
    CloseChild();
  }
  const int64_t bit = offset_ >> 20;
  // The size test comes first because Get checks its index, and a map that has not grown yet has
  // no bit for a distant child.
  if (bit >= children_map_.Size() || !children_map_.Get(static_cast<int>(bit))) {
    return ContinueWithoutChild(key);
  }
  BackendImpl* store = backend();
  if (!store) return false;
  EntryImpl* opened = nullptr;
  if (store->SyncOpenEntry(key, &opened) != net::OK || !opened) {
    return ContinueWithoutChild(key);
  }
  child_ = opened;
  // A child of the wrong kind or with a foreign signature is dropped and treated as absent; one
  // whose record cannot be read also fails the operation.
  if (!(child_->GetEntryFlags() & kChildEntryFlag) ||
      child_->StreamSize(kSparseIndex) < kSparseChildRecordSize) {
    return KillChildAndContinue(key, false);
  }
  uint8_t record[kSparseChildRecordSize];
  if (ReadStream(child_, kSparseIndex, 0, record, kSparseChildRecordSize) !=
      kSparseChildRecordSize) {
    return KillChildAndContinue(key, true);
  }
  child_header_ = SparseRangeHeader::Parse(record);
  if (child_header_.signature != sparse_header_.signature ||
      child_header_.magic != kSparseMagic) {
    return KillChildAndContinue(key, false);
  }
  uint32_t words[kChildMapWords];
  for (int i = 0; i < kChildMapWords; ++i) {
    words[i] = LoadU32(record, kSparseHeaderSize + static_cast<size_t>(i) * 4);
  }
  child_map_.SetMap(words, kChildMapWords);
  // A partial length outside 0 to the block size is forgotten, and the child keeps its full
  // blocks.
  if (child_header_.last_block_len < 0 ||
      child_header_.last_block_len >= kSparseBlockSize) {
    child_header_.last_block = -1;
    child_header_.last_block_len = 0;
  }
  return true;
}

// Block map changes made by UpdateRange reach the child's stream here, so a child has to be closed
// this way unless its changes are meant to be dropped.
void SparseControl::CloseChild() {
  uint8_t record[kSparseChildRecordSize];
  child_header_.Serialize(record);
  const std::vector<uint32_t>& words = child_map_.words();
  for (int i = 0; i < kChildMapWords; ++i) {
    StoreU32(record, kSparseHeaderSize + static_cast<size_t>(i) * 4,
             words[static_cast<size_t>(i)]);
  }
  WriteStream(child_, kSparseIndex, 0, record, kSparseChildRecordSize);
  std::exchange(child_, nullptr)->Release();
}

// A missing child ends a read, is a gap to a range query and is created for a write. The new child
// copies the parent's header because OpenChild later compares signature and magic.
bool SparseControl::ContinueWithoutChild(const std::string& key) {
  if (operation_ == kReadOperation) return false;
  if (operation_ == kGetRangeOperation) return true;
  BackendImpl* store = backend();
  if (!store) return false;
  EntryImpl* created = nullptr;
  if (store->SyncCreateEntry(key, &created) != net::OK || !created) {
    result_ = net::ERR_CACHE_READ_FAILURE;
    return false;
  }
  child_ = created;
  child_->SetEntryFlags(kChildEntryFlag);
  child_header_ = sparse_header_;
  child_map_.SetRange(0, kSparseBlocksPerChild, false);
  uint8_t record[kSparseChildRecordSize] = {};
  child_header_.Serialize(record);
  // A failed write leaves an empty block map at the next load.
  WriteStream(child_, kSparseIndex, 0, record, kSparseChildRecordSize);
  SetChildBit(true);
  return true;
}

// The bit is derived from offset_, so this must be called while offset_ still lies in the child
// being removed.
bool SparseControl::KillChildAndContinue(const std::string& key, bool fatal) {
  SetChildBit(false);
  child_->DoomImpl();
  std::exchange(child_, nullptr)->Release();
  if (fatal) {
    result_ = net::ERR_CACHE_READ_FAILURE;
    return false;
  }
  return ContinueWithoutChild(key);
}

void SparseControl::SetChildBit(bool value) {
  const int64_t bit = offset_ >> 20;
  if (bit >= children_map_.Size()) {
    // Rounds up to whole 32-bit words, as the stored map has to be: bit 1030 asks for 1056 bits.
    const int64_t size = std::max<int64_t>(32, (bit + 1 + 31) / 32 * 32);
    children_map_.Resize(static_cast<int>(size), true);
  }
  children_map_.Set(static_cast<int>(bit), value);
}

// Cuts the piece at the child's end, and for reads also at the first missing byte. With blocks 0
// to 2 full and 200 bytes in block 3, a read of 5000 from 0 stops at block 3 and becomes 3 * 1024
// + 200 = 3272 bytes.
bool SparseControl::VerifyRange() {
  child_offset_ = static_cast<int>(offset_ & (kSparseChildSpan - 1));
  child_len_ = static_cast<int>(
      std::min<int64_t>(buf_len_, kSparseChildSpan - child_offset_));
  if (operation_ != kReadOperation) return true;
  const int last_bit = (child_offset_ + child_len_ + 1023) >> 10;
  int start = child_offset_ >> 10;
  if (!child_map_.FindNextBit(&start, last_bit, false)) return true;
  const int partial =
      start == child_header_.last_block ? child_header_.last_block_len : 0;
  if (start == child_offset_ >> 10 && partial <= (child_offset_ & 1023)) {
    return false;  // no data at the offset
  }
  // Negative when the read starts inside the partial block: from offset 100 in block 0 with 200
  // bytes stored it is -100, and adding the 200 leaves the 100 bytes available.
  child_len_ = start * kSparseBlockSize - child_offset_;
  if (partial > 0) child_len_ = std::min(child_len_ + partial, buf_len_);
  buf_len_ = child_len_;  // the read ends in this child
  return true;
}

// Marks the blocks a write has filled and remembers a partly filled last one. Writing 3000 bytes
// at 0 sets blocks 0 and 1 and records block 2 with 952 bytes. Another 500 at 3000 continues that
// block, so block 2 is set and block 3 is recorded with 428.
void SparseControl::UpdateRange(int result) {
  int first = child_offset_ >> 10;
  if ((child_offset_ & 1023) != 0 &&
      (child_header_.last_block != first ||
       child_header_.last_block_len < (child_offset_ & 1023))) {
    // A partial first block counts only when it continues the recorded
    // partial block.
    ++first;
  }
  const int end = child_offset_ + result;
  const int last = end >> 10;
  // The write began inside a block it could not continue and ended in that same block, so there is
  // nothing to record.
  if (first > last) return;
  // The remainder is tested first: a write up to the child's end gives a `last` one past the map,
  // where Get would fail its check.
  if ((end & 1023) != 0 && !child_map_.Get(last)) {
    child_header_.last_block = last;
    child_header_.last_block_len = end & 1023;
  } else {
    child_header_.last_block = -1;
  }
  child_map_.SetRange(first, last, true);
}

// Finds the first stored range in this piece. Returning 0 stops the loop with offset_ and result_
// describing the range; returning child_len_ skips the piece. With blocks 1 and 2 full and 200
// bytes in block 3, a query of 5000 from 0 joins them into 1024 to 3272, so result_ is 2248. A
// range is not joined with data in the next child.
int SparseControl::DoGetAvailableRange() {
  if (!child_) return child_len_;  // the whole piece is skipped
  const int64_t req_begin = child_offset_;
  const int64_t req_end = int64_t{child_offset_} + child_len_;
  int first = child_offset_ >> 10;
  const int limit = static_cast<int>((req_end + 1023) >> 10);
  const int run = child_map_.FindBits(&first, limit, true);
  int64_t f_begin = int64_t{first} * kSparseBlockSize;
  int64_t f_end = run ? f_begin + int64_t{run} * kSparseBlockSize : f_begin;
  int64_t p_begin = 0;
  int64_t p_end = 0;
  if (child_header_.last_block >= 0) {
    p_begin = int64_t{child_header_.last_block} * kSparseBlockSize;
    p_end = p_begin + child_header_.last_block_len;
  }
  if (f_end > f_begin && p_end > p_begin && p_begin == f_end) {
    f_end = p_end;
    p_begin = p_end = 0;
  }
  const int64_t a_begin = std::max(f_begin, req_begin);
  const int64_t a_end = std::min(f_end, req_end);
  const int64_t b_begin = std::max(p_begin, req_begin);
  const int64_t b_end = std::min(p_end, req_end);
  const bool a_empty = a_end <= a_begin;
  const bool b_empty = b_end <= b_begin;
  int64_t begin = a_begin;
  int64_t end = a_end;
  // The full run and the partial block are separate here; the one that starts first within the
  // request wins.
  if (a_empty || (!b_empty && b_begin < a_begin)) {
    begin = b_begin;
    end = b_end;
  }
  if (end <= begin) return child_len_;
  range_found_ = true;
  offset_ += begin - child_offset_;
  result_ = static_cast<int>(end - begin);
  return 0;
}

AvailableRange SparseControl::GetAvailableRange(int64_t offset, int length) {
  if (operation_ != kNoOperation) {
    return AvailableRange::Error(net::ERR_CACHE_OPERATION_NOT_SUPPORTED);
  }
  range_found_ = false;
  const int rv = RunOperation(kGetRangeOperation, offset, nullptr, length);
  // After a hit offset_ is the start of the range. Without one, `rv` is just the length skipped,
  // so range_found_ decides and an empty range at the requested offset is returned.
  if (range_found_) return AvailableRange::Found(offset_, rv);
  if (rv >= 0) return AvailableRange::Found(offset, 0);
  return AvailableRange::Error(rv);
}

namespace {

// Dooms the next child named in `map`, then posts itself for the one after;
// every task of the walk carries the location that started it.
void DoomNextChild(base::SourceLocation from, base::WeakHandle<BackendImpl> backend,
                   std::string key, int64_t signature, std::shared_ptr<WordBitmap> map) {
  // One child is doomed per task, so other work on the sequence can run in between. The search
  // restarts at 0 each time because cleared bits record the progress, and the walk ends when none
  // is left or the backend is gone.
  int bit = 0;
  BackendImpl* store = backend.get();
  if (!store || !map->FindNextBit(&bit, map->Size(), true)) return;
  // A child that cannot be doomed is left to eviction; the walk goes on.
  (void)store->SyncDoomEntry(SparseChildKey(key, signature, bit));
  map->Set(bit, false);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      from, base::BindSingleUse([from, backend, key = std::move(key), signature,
                                 map = std::move(map)]() mutable {
        DoomNextChild(from, std::move(backend), std::move(key), signature, std::move(map));
      }));
}

}  // namespace

// Works from the map stored in the parent's stream, and the tasks carry their own copy of key,
// signature and map, so the parent need not outlive this call. An entry whose streams do not have
// the sparse layout is left alone.
void SparseControl::DeleteChildren(EntryImpl* parent) {
  const int data_len = parent->StreamSize(kSparseIndex);
  if (data_len < kSparseChildRecordSize ||
      parent->StreamSize(kSparseData) != 0) {
    return;
  }
  const int map_len = data_len - kSparseHeaderSize;
  if (map_len > kSparseMaxMapSize || data_len % 4 != 0) return;
  std::vector<uint8_t> bytes;
  if (!parent->CopyStream(kSparseIndex, &bytes) ||
      bytes.size() < static_cast<size_t>(kSparseChildRecordSize)) {
    return;
  }
  BackendImpl* store = parent->backend();
  if (!store) return;
  parent->mutable_net_log().AddEntry(net::NetLogEventType::SPARSE_DELETE_CHILDREN);
  const int64_t signature = static_cast<int64_t>(LoadLittleEndian(bytes.data(), 8));
  auto map = std::make_shared<WordBitmap>();
  const size_t words = (bytes.size() - kSparseHeaderSize) / 4;
  map->Resize(static_cast<int>(words * 32), false);
  std::vector<uint32_t> loaded(words);
  for (size_t i = 0; i < words; ++i) {
    loaded[i] = LoadU32(bytes.data(), kSparseHeaderSize + i * 4);
  }
  map->SetMap(loaded.data(), static_cast<int>(words));
  const base::SourceLocation from = FROM_HERE;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      from, base::BindSingleUse([from, backend = store->GetWeakHandle(),
                                 key = parent->GetKey(), signature,
                                 map = std::move(map)]() mutable {
        DoomNextChild(from, std::move(backend), std::move(key), signature, std::move(map));
      }));
}

}  // namespace disk_cache
