/*
 * Checks three pieces of certificate verification: the choice of one net error from a status with
 * several bits, the limit of names to given suffixes, and the carrying forward of a known network
 * time. The first two run through tables of inputs and expected answers. The tests share no state,
 * and clock readings are passed in as arguments, so no result depends on the real time.
 */
#include "net/cert/cert_verify_proc.h"

#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

// The rows fit no single ranking of the bits. Of two bits, authority beats common name and local
// self-signed beats authority, yet with all three set the answer is the common name error. The
// order of the rules therefore matters, not just the set of bits.
TEST(MapCertStatusToNetErrorTest, FirstRuleWins) {
  struct Case {
    CertStatus status;
    int error;
  } cases[] = {
      {CERT_STATUS_INVALID | CERT_STATUS_REVOKED, ERR_CERT_INVALID},
      {CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED | CERT_STATUS_REVOKED,
       ERR_CERT_KNOWN_INTERCEPTION_BLOCKED},
      {CERT_STATUS_AUTHORITY_INVALID | CERT_STATUS_COMMON_NAME_INVALID,
       ERR_CERT_AUTHORITY_INVALID},
      {CERT_STATUS_AUTHORITY_INVALID | CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK,
       ERR_CERT_SELF_SIGNED_LOCAL_NETWORK},
      {CERT_STATUS_AUTHORITY_INVALID | CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK |
           CERT_STATUS_COMMON_NAME_INVALID,
       ERR_CERT_COMMON_NAME_INVALID},
      {CERT_STATUS_WEAK_KEY | CERT_STATUS_DATE_INVALID, ERR_CERT_WEAK_KEY},
      {CERT_STATUS_DATE_INVALID | CERT_STATUS_VALIDITY_TOO_LONG,
       ERR_CERT_DATE_INVALID},
      {CERT_STATUS_NON_UNIQUE_NAME | CERT_STATUS_IS_EV,
       ERR_CERT_NON_UNIQUE_NAME},
      {CERT_STATUS_NO_REVOCATION_MECHANISM, ERR_CERT_NO_REVOCATION_MECHANISM},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapCertStatusToNetError(c.status), c.error) << std::hex << c.status;
}

TEST(AreNamesPermittedTest, SuffixesOfRegistrableNamesOnly) {
  const std::string_view french[] = {".fr", ".gp"};
  struct Case {
    std::vector<std::string> names;
    bool permitted;
  } cases[] = {
      {{"www.example.fr"}, true},
      {{"WWW.EXAMPLE.FR"}, true},
      {{"www.example.fr", "www.example.com"}, false},
      {{"192.0.2.1"}, true},  // addresses are not names
      {{"fr"}, true},         // no registrable domain: not checked
      {{"intranet"}, true},
      {{""}, true},          // no host at all: not checked either
      {{"a.fr", "%zz.fr"}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    // The first name labels a failed row; front() on an empty vector is undefined, hence the guard
    // for the row without names.
    EXPECT_EQ(AreNamesPermitted(c.names, french), c.permitted)
        << (c.names.empty() ? "" : c.names.front());
  }
  // An empty suffix list permits no registrable name; it does not mean that there is no limit.
  EXPECT_FALSE(AreNamesPermitted({"www.example.com"}, {}));
}

TEST(NetworkTimeTrackerTest, CarriesNetworkTimeByTheMonotonicClock) {
  const base::WallTime wall = base::WallTime::UnixEpoch() +
                              base::TimeDelta::FromDays(20000);
  const base::MonotonicTime mono = base::MonotonicTime::FromMicroseconds(5000);
  const NetworkTimeTracker tracker{wall, mono,
                                   wall + base::TimeDelta::FromHours(1),
                                   base::TimeDelta::FromSeconds(2)};
  base::WallTime network;
  base::TimeDelta uncertainty;
  const base::TimeDelta ten = base::TimeDelta::FromSeconds(10);
  // Both clocks moved on by 10 s, so the estimate is the stored network time plus 10 s, while the
  // uncertainty stays at 2 s.
  ASSERT_TRUE(tracker.GetTime(wall + ten, mono + ten, &network, &uncertainty));
  EXPECT_EQ(network, wall + base::TimeDelta::FromHours(1) + ten);
  EXPECT_EQ(uncertainty, base::TimeDelta::FromSeconds(2));

  // The wall clock went back a millisecond.
  EXPECT_FALSE(tracker.GetTime(wall - base::TimeDelta::FromMilliseconds(1),
                               mono, &network, nullptr));
  // Going back by 999 microseconds is still accepted; the refusal above needs a whole millisecond.
  EXPECT_TRUE(tracker.GetTime(wall - base::TimeDelta::FromMicroseconds(999),
                              mono, &network, nullptr));
  // The clocks drifted apart by more than a minute.
  EXPECT_FALSE(tracker.GetTime(wall + base::TimeDelta::FromSeconds(61), mono,
                               &network, nullptr));
  // The monotonic clock stands still, so the drift is the full 60 s: exactly a minute passes, 61 s
  // does not.
  EXPECT_TRUE(tracker.GetTime(wall + base::TimeDelta::FromSeconds(60), mono,
                              &network, nullptr));
}

}  // namespace
}  // namespace net
