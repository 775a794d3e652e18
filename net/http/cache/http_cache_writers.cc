#include "net/http/cache/http_cache_writers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/http/cache/http_cache_partial_range_data.h"
#include "net/http/cache/http_cache_stored_response.h"
#include "net/http/http_response_headers.h"

namespace net {

namespace {

constexpr int kResponseInfoStream = 0;
constexpr int kResponseContentStream = 1;

}  // namespace

CacheWriterGroup::CacheWriterGroup(Owner* owner,
                                   disk_cache::DiskCacheEntry* entry,
                                   base::MonotonicClockSource* clock)
    : owner_(owner),
      entry_(entry),
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()) {}

CacheWriterGroup::~CacheWriterGroup() = default;

void CacheWriterGroup::AddTransaction(Writer* transaction,
                                      WriterJoinPattern pattern,
                                      NetRequestPriority priority,
                                      const WriterRecord& record) {
  response_info_truncation_ = record.response;
  const HttpResponseHeaders* headers = record.response.headers.get();
  keep_entry_ = headers && (record.partial || headers->response_code() == 200 ||
                            headers->response_code() == 304);
  if (all_writers_.empty()) {
    join_pattern_ = pattern;
    is_exclusive_ = pattern != WriterJoinPattern::JOIN;
  }
  // A range fetch that is not resuming a download stores a sparse piece:
  // it must never mark the entry as a truncated 200.
  if (record.partial && !record.truncated) partial_do_not_truncate_ = true;
  all_writers_[transaction] = {record, priority};
  if (priority > priority_) {
    priority_ = priority;
    if (network_) network_->ChangePriority(priority_);
  }
}

bool CacheWriterGroup::CanAcceptWriters(WriterJoinPattern* pattern) const {
  *pattern = join_pattern_;
  if (all_writers_.empty()) return true;
  return !is_exclusive_ && !network_read_only_;
}

void CacheWriterGroup::SetNetworkTransaction(
    Writer* /*transaction*/, std::unique_ptr<HttpTransaction> network) {
  network_ = std::move(network);
  if (network_) network_->ChangePriority(priority_);
}

void CacheWriterGroup::ResetNetworkTransaction() { network_.reset(); }

void CacheWriterGroup::AbandonForOwnerGone(int error) {
  CHECK_LT(error, 0) << "an abandoned read must fail";
  // The running network read or cache write never comes back.
  weak_factory_.InvalidateAll();
  next_state_ = State::NONE;
  cache_callback_ = base::SingleUseCallback<void()>();
  NetCompletionCallback running = std::move(callback_);
  CompleteWaitingForReadTransactions(error);
  std::vector<Writer*> writers;
  for (const auto& [writer, member] : all_writers_) writers.push_back(writer);
  // The last one to go takes the fetch with it.
  for (Writer* writer : writers) EraseTransaction(writer, error);
  active_transaction_ = nullptr;
  read_buf_ = nullptr;
  network_.reset();
  if (!running) return;
  // Answered as the waiting reads are: never inside the owner's teardown.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](NetCompletionCallback callback, int rv) {
                       std::move(callback).Run(rv);
                     },
                     std::move(running), error));
}

LoadState CacheWriterGroup::GetLoadState() const {
  return network_ ? network_->CurrentLoadState() : LoadState::IDLE;
}

