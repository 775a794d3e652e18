#include "base/task/common/task_trace_context.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

std::vector<std::string> Tags() {
  std::span<const char* const> tags = TaskTraceContext::Current();
  return std::vector<std::string>(tags.begin(), tags.end());
}

TEST(TaskTraceContextTest, ScopesNestOnlyWhileTrackingIsOn) {
  EXPECT_FALSE(TaskTraceContext::IsTrackingEnabled());
  {
    TaskTraceContext::Scope off("untracked");
    EXPECT_TRUE(Tags().empty());
  }
  TaskTraceContext::SetTrackingEnabled(true);
  {
    TaskTraceContext::Scope outer("outer");
    {
      TaskTraceContext::Scope inner("inner");
      EXPECT_EQ(Tags(), (std::vector<std::string>{"outer", "inner"}));
      // Another thread has tags of its own.
      std::vector<std::string> elsewhere = {"not run"};
      std::thread([&elsewhere] { elsewhere = Tags(); }).join();
      EXPECT_TRUE(elsewhere.empty());
    }
    // Switched off inside a scope: the scope still pops its own tag, and
    // new scopes push nothing.
    TaskTraceContext::SetTrackingEnabled(false);
    TaskTraceContext::Scope later("later");
    EXPECT_EQ(Tags(), std::vector<std::string>{"outer"});
  }
  EXPECT_TRUE(Tags().empty());
}

}  // namespace
}  // namespace base
