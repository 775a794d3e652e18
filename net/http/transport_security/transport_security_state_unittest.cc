/*
 * Exercises TransportSecurityState and the preload trie reader against a small compiled source, a
 * clock that the tests move and a sink that counts reports. The fixture wires these into one state
 * before each test, with the clock a day after the source's build time, so the compiled lists are
 * fresh until a test moves it on. Tests then learn, look up or forget hosts and check the answers
 * and, where entries change, the reports to the sink. Some swap the source or a feature switch to
 * reach the failing and disabled paths.
 */
#include "net/http/transport_security/transport_security_state.h"

#include <cstring>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/http/transport_security/transport_security_state_preload_decoder.h"

namespace net {

extern const StaticSecuritySource kTestStaticSecuritySource;

namespace {

using State = TransportSecurityState;

// Time stands still until a test assigns now, so entries learned in a row share one observation
// time and expiry can be tested to the microsecond.
class FakeClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now;
};

// Runs the closure at once, as if the write had finished, so a test can count completions without
// waiting.
class CountingSink : public TransportSecurityStateSink {
 public:
  void MarkDirty(TransportSecurityState*) override { ++dirty; }
  void WriteImmediately(TransportSecurityState*,
                        base::SingleUseClosure done) override {
    ++immediate;
    std::move(done).Run();
  }
  int dirty = 0;
  int immediate = 0;
};

base::WallTime TestBuildTime() {
  return base::WallTime::FromMicroseconds(
      kTestStaticSecuritySource.build_time_us);
}

// Keys of the test pin table.
constexpr uint8_t kGoodKey[1][32] = {{1}};
// The braces set the first byte only and zero the other 31, so the two keys differ in that byte
// alone.
constexpr uint8_t kBadKey[1][32] = {{2}};
constexpr PinSetRecord kPins = {kGoodKey, 1, kBadKey, 1};
// StaticSecuritySource wants the names sorted byte-wise, so a new row must go in its place. The
// lengths are written by hand: 17 for exact.pinned.test, 11 for pinned.test.
constexpr StaticPinEntry kPinEntries[] = {
    {"exact.pinned.test", 17, &kPins, false},
    {"pinned.test", 11, &kPins, true},
};

// The copy shares the trie, the Huffman tree and the times of the test source; only the pin table
// is replaced.
StaticSecuritySource WithPins() {
  StaticSecuritySource source = kTestStaticSecuritySource;
  source.pins = kPinEntries;
  source.pin_count = 2;
  return source;
}

// The parameter type accepts only a table of exactly one key, so bytes[0] is all there is.
PublicKeyHash Key(const uint8_t (&bytes)[1][32]) {
  return PublicKeyHash(PublicKeyHashTag::kSha256, bytes[0]);
}

class TransportSecurityStateTest : public testing::Test {
 protected:
  TransportSecurityStateTest() {
    clock_.now = TestBuildTime() + base::TimeDelta::FromDays(1);
    state_.SetSourceForTesting(&source_);
    state_.SetClockForTesting(&clock_);
    state_.SetSink(&sink_);
  }

  // Gives the lookup somewhere to write even when the caller wants only the yes or no.
  bool Preloaded(std::string_view host, State::HstsEntry* entry = nullptr) {
    State::HstsEntry unused;
    return state_.LookupPreloadedHsts(host, entry ? entry : &unused);
  }
  // Asks as a top-level navigation, so the answer does not depend on HstsTopLevelNavigationsOnly.
  State::HttpsUpgradeDecision Upgrade(std::string_view host) {
    return state_.NeedsHttpsUpgrade(host, true, SourcedNetLog::Unbound());
  }