int CacheWriterGroup::Read(NetBuffer* buffer, int length,
                           NetCompletionCallback callback,
                           Writer* transaction) {
  // A writer the group let go of reads its removal result instead.
  if (!HasTransaction(transaction)) return ERR_UNEXPECTED;
  if (next_state_ != State::NONE) {
    waiting_for_read_[transaction] = {NetBufferRef<NetBuffer>(buffer), length, 0,
                                      std::move(callback)};
    return ERR_IO_PENDING;
  }
  active_transaction_ = transaction;
  read_buf_ = NetBufferRef<NetBuffer>(buffer);
  io_buf_len_ = length;
  next_state_ = State::NETWORK_READ;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

bool CacheWriterGroup::StopWritingToCache(bool keep_entry) {
  if (all_writers_.size() != 1) return false;
  network_read_only_ = true;
  if (!keep_entry) {
    keep_entry_ = false;
    owner_->RestartEntryTransactions();
  }
  return true;
}

void CacheWriterGroup::RemoveTransaction(Writer* transaction, bool success) {
  EraseTransaction(transaction, OK);
  if (!all_writers_.empty()) return;
  if (!success && ShouldTruncate()) MarkTruncated();
  owner_->OnWritersDone(success, keep_entry_, {});
}

// The read loop --------------------------------------------------------------

int CacheWriterGroup::DoLoop(int result) {
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = State::UNSET;
    switch (state) {
      case State::NETWORK_READ: rv = DoNetworkRead(); break;
      case State::NETWORK_READ_COMPLETE: rv = DoNetworkReadComplete(rv); break;
      case State::CACHE_WRITE_DATA: rv = DoCacheWriteData(rv); break;
      case State::CACHE_WRITE_DATA_COMPLETE:
        rv = DoCacheWriteDataComplete(rv);
        break;
      case State::UNSET:
      case State::NONE:
        CHECK(false) << "the writers' loop ran without a state";
    }
  } while (next_state_ != State::NONE && rv != ERR_IO_PENDING);
  if (next_state_ == State::NONE) FinishLoop(rv);
  return rv;
}

void CacheWriterGroup::FinishLoop(int result) {
  NetCompletionCallback callback = std::move(callback_);
  read_buf_ = nullptr;
  base::SingleUseCallback<void()> cache_callback = std::move(cache_callback_);
  // The owner may destroy the group: only locals are used after it.
  if (cache_callback) std::move(cache_callback).Run();
  if (result != ERR_IO_PENDING && callback) std::move(callback).Run(result);
}

void CacheWriterGroup::OnIOComplete(int result) {
  // The loop hands a finished result to the caller's callback itself.
  std::ignore = DoLoop(result);
}

int CacheWriterGroup::DoNetworkRead() {
  next_state_ = State::NETWORK_READ_COMPLETE;
  if (!network_) return ERR_FAILED;
  return network_->Read(
      read_buf_.get(), io_buf_len_,
      base::BindSingleUse(&CacheWriterGroup::OnIOComplete,
                          weak_factory_.GetWeakHandle()));
}

int CacheWriterGroup::DoNetworkReadComplete(int result) {
  if (result < 0) {
    next_state_ = State::NONE;
    OnNetworkReadFailure(result);
    return result;
  }
  next_state_ = State::CACHE_WRITE_DATA;
  return result;
}

int CacheWriterGroup::DoCacheWriteData(int bytes) {
  next_state_ = State::CACHE_WRITE_DATA_COMPLETE;
  write_len_ = bytes;
  if (bytes == 0 || network_read_only_) return bytes;
  auto done = base::BindSingleUse(&CacheWriterGroup::OnIOComplete,
                                  weak_factory_.GetWeakHandle());
  if (PartialRangeData* partial = ActivePartial())
    return partial->WritePiece(entry_, read_buf_.get(), bytes, std::move(done));
  last_disk_cache_access_start_time_ = clock_->Now();
  write_started_ = true;
  return entry_->WriteData(kResponseContentStream, StoredBodySize(),
                           read_buf_.get(), bytes, std::move(done),
                           /*truncate=*/true);
}

int CacheWriterGroup::DoCacheWriteDataComplete(int result) {
  if (result != write_len_) {
    // The active writer keeps the bytes it read; the entry is lost.
    next_state_ = State::NONE;
    OnCacheWriteFailure();
    return write_len_;
  }
  if (write_started_ && active_transaction_ && !ActivePartial()) {
    active_transaction_->AddDiskCacheWriteTime(
        clock_->Now() - last_disk_cache_access_start_time_);
  }
  write_started_ = false;
  next_state_ = State::NONE;
  OnDataReceived(write_len_);
  return write_len_;
}

