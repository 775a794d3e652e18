// The storage of Value, DictValue and ListValue, for the code that builds
// whole trees at once (the JSON reader) and for values.cc itself. Other code
// uses only values.h.

#ifndef BASE_VALUES_INTERNAL_H_
#define BASE_VALUES_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/values.h"

namespace base {
namespace internal {

struct ArenaChunk;

// Room for the Values of a dictionary's members, and for its first entry
// array, in one allocation or in a chunk of a MemberArena. The slots are
// handed out in order; a slot stays in the block after its Value is
// destroyed. The block is freed (or its chunk released) with its
// dictionary, or when the dictionary is cleared and its entry array is not
// in a block.
struct MemberBlock {
  MemberBlock* next;
  size_t capacity;  // Slots, and entries when the block has entry room.
  size_t used;
  size_t bytes;       // The block, header included.
  ArenaChunk* chunk;  // The chunk holding the block; null for its own.

  Value* slots() { return reinterpret_cast<Value*>(this + 1); }
  DictValue::Entry* entry_room() {
    return reinterpret_cast<DictValue::Entry*>(slots() + capacity);
  }
};
static_assert(sizeof(MemberBlock) % alignof(Value) == 0);
static_assert(sizeof(Value) % alignof(DictValue::Entry) == 0);

// A chunk of a MemberArena: a header, then the member blocks handed out.
struct ArenaChunk {
  // One for each block in the chunk, and one while the chunk is its
  // arena's current one. Blocks may be released on any thread (a
  // dictionary may be moved to another thread's tree), so it is atomic.
  std::atomic<size_t> references;
  size_t bytes;  // The whole allocation.
  size_t used;   // Bytes handed out, the header's included.
};
static_assert(sizeof(ArenaChunk) % alignof(MemberBlock) == 0);

// Under AddressSanitizer, marks room of a chunk as unusable: a member block
// once its dictionary lets it go, a kept chunk while it waits. A Value still
// pointing there is then reported like one into freed memory. The room is
// usable again when its chunk is taken anew or freed. Does nothing in other
// builds.
void MarkArenaRoomUnusable(void* room, size_t bytes);

// The heap may hand out room whose pages were given back to the system
// (large blocks are mapped anew for each allocation): room about to be
// written from start to end has those pages mapped in one call, rather
// than by one fault for each page as the writes reach it. Only whole pages
// inside the room are touched, and their bytes stay as they are; where the
// system cannot do it, the faults come as before.
void PrepareForWriting(void* room, size_t bytes);

// Drops one reference; the last one frees the chunk, or keeps a full-size
// one on the calling thread (a few at most) for the next arena there.
void ReleaseArenaChunk(ArenaChunk* chunk);
// How many chunks the calling thread keeps, and the most it keeps: enough
// for the dictionaries of a document of about 1.5 MB.
size_t KeptArenaChunksForTesting();
inline constexpr size_t kMaxKeptArenaChunks = 64;

// Member blocks for the dictionaries of one document, carved in order from
// chunks: a document with many small dictionaries takes a few allocations
// instead of one per dictionary, and its blocks lie packed together. A
// chunk lives until its arena has moved on and the last dictionary with a
// block in it is destroyed, so a dictionary moved out of a document that is
// then destroyed keeps its chunk (at most kMaxChunkBytes) alive. Used by one
// thread at a time.
class MemberArena {
 public:
  static constexpr size_t kMinChunkBytes = 512;
  static constexpr size_t kMaxChunkBytes = 64 * 1024;

  MemberArena() = default;
  MemberArena(const MemberArena&) = delete;
  MemberArena& operator=(const MemberArena&) = delete;
  ~MemberArena() { Reset(kMinChunkBytes); }

  // Lets go of the current chunk; new chunks take `chunk_bytes` (within
  // the bounds above).
  void Reset(size_t chunk_bytes);
  // Room for a block of `bytes` (a multiple of 8), with a reference to its
  // chunk taken for it; null for a block of more than half a chunk, which
  // takes an allocation of its own.
  MemberBlock* Allocate(size_t bytes) {
    if (bytes > chunk_bytes_ / 2) return nullptr;
    if (current_ && current_->bytes - current_->used >= bytes) [[likely]] {
      auto* block = reinterpret_cast<MemberBlock*>(
          reinterpret_cast<char*>(current_) + current_->used);
      current_->used += bytes;
      current_->references.fetch_add(1, std::memory_order_relaxed);
      block->chunk = current_;
      return block;
    }
    return AllocateInNewChunk(bytes);
  }

 private:
  MemberBlock* AllocateInNewChunk(size_t bytes);

