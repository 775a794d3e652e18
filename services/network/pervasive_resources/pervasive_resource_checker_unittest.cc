/*
 * Drives the checker with a mock monotonic clock, a settable wall clock and a small list
 * compressed on the spot. Since a resource is shared only for a recently active site, tests send
 * Navigation() through the checker before they expect a resource to pass. Activity and quotas live
 * in the checker, so the order of the checks within a test matters. The last test uses the
 * compiled-in list and compares it with its source text.
 */
#include "services/network/pervasive_resources/pervasive_resource_checker.h"

#include <zstd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/values.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using base::TimeDelta;

// Copies of the checker's private destination numbers; kImage stands for a destination it does not
// accept.
constexpr int32_t kDocument = 3;
constexpr int32_t kScript = 13;
constexpr int32_t kStyle = 16;
constexpr int32_t kDictionary = 24;
constexpr int32_t kImage = 8;

// The one-shot ZSTD_compress() stores the content size in the frame, and LoadList() gives up on a
// frame without it. The buffer starts at the worst-case size and is cut to what was written.
std::vector<uint8_t> Compress(const std::string& text) {
  std::vector<uint8_t> out(ZSTD_compressBound(text.size()));
  const size_t size =
      ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  CHECK(!ZSTD_isError(size));
  out.resize(size);
  return out;
}

// Separate from the mock tick clock because the list's expiry is judged by wall time, activity and
// quotas by monotonic time. Tests may change `now` while a checker is alive.
class SettableWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now;
};

const url::SecurityOrigin kSite(url::CanonicalURL("https://site.test/"));

lumom::ResourceRequest Request(const std::string& url, int32_t destination) {
  lumom::ResourceRequest request;
  request.url.url = url;
  request.destination = destination;
  return request;
}

// The first-party document load that makes a site active.
lumom::ResourceRequest Navigation() {
  lumom::ResourceRequest request = Request("https://site.test/", kDocument);
  request.aux_flag_13 = true;
  return request;
}

class PervasiveResourceCheckerTest : public testing::Test {
 protected:
  // Four patterns for two origins. The spaces and the blank line exercise the trimming, and
  // version 1.2.0 matches both the wildcard line and its own.
  PervasiveResourceCheckerTest()
      : list_(Compress(
            "  https://cdn.test/lib/1.*/lib.js  \n"
            "\n"
            "https://cdn.test/lib/1.2.0/lib.js\n"
            "https://cdn.test/css/*.css\n"
            "https://other.test/d/base.dict\n")) {
    wall_.now = PervasiveResourceChecker::ListExpiry() - TimeDelta::FromDays(1);
  }

  // The checker points into the fixture and only views `list_`, so a test that alters the list
  // must do so before calling this.
  std::unique_ptr<PervasiveResourceChecker> Make(bool enabled = true) {
    return std::make_unique<PervasiveResourceChecker>(
        &settings_,
        PervasiveResourceChecker::Options{enabled, &wall_,
                                          env_.GetMockTickClock(), list_});
  }

  // Also called with the result ignored, just for the activity it records.
  bool Check(PervasiveResourceChecker& checker,
             const lumom::ResourceRequest& request,
             std::optional<url::SecurityOrigin> top = kSite) {
    return checker.IsSharedResource(request, top, nullptr);
  }

  base::MockTimeEnvironment env_;
  SettableWallClock wall_;
  CookieSettings settings_{CookieSettingsFeatures()};
  std::vector<uint8_t> list_;
};

TEST_F(PervasiveResourceCheckerTest, OffNeverAnswersAndNeverReads) {
  auto checker = Make(false);
  EXPECT_FALSE(Check(*checker, Navigation()));
  EXPECT_FALSE(Check(*checker, Request("https://cdn.test/lib/1.2.0/lib.js", kScript)));
  EXPECT_FALSE(checker->loaded());
}

// A checker made with "CacheSharingForPervasiveResources" off answers
// nothing and never reads its list; with it on, a qualifying request of an
// active site reads the list.
TEST_F(PervasiveResourceCheckerTest, TheSwitchDecidesWhenTheCheckerIsMade) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    base::ScopedFeatureStateForTesting sharing(
        "CacheSharingForPervasiveResources", on);
    // Uses the system clocks and the compiled-in list. loaded() turns true even for an expired
    // list, so the outcome does not depend on the day the test runs.
    PervasiveResourceChecker checker(&settings_);
    Check(checker, Navigation());
    EXPECT_FALSE(Check(checker, Request("https://cdn.test/any.js", kScript)));
    EXPECT_EQ(checker.loaded(), on);
  }
}

