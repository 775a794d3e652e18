// Owns every open file of the simple store's entries, process-wide, and
// keeps at most a fixed number of descriptors open: idle files of the
// least recently used entries are closed when the limit is passed and
// reopened transparently on their next lease. It also hands out the doom
// generations that keep a doomed entry's files apart from a newer entry
// with the same hash. Callable from any thread.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_FILE_TRACKER_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_FILE_TRACKER_H_

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/files/file_path.h"
#include "base/synchronization/lock.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/disk_cache/simple/simple_entry_format.h"

namespace disk_cache {

class SimpleFileTracker;

// What the tracker needs of the owner of a set of entry files: its
// identity and where each of its files lives under its current name.
class SimpleFileOwner {
 public:
  virtual const EntryFileId& entry_file_id() const = 0;
  virtual base::FilePath PathForSubFile(int slot) const = 0;

 protected:
  virtual ~SimpleFileOwner() = default;
};

// A file of the tracker lent out for one access. Not OK when the file had
// been closed for the limit and could not be reopened.
class TrackedFileLease {
 public:
  TrackedFileLease() = default;
  TrackedFileLease(SimpleFileTracker* tracker, const SimpleFileOwner* owner,
                   int slot, CacheFile* file);
  TrackedFileLease(TrackedFileLease&& other);
  TrackedFileLease& operator=(TrackedFileLease&& other);
  ~TrackedFileLease();

  bool IsOK() const { return file_ && file_->IsValid(); }
  CacheFile* get() const { return file_; }
  CacheFile* operator->() const { return file_; }

 private:
  void Release();

  SimpleFileTracker* tracker_ = nullptr;
  const SimpleFileOwner* owner_ = nullptr;
  int slot_ = 0;
  CacheFile* file_ = nullptr;
};

class SimpleFileTracker {
 public:
  enum SubFile : int { kFile0 = 0, kFile1 = 1, kFileSparse = 2 };
  static constexpr int kSlots = 3;
  static constexpr int32_t kDefaultFileLimit = 512;

  explicit SimpleFileTracker(int32_t file_limit = kDefaultFileLimit);
  SimpleFileTracker(const SimpleFileTracker&) = delete;
  SimpleFileTracker& operator=(const SimpleFileTracker&) = delete;
  ~SimpleFileTracker();

  // The instance shared by the stores that are given none.
  static SimpleFileTracker* GetShared();

  void AddFile(const SimpleFileOwner* owner, int slot,
               std::unique_ptr<CacheFile> file);
  TrackedFileLease Lease(CacheFileOperations* ops, const SimpleFileOwner* owner,
                         int slot);
  // Forgets the slot; its file closes now, or when its lease ends.
  void CloseSlot(const SimpleFileOwner* owner, int slot);
  // Gives the owner the next doom generation of its hash, in `id` too.
  void NextDoomGeneration(const SimpleFileOwner* owner, EntryFileId* id);

  // Tests.
  int32_t open_files() const;
  bool IsTracked(uint64_t entry_hash) const;

 private:
  friend class TrackedFileLease;
  enum SlotState : int32_t { kUnregistered, kRegistered, kAcquired, kAcquiredClosePending };

  struct TrackedEntryFiles {
    const SimpleFileOwner* owner = nullptr;
    EntryFileId file_id;
    std::array<std::unique_ptr<CacheFile>, kSlots> files;
    std::array<SlotState, kSlots> states{kUnregistered, kUnregistered, kUnregistered};
    bool in_list = false;
    std::list<TrackedEntryFiles*>::iterator position;
  };
  using CloseList = std::vector<std::unique_ptr<CacheFile>>;

  void EndLease(const SimpleFileOwner* owner, int slot);
  TrackedEntryFiles* Find(const SimpleFileOwner* owner);
  void MoveToFront(TrackedEntryFiles* record);
  void Unlink(TrackedEntryFiles* record);
  // Takes the slot's file out; drops the record when all slots are free.
  std::unique_ptr<CacheFile> CloseOut(TrackedEntryFiles* record, int slot);
  void EnforceLimit(CloseList* to_close);

  mutable base::Lock lock_;
  std::unordered_map<uint64_t, std::vector<std::unique_ptr<TrackedEntryFiles>>>
      tracked_;
  std::list<TrackedEntryFiles*> lru_;  // most recently used first
  const int32_t file_limit_;
  int32_t open_files_ = 0;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_FILE_TRACKER_H_
