/*
 * Settles which group a trial is in and records its activation in the current process-wide list
 * and, if that list has a writable allocator, in a persistent block. GroupName settles the group
 * and then announces the trial; the first announcement that finds it registered marks it active.
 * The trial's lock guards its group and override flag, while activation and the block reference
 * are handled under the list's lock. Where both are held, the list's lock is taken first.
 */
#include "base/metrics/field_trial.h"

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/metrics/field_trial_params.h"
#include "base/metrics/persistent_memory_allocator.h"
#include "base/serial_buffer.h"

namespace base {

namespace {

// The process-wide list; never set in this program outside tests.
std::atomic<FieldTrialList*> g_field_trial_list{nullptr};

}  // namespace

// FieldTrial -----------------------------------------------------------------

FieldTrial::FieldTrial(std::string_view trial_name,
                       std::string_view default_group_name, bool low_anonymity)
    : trial_name_(trial_name),
      default_group_name_(default_group_name),
      low_anonymity_(low_anonymity) {}

FieldTrial::~FieldTrial() = default;

void FieldTrial::AddReference() const {
  // Relaxed order is enough because the caller already holds a reference, so the count cannot
  // reach zero meanwhile.
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void FieldTrial::ReleaseReference() const {
  // fetch_sub returns the previous count, so 1 means this was the last reference. Acquire-release
  // order makes other threads' earlier writes to the trial visible before it is deleted.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void FieldTrial::ChooseGroup(std::string_view group_name,
                             int32_t group_number) {
  AutoLock guard(lock_);
  // -1 means no group has been chosen. The first choice is final: later calls, including the
  // default one, change nothing.
  if (group_ != -1) return;
  group_ = group_number;
  // An unnamed group is called by its number: group 3 with an empty name becomes "3".
  group_name_ =
      group_name.empty() ? std::to_string(group_number) : std::string(group_name);
}

// The caller must hold lock_. The default group has number 0, and its name falls back to "0" when
// none was given.
void FieldTrial::ChooseDefaultGroupLocked() {
  if (group_ != -1) return;
  group_ = 0;
  group_name_ = default_group_name_.empty() ? "0" : default_group_name_;
}

void FieldTrial::SettleGroup() {
  {
    AutoLock guard(lock_);
    ChooseDefaultGroupLocked();
  }
  // Called only after lock_ is released: announcing takes the list's lock and may then take this
  // trial's lock in WriteBlock. Holding it here would make the thread wait for itself.
  FieldTrialList::AnnounceGroup(this);
}

std::string FieldTrial::GroupName() {
  SettleGroup();
  AutoLock guard(lock_);
  return group_name_;
}

// Settles the group but does not announce it, so looking at a trial's state does not activate it.
FieldTrial::State FieldTrial::GetState() {
  State state;
  {
    AutoLock guard(lock_);
    ChooseDefaultGroupLocked();
    state.group_name = group_name_;
    state.overridden = overridden_;
  }
  state.trial_name = trial_name_;
  FieldTrialList* list = g_field_trial_list.load(std::memory_order_acquire);
  if (list != nullptr) {
    // The trial's lock is already released here, which keeps to the order of list lock before
    // trial lock. Without a list, `activated` keeps its initial value.
    AutoLock guard(list->lock_);
    state.activated = activated_;
  }
  return state;
}

void FieldTrial::set_overridden(bool overridden) {
  AutoLock guard(lock_);
  overridden_ = overridden;
}

// FieldTrialList -------------------------------------------------------------

FieldTrialList::FieldTrialList(PersistentMemoryAllocator* allocator)
    : previous_(g_field_trial_list.load(std::memory_order_acquire)),
      allocator_(allocator) {
  // The newest list becomes the current one; previous_ remembers the one it covers, which the
  // destructor puts back.
  g_field_trial_list.store(this, std::memory_order_release);
}

FieldTrialList::~FieldTrialList() {
  CHECK(g_field_trial_list.load() == this) << "field trial lists must nest";
  CHECK_EQ(announcements_in_progress_.load(), 0);
  g_field_trial_list.store(previous_, std::memory_order_release);
  // Trials can outlive the list through other references. Clearing the flag makes AnnounceGroup
  // ignore them until they are registered again.
  for (auto& [name, trial] : trials_) trial->registered_ = false;
}

bool FieldTrialList::Register(TaskRunnerRef<FieldTrial> trial) {
  FieldTrialList* list = g_field_trial_list.load(std::memory_order_acquire);
  if (list == nullptr) return false;
  AutoLock guard(list->lock_);
  // Still needed after the insert, when the reference has moved into the map.
  FieldTrial* raw = trial.get();
  // A second trial of the same name is refused and the first stays in place.
  if (!list->trials_.try_emplace(raw->trial_name(), std::move(trial)).second)
    return false;
  raw->registered_ = true;
  return true;
}

// Returns a plain pointer without adding a reference; it stays valid only as long as the list or
// another holder keeps the trial.
FieldTrial* FieldTrialList::Find(std::string_view trial_name) {
  FieldTrialList* list = g_field_trial_list.load(std::memory_order_acquire);
  if (list == nullptr) return nullptr;
  AutoLock guard(list->lock_);
  const auto it = list->trials_.find(trial_name);
  return it == list->trials_.end() ? nullptr : it->second.get();
}

bool FieldTrialList::Contains(std::string_view trial_name) {
  return Find(trial_name) != nullptr;
}

std::vector<FieldTrial::State> FieldTrialList::GetActiveGroups() {
  std::vector<FieldTrial::State> groups;
  FieldTrialList* list = g_field_trial_list.load(std::memory_order_acquire);
  if (list == nullptr) return groups;
  AutoLock guard(list->lock_);
  for (const auto& [name, trial] : list->trials_) {
    // Low-anonymity trials are left out even when active. Skipped trials never have their own lock
    // taken.
    if (!trial->activated_ || trial->low_anonymity_) continue;
    AutoLock trial_guard(trial->lock_);
    groups.push_back(
        {trial->trial_name_, trial->group_name_, true, trial->overridden_});
  }
  return groups;
}

void FieldTrialList::AnnounceGroup(FieldTrial* trial) {
  FieldTrialList* list = g_field_trial_list.load(std::memory_order_acquire);
  // Without a list the trial is not marked, so a later call can still activate it once it is
  // registered.
  if (list == nullptr) return;
  AutoLock guard(list->lock_);
  if (!trial->registered_ || trial->activated_) return;
  // Set before WriteBlock runs, because a new block copies this flag and must start out as active.
  trial->activated_ = true;
  list->announcements_in_progress_.fetch_add(1, std::memory_order_relaxed);
  PersistentMemoryAllocator* allocator = list->allocator_;
  if (allocator != nullptr && !allocator->IsReadonly()) {
    // A trial that already has a block only gets its flag switched on; the names and parameters
    // stored there are not rewritten.
    if (trial->block_ref_ != 0) {
      auto* block = static_cast<FieldTrialBlock*>(allocator->GetBlockPayload(
          trial->block_ref_, FieldTrialBlock::kTypeId,
          FieldTrialBlock::kHeaderSize));
      if (block != nullptr) block->activated.store(1, std::memory_order_release);
    } else {
      WriteBlock(allocator, trial);
    }
  }
  // No kind of group observer exists in this program: nobody to notify.
  list->announcements_in_progress_.fetch_sub(1, std::memory_order_relaxed);
}

// Runs under the list's lock, which AnnounceGroup holds, and takes the trial's lock only to copy
// the group fields. A nonzero block_ref_ ends it early, so a trial gets at most one block.
void FieldTrialList::WriteBlock(PersistentMemoryAllocator* allocator,
                                FieldTrial* trial) {
  if (allocator == nullptr || allocator->IsReadonly() || trial->block_ref_ != 0)
    return;
  std::string group_name;
  bool overridden;
  {
    AutoLock guard(trial->lock_);
    group_name = trial->group_name_;
    overridden = trial->overridden_;
  }
  SerialBuffer image;
  // The order is a format shared with ReadBlockParams: trial name, group name, override flag, then
  // name and value pairs up to the end of the image.
  image.WriteBytesWithLength(trial->trial_name_.data(),
                             trial->trial_name_.size());
  image.WriteBytesWithLength(group_name.data(), group_name.size());
  image.WriteUInt32(overridden ? 1 : 0);
  FeatureParams params;
  // A trial without parameters writes an empty list.
  (void)FieldTrialParamRegistry::GetWithoutFallback(trial->trial_name_,
                                                    group_name, &params);
  for (const auto& [name, value] : params) {
    image.WriteBytesWithLength(name.data(), name.size());
    image.WriteBytesWithLength(value.data(), value.size());
  }

  const PersistentMemoryAllocator::Reference ref = allocator->Allocate(
      FieldTrialBlock::kHeaderSize + image.size(), FieldTrialBlock::kTypeId);
  auto* block = static_cast<FieldTrialBlock*>(allocator->GetBlockPayload(
      ref, FieldTrialBlock::kTypeId, FieldTrialBlock::kHeaderSize));
  // A full segment keeps the trial out of persistent memory; the trial
  // itself works on.
  if (ref == 0 || block == nullptr) return;
  block->activated.store(trial->activated_ ? 1 : 0, std::memory_order_relaxed);
  block->image_size = image.size();
  std::memcpy(reinterpret_cast<uint8_t*>(block) + FieldTrialBlock::kHeaderSize,
              image.data(), image.size());
  // Published last, so that a reader who finds the block through the allocator sees a filled
  // header and image.
  allocator->PublishBlock(ref);
  trial->block_ref_ = ref;
}

// Adds the parameters stored in the trial's block to `params`, overwriting entries of the same
// name. Pairs read before a failure remain there even though the result is false.
bool FieldTrialList::ReadBlockParams(
    FieldTrial* trial, std::map<std::string, std::string, std::less<>>* params) {
  FieldTrialList* list = g_field_trial_list.load(std::memory_order_acquire);
  if (list == nullptr) return false;
  AutoLock guard(list->lock_);
  if (list->allocator_ == nullptr || trial->block_ref_ == 0) return false;
  size_t size = 0;
  // A reference that does not name a trial block reads as no parameters.
  const auto* block =
      static_cast<const FieldTrialBlock*>(list->allocator_->GetBlockPayload(
          trial->block_ref_, FieldTrialBlock::kTypeId,
          FieldTrialBlock::kHeaderSize, &size));
  // image_size is read from the block itself, so it is checked against the space after the header
  // before the reader relies on it.
  if (block == nullptr || block->image_size > size - FieldTrialBlock::kHeaderSize)
    return false;
  SerialBufferReader reader(
      reinterpret_cast<const uint8_t*>(block) + FieldTrialBlock::kHeaderSize,
      static_cast<size_t>(block->image_size));
  std::string_view skipped;
  int32_t flag;
  // Steps over the two names and the flag that WriteBlock puts ahead of the parameters.
  if (!reader.ReadStringView(&skipped) || !reader.ReadStringView(&skipped) ||
      !reader.ReadInt32(&flag)) {
    return false;
  }
  std::string name;
  std::string value;
  // Failing to read another name is the normal end, so a block without parameters also returns
  // true.
  while (reader.ReadString(&name)) {
    if (!reader.ReadString(&value)) return false;  // A name without a value.
    (*params)[name] = value;
  }
  return true;
}

// Asking by name counts as use: GroupName settles the group and announces the trial. An unknown
// trial gives an empty string and activates nothing.
std::string FieldTrialGroupName(std::string_view trial_name) {
  FieldTrial* trial = FieldTrialList::Find(trial_name);
  return trial ? trial->GroupName() : std::string();
}

}  // namespace base
