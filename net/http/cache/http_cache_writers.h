// CacheWriterGroup: the one network fetch of an entry's body and the cache
// transactions reading it. One writer at a time (the active one) drives a
// network read followed by a cache write of the same bytes; writers asking
// for data meanwhile wait and get a copy of those bytes once the write is
// done. At the end of the body, or on a failure, the group tells its owner
// whether the entry is complete, kept truncated (resumable) or to be doomed.
//
//   CacheWriterGroup writers(&owner, disk_entry, &clock);
//   writers.AddTransaction(&trans, WriterJoinPattern::JOIN, priority, record);
//   writers.SetNetworkTransaction(&trans, std::move(network_transaction));
//   int rv = writers.Read(buffer, length, callback, &trans);

#ifndef NET_HTTP_CACHE_HTTP_CACHE_WRITERS_H_
#define NET_HTTP_CACHE_HTTP_CACHE_WRITERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/disk_cache/disk_cache.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"

namespace net {

class PartialRangeData;

// Why a transaction may or may not share the network read of an entry.
// The numbers are recorded: keep them.
enum class WriterJoinPattern : int32_t {
  NONE = 0,
  JOIN = 2,
  NO_JOIN_RANGE = 3,
  NO_JOIN_NOT_GET = 4,
  NO_JOIN_READ_ONLY = 5,
  NO_JOIN_TOO_BIG = 7,
};

class CacheWriterGroup {
 public:
  // A cache transaction reading through the group.
  class Writer {
   public:
    // The group lets go of the writer: `result` is what its reads get from
    // now on (0 at the end of the body).
    virtual void WriterAboutToBeRemovedFromEntry(int result) = 0;
    virtual void AddDiskCacheWriteTime(base::TimeDelta elapsed) = 0;

   protected:
    virtual ~Writer() = default;
  };

  // The entry's owner, told how the group ended.
  class Owner {
   public:
    // Called once, with no writers left; may destroy the group.
    virtual void OnWritersDone(bool success, bool keep_entry,
                               std::set<Writer*> make_readers) = 0;
    // The queued transactions must start over: the entry is not kept.
    virtual void RestartEntryTransactions() = 0;

   protected:
    virtual ~Owner() = default;
  };

  struct WriterRecord {
    PartialRangeData* partial = nullptr;
    // The writer resumes a truncated entry.
    bool truncated = false;
    HttpResponseInfo response;
  };

  // `clock` times cache writes; null is the process's monotonic clock.
  CacheWriterGroup(Owner* owner, disk_cache::DiskCacheEntry* entry,
                   base::MonotonicClockSource* clock = nullptr);
  CacheWriterGroup(const CacheWriterGroup&) = delete;
  CacheWriterGroup& operator=(const CacheWriterGroup&) = delete;
  ~CacheWriterGroup();

  void AddTransaction(Writer* transaction, WriterJoinPattern pattern,
                      NetRequestPriority priority, const WriterRecord& record);
  // Drops a writer leaving the entry; the last one ends the group.
  void RemoveTransaction(Writer* transaction, bool success);
  // Bytes read, 0 at the end of the body, a net error, or ERR_IO_PENDING.
  [[nodiscard]] int Read(NetBuffer* buffer, int length,
                         NetCompletionCallback callback, Writer* transaction);
  // With a single writer: stops writing, the bytes still flow. False with
  // more writers.
  [[nodiscard]] bool StopWritingToCache(bool keep_entry);
  void SetNetworkTransaction(Writer* transaction,
                             std::unique_ptr<HttpTransaction> network);
  // A range writer starting its next range fetches it afresh.
  void ResetNetworkTransaction();
  // The owner goes away with the group: the running read, and the reads
  // waiting for it, are answered with `error` (< 0) in posted tasks, every
  // writer is let go with it, the fetch ends, and the owner is not told.
  void AbandonForOwnerGone(int error);

  bool HasTransaction(const Writer* transaction) const {
    return all_writers_.count(const_cast<Writer*>(transaction)) > 0;
  }
  bool IsEmpty() const { return all_writers_.empty(); }
  bool CanAcceptWriters(WriterJoinPattern* pattern) const;
  // No writer may join the first one.
  bool IsExclusive() const { return is_exclusive_; }
  // A writer's priority changed: the fetch gets the highest of them.
  void UpdatePriority(Writer* transaction, NetRequestPriority priority);
  // The highest priority of the writers.
  NetRequestPriority priority() const { return priority_; }
  LoadState GetLoadState() const;
  bool ShouldKeepEntry() const { return keep_entry_; }
  bool network_read_only() const { return network_read_only_; }
  HttpTransaction* network_transaction() const { return network_.get(); }

 private:
  enum class State : int32_t {
    UNSET = 0,
    NONE = 1,
    NETWORK_READ = 2,
    NETWORK_READ_COMPLETE = 3,
    CACHE_WRITE_DATA = 4,
    CACHE_WRITE_DATA_COMPLETE = 5,
  };

  struct WaitingForRead {
    NetBufferRef<NetBuffer> buffer;
    int buffer_length = 0;
    int write_length = 0;
    NetCompletionCallback callback;
  };

  struct Member {
    WriterRecord record;
    NetRequestPriority priority;
  };

  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoNetworkRead();
  [[nodiscard]] int DoNetworkReadComplete(int result);
  [[nodiscard]] int DoCacheWriteData(int bytes);
  [[nodiscard]] int DoCacheWriteDataComplete(int result);
  void OnIOComplete(int result);
  // A running read ends: the stored callbacks run, the prepared owner
  // call first (it may destroy the group).
  void FinishLoop(int result);

  void OnDataReceived(int result);
  void OnNetworkReadFailure(int result);
  void OnCacheWriteFailure();
  void CompleteWaitingForReadTransactions(int result);
  void RemoveAllIdleWriters(int result);
  void EraseTransaction(Writer* transaction, int result);
  void UpdatePriority();
  bool ShouldTruncate();
  void MarkTruncated();
  // Stores the received body length of a shared-dictionary response.
  void RecordReceivedLength();
  PartialRangeData* ActivePartial() const;
  int32_t StoredBodySize() const;

  State next_state_ = State::NONE;
  bool network_read_only_ = false;
  Owner* const owner_;
  disk_cache::DiskCacheEntry* const entry_;
  base::MonotonicClockSource* const clock_;
  std::unique_ptr<HttpTransaction> network_;
  NetBufferRef<NetBuffer> read_buf_;
  int io_buf_len_ = 0;
  int write_len_ = 0;
  Writer* active_transaction_ = nullptr;
  std::map<Writer*, WaitingForRead> waiting_for_read_;
  std::map<Writer*, Member> all_writers_;
  bool is_exclusive_ = false;
  WriterJoinPattern join_pattern_ = WriterJoinPattern::NONE;
  NetRequestPriority priority_ = NetRequestPriority::THROTTLED;
  HttpResponseInfo response_info_truncation_;
  bool partial_do_not_truncate_ = false;
  bool keep_entry_ = true;
  base::MonotonicTime last_disk_cache_access_start_time_;
  bool write_started_ = false;
  NetCompletionCallback callback_;
  base::SingleUseCallback<void()> cache_callback_;
  base::WeakHandleFactory<CacheWriterGroup> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_WRITERS_H_