  // Members are destroyed in reverse order, so the state, declared last, goes before the source,
  // clock and sink it points to.
  const StaticSecuritySource source_ = WithPins();
  FakeClock clock_;
  CountingSink sink_;
  State state_{{"bypassed.test"}};
};

// The domain is cut from the host as the caller spelled it, so "EXAMPLE.TEST." comes back in
// capitals and with its dot. For "a.b.example.test" the walk leaves the 4 leading characters
// "a.b." over, and the domain is the other 12.
TEST_F(TransportSecurityStateTest, EncodedListDecodes) {
  struct Case {
    const char* host;
    bool found;
    const char* domain = "";
    bool include_subdomains = false;
  } cases[] = {
      {"example.test", true, "example.test", true},
      {"a.b.example.test", true, "example.test", true},
      {"EXAMPLE.TEST.", true, "EXAMPLE.TEST.", true},
      {"only.example.test", true, "only.example.test", false},
      // The more specific entry without subdomains hides the parent's.
      {"x.only.example.test", false},
      {"exact.preloaded.test", true, "exact.preloaded.test", false},
      {"deeper.exact.preloaded.test", false},
      {"notexample.test", false},   // a character suffix, not a label
      {"ex_ample.test", false},  // "_" stops the walk at a dispatch table
      {"_.example.test", true, "example.test", true},
      {"unknown.tld", false},
      {"...", false},
      {"", false},
  };
  for (const Case& c : cases) {
    State::HstsEntry entry;
    ASSERT_EQ(Preloaded(c.host, &entry), c.found) << c.host;
    if (!c.found) continue;
    EXPECT_EQ(entry.domain, c.domain) << c.host;
    EXPECT_EQ(entry.include_subdomains, c.include_subdomains) << c.host;
    // A compiled entry has no visit behind it, so the time the data was made serves as its
    // observation time.
    EXPECT_EQ(entry.last_observed, TestBuildTime());
    EXPECT_EQ(entry.upgrade_mode, State::HstsMode::kForceHttps);
  }
}

// Hosts in turns, some again, and the same host against another table:
// each answer is the one its own host and table give.
TEST_F(TransportSecurityStateTest, LookupsInTurnsAnswerForTheirOwnHost) {
  // The state keeps its last preload walk. The repeated example.test can be answered from it,
  // while a row with another host must not be, whether or not the kept walk found an entry.
  const struct {
    const char* host;
    bool found;
    const char* domain;
  } cases[] = {
      {"example.test", true, "example.test"},
      {"example.test", true, "example.test"},
      {"unknown.tld", false, ""},
      {"a.b.example.test", true, "example.test"},
      {"x.only.example.test", false, ""},
      {"only.example.test", true, "only.example.test"},
      {"example.test", true, "example.test"},
  };
  for (const auto& c : cases) {
    State::HstsEntry entry;
    ASSERT_EQ(c.found, Preloaded(c.host, &entry)) << c.host;
    if (c.found) {
      EXPECT_EQ(c.domain, entry.domain) << c.host;
    }
  }
  StaticSecuritySource empty_root = source_;
  // SeekToBit refuses an offset equal to the bit count, so a walk fails at the root. Nothing else
  // differs from source_, so the kept answer must be dropped on the root position alone.
  empty_root.root_position = empty_root.preloaded_bits;
  state_.SetSourceForTesting(&empty_root);
  EXPECT_FALSE(Preloaded("example.test"));
  // This also takes the local source, which ends with the test body, away from the longer-lived
  // state.
  state_.SetSourceForTesting(&source_);
  EXPECT_TRUE(Preloaded("example.test"));
}

// One source is altered in place for both kinds of damage, and each must end as "no entry", not as
// a crash.
TEST_F(TransportSecurityStateTest, DamagedTrieFindsNothing) {
  std::vector<uint8_t> damaged(
      kTestStaticSecuritySource.preloaded_data,
      kTestStaticSecuritySource.preloaded_data +
          kTestStaticSecuritySource.preloaded_data_size);
  StaticSecuritySource source = kTestStaticSecuritySource;
  source.preloaded_data = damaged.data();
  // The root lies past the end of the data.
  source.root_position = source.preloaded_bits;
  State state;
  state.SetSourceForTesting(&source);
  state.SetClockForTesting(&clock_);
  State::HstsEntry entry;
  EXPECT_FALSE(state.LookupPreloadedHsts("example.test", &entry));
  // A truncated trie: reads run off its end.
  source.root_position = kTestStaticSecuritySource.root_position;
  // The seek to the root succeeds now, since the root lies 3 bits before the end; it is a later
  // read that fails.
  source.preloaded_bits = source.root_position + 3;
  EXPECT_FALSE(state.LookupPreloadedHsts("example.test", &entry));
}

TEST(PreloadDecoderTest, SizeCodes) {
  // The low bits after a code are padding. Sizes 3 and 4 each appear twice, having both a short
  // code and a run: 010 gives 4, and 0110 gives 2 + 2 * 1 = 4.
  struct Case {
    uint8_t byte;
    size_t size;
  } cases[] = {
      {0b00000000, 0}, {0b10000000, 1}, {0b10100000, 2}, {0b11000000, 3},
      {0b01000000, 4}, {0b01100000, 4}, {0b01110000, 6}, {0b11100000, 3},
      {0b11110000, 5},
  };
  for (const Case& c : cases) {
    preload::TrieBitReader reader(&c.byte, 8);
    // Starts at a value that no case expects, so a size left unwritten shows up, above all for the
    // 0 case.
    size_t size = 99;
    ASSERT_TRUE(reader.ReadSize(&size));
    EXPECT_EQ(size, c.size) << int(c.byte);
  }
  const uint8_t ones = 0xff;
  preload::TrieBitReader reader(&ones, 8);
  size_t size;
  EXPECT_FALSE(reader.ReadSize(&size));  // the run never ends
}

TEST_F(TransportSecurityStateTest, ListsStopAnsweringAtSeventyDays) {
  state_.TurnOnStaticPins();
  State::PinEntry pins;
  // One hour short of the limit first, then exactly on it: at 70 days the lists already answer
  // nothing.
  clock_.now = TestBuildTime() + base::TimeDelta::FromDays(69) +
               base::TimeDelta::FromHours(23);
  EXPECT_TRUE(Preloaded("example.test"));
  EXPECT_TRUE(state_.LookupPreloadedPins("pinned.test", &pins));
  clock_.now = TestBuildTime() + base::TimeDelta::FromDays(70);
  EXPECT_FALSE(Preloaded("example.test"));
  EXPECT_FALSE(state_.LookupPreloadedPins("pinned.test", &pins));
  // The clock stays at day 70, so only the exemption can bring the pins back.
  state_.ExemptPinListFromAge(true);
  EXPECT_TRUE(state_.LookupPreloadedPins("pinned.test", &pins));
}

TEST_F(TransportSecurityStateTest, NeedsHttpsUpgrade) {
  state_.LearnHsts("learned.test", clock_.now + base::TimeDelta::FromDays(1),
                   false);
  // This host is on the compiled list too, which shows that the preloaded answer comes before the
  // learned one.
  state_.LearnHsts("example.test", clock_.now + base::TimeDelta::FromDays(1),
                   false);
  // Covers subdomains, so the a.localhost row tests that localhost is ignored and not merely that
  // no entry matches.
  state_.LearnHsts("localhost", clock_.now + base::TimeDelta::FromDays(1),
                   true);
  struct Case {
    const char* host;
    State::HttpsUpgradeDecision decision;
  } cases[] = {
      {"learned.test", State::HttpsUpgradeDecision::kUpgradeLearned},
      {"sub.learned.test", State::HttpsUpgradeDecision::kNoUpgrade},
      {"example.test", State::HttpsUpgradeDecision::kUpgradePreloaded},
      {"preloaded.test", State::HttpsUpgradeDecision::kUpgradePreloaded},
      {"bypassed.test", State::HttpsUpgradeDecision::kNoUpgrade},
      // The bypass list compares exactly.
      {"Bypassed.test", State::HttpsUpgradeDecision::kUpgradePreloaded},
      {"bypassed.test.", State::HttpsUpgradeDecision::kUpgradePreloaded},
      {"localhost", State::HttpsUpgradeDecision::kNoUpgrade},
      {"a.localhost", State::HttpsUpgradeDecision::kNoUpgrade},
      {"127.0.0.1", State::HttpsUpgradeDecision::kNoUpgrade},
      {"nothing.test", State::HttpsUpgradeDecision::kNoUpgrade},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Upgrade(c.host), c.decision) << c.host;
  // kNoUpgrade alone does not tell why; the log parameters name the bypass list as the reason.
  EXPECT_TRUE(DictFindBool(state_.UpgradeNetLogParams("bypassed.test"),
                           "host_found_in_hsts_bypass_list")
                  .value_or(false));
}

// The two switches of the upgrade decision, each turned the other way:
// with "HstsTopLevelNavigationsOnly" on only top-level navigations upgrade;
// with "IgnoreHSTSForLocalhost" off a learned localhost entry upgrades too
// (as preloaded: the test list preloads localhost as well).
TEST_F(TransportSecurityStateTest, UpgradeSwitches) {
  using Decision = State::HttpsUpgradeDecision;
  state_.LearnHsts("learned.test", clock_.now + base::TimeDelta::FromDays(1),
                   false);
  state_.LearnHsts("localhost", clock_.now + base::TimeDelta::FromDays(1),
                   true);
  const struct {
    const char* feature;
    bool enabled;
    const char* host;
    bool top_level;
    Decision decision;
  } kCases[] = {
      {"HstsTopLevelNavigationsOnly", true, "learned.test", false,
       Decision::kNoUpgrade},
      {"HstsTopLevelNavigationsOnly", true, "preloaded.test", false,
       Decision::kNoUpgrade},
      {"HstsTopLevelNavigationsOnly", true, "learned.test", true,
       Decision::kUpgradeLearned},
      {"HstsTopLevelNavigationsOnly", false, "learned.test", false,
       Decision::kUpgradeLearned},
      {"IgnoreHSTSForLocalhost", false, "localhost", true,
       Decision::kUpgradePreloaded},
      {"IgnoreHSTSForLocalhost", false, "a.localhost", true,
       Decision::kUpgradePreloaded},
      {"IgnoreHSTSForLocalhost", true, "localhost", true, Decision::kNoUpgrade},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.feature) + (c.enabled ? " on " : " off ") +
                 c.host + (c.top_level ? " top-level" : ""));
    // Lives for one iteration, so no row runs under the switch of the row before.
    base::ScopedFeatureStateForTesting feature(c.feature, c.enabled);
    // Asks the state directly because Upgrade() fixes the navigation argument to true.
    EXPECT_EQ(state_.NeedsHttpsUpgrade(c.host, c.top_level,
                                       SourcedNetLog::Unbound()),
              c.decision);
  }
}

