/*
 * Checks how a verdict keeps its reasons: how adding one changes those already held, which
 * exclusions count as the user's settings alone, when an exemption sticks, what happens to numbers
 * outside the tables, and the exact text form. Most verdicts come from one helper that adds
 * exclusions before warnings, so a test that needs the other order adds its exclusion by hand
 * afterwards. The last tests cover the access options and the free functions declared beside the
 * verdict.
 */
#include "net/cookies/cookie_inclusion_verdict.h"

#include <initializer_list>

#include "gtest/gtest.h"

namespace net {
namespace {

using V = CookieInclusionVerdict;

// Adds the exclusions first, in list order, then the warnings. Adding an exclusion can clear
// warnings already held, so with this order the exclusions of a call do not clear its own
// warnings.
V With(std::initializer_list<int32_t> exclusions,
       std::initializer_list<int32_t> warnings) {
  V verdict;
  for (int32_t e : exclusions) verdict.AddExclusionReason(e);
  for (int32_t w : warnings) verdict.AddWarningReason(w);
  return verdict;
}

TEST(CookieInclusionVerdictTest, ExclusionsClearPointlessWarnings) {
  struct Case {
    int32_t warning;
    int32_t exclusion;
    bool warning_kept;
  } cases[] = {
      {V::WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT,
       V::EXCLUDE_SAMESITE_LAX, false},
      {V::WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT,
       V::EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX, true},
      {V::WARN_SAMESITE_NONE_INSECURE, V::EXCLUDE_SAMESITE_NONE_INSECURE,
       true},
      {V::WARN_STRICT_LAX_DOWNGRADE_STRICT_SAMESITE,
       V::EXCLUDE_SAMESITE_STRICT, true},
      {V::WARN_STRICT_LAX_DOWNGRADE_STRICT_SAMESITE, V::EXCLUDE_SECURE_ONLY,
       false},
      {V::WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION,
       V::EXCLUDE_DOMAIN_MISMATCH, false},
      {V::WARN_THIRD_PARTY_PHASEOUT, V::EXCLUDE_SAMESITE_LAX, false},
      {V::WARN_PORT_MISMATCH, V::EXCLUDE_SECURE_ONLY, true},
  };
  for (const Case& c : cases) {
    // The warning must be in place before the exclusion, because AddExclusionReason does the
    // clearing. For example, warning 3 (strict to lax downgrade) survives exclusion 5, the strict
    // same-site one, but goes with exclusion 2, which has nothing to do with same-site. A port
    // warning is not a same-site warning and stays beside 2.
    V verdict = With({}, {c.warning});
    verdict.AddExclusionReason(c.exclusion);
    EXPECT_EQ(verdict.HasWarningReason(c.warning), c.warning_kept)
        << verdict.ToString();
    EXPECT_TRUE(verdict.HasExclusionReason(c.exclusion));
  }
}

TEST(CookieInclusionVerdictTest, SettingsReasonsStandOnlyAlone) {
  // Reason 25 gives way to reason 2 in either order: added second it is not kept, added first it
  // is dropped when 2 arrives.
  V phaseout_last =
      With({V::EXCLUDE_SECURE_ONLY, V::EXCLUDE_THIRD_PARTY_PHASEOUT}, {});
  EXPECT_TRUE(phaseout_last.HasOnlyExclusionReason(V::EXCLUDE_SECURE_ONLY));
  V phaseout_first =
      With({V::EXCLUDE_THIRD_PARTY_PHASEOUT, V::EXCLUDE_SECURE_ONLY}, {});
  EXPECT_TRUE(phaseout_first.HasOnlyExclusionReason(V::EXCLUDE_SECURE_ONLY));
  V alone = With({V::EXCLUDE_THIRD_PARTY_PHASEOUT}, {});
  EXPECT_TRUE(alone.HasOnlyExclusionReason(V::EXCLUDE_THIRD_PARTY_PHASEOUT));
}

TEST(CookieInclusionVerdictTest, PreferencesOrPhaseoutOnly) {
  EXPECT_TRUE(With({V::EXCLUDE_USER_PREFERENCES}, {})
                  .ExcludedOnlyByPreferencesOrPhaseout());
  EXPECT_TRUE(With({V::EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET,
                    V::EXCLUDE_THIRD_PARTY_PHASEOUT},
                   {})
                  .ExcludedOnlyByPreferencesOrPhaseout());
  // Neither {2} nor {2, 9} is an accepted set, so the answer is false whether or not 9 survives
  // beside 2.
  EXPECT_FALSE(With({V::EXCLUDE_USER_PREFERENCES, V::EXCLUDE_SECURE_ONLY}, {})
                   .ExcludedOnlyByPreferencesOrPhaseout());
  // An including verdict has an empty exclusion set, which does not count either.
  EXPECT_FALSE(V().ExcludedOnlyByPreferencesOrPhaseout());
}

TEST(CookieInclusionVerdictTest, ExemptionOnlyOnIncludingVerdicts) {
  V verdict;
  verdict.MaybeSetExemption(V::kStorageAccess);
  verdict.MaybeSetExemption(V::kScheme);  // The first one stays.
  EXPECT_EQ(verdict.exemption_reason(), V::kStorageAccess);
  // The exclusion resets the exemption, and from then on the verdict refuses a new one because it
  // no longer includes.
  verdict.AddExclusionReason(V::EXCLUDE_HTTP_ONLY);
  EXPECT_EQ(verdict.exemption_reason(), V::NO_EXEMPTION);
  verdict.MaybeSetExemption(V::kScheme);
  EXPECT_EQ(verdict.exemption_reason(), V::NO_EXEMPTION);
}

TEST(CookieInclusionVerdictTest, OutOfRangeQueriesAreQuiet) {
  V verdict = With({V::EXCLUDE_AMBIGUOUS_SERIALIZATION},
                   {V::WARN_THIRD_PARTY_PHASEOUT});
  // 30 and 17 are the table sizes, one past the last valid reasons 29 and 16. Asking for or
  // removing such a number does nothing, while adding one is fatal.
  EXPECT_FALSE(verdict.HasExclusionReason(30));
  EXPECT_FALSE(verdict.HasWarningReason(17));
  verdict.RemoveExclusionReason(30);
  verdict.RemoveWarningReason(-1);
  EXPECT_TRUE(verdict.HasExclusionReason(V::EXCLUDE_AMBIGUOUS_SERIALIZATION));
  // The shift drops the lowest 30 bits, as many as there are reasons; nothing may be set above
  // them.
  EXPECT_EQ(verdict.exclusion_bits() >> 30, 0u);
}

TEST(CookieInclusionVerdictDeathTest, AddingOutOfRangeIsFatal) {
  V verdict;
  // Each death statement runs in a child process, so the verdict here stays unchanged for the next
  // check. The text is a pattern matched against the child's error output.
  EXPECT_DEATH(verdict.AddExclusionReason(30), "exclusion reason 30");
  EXPECT_DEATH(verdict.AddWarningReason(17), "warning reason 17");
}

TEST(CookieInclusionVerdictTest, TextForm) {
  V exempt;
  exempt.MaybeSetExemption(V::kTopLevelStorageAccess);
  V reserved_exemption;
  // 3 is one of the reserved values. The verdict takes it, but its name is empty, so the text form
  // ends right after the last separator.
  reserved_exemption.MaybeSetExemption(static_cast<V::ExemptionReason>(3));
  struct Case {
    V verdict;
    const char* text;
  } cases[] = {
      {V(), "INCLUDE, DO_NOT_WARN, NO_EXEMPTION"},
      {With({V::EXCLUDE_SECURE_ONLY}, {V::WARN_SAMESITE_NONE_INSECURE}),
       "EXCLUDE_SECURE_ONLY, WARN_SAMESITE_NONE_INSECURE, NO_EXEMPTION"},
      {With({V::EXCLUDE_HTTP_ONLY, V::EXCLUDE_INVALID_PATH},
            {V::WARN_PORT_MISMATCH, V::WARN_SHADOWING_DOMAIN}),
       "EXCLUDE_HTTP_ONLY, EXCLUDE_INVALID_PATH, WARN_PORT_MISMATCH, "
       "WARN_SHADOWING_DOMAIN, NO_EXEMPTION"},
      {exempt, "INCLUDE, DO_NOT_WARN, ExemptionTopLevelStorageAccess"},
      {reserved_exemption, "INCLUDE, DO_NOT_WARN, "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.verdict.ToString(), c.text);
}

TEST(CookieAccessOptionsTest, DefaultsAndAllInclusive) {
  CookieAccessOptions options;
  EXPECT_TRUE(options.exclude_httponly);
  EXPECT_EQ(options.same_site_context, SameSiteContext::MakeCrossSite());
  CookieAccessOptions all = CookieAccessOptions::MakeAllInclusive();
  EXPECT_FALSE(all.exclude_httponly);
  EXPECT_FALSE(all.update_access_time);
  // Non-legacy mode reads the schemeful context, so this checks that the strict setting reaches
  // that field too.
  EXPECT_EQ(all.same_site_context.ContextFor(SameSiteLegacyMode::kNonLegacy),
            SameSiteContext::Value::kSameSiteStrict);
}

TEST(CookieInclusionVerdictTest, SameOriginCredentials) {
  url::CanonicalURL url("https://a.test/x");
  url::SecurityOrigin same(url);
  url::SecurityOrigin other(url::CanonicalURL("https://b.test/"));
  // Only this call meets both conditions; each of the next three changes one of them, the mode or
  // the initiator.
  EXPECT_TRUE(SameOriginCredentialsAllowed(url, 1, same));
  EXPECT_FALSE(SameOriginCredentialsAllowed(url, 2, same));
  EXPECT_FALSE(SameOriginCredentialsAllowed(url, 1, other));
  EXPECT_FALSE(SameOriginCredentialsAllowed(url, 1, std::nullopt));
  EXPECT_FALSE(IsThirdPartyCookieBlockingForced());
  // Both switches are off by default.
  EXPECT_FALSE(IsSchemeBoundCookiesEnabled());
}

}  // namespace
}  // namespace net