// Outcomes ---------------------------------------------------------------

void CacheWriterGroup::OnDataReceived(int result) {
  if (ActivePartial()) {
    // Range writers go back to their own walk for the next range.
    active_transaction_ = nullptr;
    return;
  }
  if (result > 0) {
    CompleteWaitingForReadTransactions(write_len_);
    active_transaction_ = nullptr;
    return;
  }
  // The end of the body: short of the announced length it is a cut.
  const HttpResponseInfo* info = network_ ? network_->ResponseInfo() : nullptr;
  if (info && info->headers) {
    const std::optional<int64_t> length = info->headers->BodyLength();
    if (length && *length > StoredBodySize()) {
      OnNetworkReadFailure(0);
      return;
    }
  }
  RecordReceivedLength();
  if (active_transaction_) EraseTransaction(active_transaction_, OK);
  active_transaction_ = nullptr;
  CompleteWaitingForReadTransactions(write_len_);
  std::set<Writer*> make_readers;
  for (const auto& [writer, member] : all_writers_) make_readers.insert(writer);
  all_writers_.clear();
  cache_callback_ = base::BindSingleUse(
      [](Owner* owner, bool keep, std::set<Writer*> readers) {
        owner->OnWritersDone(true, keep, std::move(readers));
      },
      owner_, keep_entry_, std::move(make_readers));
}

void CacheWriterGroup::OnNetworkReadFailure(int result) {
  CompleteWaitingForReadTransactions(result);
  RemoveAllIdleWriters(result);
  if (active_transaction_) EraseTransaction(active_transaction_, result);
  active_transaction_ = nullptr;
  if (ShouldTruncate()) MarkTruncated();
  cache_callback_ = base::BindSingleUse(
      [](Owner* owner, bool keep) { owner->OnWritersDone(false, keep, {}); },
      owner_, keep_entry_);
}

void CacheWriterGroup::OnCacheWriteFailure() {
  CompleteWaitingForReadTransactions(ERR_CACHE_WRITE_FAILURE);
  RemoveAllIdleWriters(ERR_CACHE_WRITE_FAILURE);
  network_read_only_ = true;
  active_transaction_ = nullptr;
  keep_entry_ = false;
  if (all_writers_.empty()) {
    cache_callback_ = base::BindSingleUse(
        [](Owner* owner) { owner->OnWritersDone(false, false, {}); }, owner_);
    return;
  }
  // The remaining writer reads on from the network alone.
  owner_->RestartEntryTransactions();
}

void CacheWriterGroup::CompleteWaitingForReadTransactions(int result) {
  std::map<Writer*, WaitingForRead> waiting = std::move(waiting_for_read_);
  waiting_for_read_.clear();
  for (auto& [writer, wait] : waiting) {
    int callback_result = result;
    if (result >= 0) {
      wait.write_length = std::min(wait.buffer_length, result);
      std::memcpy(wait.buffer->data(), read_buf_->data(),
                  static_cast<size_t>(wait.write_length));
      callback_result = wait.write_length;
    }
    // Never inside the loop: the reader may do anything in its callback.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](NetCompletionCallback callback, int rv) {
                         std::move(callback).Run(rv);
                       },
                       std::move(wait.callback), callback_result));
    if (result <= 0) EraseTransaction(writer, result);
  }
}

void CacheWriterGroup::RemoveAllIdleWriters(int result) {
  std::vector<Writer*> idle;
  for (const auto& [writer, member] : all_writers_)
    if (writer != active_transaction_) idle.push_back(writer);
  for (Writer* writer : idle) EraseTransaction(writer, result);
}