TEST_F(TransportSecurityStateTest, LearnedEntriesAndExpiry) {
  const base::WallTime expiry = clock_.now + base::TimeDelta::FromHours(1);
  state_.LearnHsts("parent.test", expiry, true);
  state_.LearnHsts("child.parent.test", expiry, false);
  EXPECT_EQ(sink_.dirty, 2);
  State::HstsEntry entry;
  ASSERT_TRUE(state_.LookupLearnedHsts("a.child.parent.test", &entry));
  // The child does not cover subdomains, so the parent applies.
  EXPECT_EQ(entry.domain, "parent.test");
  // The learned lookup reports the name without the trailing dot, unlike the preloaded one, which
  // keeps the caller's spelling.
  ASSERT_TRUE(state_.LookupLearnedHsts("child.parent.test.", &entry));
  EXPECT_EQ(entry.domain, "child.parent.test");
  EXPECT_FALSE(state_.LookupLearnedHsts("..", &entry));

  clock_.now = expiry;  // still valid at its expiry
  EXPECT_TRUE(state_.LookupLearnedHsts("parent.test", &entry));
  clock_.now = expiry + base::TimeDelta::FromMicroseconds(1);
  const int before = sink_.dirty;
  // The failed lookup itself removes the expired entry and reports one change. child.parent.test
  // has run out as well but was not looked up, which is why one entry is left.
  EXPECT_FALSE(state_.LookupLearnedHsts("parent.test", &entry));
  EXPECT_EQ(sink_.dirty, before + 1);
  EXPECT_TRUE(state_.learned_hsts().size() == 1);
}

