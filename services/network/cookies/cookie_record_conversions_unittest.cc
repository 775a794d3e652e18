#include "services/network/cookies/cookie_record_conversions.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "net/cookies/cookie_inclusion_verdict.h"

namespace network {
namespace {

// Each of the three option bits reaches its own member and comes back in
// its own bit.
TEST(CookieRecordConversionsTest, AccessOptionsCarryAllThreeBits) {
  for (uint32_t flags = 0; flags < 8; ++flags) {
    SCOPED_TRACE(flags);
    lumom::CookieAccessOptionsRecord record;
    record.flags = flags;
    record.same_site_context.context = 2;
    record.same_site_context.schemeful_context = 1;
    const net::CookieAccessOptions options = AccessOptionsFromRecord(record);
    EXPECT_EQ(options.exclude_httponly, (flags & 1) != 0);
    EXPECT_EQ(options.update_access_time, (flags & 2) != 0);
    EXPECT_EQ(options.return_excluded_cookies, (flags & 4) != 0);
    EXPECT_EQ(AccessOptionsToRecord(options), record);
  }
}

}  // namespace
}  // namespace network
