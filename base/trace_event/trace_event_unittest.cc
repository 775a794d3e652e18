/*
 * Runs the trace macros end to end: each test clears the recorded events, switches categories on
 * and off around some trace points, then reads the events back and checks them. Categories and
 * recorded events outlive a single test, so each one switches off what it enabled and clears the
 * events it read.
 */
#include "base/trace_event/trace_event.h"

#include "base/source_location.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

TEST(TraceEventTest, CategoriesStartDisabledAndRecordOnlyWhenEnabled) {
  ClearTraceEventsForTesting();
  const uint8_t* state = GetCategoryEnabled("test.cat");
  EXPECT_EQ(*state, 0);
  int evaluated = 0;
  // The increment is a probe: the macro expands its arguments inside the enabled check, so a
  // disabled category must leave the counter at 0.
  TRACE_EVENT_INSTANT("test.cat", "Dropped", "n", ++evaluated);
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(GetTraceEventsForTesting().empty());

  SetCategoryEnabledForTesting("test.cat", true);
  EXPECT_EQ(*state, 1) << "the byte's address must stay valid";
  TRACE_EVENT_INSTANT("test.cat", "Kept", "n", 5, "s", "text", "b", true);
  TRACE_COUNTER("test.cat", "Count", 42);
  // This category is never switched on, so the count below stays at two events.
  TRACE_EVENT_INSTANT("test.other", "Elsewhere");
  SetCategoryEnabledForTesting("test.cat", false);

  auto events = GetTraceEventsForTesting();
  ClearTraceEventsForTesting();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, TracePhase::kInstant);
  EXPECT_EQ(events[0].name, "Kept");
  // Arguments read back as text, so the integer 5 is compared as "5" and true as "true".
  EXPECT_EQ(*events[0].args.Find("n"), "5");
  EXPECT_EQ(*events[0].args.Find("s"), "text");
  EXPECT_EQ(*events[0].args.Find("b"), "true");
  EXPECT_EQ(events[1].phase, TracePhase::kCounter);
  EXPECT_EQ(*events[1].args.Find("value"), "42");
}

TEST(TraceEventTest, ScopedSlicesAndLocations) {
  ClearTraceEventsForTesting();
  SetCategoryEnabledForTesting("test.slice", true);
  {
    // The inner block destroys the slice while the category is still on, which is what lets the
    // end event be recorded.
    TRACE_EVENT("test.slice", "Slice", "from", SourceLocation("f", "a.cc", 7));
  }
  SetCategoryEnabledForTesting("test.slice", false);
  auto events = GetTraceEventsForTesting();
  ClearTraceEventsForTesting();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, TracePhase::kBegin);
  EXPECT_EQ(events[1].phase, TracePhase::kEnd);
  // One location argument comes back as three, each prefixed with the argument's name.
  EXPECT_EQ(*events[0].args.Find("from.function_name"), "f");
  EXPECT_EQ(*events[0].args.Find("from.file_name"), "a.cc");
  EXPECT_EQ(*events[0].args.Find("from.line_number"), "7");
}

// Each call site keeps its category's enabled byte, not its state: a site
// that ran while the category was off records once it is on, and stops
// again when it is switched off.
TEST(TraceEventTest, CallSitesFollowTheirCategoryAfterTheFirstRun) {
  ClearTraceEventsForTesting();
  // A single lambda, so the three runs share the same call sites and their cached byte pointers.
  const auto run_sites = [](int n) {
    TRACE_EVENT_INSTANT("test.cat", "Instant", "n", n);
    TRACE_EVENT("test.slice", "Slice", "n", n);
    if (TRACE_EVENT_CATEGORY_ENABLED("test.cat")) TRACE_COUNTER("test.cat", "C", n);
  };
  // Fills the caches while both categories are off.
  run_sites(1);
  SetCategoryEnabledForTesting("test.cat", true);
  SetCategoryEnabledForTesting("test.slice", true);
  run_sites(2);
  SetCategoryEnabledForTesting("test.cat", false);
  SetCategoryEnabledForTesting("test.slice", false);
  run_sites(3);
  auto events = GetTraceEventsForTesting();
  ClearTraceEventsForTesting();
  // Only the second run records. Its slice ends when the lambda returns, so the end event follows
  // the counter.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "Instant");
  EXPECT_EQ(*events[0].args.Find("n"), "2");
  EXPECT_EQ(events[1].phase, TracePhase::kBegin);
  EXPECT_EQ(*events[1].args.Find("n"), "2");
  EXPECT_EQ(events[2].phase, TracePhase::kCounter);
  EXPECT_EQ(events[3].phase, TracePhase::kEnd);
}

}  // namespace
}  // namespace base::trace_event