TEST_F(TransportSecurityStateTest, HeadersLearnAndForget) {
  EXPECT_TRUE(state_.LearnHstsFromHeader("h.test", "max-age=100"));
  State::HstsEntry entry;
  ASSERT_TRUE(state_.LookupLearnedHsts("h.test", &entry));
  EXPECT_EQ(entry.expiry, clock_.now + base::TimeDelta::FromSeconds(100));
  const int before = sink_.dirty;
  // A header that does not parse must leave both the stored entry and the sink alone.
  EXPECT_FALSE(state_.LearnHstsFromHeader("h.test", "max-age=x"));
  EXPECT_EQ(sink_.dirty, before);
  // A zero max-age parses, hence true, but it withdraws the entry instead of storing one, and that
  // counts as a change.
  EXPECT_TRUE(state_.LearnHstsFromHeader("h.test", "max-age=0"));
  EXPECT_EQ(sink_.dirty, before + 1);
  EXPECT_FALSE(state_.LookupLearnedHsts("h.test", &entry));

  state_.LearnHsts("f.test", clock_.now + base::TimeDelta::FromDays(1), false);
  EXPECT_TRUE(state_.ForgetHost("f.test"));
  // The result tells whether anything was removed, so the second call answers false.
  EXPECT_FALSE(state_.ForgetHost("f.test"));
}

