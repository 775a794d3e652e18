/*
 * Exercises trials, the process-wide list and the parameter registry together, from choosing a
 * group to reading its parameters back from persistent memory. Tests that need a list create it on
 * the stack, so it is in force only for that scope. The parameter registry has no such scope: what
 * a test associates stays for the rest of the process, so trial names used with it must not clash
 * between tests.
 */
#include "base/metrics/field_trial.h"

#include <string>
#include <vector>

#include "base/metrics/field_trial_params.h"
#include "base/metrics/persistent_memory_allocator.h"
#include "base/serial_buffer.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TaskRunnerRef<FieldTrial> MakeTrial(std::string_view name,
                                    std::string_view default_group,
                                    bool low_anonymity = false) {
  // FieldTrial's destructor is private, so a trial must live on the heap and be released through
  // its references.
  return TaskRunnerRef<FieldTrial>(
      new FieldTrial(name, default_group, low_anonymity));
}

// Depends on no list being alive, which holds because the other tests' lists end with their
// scopes. Even registering a fresh name fails then.
TEST(FieldTrialTest, NoListMeansNothing) {
  EXPECT_EQ(FieldTrialList::Find("Any"), nullptr);
  EXPECT_FALSE(FieldTrialList::Contains("Any"));
  EXPECT_EQ(FieldTrialGroupName("Any"), "");
  EXPECT_TRUE(FieldTrialList::GetActiveGroups().empty());
  EXPECT_FALSE(FieldTrialList::Register(MakeTrial("Any", "G")));
  FeatureParams params;
  EXPECT_FALSE(FieldTrialParamRegistry::Get(nullptr, &params));
}

TEST(FieldTrialTest, GroupsAndActiveGroups) {
  FieldTrialList list(nullptr);
  TaskRunnerRef<FieldTrial> b = MakeTrial("B.Study", "Default");
  TaskRunnerRef<FieldTrial> a = MakeTrial("A.Study", "");
  TaskRunnerRef<FieldTrial> hidden = MakeTrial("H.Study", "G", true);
  TaskRunnerRef<FieldTrial> idle = MakeTrial("I.Study", "G");
  for (auto* trial : {&b, &a, &hidden, &idle})
    EXPECT_TRUE(FieldTrialList::Register(*trial));
  // Names alone decide: the different default group does not make this a new trial.
  EXPECT_FALSE(FieldTrialList::Register(MakeTrial("A.Study", "Other")));
  EXPECT_EQ(FieldTrialList::Find("B.Study"), b.get());
  EXPECT_TRUE(FieldTrialList::Contains("I.Study"));

  // GetState settles the default group without announcing it.
  const FieldTrial::State state = idle->GetState();
  EXPECT_EQ(state.group_name, "G");
  EXPECT_FALSE(state.activated);
  EXPECT_TRUE(FieldTrialList::GetActiveGroups().empty());

  a->ChooseGroup("", 7);  // An empty name: the number.
  a->ChooseGroup("Late", 8);  // A chosen group never changes.
  b->set_overridden(true);
  // The lookup by name settles the default group and announces it, which is what makes B.Study
  // active below.
  EXPECT_EQ(FieldTrialGroupName("B.Study"), "Default");
  EXPECT_EQ(a->GroupName(), "7");
  EXPECT_EQ(hidden->GroupName(), "G");

  // Four trials are registered but two are expected: H.Study is announced yet low-anonymity, and
  // I.Study was settled by GetState without being announced.
  const std::vector<FieldTrial::State> active =
      FieldTrialList::GetActiveGroups();
  ASSERT_EQ(active.size(), 2u);  // Name order; low-anonymity ones left out.
  EXPECT_EQ(active[0].trial_name, "A.Study");
  EXPECT_EQ(active[0].group_name, "7");
  EXPECT_FALSE(active[0].overridden);
  EXPECT_EQ(active[1].trial_name, "B.Study");
  EXPECT_TRUE(active[1].overridden);
  EXPECT_TRUE(b->GetState().activated);
}