TEST_F(PervasiveResourceCheckerTest, ListedResourceOfAnActiveSite) {
  auto checker = Make();
  // No activity yet: refused before the list is read.
  EXPECT_FALSE(Check(*checker, Request("https://cdn.test/lib/1.2.0/lib.js", kScript)));
  EXPECT_FALSE(checker->loaded());

  // The navigation makes the site active but is itself refused, as a document is not a shareable
  // destination.
  EXPECT_FALSE(Check(*checker, Navigation()));
  struct Case {
    const char* url;
    int32_t destination;
    int32_t load_flags;
    bool shared;
  } cases[] = {
      {"https://cdn.test/lib/1.2.0/lib.js", kScript, 0, true},
      {"https://cdn.test/css/a.css", kStyle, 0, true},
      {"https://other.test/d/base.dict", kDictionary, 0, true},
      {"https://other.test/d/base.dict", kImage, 0, false},
      {"https://cdn.test/lib/1.2.0/lib.js?v=2", kScript, 0, false},
      {"https://cdn.test/lib/1.2.0/lib.js", kScript, 0x2 /*BYPASS_CACHE*/, false},
      {"https://cdn.test/lib/1.2.0/lib.js", kScript, 0x10 /*DISABLE_CACHE*/, false},
      {"https://cdn.test/lib/2.0/lib.js", kScript, 0, false},
      {"http://cdn.test/lib/1.2.0/lib.js", kScript, 0, false},
      {"https://unlisted.test/lib/1.2.0/lib.js", kScript, 0, false},
  };
  // The accepted rows use one URL per pattern, so no quota interferes. The image, query and
  // load-flag rows fail before the patterns are consulted; the last three fail on the path, the
  // scheme and the host.
  for (const Case& c : cases) {
    lumom::ResourceRequest request = Request(c.url, c.destination);
    request.load_flags = c.load_flags;
    EXPECT_EQ(Check(*checker, request), c.shared) << c.url;
  }
  EXPECT_TRUE(checker->loaded());
  EXPECT_EQ(checker->pattern_count(), 4u);

  // Another top-level site has not been active.
  EXPECT_FALSE(Check(*checker, Request("https://cdn.test/css/a.css", kStyle),
                     url::SecurityOrigin(url::CanonicalURL("https://b.test"))));
  EXPECT_FALSE(Check(*checker, Request("https://cdn.test/css/a.css", kStyle),
                     std::nullopt));
}

TEST_F(PervasiveResourceCheckerTest, ActivityLastsSixHundredSeconds) {
  auto checker = Make();
  auto script_request = [] {
    return Request("https://cdn.test/lib/1.2.0/lib.js", kScript);
  };
  const lumom::ResourceRequest script = script_request();
  Check(*checker, Navigation());
  // A resource request does not extend the activity: the 600 s below run from the navigation, not
  // from this check.
  env_.FastForwardBy(TimeDelta::FromSeconds(599));
  EXPECT_TRUE(Check(*checker, script));
  env_.FastForwardBy(TimeDelta::FromSeconds(1));
  EXPECT_TRUE(Check(*checker, script));  // Exactly 600 s still counts.

  Check(*checker, Navigation());
  // 601 s is past the window, so the checker drops its whole activity map here.
  env_.FastForwardBy(TimeDelta::FromSeconds(601));
  EXPECT_FALSE(Check(*checker, script));

  // A request flagged as a top-level activity counts for itself.
  lumom::ResourceRequest flagged = script_request();
  // Unlike aux_flag_13, this flag records activity for any destination. The same call then goes on
  // to judge the script, and the unflagged request after it finds the site active.
  flagged.aux_flag_9 = true;
  EXPECT_TRUE(Check(*checker, flagged));
  EXPECT_TRUE(Check(*checker, script));
  // aux_flag_13 records only for documents.
  env_.FastForwardBy(TimeDelta::FromSeconds(601));
  lumom::ResourceRequest not_document = script_request();
  not_document.aux_flag_13 = true;
  EXPECT_FALSE(Check(*checker, not_document));
}

TEST_F(PervasiveResourceCheckerTest, EachPatternAdmitsTwoUrlsAnHour) {
  auto checker = Make();
  auto css = [](const char* name) {
    return Request(std::string("https://cdn.test/css/") + name + ".css", kStyle);
  };
  // The steps of 1800 s below outlast the 600 s window, so each check needs a fresh navigation.
  auto check = [&](const char* name) {
    // Keep the site active.
    Check(*checker, Navigation());
    return Check(*checker, css(name));
  };
  EXPECT_TRUE(check("a"));
  EXPECT_TRUE(check("b"));
  EXPECT_FALSE(check("c"));
  EXPECT_TRUE(check("a"));  // Already admitted: refreshed.
  env_.FastForwardBy(TimeDelta::FromSeconds(1800));
  // Moves the time of "a" to 1800 s, while "b" stays at 0.
  EXPECT_TRUE(check("a"));
  env_.FastForwardBy(TimeDelta::FromSeconds(1801));
  // "b" is now 3601 s old and forgotten; "a" is 1801 s old.
  EXPECT_TRUE(check("c"));
  // "a" and "c" now hold both places.
  EXPECT_FALSE(check("d"));

  // The first pattern of an origin that admits the URL answers: 1.2.0
  // matches both lines of cdn.test/lib, so a second pattern takes over
  // once the wildcard line is full.
  EXPECT_TRUE(check("a"));
  auto lib = [&](const char* version) {
    Check(*checker, Navigation());
    return Check(*checker, Request(std::string("https://cdn.test/lib/") +
                                       version + "/lib.js",
                                   kScript));
  };
  // 1.0.0 and 1.1.0 fill the wildcard line. 1.2.0 is then admitted by its own line, while 1.3.0
  // matches only the full wildcard and is refused.
  EXPECT_TRUE(lib("1.0.0"));
  EXPECT_TRUE(lib("1.1.0"));
  EXPECT_TRUE(lib("1.2.0"));
  EXPECT_FALSE(lib("1.3.0"));
}

