// Field trials: named experiments whose chosen group selects a set of
// feature parameters, and the process-wide list of registered trials.
//
// Nothing in this program creates a FieldTrialList, so every lookup finds
// nothing and every feature parameter answers its default; the classes stay
// complete for tests and for a future variations service.
//
//   FieldTrialList list(nullptr);                   // becomes process-wide
//   TaskRunnerRef<FieldTrial> trial(new FieldTrial("Study", "Default"));
//   FieldTrialList::Register(trial);
//   FieldTrialGroupName("Study");                   // "Default", announced

#ifndef BASE_METRICS_FIELD_TRIAL_H_
#define BASE_METRICS_FIELD_TRIAL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"

namespace base {

class PersistentMemoryAllocator;

class FieldTrial {
 public:
  // What GetState and GetActiveGroups report of a trial.
  struct State {
    std::string trial_name;
    std::string group_name;
    bool activated = false;
    bool overridden = false;
  };

  FieldTrial(std::string_view trial_name, std::string_view default_group_name,
             bool low_anonymity = false);
  FieldTrial(const FieldTrial&) = delete;
  FieldTrial& operator=(const FieldTrial&) = delete;

  // Reference counted (TaskRunnerRef holds it); thread-safe.
  void AddReference() const;
  void ReleaseReference() const;

  const std::string& trial_name() const { return trial_name_; }
  bool low_anonymity() const { return low_anonymity_; }

  // Chooses group `group_number` named `group_name` (the number in decimal
  // when the name is empty). A group, once chosen, never changes.
  void ChooseGroup(std::string_view group_name, int32_t group_number);
  // Chooses the default group when none is chosen, then announces the
  // group when the trial is registered.
  void SettleGroup();
  // SettleGroup, then the chosen group's name.
  std::string GroupName();
  // The state, choosing the default group (without announcing it) when
  // none is chosen.
  State GetState();

  void set_overridden(bool overridden);

 private:
  friend class FieldTrialList;

  ~FieldTrial();

  // Caller holds lock_.
  void ChooseDefaultGroupLocked();

  const std::string trial_name_;
  const std::string default_group_name_;
  const bool low_anonymity_;
  mutable std::atomic<int32_t> ref_count_{0};

  // Guards the group choice, which getters on any thread may settle.
  mutable Lock lock_;
  int32_t group_ = -1;
  std::string group_name_;
  bool overridden_ = false;

  // Guarded by the list's lock.
  bool activated_ = false;
  bool registered_ = false;
  // The trial's block in the list's persistent memory; 0 for none.
  uint32_t block_ref_ = 0;
};

// The layout of a trial's block in persistent memory (type kTypeId): the
// activated word, 4 unused bytes, the size of the image that follows, then
// a SerialBuffer image of trial name, group name, overridden flag (int32)
// and one (name, value) string pair per parameter.
struct FieldTrialBlock {
  static constexpr uint32_t kTypeId = 0xABA17E16;
  static constexpr size_t kHeaderSize = 16;

  std::atomic<uint32_t> activated;
  uint32_t unused;
  uint64_t image_size;
};
static_assert(sizeof(FieldTrialBlock) == FieldTrialBlock::kHeaderSize);

class FieldTrialList {
 public:
  // Becomes the process-wide list until destroyed. `allocator` (may be
  // null) receives the blocks of announced trials.
  explicit FieldTrialList(PersistentMemoryAllocator* allocator);
  FieldTrialList(const FieldTrialList&) = delete;
  FieldTrialList& operator=(const FieldTrialList&) = delete;
  ~FieldTrialList();

  // Each operation answers nothing when no list exists.
  // Adds `trial`; false when a trial of that name is registered already.
  [[nodiscard]] static bool Register(TaskRunnerRef<FieldTrial> trial);
  static FieldTrial* Find(std::string_view trial_name);
  static bool Contains(std::string_view trial_name);
  // Every activated trial that is not low-anonymity, in name order.
  static std::vector<FieldTrial::State> GetActiveGroups();
  // Marks `trial` activated (once) and records that in persistent memory.
  static void AnnounceGroup(FieldTrial* trial);
  // Writes `trial`'s block into `allocator` (writable) unless it has one.
  static void WriteBlock(PersistentMemoryAllocator* allocator,
                         FieldTrial* trial);
  // The parameters stored in `trial`'s block; false without a block or
  // when the image is cut off.
  [[nodiscard]] static bool ReadBlockParams(FieldTrial* trial,
                              std::map<std::string, std::string, std::less<>>*
                                  params);

 private:
  friend class FieldTrial;

  FieldTrialList* const previous_;
  PersistentMemoryAllocator* const allocator_;
  Lock lock_;
  std::map<std::string, TaskRunnerRef<FieldTrial>, std::less<>> trials_;
  // Group announcements under way.
  std::atomic<int32_t> announcements_in_progress_{0};
};

// The group name of the trial `trial_name` (settling and announcing it), or
// an empty string when there is no such trial.
std::string FieldTrialGroupName(std::string_view trial_name);

// Another name for FieldTrialList::GetActiveGroups.
inline std::vector<FieldTrial::State> GetActiveFieldTrialGroups() {
  return FieldTrialList::GetActiveGroups();
}

}  // namespace base

#endif  // BASE_METRICS_FIELD_TRIAL_H_
