/*
 * Stores type-erased values in a vector kept sorted by slot id, so lookups are binary searches and
 * inserting or removing shifts the later entries. Holders move without destroying their value,
 * which lets entries shift freely. A thread-local pointer names the map in use, and nested scopes
 * swap it and restore the previous one.
 */
#include "base/threading/sequence_local_storage_map.h"

#include <algorithm>

#include "base/check.h"
#include "base/task/task_tags.h"

namespace base {

namespace {

thread_local SequenceLocalSlotMap* g_current_map = nullptr;

}  // namespace

SequenceLocalSlotMap::ValueHolder& SequenceLocalSlotMap::ValueHolder::operator=(
    ValueHolder&& other) noexcept {
  if (this != &other) {
    // The old value goes first, since its pointer and destroy function are about to be
    // overwritten.
    Destroy();
    value_ = std::exchange(other.value_, nullptr);
    destroy_ = std::exchange(other.destroy_, nullptr);
  }
  return *this;
}

void SequenceLocalSlotMap::ValueHolder::Destroy() {
  // The function pointer is cleared before the call so the value cannot be destroyed twice, while
  // value_ stays set because the function reads it from the holder.
  if (DestroyFunction destroy = std::exchange(destroy_, nullptr))
    destroy(*this);
  value_ = nullptr;
}

SequenceLocalSlotMap::SequenceLocalSlotMap() = default;

SequenceLocalSlotMap::~SequenceLocalSlotMap() {
  // Later slots may refer to earlier ones: destroy from the back.
  while (!entries_.empty())
    entries_.pop_back();
}

SequenceLocalSlotMap& SequenceLocalSlotMap::Current() {
  CHECK(!CurrentTaskRunsSynchronously())
      << "sequence-local storage is not available to a task that runs "
         "synchronously inside a post";
  CHECK(g_current_map) << "no sequence-local storage on this thread";
  return *g_current_map;
}

bool SequenceLocalSlotMap::IsSetForCurrentThread() {
  return g_current_map != nullptr;
}

// Finds the first entry whose id is not below slot_id, which is also where a new one belongs: with
// ids 2, 5 and 7, asking for 6 yields the entry of 7. Callers must still compare the id and check
// for the end.
std::vector<SequenceLocalSlotMap::Entry>::iterator
SequenceLocalSlotMap::LowerBound(int32_t slot_id) {
  return std::lower_bound(
      entries_.begin(), entries_.end(), slot_id,
      [](const Entry& entry, int32_t id) { return entry.slot_id < id; });
}

std::vector<SequenceLocalSlotMap::Entry>::const_iterator
SequenceLocalSlotMap::LowerBound(int32_t slot_id) const {
  return std::lower_bound(
      entries_.begin(), entries_.end(), slot_id,
      [](const Entry& entry, int32_t id) { return entry.slot_id < id; });
}

bool SequenceLocalSlotMap::Has(int32_t slot_id) const {
  auto it = LowerBound(slot_id);
  return it != entries_.end() && it->slot_id == slot_id;
}

void** SequenceLocalSlotMap::Get(int32_t slot_id) {
  auto it = LowerBound(slot_id);
  if (it == entries_.end() || it->slot_id != slot_id)
    return nullptr;
  // The address points into the vector, so it is good only until an insertion or removal moves the
  // entries.
  return it->holder.value_address();
}

void* SequenceLocalSlotMap::Set(int32_t slot_id, ValueHolder holder) {
  auto it = LowerBound(slot_id);
  // Inserting at the lower bound keeps the order and leaves one entry per id.
  if (it == entries_.end() || it->slot_id != slot_id)
    it = entries_.insert(it, Entry{slot_id, std::move(holder)});
  else
    it->holder = std::move(holder);  // Destroys the old value.
  return it->holder.empty() ? nullptr : it->holder.value();
}

void SequenceLocalSlotMap::Reset(int32_t slot_id) {
  auto first = LowerBound(slot_id);
  auto last = first;
  while (last != entries_.end() && last->slot_id == slot_id)
    ++last;
  // An absent id gives an empty range, and erasing that does nothing.
  entries_.erase(first, last);
}

ScopedSetSequenceLocalSlotMap::ScopedSetSequenceLocalSlotMap(
    SequenceLocalSlotMap* map)
    : previous_(std::exchange(g_current_map, map)) {}

ScopedSetSequenceLocalSlotMap::~ScopedSetSequenceLocalSlotMap() {
  g_current_map = previous_;
}

}  // namespace base