TEST_F(PervasiveResourceCheckerTest, BlockedCookiesRefuse) {
  // Blocks cookies for cdn.test as the resource's host under any site, so other.test still passes
  // for the same top-level site.
  SettingPatternParts parts = SettingPatternParts::Wildcard();
  parts.host = "cdn.test";
  EXPECT_TRUE(settings_.ReplaceRules(
      COOKIES, {ContentRuleSource(SettingPattern(std::move(parts), true),
                                  SettingPattern::Wildcard(),
                                  base::ValueFromInt(SETTING_BLOCK),
                                  SettingRuleMetadata(), 0, false)}));
  auto checker = Make();
  Check(*checker, Navigation());
  EXPECT_FALSE(Check(*checker, Request("https://cdn.test/css/a.css", kStyle)));
  EXPECT_TRUE(Check(*checker, Request("https://other.test/d/base.dict", kDictionary)));
}

TEST_F(PervasiveResourceCheckerTest, ExpiredListIsNeverUsed) {
  // The checker refuses only times later than the expiry, so a list first read at that very moment
  // is used.
  wall_.now = PervasiveResourceChecker::ListExpiry();
  auto at_expiry = Make();
  Check(*at_expiry, Navigation());
  EXPECT_TRUE(Check(*at_expiry, Request("https://cdn.test/css/a.css", kStyle)));

  // A new checker is needed to see the expiry, because the first has already read its list.
  wall_.now = PervasiveResourceChecker::ListExpiry() + TimeDelta::FromSeconds(1);
  auto late = Make();
  Check(*late, Navigation());
  EXPECT_FALSE(Check(*late, Request("https://cdn.test/css/a.css", kStyle)));
  // Loaded only means that the one attempt was made.
  EXPECT_TRUE(late->loaded());
  EXPECT_EQ(late->pattern_count(), 0u);
  // The list read earlier stays in use.
  EXPECT_TRUE(Check(*at_expiry, Request("https://cdn.test/css/b.css", kStyle)));
}

TEST_F(PervasiveResourceCheckerTest, CorruptListLeavesNothing) {
  // Damages a byte in the middle and cuts off the last one, so the frame is incomplete as well as
  // altered. The checker must take this as an empty list, not crash.
  list_[list_.size() / 2] ^= 0x5A;
  list_.resize(list_.size() - 1);
  auto checker = Make();
  Check(*checker, Navigation());
  EXPECT_FALSE(Check(*checker, Request("https://cdn.test/css/a.css", kStyle)));
  EXPECT_EQ(checker->pattern_count(), 0u);
}

TEST_F(PervasiveResourceCheckerTest, CompiledInListHoldsEveryLine) {
  std::ifstream file(ZV_PERVASIVE_RESOURCES_LIST);
  ASSERT_TRUE(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (!line.empty()) lines.push_back(line);
  // Tied to the list's present content: adding or removing lines means updating this number, the
  // pattern count at the end and perhaps the origin count.
  ASSERT_EQ(lines.size(), 204u);

  // An empty span selects the compiled-in list; the wall clock is still a day before expiry.
  PervasiveResourceChecker checker(
      &settings_, PervasiveResourceChecker::Options{true, &wall_,
                                                    env_.GetMockTickClock(),
                                                    {}});
  Check(checker, Navigation());
  // A listed URL without wildcards matches its own line.
  std::string fixed;
  std::set<std::string> origins;
  for (const std::string& line : lines) {
    // Parses the line as LoadList() does, wildcards included, so the origins counted are the keys
    // the checker would use.
    origins.insert(url::SecurityOrigin(url::CanonicalURL(line)).Serialize());
    if (fixed.empty() && line.find('*') == std::string::npos) fixed = line;
  }
  EXPECT_EQ(origins.size(), 56u);
  ASSERT_FALSE(fixed.empty());
  // The destination only has to be one the checker accepts; the pattern match does not look at it.
  const int32_t destination = fixed.ends_with(".css")    ? kStyle
                              : fixed.ends_with(".dict") ? kDictionary
                                                         : kScript;
  // Must come before the count: this request, not the navigation, makes the checker read its list.
  EXPECT_TRUE(Check(checker, Request(fixed, destination)));
  EXPECT_EQ(checker.pattern_count(), 204u);
}

}  // namespace
}  // namespace network
