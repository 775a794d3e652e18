/*
 * Checks both directions of the destination name conversion, with most of the weight on the empty
 * destination, whose spelling depends on the style option. Fixed examples cover single names and
 * refusals. A loop then sends the values 1 to 28 through both functions, so a name that is missing
 * or cannot be looked up fails there. A death test covers a number just past the range.
 */
#include "components/version_info/request_destination.h"

#include <string>

#include "gtest/gtest.h"

namespace version_info {
namespace {

// The two spellings of the empty destination, shortened because nearly every call below passes
// one.
constexpr auto kPlain = EmptyRequestDestinationOption::kUseEmptyString;
constexpr auto kFiveChar =
    EmptyRequestDestinationOption::kUseFiveCharEmptyString;

TEST(RequestDestinationTest, EmptyDestinationByStyle) {
  EXPECT_EQ(RequestDestinationToString(RequestDestination::kEmpty, kPlain), "");
  EXPECT_EQ(RequestDestinationToString(RequestDestination::kEmpty, kFiveChar),
            "empty");
  EXPECT_EQ(RequestDestinationFromString("", kPlain),
            RequestDestination::kEmpty);
  // Each style accepts only its own spelling: the empty text is refused under the five-character
  // style, and "empty" is refused under the other.
  EXPECT_EQ(RequestDestinationFromString("", kFiveChar), std::nullopt);
  EXPECT_EQ(RequestDestinationFromString("empty", kFiveChar),
            RequestDestination::kEmpty);
  EXPECT_EQ(RequestDestinationFromString("empty", kPlain), std::nullopt);
}

TEST(RequestDestinationTest, NamesAndLookupsAgree) {
  EXPECT_EQ(RequestDestinationToString(RequestDestination::kScript, kPlain),
            "script");
  // kEmailVerification is 28, the highest value, so this also exercises the upper end of the
  // accepted range.
  EXPECT_EQ(RequestDestinationToString(RequestDestination::kEmailVerification,
                                       kFiveChar),
            "emailverification");
  EXPECT_EQ(RequestDestinationFromString("iframe", kPlain),
            RequestDestination::kIframe);
  EXPECT_EQ(RequestDestinationFromString("IFRAME", kPlain), std::nullopt);
  // A prefix of a name is not a match; the whole text has to be equal.
  EXPECT_EQ(RequestDestinationFromString("ifram", kPlain), std::nullopt);
  EXPECT_EQ(RequestDestinationFromString("zzz", kPlain), std::nullopt);
  // Every value's name leads back to that value, whichever style, so the
  // name-ordered table is complete and in order.
  for (int32_t value = 1; value <= 28; ++value) {
    // The loop starts at 1 because value 0 has a name that differs by style. The bound 28 equals
    // kMaxValue and has to grow with the enum, or new values go untested.
    const auto destination = static_cast<RequestDestination>(value);
    const std::string name = RequestDestinationToString(destination, kPlain);
    EXPECT_FALSE(name.empty()) << value;
    EXPECT_EQ(RequestDestinationFromString(name, kPlain), destination) << name;
    // The name was made with the other style, which shows that the option matters for the empty
    // destination only.
    EXPECT_EQ(RequestDestinationFromString(name, kFiveChar), destination)
        << name;
  }
}

// 29 is one above kMaxValue. The enum has a fixed underlying type, so the cast itself is well
// defined and the conversion function is what must stop the process. The empty pattern accepts any
// death message.
TEST(RequestDestinationDeathTest, ValueOutOfRangeIsFatal) {
  EXPECT_DEATH(
      RequestDestinationToString(static_cast<RequestDestination>(29), kPlain),
      "");
}

}  // namespace
}  // namespace version_info
