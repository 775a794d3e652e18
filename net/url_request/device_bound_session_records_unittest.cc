/*
 * Pins the behaviour of the plain records that describe device-bound sessions: keys, access
 * notices, cookie summaries, fetch details, events, setups and well-known entries. Compile-time
 * assertions fix which records may be copied and which only moved, and the tests then check
 * defaults, ordering, equality and the numeric values of some enums. The event tests carry the
 * most weight: each builder fills one alternative of a variant, and kind() must agree with the
 * alternative held. Two helpers, Site() and Display(), supply the inputs, and no state is shared
 * between tests.
 */
#include "net/url_request/device_bound_session_records.h"

#include <map>
#include <type_traits>

#include "gtest/gtest.h"

namespace net {
namespace {

RegistrableSite Site(const char* url) {
  return RegistrableSite(url::CanonicalURL(url));
}

// These run at compile time, so a member that changes how a record may be copied or moved breaks
// the build rather than a test. SessionDisplay is move-only, and a display inside an event
// therefore has to be handed over with a move. The nothrow moves let a container such as
// std::vector relocate its elements without an exception leaving the work half done.
static_assert(std::is_copy_constructible_v<DeviceSessionKey>);
static_assert(std::is_copy_constructible_v<SessionAccess>);
static_assert(std::is_copy_constructible_v<CravingSummary>);
static_assert(std::is_copy_constructible_v<SessionFetchDetail>);
static_assert(std::is_copy_constructible_v<SessionSetup>);
static_assert(std::is_copy_constructible_v<WellKnownEntry>);
static_assert(!std::is_copy_constructible_v<SessionDisplay>);
static_assert(!std::is_copy_assignable_v<SessionDisplay>);
static_assert(std::is_nothrow_move_constructible_v<SessionDisplay>);
static_assert(std::is_nothrow_move_constructible_v<SessionEvent>);

TEST(DeviceSessionKeyTest, DefaultKey) {
  DeviceSessionKey key;
  EXPECT_TRUE(key.site.opaque());
  EXPECT_TRUE(key.session_id.empty());
}

TEST(DeviceSessionKeyTest, OrderingAndEquality) {
  const DeviceSessionKey a1(Site("https://a.test/"), "1");
  const DeviceSessionKey a2(Site("https://www.a.test/"), "2");
  const DeviceSessionKey a10(Site("https://a.test/"), "10");
  const DeviceSessionKey b0(Site("https://b.test/"), "0");
  const DeviceSessionKey upper(Site("https://a.test/"), "Z");

  // Equal sites: by id, byte-wise.
  EXPECT_TRUE(a1 < a10);
  // Ids compare as strings, not as numbers: "1" is a prefix of "10" and sorts before it, while
  // "10" sorts before "2" because '1' is less than '2'.
  EXPECT_TRUE(a10 < a2);
  // Upper case sorts before lower case, as 'Z' is 0x5A and 'a' is 0x61, so a comparison that
  // ignored case would fail here.
  EXPECT_TRUE(upper < DeviceSessionKey(Site("https://a.test/"), "a"));
  // A smaller site first whatever the id.
  EXPECT_TRUE(a2 < b0);
  EXPECT_FALSE(b0 < a1);
  // An ordered map needs a strict ordering, in which no key is less than itself.
  EXPECT_FALSE(a1 < a1);

  EXPECT_EQ(a1, DeviceSessionKey(Site("https://x.a.test/"), "1"));
  EXPECT_FALSE(a1 == a10);
  EXPECT_FALSE(a1 == DeviceSessionKey(Site("https://b.test/"), "1"));
  // The scheme is part of the site: the same host over http gives a different key.
  EXPECT_FALSE(a1 == DeviceSessionKey(Site("http://a.test/"), "1"));

  // The keys of one site are adjacent in an ordered map.
  std::map<DeviceSessionKey, int> sessions = {
      {b0, 0},
      {a2, 1},
      {DeviceSessionKey(Site("https://c.test/"), "0"), 2},
      {a1, 3}};
  // Inserted as b0, a2, c, a1 but visited as a1, a2, b0: both keys of a.test come first, so a walk
  // over one site's sessions can stop at the first key of another site.
  auto it = sessions.begin();
  EXPECT_EQ(it->first, a1);
  EXPECT_EQ((++it)->first, a2);
  EXPECT_EQ((++it)->first, b0);
}

TEST(SessionAccessTest, Fields) {
  SessionAccess access;
  EXPECT_EQ(access.access_type, SessionAccess::AccessType::kCreated);
  EXPECT_TRUE(access.key.site.opaque());
  EXPECT_TRUE(access.cookie_names.empty());

  SessionAccess ended(SessionAccess::AccessType::kTerminated,
                      DeviceSessionKey(Site("https://a.test/"), "s"),
                      {"auth", "token"});
  SessionAccess copy = ended;
  EXPECT_EQ(copy, ended);
  // The numbers of kUsed and kTerminated are pinned along with the names, so inserting or
  // reordering enumerators shows up here.
  EXPECT_EQ(static_cast<int32_t>(copy.access_type), 2);
  EXPECT_EQ(copy.cookie_names.size(), 2u);
  EXPECT_EQ(static_cast<int32_t>(SessionAccess::AccessType::kUsed), 1);
}

TEST(CravingSummaryTest, FromCookieFields) {
  // Every field is set to something other than what the default summary below holds, so a field
  // that the conversion forgot to carry over would be noticed. The same-site value also changes
  // type, from CookieSameSite to SameSiteAttribute.
  CookieFields craving;
  craving.name = "auth";
  craving.domain = ".a.test";
  craving.path = "/app";
  craving.secure = true;
  craving.httponly = true;
  craving.same_site = CookieSameSite::kStrict;
  CravingSummary summary = CravingSummary::FromCookieFields(craving);
  EXPECT_EQ(summary.name, "auth");
  EXPECT_EQ(summary.domain, ".a.test");
  EXPECT_EQ(summary.path, "/app");
  EXPECT_TRUE(summary.secure);
  EXPECT_TRUE(summary.httponly);
  EXPECT_EQ(summary.same_site, SameSiteAttribute::kStrict);

  CravingSummary empty;
  EXPECT_FALSE(empty.secure);
  EXPECT_FALSE(empty.httponly);
  EXPECT_EQ(empty.same_site, SameSiteAttribute::kUnspecified);
}

TEST(SessionFetchDetailTest, DefaultHasNothing) {
  SessionFetchDetail detail;
  EXPECT_TRUE(detail.url.spec().empty());
  EXPECT_FALSE(detail.net_error);
  EXPECT_FALSE(detail.http_status);
  // Tests presence, not content: a body that was received but is empty would count as present and
  // fail this check.
  EXPECT_FALSE(detail.response_body);
}

// Builds a display with exactly one URL rule, one cookie craving and one refresh initiator, the
// counts the Builders test looks for after the move. The local can be returned by value although
// the type cannot be copied, because a returned local is moved or built in place.
SessionDisplay Display(const char* id) {
  SessionDisplay display;
  display.key = DeviceSessionKey(Site("https://a.test/"), id);
  display.refresh_url = url::CanonicalURL("https://a.test/refresh");
  display.inclusion_rules.origin = "https://a.test";
  display.inclusion_rules.include_site = true;
  display.inclusion_rules.url_rules.push_back(
      {InclusionRuleType::kExclude, "a.test", "/refresh"});
  CravingSummary craving;
  craving.name = "auth";
  display.cookie_cravings.push_back(craving);
  display.expiry_time =
      base::WallTime() + base::TimeDelta::FromMicroseconds(1000);
  display.cached_challenge = "challenge";
  display.allowed_refresh_initiators = {"*.a.test"};
  return display;
}

TEST(SessionEventTest, EachBuiltEventHasANewId) {
  // Both events get identical arguments, so a difference between their ids can only come from the
  // builder and not from the contents.
  SessionEvent first = SessionEvent::Termination(Site("https://a.test/"), "s",
                                                 /*succeeded=*/1,
                                                 /*deletion_reason=*/3);
  SessionEvent second = SessionEvent::Termination(Site("https://a.test/"), "s",
                                                  /*succeeded=*/1,
                                                  /*deletion_reason=*/3);
  // The inequality alone would still pass if just one of the two ids were left at zero, hence the
  // separate checks.
  EXPECT_FALSE(first.event_id.IsZero());
  EXPECT_FALSE(second.event_id.IsZero());
  EXPECT_FALSE(first.event_id == second.event_id);
  EXPECT_EQ(first.kind(), SessionEvent::Kind::kTermination);
  EXPECT_EQ(std::get<TerminationEventDetails>(first.details).deletion_reason,
            3);
  EXPECT_EQ(first.site, Site("https://a.test/"));
  EXPECT_EQ(first.session_id, "s");
  EXPECT_EQ(first.succeeded, 1);
}

TEST(SessionEventTest, Builders) {
  // One detail feeds both the failed creation and the failed refresh below; it is passed as an
  // lvalue, so the first builder leaves it intact for the second.
  SessionFetchDetail detail;
  detail.url = url::CanonicalURL("https://a.test/register");
  detail.http_status = 403;
  detail.response_body = "denied";
  SessionEvent creation = SessionEvent::Creation(
      Site("https://a.test/"), std::nullopt, /*succeeded=*/0,
      /*result_code=*/17, std::nullopt, detail);
  // ASSERT rather than EXPECT: the test must stop here if the kind is wrong, since std::get on
  // another alternative would throw. The reference taken next points into the event and lasts only
  // while that alternative stays in place.
  ASSERT_EQ(creation.kind(), SessionEvent::Kind::kCreation);
  const auto& created = std::get<CreationEventDetails>(creation.details);
  EXPECT_EQ(created.result_code, 17);
  EXPECT_FALSE(created.new_session_display);
  ASSERT_TRUE(created.fetch_detail);
  EXPECT_EQ(created.fetch_detail->http_status, 403);
  EXPECT_FALSE(created.fetch_detail->net_error);
  // A creation can fail before any session has an id; the id then stays absent instead of becoming
  // an empty string.
  EXPECT_FALSE(creation.session_id);

  SessionEvent refresh = SessionEvent::Refresh(
      Site("https://a.test/"), "s", /*succeeded=*/0, /*result_code=*/13,
      /*was_proactive_only=*/true, RefreshError{13, detail}, std::nullopt);
  ASSERT_EQ(refresh.kind(), SessionEvent::Kind::kRefresh);
  const auto& refreshed = std::get<RefreshEventDetails>(refresh.details);
  EXPECT_TRUE(refreshed.was_proactive_only);
  // Presence is asserted first because the next lines dereference the optional.
  ASSERT_TRUE(refreshed.refresh_error);
  EXPECT_EQ(refreshed.refresh_error->code, 13);
  EXPECT_EQ(refreshed.refresh_error->fetch_detail.response_body, "denied");

  SessionEvent challenge =
      SessionEvent::Challenge(Site("https://a.test/"), "s", /*succeeded=*/1,
                              /*result_code=*/0, "abc");
  ASSERT_EQ(challenge.kind(), SessionEvent::Kind::kChallenge);
  EXPECT_EQ(std::get<ChallengeEventDetails>(challenge.details).challenge,
            "abc");

  // The display is moved in whole.
  SessionEvent with_display =
      SessionEvent::Creation(Site("https://a.test/"), "s", /*succeeded=*/1,
                             /*result_code=*/0, Display("s"), std::nullopt);
  const auto& display =
      std::get<CreationEventDetails>(with_display.details).new_session_display;
  ASSERT_TRUE(display);
  EXPECT_EQ(display->key.session_id, "s");
  EXPECT_EQ(display->refresh_url.spec(), "https://a.test/refresh");
  EXPECT_TRUE(display->inclusion_rules.include_site);
  ASSERT_EQ(display->inclusion_rules.url_rules.size(), 1u);
  EXPECT_EQ(display->inclusion_rules.url_rules[0].path_prefix, "/refresh");
  EXPECT_EQ(display->cookie_cravings.size(), 1u);
  EXPECT_EQ(display->cached_challenge, "challenge");
  EXPECT_EQ(display->allowed_refresh_initiators.size(), 1u);
}

TEST(SessionEventTest, ReplacingTheAlternativeLeavesNoTrace) {
  SessionEvent event =
      SessionEvent::Creation(Site("https://a.test/"), "s", /*succeeded=*/1,
                             /*result_code=*/0, Display("s"), std::nullopt);
  // Saved before the assignment, which replaces the whole event, id included.
  const base::RandomToken creation_id = event.event_id;
  event = SessionEvent::Refresh(Site("https://a.test/"), "s", /*succeeded=*/1,
                                /*result_code=*/0, /*was_proactive_only=*/false,
                                std::nullopt, std::nullopt);
  EXPECT_EQ(event.kind(), SessionEvent::Kind::kRefresh);
  // get_if answers null for an alternative that is not held, where std::get would throw, which
  // makes it the way to show that the creation details are gone.
  EXPECT_EQ(std::get_if<CreationEventDetails>(&event.details), nullptr);
  const auto& refreshed = std::get<RefreshEventDetails>(event.details);
  EXPECT_FALSE(refreshed.new_session_display);
  EXPECT_FALSE(refreshed.refresh_error);
  EXPECT_FALSE(event.event_id == creation_id);

  // Replacing in place destroys the former alternative first.
  event.details.emplace<TerminationEventDetails>().deletion_reason = 2;
  // kind() has to follow the variant itself, even when the details are replaced directly and no
  // builder is involved.
  EXPECT_EQ(event.kind(), SessionEvent::Kind::kTermination);
  EXPECT_EQ(std::get_if<RefreshEventDetails>(&event.details), nullptr);
}

TEST(SessionSetupTest, Defaults) {
  SessionSetup setup;
  EXPECT_TRUE(setup.session_id.empty());
  EXPECT_TRUE(setup.fetch_url.spec().empty());
  EXPECT_TRUE(setup.refresh_url.empty());
  EXPECT_FALSE(setup.scope.include_site);
  EXPECT_TRUE(setup.scope.rules.empty());
  EXPECT_TRUE(setup.scope.origin.empty());
  EXPECT_TRUE(setup.credentials.empty());
  EXPECT_TRUE(setup.allowed_refresh_initiators.empty());
  // Unlike the other members, the identifier is filled in by default construction, and each new
  // setup gets its own.
  EXPECT_FALSE(setup.key_identifier.IsZero());
  SessionSetup other;
  EXPECT_FALSE(setup.key_identifier == other.key_identifier);
  // A copy keeps the identifier.
  SessionSetup copy = setup;
  EXPECT_TRUE(copy.key_identifier == setup.key_identifier);

  setup.scope.rules.push_back(
      {ScopeSpecification::Type::kExclude, "a.test", "/x"});
  setup.credentials.emplace_back("auth", "Secure; Domain=a.test");
  // Assignment over an existing setup, where the earlier copy was a construction. The rule and the
  // credential were added after that first copy, so they can reach it only through this line.
  copy = setup;
  EXPECT_EQ(copy.scope, setup.scope);
  EXPECT_EQ(copy.credentials.front().second, "Secure; Domain=a.test");
  // Pins the numeric values of the rule types, 0 for include and 1 for exclude.
  EXPECT_EQ(static_cast<int32_t>(ScopeSpecification::Type::kInclude), 0);
  EXPECT_EQ(static_cast<int32_t>(ScopeSpecification::Type::kExclude), 1);
}

TEST(WellKnownEntryTest, OptionalLists) {
  WellKnownEntry entry;
  EXPECT_FALSE(entry.relying_origins);
  EXPECT_FALSE(entry.registering_origins);
  EXPECT_FALSE(entry.provider_origin);
  // Engages the optional with an empty list. An entry that lists no origins is thus distinct from
  // one without the list, and the copy below must keep that distinction.
  entry.relying_origins.emplace();
  entry.provider_origin = "https://idp.test";
  WellKnownEntry copy = entry;
  EXPECT_EQ(copy, entry);
  ASSERT_TRUE(copy.relying_origins);
  EXPECT_TRUE(copy.relying_origins->empty());
}

}  // namespace
}  // namespace net