TEST_F(TransportSecurityStateTest, ForgetObservedBetween) {
  state_.LearnHsts("f.test", clock_.now + base::TimeDelta::FromDays(1), false);
  int runs = 0;
  // A closure can run only once, so each call needs a new one; all of them add to the same
  // counter.
  auto count = [&runs] {
    return base::BindSingleUse([](int* r) { ++*r; }, &runs);
  };
  // Nothing in range: done at once, no write.
  state_.ForgetObservedBetween(
      clock_.now + base::TimeDelta::FromSeconds(1),
      clock_.now + base::TimeDelta::FromSeconds(2), count());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sink_.immediate, 0);
  // The entry was observed at exactly clock_.now, the inclusive start of this range. The sink runs
  // the closure, so a total of 2 also shows that the state did not run it again itself.
  state_.ForgetObservedBetween(
      clock_.now, clock_.now + base::TimeDelta::FromSeconds(1), count());
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(sink_.immediate, 1);
  EXPECT_TRUE(state_.learned_hsts().empty());
}

TEST_F(TransportSecurityStateTest, StaticPins) {
  const std::vector<PublicKeyHash> good = {Key(kGoodKey)};
  // Holds an accepted key next to a rejected one: a single rejected key is enough to violate the
  // pins.
  const std::vector<PublicKeyHash> bad = {Key(kGoodKey), Key(kBadKey)};
  // Not until they are turned on.
  EXPECT_EQ(state_.VerifyPinnedKeys("pinned.test", true, bad),
            State::PinCheckResult::kPinsOk);
  state_.TurnOnStaticPins();
  EXPECT_EQ(state_.VerifyPinnedKeys("a.pinned.test", true, good),
            State::PinCheckResult::kPinsOk);
  EXPECT_EQ(state_.VerifyPinnedKeys("a.pinned.test", true, bad),
            State::PinCheckResult::kPinsViolated);
  // The chain does not end in a known root, and the bypass for local anchors is on by default, so
  // even a rejected key is let through.
  EXPECT_EQ(state_.VerifyPinnedKeys("a.pinned.test", false, bad),
            State::PinCheckResult::kPinsBypassed);
  // An empty list holds no accepted key and so violates the pins; the check after it shows that
  // the bypass still applies to an empty list.
  EXPECT_EQ(state_.VerifyPinnedKeys("pinned.test", true, {}),
            State::PinCheckResult::kPinsViolated);
  EXPECT_EQ(state_.VerifyPinnedKeys("pinned.test", false, {}),
            State::PinCheckResult::kPinsBypassed);
  State::PinEntry pins;
  EXPECT_TRUE(state_.LookupPreloadedPins("exact.pinned.test", &pins));
  EXPECT_EQ(pins.domain, "exact.pinned.test");
  // Below an entry without subdomains the parent's entry applies.
  EXPECT_TRUE(state_.LookupPreloadedPins("x.exact.pinned.test", &pins));
  EXPECT_EQ(pins.domain, "pinned.test");
  EXPECT_FALSE(state_.LookupPreloadedPins("other.test", &pins));
  // Static pins alone make certificate errors fatal here: the same host loses that below once the
  // pins are switched off.
  EXPECT_TRUE(state_.CertErrorsAreFatalFor("a.pinned.test"));
  EXPECT_FALSE(state_.CertErrorsAreFatalFor("other.test"));
  // With "StaticKeyPinningEnforcement" off the static table answers
  // nothing: no pins to violate, no fatal certificate errors.
  base::ScopedFeatureStateForTesting enforcement("StaticKeyPinningEnforcement",
                                                 false);
  // TurnOnStaticPins is still in effect, so the feature switch overrides the state's own setting.
  EXPECT_FALSE(state_.LookupPreloadedPins("a.pinned.test", &pins));
  EXPECT_EQ(state_.VerifyPinnedKeys("a.pinned.test", true, bad),
            State::PinCheckResult::kPinsOk);
  EXPECT_FALSE(state_.CertErrorsAreFatalFor("a.pinned.test"));
}

}  // namespace
}  // namespace net
