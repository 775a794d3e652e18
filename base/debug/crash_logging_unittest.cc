#include "base/debug/crash_logging.h"

#include "gtest/gtest.h"

namespace base {
namespace {

// Without a crash reporter every key is null and using it does nothing.
TEST(CrashKeyTest, KeysAreNullAndInert) {
  for (CrashKey::Size size :
       {CrashKey::kSmall, CrashKey::kMedium, CrashKey::kLarge}) {
    CrashKeyHandle* key = CrashKey::Create("some-key", size);
    EXPECT_EQ(key, nullptr);
    CrashKey::Set(key, "value");
    CrashKey::Clear(key);
    {
      CrashKey::ScopedSet scoped(key, "scoped value");
      CrashKey::ScopedClear clear(key);
    }
  }
}

}  // namespace
}  // namespace base
