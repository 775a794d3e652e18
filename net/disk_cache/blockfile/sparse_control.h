// Sparse data of a block-file entry. The parent entry stores no sparse
// bytes itself: they are spread over child entries of the same store, one
// per 1 MiB of the 64 GiB address space. The parent's stream 2 holds a
// header and a bitmap of the children that exist; each child's stream 2
// holds a copy of that header and a bitmap of its complete 1 KiB blocks,
// plus the one trailing partial block it may hold.
//
// An operation given a callback runs its child transfers with one too: when
// a child's transfer goes to a file, the operation waits between children
// (holding a reference on the parent) and its result reaches the callback
// later. Such an operation can be cancelled between children; callers may
// wait until a cancelled one has ended before starting the next.

#ifndef NET_DISK_CACHE_BLOCKFILE_SPARSE_CONTROL_H_
#define NET_DISK_CACHE_BLOCKFILE_SPARSE_CONTROL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/disk_cache/disk_cache.h"
#include "net/log/net_log_event_type.h"

namespace disk_cache {

class BackendImpl;
class EntryImpl;

inline constexpr int64_t kSparseChildSpan = 1 << 20;
inline constexpr int kSparseBlockSize = 1024;
inline constexpr int kSparseBlocksPerChild = 1024;
inline constexpr int64_t kSparseEnd = int64_t{1} << 36;
inline constexpr int kSparseHeaderSize = 64;
inline constexpr int kSparseChildRecordSize = 192;
inline constexpr int kSparseMaxMapSize = 8192;
inline constexpr uint32_t kSparseMagic = 0xC103CAC3;

// A bit array kept in 32-bit words; bit i is bit i % 32 of word i / 32.
class WordBitmap {
 public:
  WordBitmap() { Resize(0, true); }

  int Size() const { return num_bits_; }
  // Word count max(1, ceil(bits / 32)); common words are kept.
  void Resize(int num_bits, bool clear_bits);
  void Set(int index, bool value);
  bool Get(int index) const;
  // Bits [begin, end).
  void SetRange(int begin, int end, bool value);
  void SetMap(const uint32_t* words, int count);
  const std::vector<uint32_t>& words() const { return words_; }
  // The first bit equal to `value` in [*index, limit), at *index.
  bool FindNextBit(int* index, int limit, bool value) const;
  // Moves *index to the first bit equal to `value` below `limit` and
  // answers the length of the run of such bits from there (0 when none).
  int FindBits(int* index, int limit, bool value) const;

 private:
  int num_bits_ = 0;
  std::vector<uint32_t> words_;
};

// The 64-byte header shared by a parent and its children.
struct SparseRangeHeader {
  int64_t signature = 0;
  uint32_t magic = 0;
  int32_t parent_key_len = 0;
  int32_t last_block = 0;
  int32_t last_block_len = 0;

  void Serialize(uint8_t* out) const;  // kSparseHeaderSize bytes
  static SparseRangeHeader Parse(const uint8_t* in);
};

// The child key for child `child` of the parent `key`.
std::string SparseChildKey(const std::string& key, int64_t signature,
                           int64_t child);

class SparseControl {
 public:
  enum Operation { kNoOperation, kReadOperation, kWriteOperation, kGetRangeOperation };

  explicit SparseControl(EntryImpl* entry);
  SparseControl(const SparseControl&) = delete;
  SparseControl& operator=(const SparseControl&) = delete;
  // Saves the current child and the children bitmap.
  ~SparseControl();
  // For a store that is gone: lets the current child go and leaves nothing
  // for the destructor to save.
  void DropUnsaved();

  // Starts new sparse data or loads the existing one.
  [[nodiscard]] int Init();
  // Bytes read or written, 0, or a net error; with `callback`,
  // ERR_IO_PENDING when a child transfer is still out, the result then
  // going to the callback.
  [[nodiscard]] int RunOperation(Operation op, int64_t offset,
                                 net::NetBuffer* buffer, int length,
                                 net::NetCompletionCallback callback = {});
  // An operation in progress stops before its next child.
  void CancelIO();
  // OK unless a cancelled operation is still finishing; then
  // ERR_IO_PENDING, and `callback` gets 0 once it has.
  [[nodiscard]] int ReadyForNewOperation(net::NetCompletionCallback callback);
  AvailableRange GetAvailableRange(int64_t offset, int length);
  bool HasSparseData() const;

  // Dooms, one per cache-thread task, every child of a parent whose data
  // is being deleted.
  static void DeleteChildren(EntryImpl* parent);

  const WordBitmap& children_map() const { return children_map_; }

 private:
  [[nodiscard]] int CreateSparseEntry();
  [[nodiscard]] int OpenSparseEntry(int data_len);
  void DoChildrenIO();
  [[nodiscard]] bool DoChildIO();
  void OnChildIODone(int rv);
  void DoUserCallback();
  // The event of the operation under way: read, write or range query.
  net::NetLogEventType OperationEvent() const;
  void EndOperationEvent(int result);
  void AccountChildResult(int rv);
  void EndChildEvent(int rv);
  [[nodiscard]] bool OpenChild();
  void CloseChild();
  [[nodiscard]] bool ContinueWithoutChild(const std::string& key);
  [[nodiscard]] bool KillChildAndContinue(const std::string& key, bool fatal);
  void SetChildBit(bool value);
  [[nodiscard]] bool VerifyRange();
  void UpdateRange(int result);
  [[nodiscard]] int DoGetAvailableRange();
  std::string GenerateChildKey() const;
  BackendImpl* backend() const;

  EntryImpl* entry_;
  EntryImpl* child_ = nullptr;  // holds one reference
  Operation operation_ = kNoOperation;
  bool init_ = false;
  bool range_found_ = false;
  SparseRangeHeader sparse_header_;
  WordBitmap children_map_;
  SparseRangeHeader child_header_;
  WordBitmap child_map_;
  int64_t offset_ = 0;
  net::NetBufferRef<net::ConsumableNetBuffer> user_buf_;
  int buf_len_ = 0;
  int child_offset_ = 0;
  int child_len_ = 0;
  int result_ = 0;
  bool pending_ = false;
  bool finished_ = false;
  bool abort_ = false;
  net::NetCompletionCallback user_callback_;
  std::vector<net::NetCompletionCallback> waiting_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_SPARSE_CONTROL_H_