void CacheWriterGroup::EraseTransaction(Writer* transaction, int result) {
  if (!all_writers_.erase(transaction)) return;
  transaction->WriterAboutToBeRemovedFromEntry(result);
  if (all_writers_.empty() && next_state_ == State::NONE) {
    // The request record the fetch reads belongs to a writer.
    network_.reset();
  } else {
    UpdatePriority();
  }
  if (transaction == active_transaction_) {
    active_transaction_ = nullptr;
  } else {
    waiting_for_read_.erase(transaction);
  }
}

void CacheWriterGroup::UpdatePriority(Writer* transaction,
                                      NetRequestPriority priority) {
  auto member = all_writers_.find(transaction);
  if (member == all_writers_.end()) return;
  member->second.priority = priority;
  UpdatePriority();
}

void CacheWriterGroup::UpdatePriority() {
  NetRequestPriority priority = NetRequestPriority::THROTTLED;
  for (const auto& [writer, member] : all_writers_)
    priority = std::max(priority, member.priority);
  if (priority == priority_) return;
  priority_ = priority;
  if (network_) network_->ChangePriority(priority_);
}

bool CacheWriterGroup::ShouldTruncate() {
  if (!keep_entry_ || partial_do_not_truncate_) return false;
  // Only a body that can be resumed is kept short.
  keep_entry_ = false;
  const HttpResponseHeaders* headers = response_info_truncation_.headers.get();
  if (!headers) return false;
  const std::optional<int64_t> length = headers->BodyLength();
  if (!length || *length == 0) return false;
  if (headers->ContainsValue("Accept-Ranges", "none")) return false;
  if (!headers->HasStrongEntityValidators()) return false;
  const int32_t stored = StoredBodySize();
  if (stored == 0) return false;
  if (headers->Contains("Content-Encoding")) return false;
  // A resumable body is kept, marked truncated when it is short; dropping
  // it here would throw away the bytes the mark is there to keep.
  keep_entry_ = true;
  return *length > stored;
}

void CacheWriterGroup::RecordReceivedLength() {
  // A body decoded with a shared dictionary is stored longer than what came
  // over the network; the stored record keeps the received count.
  if (!network_ || !response_info_truncation_.shared_dictionary_used) return;
  const int64_t received = network_->ReceivedBodyBytes();
  CHECK_GE(received, 0) << "a negative received body count";
  if (received == 0) return;
  response_info_truncation_.second_optional_number = received;
  const std::string record = SerializeStoredResponseInfo(
      response_info_truncation_, /*truncated=*/false);
  auto buffer = MakeNetBuffer<StringNetBuffer>(record);
  io_buf_len_ = static_cast<int>(record.size());
  // Written without a callback: no transaction waits for the stored record,
  // and a write that fails leaves the record the entry already had.
  static_cast<void>(entry_->WriteData(kResponseInfoStream, 0, buffer.get(),
                                      io_buf_len_, {}, /*truncate=*/true));
}

void CacheWriterGroup::MarkTruncated() {
  const std::string record =
      SerializeStoredResponseInfo(response_info_truncation_, /*truncated=*/true);
  auto buffer = MakeNetBuffer<StringNetBuffer>(record);
  io_buf_len_ = static_cast<int>(record.size());
  // Written without a callback: no transaction waits for the stored record,
  // and a write that fails leaves the record the entry already had.
  static_cast<void>(entry_->WriteData(kResponseInfoStream, 0, buffer.get(),
                                      io_buf_len_, {}, /*truncate=*/true));
}

PartialRangeData* CacheWriterGroup::ActivePartial() const {
  if (!active_transaction_) return nullptr;
  auto found = all_writers_.find(active_transaction_);
  return found == all_writers_.end() ? nullptr : found->second.record.partial;
}

int32_t CacheWriterGroup::StoredBodySize() const {
  return entry_->StreamSize(kResponseContentStream);
}

}  // namespace net
