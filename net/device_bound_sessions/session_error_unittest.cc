/*
 * Pins both classifications by raw number, so a shifted range or enumerator fails a row. Codes
 * outside the classification are expected to end the process in either function.
 */
#include "net/device_bound_sessions/session_error.h"

#include <gtest/gtest.h>

namespace net::device_bound_sessions {
namespace {

// The enum has a fixed underlying type, so numbers without an enumerator, such as 3, can be cast
// too.
SessionError Error(int32_t code) {
  return SessionError(static_cast<SessionErrorType>(code));
}

TEST(SessionErrorTest, RefreshClassifications) {
  // Zero can stand for an empty result because neither enum has a zero value. Rows 42, 45, 48, 58,
  // 67 and 76 are the ends of the ranges.
  struct Case {
    int32_t code;
    int32_t deletion_reason;  // 0: the session stays.
    int32_t outcome_class;    // 0: none.
  } cases[] = {
      {0, 0, 0},   {1, 7, 5},   {2, 7, 5},   {5, 5, 5},   {7, 6, 5},
      {9, 7, 5},   {10, 7, 5},  {11, 6, 5},  {12, 6, 5},  {13, 0, 3},
      {15, 6, 5},  {16, 6, 5},  {18, 6, 5},  {21, 6, 5},  {22, 6, 5},
      {37, 0, 3},  {38, 0, 2},  {39, 0, 2},  {42, 6, 5},  {45, 6, 5},
      {46, 7, 5},  {48, 6, 5},  {58, 6, 5},  {67, 6, 5},  {76, 6, 5},
      {77, 0, 6},  {78, 6, 5},  {81, 7, 5},  {82, 0, 8},
  };
  for (const Case& c : cases) {
    std::optional<DeletionReason> reason = GetDeletionReason(Error(c.code));
    EXPECT_EQ(reason ? static_cast<int32_t>(*reason) : 0, c.deletion_reason)
        << c.code;
    std::optional<RefreshOutcomeClass> outcome = GetOutcomeClass(Error(c.code));
    EXPECT_EQ(outcome ? static_cast<int32_t>(*outcome) : 0, c.outcome_class)
        << c.code;
  }
}

TEST(SessionErrorTest, CodesNoRefreshEndsWithStopTheProcess) {
  // Registration-only codes, unused numbers and the service's own codes.
  for (int32_t code : {3, 24, 25, 28, 36, 41, 47, 59, 64, 79, 80}) {
    EXPECT_DEATH(GetDeletionReason(Error(code)), "") << code;
    EXPECT_DEATH(GetOutcomeClass(Error(code)), "") << code;
  }
}

}  // namespace
}  // namespace net::device_bound_sessions
