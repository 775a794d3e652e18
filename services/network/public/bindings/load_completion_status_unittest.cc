/*
 * Checks the completion and CORS error constructors: first by comparing whole records with
 * expected ones under a fixed clock, then overload by overload, and last by passing a made record
 * through the serializer and the client's reader. The first two tests work on plain structs; the
 * third builds a message, so it sets up the core thunks itself.
 */
#include "services/network/public/bindings/load_completion_status.h"

#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/request_readers.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

// Stands still at 4242 microseconds after the origin, so a completion time can be compared
// exactly.
class FixedClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override {
    return base::MonotonicTime() + base::TimeDelta::FromMicroseconds(4242);
  }
};

TEST(LoadCompletionStatusTest, AnErrorOrACorsErrorEndsTheLoadNow) {
  FixedClock clock;
  LoadCompletionStatus expected;
  // Comparing whole records also shows that the members not set on expected keep their defaults.
  expected.completion_time = TimeRecord{4242};
  for (const int32_t error : {0, -105}) {
    expected.error_code = error;
    EXPECT_TRUE(CompletionStatusForError(error, &clock) == expected) << error;
  }
  const CorsFailureRecord cors = NewCorsErrorStatus(7, "x-header");
  expected.error_code = -2;
  expected.cors_error_status = cors;
  EXPECT_TRUE(CompletionStatusForCorsError(cors, &clock) == expected);
  // Without a clock the system's monotonic clock says when.
  const int64_t before = base::MonotonicNow().SinceOrigin().InMicroseconds();
  const int64_t at = CompletionStatusForError(-2).completion_time.microseconds;
  // The real clock cannot be pinned, so the stamp is bracketed by a reading before the call and
  // one after it; equal readings are allowed.
  EXPECT_GE(at, before);
  EXPECT_LE(at, base::MonotonicNow().SinceOrigin().InMicroseconds());
}

TEST(LoadCompletionStatusTest, EachCorsErrorGetsItsOwnId) {
  // A space that is not passed comes out as 3, unknown: (30, 1) gives resource space 1 and
  // expected space 3.
  const struct {
    const char* label;
    CorsFailureRecord record;
    int32_t error;
    const char* detail;
    int32_t resource_space;
    int32_t expected_space;
  } cases[] = {
      {"default", NewCorsErrorStatus(), 24, "", 3, 3},
      {"error", NewCorsErrorStatus(5), 5, "", 3, 3},
      {"detail", NewCorsErrorStatus(5, "PUT"), 5, "PUT", 3, 3},
      {"resource space", NewCorsErrorStatus(30, 1), 30, "", 1, 3},
      {"both spaces", NewCorsErrorStatus(30, 2, 0), 30, "", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.record.cors_error, c.error);
    EXPECT_EQ(c.record.detail_text, c.detail);
    EXPECT_EQ(c.record.resource_address_space, c.resource_space);
    EXPECT_EQ(c.record.expected_address_space, c.expected_space);
    EXPECT_FALSE(c.record.cors_flag);
    // TokenRecord{} is the all-zero id, which would mean that the overload never drew one.
    EXPECT_NE(c.record.error_id, TokenRecord{});
  }
  const CorsFailureRecord first = NewCorsErrorStatus(5);
  const CorsFailureRecord second = NewCorsErrorStatus(5);
  EXPECT_NE(first.error_id, second.error_id);
  const CorsFailureRecord copy = first;
  EXPECT_TRUE(copy == first);
}

// What the constructors make is what the client reads back, where a record
// left with the all-zero id is refused.
TEST(LoadCompletionStatusTest, MadeCompletionsReadBack) {
  lumo::test::UseCoreThunks();
  const LoadCompletionStatus status =
      CompletionStatusForCorsError(NewCorsErrorStatus(5, 2, 1));
  auto w = test::Write(status, &SerializeLoadCompletionStatus);
  LoadCompletionStatus back;
  ASSERT_TRUE(ReadLoadCompletionStatus(w->data(), &w->message, &back));
  EXPECT_TRUE(back == status);
}

}  // namespace
}  // namespace network::lumom
