/*
 * Compares error texts with fixed English wordings, then cuts one short.
 */
#include "base/posix/safe_strerror.h"

#include <errno.h>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(SafeStrerrorTest, SystemTexts) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EINTR), "Interrupted system call");
  // An unknown number still gets some text.
  EXPECT_FALSE(SystemErrorText(987654).empty());

  char small[8];
  SystemErrorTextInto(ENOENT, small, sizeof(small));
  // Eight bytes hold seven characters and the NUL.
  EXPECT_STREQ(small, "No such");
}

}  // namespace
}  // namespace base
