/*
 * Runs SequenceBindingCheck from several threads and inside tasks of chosen sequences. Each
 * started thread is joined in the statement that starts it, so the calls happen one after another
 * and their order decides what the check is bound to. The last test expects the process to die.
 */
#include "base/sequence_checker.h"

#include <thread>

#include "base/check.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The join comes before the return, so `answer` is already written when read and the captured
// references outlive the thread.
bool AnswerOnOtherThread(const SequenceBindingCheck& check) {
  bool answer = false;
  std::thread([&] { answer = check.IsOnBoundSequence(); }).join();
  return answer;
}

TEST(SequenceBindingCheckTest, BoundToConstructingThread) {
  SequenceBindingCheck check;
  EXPECT_TRUE(check.IsOnBoundSequence());
  EXPECT_FALSE(AnswerOnOtherThread(check));
  EXPECT_TRUE(check.IsOnBoundSequence());
}

TEST(SequenceBindingCheckTest, UnbindRebindsToNextCaller) {
  SequenceBindingCheck check;
  check.Unbind();
  EXPECT_TRUE(AnswerOnOtherThread(check));
  // Now bound to the other thread's sequence, which is not this one.
  EXPECT_FALSE(check.IsOnBoundSequence());
}

TEST(SequenceBindingCheckTest, FollowsTheSequenceAcrossThreads) {
  const SequenceTag sequence = SequenceTag::Create();
  // Held by pointer so that the constructor, which does the binding, runs inside the first
  // thread's task while the check outlives that thread.
  SequenceBindingCheck* check = nullptr;
  std::thread([&] {
    TaskTagScope task(sequence, /*thread_bound=*/false,
                      /*runs_synchronously=*/false);
    check = new SequenceBindingCheck;
  }).join();

  // Outside a task of that sequence this thread is not on it ...
  EXPECT_FALSE(check->IsOnBoundSequence());
  // ... but a task of the same sequence is, on whatever thread it runs.
  {
    TaskTagScope task(sequence, false, false);
    EXPECT_TRUE(check->IsOnBoundSequence());
  }
  // Passes because the tags are equal; the bound thread is compared only once thread-local storage
  // is gone.
  std::thread([&] {
    TaskTagScope task(sequence, false, false);
    EXPECT_TRUE(check->IsOnBoundSequence());
  }).join();
  {
    TaskTagScope other_task(SequenceTag::Create(), false, false);
    EXPECT_FALSE(check->IsOnBoundSequence());
  }
  delete check;
}

TEST(SequenceBindingCheckTest, TagHelpers) {
  EXPECT_FALSE(SequenceBindingCheck::IsTagSet(SequenceTag::None()));
  // Tag 0 is a real tag, distinct from None.
  EXPECT_TRUE(SequenceBindingCheck::IsTagSet(SequenceTag(0)));
  // Two unset tags must not match, or a check whose tag was cleared would accept callers that have
  // none.
  EXPECT_FALSE(SequenceBindingCheck::TagsMatch(SequenceTag::None(),
                                               SequenceTag::None()));
  EXPECT_TRUE(SequenceBindingCheck::TagsMatch(SequenceTag(3), SequenceTag(3)));
  EXPECT_FALSE(SequenceBindingCheck::TagsMatch(SequenceTag(3), SequenceTag(4)));
}

TEST(SequenceBindingCheckDeathTest, UseOnWrongSequenceIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SequenceBindingCheck check;
  EXPECT_DEATH(std::thread([&] { CHECK(check.IsOnBoundSequence()); }).join(),
               "");
}

}  // namespace
}  // namespace base
