/*
 * Checks the names of the six request priorities and of four privacy modes, and that the value
 * just past them kills the process instead of yielding text.
 */
#include "net/base/request_priority.h"

#include "gtest/gtest.h"
#include "net/base/privacy_mode.h"

namespace net {
namespace {

TEST(RequestPriorityTest, Names) {
  const char* const kNames[] = {"THROTTLED", "IDLE",   "LOWEST",
                                "LOW",       "MEDIUM", "HIGHEST"};
  // The index is cast to a priority, so kNames has to follow the enum's numeric order: 0 is
  // THROTTLED, 5 is HIGHEST.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(NetRequestPriorityToString(static_cast<NetRequestPriority>(i)),
              kNames[i]);
  }
  EXPECT_DEATH(NetRequestPriorityToString(static_cast<NetRequestPriority>(6)),
               "");
}

TEST(PrivacyModeTest, Names) {
  EXPECT_EQ(PrivacyModeToString(PrivacyMode::kDisabled), "disabled");
  EXPECT_EQ(PrivacyModeToString(PrivacyMode::kEnabled), "enabled");
  EXPECT_EQ(PrivacyModeToString(PrivacyMode::kEnabledWithoutClientCerts),
            "enabled without client certs");
  EXPECT_EQ(PrivacyModeToString(PrivacyMode::kEnabledPartitionedStateAllowed),
            "enabled partitioned state allowed");
  EXPECT_DEATH(PrivacyModeToString(static_cast<PrivacyMode>(4)), "");
}

}  // namespace
}  // namespace net