  ArenaChunk* current_ = nullptr;
  size_t chunk_bytes_ = kMinChunkBytes;
};

// The one place that reaches into the private storage of the three types.
struct ValueAccess {
  // Builds the payload in place: no temporary payload is moved.
  template <typename T, typename... Args>
  static Value Make(Args&&... args) {
    return Value(std::in_place_type<T>, std::forward<Args>(args)...);
  }
  // The same, in the raw storage at `where`.
  template <typename T, typename... Args>
  static Value* ConstructAt(void* where, Args&&... args) {
    return new (where)
        Value(std::in_place_type<T>, std::forward<Args>(args)...);
  }
  // For emplacing into a container's storage:
  //   elements.emplace_back(ValueAccess::Key(), std::in_place_type<bool>,
  //   true);
  static ValueKey Key() { return ValueKey(); }
  static Value::Payload& payload(Value& value) { return value.payload_; }
  static const Value::Payload& payload(const Value& value) {
    return value.payload_;
  }
  static DictValue::Entries& entries(DictValue& dict) { return dict.entries_; }
  static const DictValue::Entries& entries(const DictValue& dict) {
    return dict.entries_;
  }
  // Gives empty `entries` the room for `capacity` entries at `room`, inside
  // a member block; room of its own is freed.
  static void UseBlockRoom(DictValue::Entries& entries, DictValue::Entry* room,
                           size_t capacity) {
    entries.Destroy();
    entries.data_ = room;
    entries.capacity_ = capacity | DictValue::Entries::kInBlock;
  }
  static MemberBlock*& blocks(DictValue& dict) { return dict.blocks_; }
  static std::vector<Value>& elements(ListValue& list) {
    return list.elements_;
  }
  static const std::vector<Value>& elements(const ListValue& list) {
    return list.elements_;
  }
  // Appends an entry for `key` owning the block slot `slot`, built in the
  // array's room (which must have space for it): the key is copied once.
  static void AppendEntry(DictValue::Entries& entries, std::string_view key,
                          Value* slot) {
    DictValue::Entry* entry = new (entries.data_ + entries.size_)
        DictValue::Entry{std::string(key), DictValue::EntryValue()};
    entry->value.bits_ =
        reinterpret_cast<uintptr_t>(slot) | DictValue::EntryValue::kInBlock;
    ++entries.size_;
  }
  // An entry value owning a constructed Value in a block slot.
  static DictValue::EntryValue InBlock(Value* slot) {
    DictValue::EntryValue value;
    value.bits_ =
        reinterpret_cast<uintptr_t>(slot) | DictValue::EntryValue::kInBlock;
    return value;
  }
};

// Builds a dictionary whose members are known in advance, in one go:
//
//   DictBuilder builder(dict, 3);          // The dictionary must be empty.
//   ValueAccess::ConstructAt<int32_t>(builder.Add("b"), 1);
//   ...
//   builder.Finish();
//
// One block with room for `count` entries and `count` member Values is
// taken at the start. Each Add appends an entry for `key` and returns the
// slot where the caller constructs the member's Value, before the next Add
// (the entry owns the slot from then on). Keys may come in any order:
// Finish sorts them when they did not ascend, and of duplicate keys keeps
// the last one's Value, as setting them one after another would. Until
// Finish the dictionary must not be searched.
class DictBuilder {
 public:
  // Builds nothing until Start.
  DictBuilder() = default;
  DictBuilder(DictValue& dict, size_t count, MemberArena* arena = nullptr) {
    Start(dict, count, arena);
  }
  DictBuilder(DictBuilder&&) = default;
  DictBuilder& operator=(DictBuilder&&) = default;

  // With an arena, the block comes from it.
  void Start(DictValue& dict, size_t count, MemberArena* arena = nullptr);
  void* Add(std::string_view key) {
    if (block_ && block_->used < block_->capacity) [[likely]] {
      Value* slot = block_->slots() + block_->used++;
      if (ascending_ && !entries_->empty() &&
          !Before(entries_->back().key, key))
        ascending_ = false;
      ValueAccess::AppendEntry(*entries_, key, slot);
      return slot;
    }
    return AddBeyondCount();
  }
  void Finish() {
    if (!ascending_) SortAndDropDuplicates();
  }

 private:
  // Whether `a` sorts before `b`; keys that arrive in order mostly differ
  // in their first byte.
  static bool Before(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
      return static_cast<unsigned char>(a[0]) <
             static_cast<unsigned char>(b[0]);
    return a < b;
  }
  // More members than announced stop the process.
  [[noreturn]] void* AddBeyondCount();
  void SortAndDropDuplicates();

  DictValue::Entries* entries_ = nullptr;
  MemberBlock* block_ = nullptr;
  bool ascending_ = true;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_VALUES_INTERNAL_H_
