/*
 * Passes the five known modes and one number beyond each end to AppendRequestMode, with text
 * already in the string so that overwriting would show, and checks that RequestModeName has a
 * value for exactly 0 to 4.
 */
#include "services/network/public/bindings/request_mode.h"

#include "gtest/gtest.h"

namespace network::lumom {
namespace {

TEST(RequestModeTest, NamesAndUnknownValues) {
  const struct {
    int32_t mode;
    const char* text;
  } cases[] = {{0, "kSameOrigin"},
               {1, "kNoCors"},
               {2, "kCors"},
               {3, "kCorsWithForcedPreflight"},
               {4, "kNavigate"},
               {5, "Unknown RequestMode value: 5"},
               {-1, "Unknown RequestMode value: -1"}};
  for (const auto& c : cases) {
    std::string text = "`mode` is ";
    AppendRequestMode(c.mode, &text);
    EXPECT_EQ(text, std::string("`mode` is ") + c.text);
    EXPECT_EQ(RequestModeName(c.mode).has_value(), c.mode >= 0 && c.mode <= 4);
  }
}

}  // namespace
}  // namespace network::lumom
