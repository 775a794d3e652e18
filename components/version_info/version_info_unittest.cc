#include "components/version_info/version_info.h"

#include <regex>

#include "gtest/gtest.h"

namespace version_info {
namespace {

TEST(VersionInfoTest, NumberAndTextWithRevision) {
  EXPECT_EQ(GetVersionNumber(), "150.0.7847.0");
  // The number, then the build's revision in parentheses.
  EXPECT_TRUE(std::regex_match(
      GetVersionText(),
      std::regex(R"(150\.0\.7847\.0 \(([0-9a-f]+|unknown)\))")))
      << GetVersionText();
  EXPECT_EQ(&GetVersionText(), &GetVersionText());
}

}  // namespace
}  // namespace version_info
