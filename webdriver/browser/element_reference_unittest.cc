#include "webdriver/browser/element_reference.h"

#include <string>

#include "gtest/gtest.h"
#include "webdriver/common/command_status.h"

namespace webdriver {
namespace {

TEST(ElementIdTest, ParsesAndRefusesMalformedIds) {
  std::string frame, loader;
  int32_t node = 0;
  ASSERT_TRUE(ParseElementId("f.A.d.B.e.12", kNoSuchFrame, &frame, &loader,
                             &node).IsOk());
  EXPECT_EQ("A", frame);
  EXPECT_EQ("B", loader);
  EXPECT_EQ(12, node);
  EXPECT_EQ(MakeElementId("A", "B", 12), "f.A.d.B.e.12");

  struct Case {
    const char* id;
    const char* text;
  } cases[] = {
      {"f.A.d.B.e.x", "backendNodeId is not integer"},
      {"f.A.d.B.e.99999999999", "backendNodeId is not integer"},
      {"f.A.B.d.C.e.1", "too many components in element id"},
      {"abc", "the element id string is malformed"},
  };
  for (const Case& c : cases) {
    CommandStatus status = ParseElementId(c.id, kNoSuchFrame, &frame, &loader,
                                          &node);
    EXPECT_EQ(kNoSuchFrame, status.code()) << c.id;
    EXPECT_NE(std::string::npos, status.message().find(c.text)) << c.id;
  }
}

}  // namespace
}  // namespace webdriver