// An announced trial's block in persistent memory carries its parameters,
// which the registry falls back to when it has none of its own.
TEST(FieldTrialTest, BlocksInPersistentMemory) {
  LocalPersistentMemoryAllocator allocator(64 << 10, 1, "trials");
  FeatureParams params{{"limit", "12"}, {"mode", ""}};
  ASSERT_TRUE(
      FieldTrialParamRegistry::Associate("P.Study", "Arm", params));
  // The pair is taken, so the empty map is refused and the first parameters remain for the lookups
  // below.
  EXPECT_FALSE(FieldTrialParamRegistry::Associate("P.Study", "Arm", {}));

  // Kept outside the inner scope, as is the allocator, so the block can still be inspected after
  // the list and the trial reference are gone.
  uint32_t block_ref = 0;
  {
    FieldTrialList list(&allocator);
    TaskRunnerRef<FieldTrial> trial = MakeTrial("P.Study", "Arm");
    ASSERT_TRUE(FieldTrialList::Register(trial));
    FeatureParams read;
    ASSERT_TRUE(FieldTrialParamRegistry::Get(trial.get(), &read));  // Announces.
    EXPECT_EQ(read, params);

    PersistentMemoryAllocator::BlockIterator blocks(&allocator);
    block_ref = blocks.NextOfType(FieldTrialBlock::kTypeId);
    ASSERT_NE(block_ref, 0u);
    FeatureParams from_block;
    // Get above was answered by the registry; this call bypasses it and shows that announcing the
    // trial wrote the same parameters to the block.
    EXPECT_TRUE(FieldTrialList::ReadBlockParams(trial.get(), &from_block));
    EXPECT_EQ(from_block, params);
  }

  // The block's layout: activated word, image size, then the image.
  size_t size = 0;
  const auto* block = static_cast<const FieldTrialBlock*>(
      allocator.GetBlockPayload(block_ref, FieldTrialBlock::kTypeId, 16, &size));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->activated.load(), 1u);
  // The payload may be larger than header plus image, so image_size, not the payload size, bounds
  // the reader.
  ASSERT_GE(size, 16 + block->image_size);
  SerialBufferReader image(reinterpret_cast<const uint8_t*>(block) + 16,
                           static_cast<size_t>(block->image_size));
  std::string text;
  int32_t overridden;
  ASSERT_TRUE(image.ReadString(&text));
  EXPECT_EQ(text, "P.Study");
  ASSERT_TRUE(image.ReadString(&text));
  EXPECT_EQ(text, "Arm");
  ASSERT_TRUE(image.ReadInt32(&overridden));
  EXPECT_EQ(overridden, 0);
  // The parameters have no count in the image: reading pairs until ReadString fails finds the end.
  // The empty value of "mode" still takes up a string of its own.
  std::vector<std::string> rest;
  while (image.ReadString(&text)) rest.push_back(text);
  EXPECT_EQ(rest, (std::vector<std::string>{"limit", "12", "mode", ""}));
}

// With a list but no registration, GroupName chooses the group yet announces nothing, so the trial
// stays inactive and gets no block.
TEST(FieldTrialTest, AnnouncementWithoutAllocatorOrRegistration) {
  FieldTrialList list(nullptr);
  TaskRunnerRef<FieldTrial> unregistered = MakeTrial("U.Study", "G");
  EXPECT_EQ(unregistered->GroupName(), "G");
  EXPECT_FALSE(unregistered->GetState().activated);
  FeatureParams params;
  EXPECT_FALSE(FieldTrialList::ReadBlockParams(unregistered.get(), &params));
  // Both sources fail here: nothing is associated with (U.Study, G), and the trial has no block to
  // fall back to.
  EXPECT_FALSE(FieldTrialParamRegistry::Get(unregistered.get(), &params));
}

}  // namespace
}  // namespace base
