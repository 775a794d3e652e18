/*
 * Drives sessions through their public calls with a scripted request, and checks both the returned
 * values and the trace left on the request. The fixture builds sessions on mock clocks, so expiry
 * and back-off boundaries can be hit exactly without waiting. Tests start from one valid set of
 * parameters and change a few fields, or alter a copy of a stored record, so a refusal points at
 * that change. Some calls consume or accumulate session state, such as the last check time and the
 * failure count, so the order of statements inside a test matters.
 */
#include "net/device_bound_sessions/device_bound_session.h"

#include <gtest/gtest.h>

#include <map>

#include "base/test/mock_time_task_runner.h"
#include "net/url_request/url_request.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {
namespace {

using E = SessionErrorType;

// Plays the request's part: a test fills the public fields, hands the object to a session, then
// reads usage_ and events_. Both collect across calls, so tests that compare an exact event list
// use a fresh request.
class FakeRequest : public SessionRequestView {
 public:
  explicit FakeRequest(const char* url) : url_(url) {}

  const url::CanonicalURL& url() const override { return url_; }
  const std::optional<url::SecurityOrigin>& initiator() const override {
    return initiator_;
  }
  int32_t load_flags() const override { return load_flags_; }
  const std::vector<StoredCookie>& cookies_to_send() const override {
    return cookies_;
  }
  CookieAccessOptions SendingOptions() const override {
    return CookieAccessOptions::MakeAllInclusive();
  }
  CookieAccessOptions SettingOptions() const override {
    return CookieAccessOptions::MakeAllInclusive();
  }
  bool HasNetworkDelegate() const override { return has_delegate_; }
  bool DelegateAllowsSending(const StoredCookie&) const override { return true; }
  bool DelegateAllowsSetting() const override { return true; }
  // Usage can rise but not fall. An unseen key starts at the enum's zero value and std::max
  // compares the underlying numbers, so the order of the SessionUsage enumerators decides which
  // report wins.
  void RaiseUsage(const DeviceSessionKey& key, SessionUsage usage) override {
    SessionUsage& kept = usage_[key];
    kept = std::max(kept, usage);
  }
  // Capturing is on so that the session's logging path runs; whether sensitive values appear is
  // switched separately through sensitive_.
  bool NetLogCaptures() const override { return true; }
  bool NetLogIncludesSensitive() const override { return sensitive_; }
  // Folds an event into one string so that tests can compare whole lists: the name, then the
  // reason, then the missing cookie, as in CHECK_DBSC_REFRESH_REQUIRED:missing_cookie:auth. A
  // parameter that is absent adds nothing, not even its colon.
  void AddNetLogEvent(std::string_view name, base::DictValue params) override {
    const std::string* reason =
        base::DictFindString(params, "refresh_required_reason");
    events_.push_back(std::string(name) + (reason ? ":" + *reason : ""));
    const std::string* missing =
        base::DictFindString(params, "refresh_missing_cookie");
    if (missing) events_.back() += ":" + *missing;
  }

  // The lookup inserts a zero value for a session that reported nothing, so no report and a report
  // of that value read the same.
  SessionUsage UsageOf(const DeviceBoundSession& session) {
    return usage_[session.key()];
  }

  url::CanonicalURL url_;
  std::optional<url::SecurityOrigin> initiator_;
  int32_t load_flags_ = 0;
  std::vector<StoredCookie> cookies_;
  bool has_delegate_ = true;
  bool sensitive_ = false;
  std::map<DeviceSessionKey, SessionUsage> usage_;
  std::vector<std::string> events_;
};

SessionParams Params() {
  SessionParams params;
  params.session_id = "s1";
  params.fetch_url = url::CanonicalURL("https://example.com/reg");
  params.refresh_url = "/refresh";
  params.scope.include_site = false;
  params.credentials = {{"auth", "Secure; Path=/"}};
  params.key_identifier = SigningKeyId::CreateRandom();
  return params;
}

class DeviceBoundSessionTest : public testing::Test {
 protected:
  // Both clocks must be set: a null member would read the process's clock, which AdvanceClock does
  // not move.
  SessionClocks Clocks() {
    return {env_.GetMockClock(), env_.GetMockTickClock()};
  }

  // For parameters that must be accepted. The expectation only records a failure; std::get on the
  // error alternative then throws, so the caller does not go on with a null session.
  std::unique_ptr<DeviceBoundSession> Create(const SessionParams& params) {
    auto result = DeviceBoundSession::CreateIfValid(params, Clocks());
    EXPECT_TRUE(
        std::holds_alternative<std::unique_ptr<DeviceBoundSession>>(result));
    return std::get<std::unique_ptr<DeviceBoundSession>>(std::move(result));
  }

  // Maps success to kNoError, so accepted and refused parameters can share one table.
  E ErrorOf(const SessionParams& params) {
    auto result = DeviceBoundSession::CreateIfValid(params, Clocks());
    if (auto* error = std::get_if<SessionError>(&result)) return error->type;
    return E::kNoError;
  }

  // Parses the line as if received from the URL at the mock clock's current time, so a Max-Age
  // counts from the same instant the session reads. The line must yield a cookie.
  StoredCookie Cookie(const char* url, const char* line) {
    CookieInclusionVerdict verdict;
    std::optional<StoredCookie> cookie = CreateStoredCookie(
        url::CanonicalURL(url), line, env_.GetMockClock()->Now(), std::nullopt,
        std::nullopt, CookieSourceKind::kHttp, &verdict);
    EXPECT_TRUE(cookie) << line;
    return *cookie;
  }

  base::MockTimeEnvironment env_;
};

TEST_F(DeviceBoundSessionTest, CreationChecks) {
  struct Case {
    const char* fetch_url;
    const char* origin;
    const char* refresh_url;
    const char* initiator;
    const char* cookie_name;
    E error;
  } cases[] = {
      {"https://example.com/reg", "", "/refresh", "*.example.org", "a", E::kNoError},
      {"https://example.com/reg", "https://example.com", "", "", "a", E::kNoError},
      {"https://example.com/reg", "https://example.com/", "", "", "a",
       E::kScopeOriginNotBare},
      {"https://example.com/reg", "https://example.com/x", "", "", "a",
       E::kScopeOriginNotBare},
      {"https://example.com/reg", "data:text/plain,x", "", "", "a",
       E::kOpaqueScopeOrigin},
      {"https://example.com/reg", "https://other.org", "", "", "a",
       E::kScopeOriginNotSameSite},
      {"not a url", "", "", "", "a", E::kInvalidFetchUrl},
      {"https://example.com/reg", "", "https://other.org/r", "", "a",
       E::kRefreshUrlNotSameSite},
      {"https://example.com/reg", "", "http://example.com/r", "", "a",
       E::kInvalidRefreshUrl},
      {"http://localhost:8080/reg", "", "/r", "", "a", E::kNoError},
      {"https://example.com/reg", "", "", "a*b", "a", E::kInvalidRefreshInitiator},
      {"https://example.com/reg", "", "", "", "a=b", E::kCravingNameInvalid},
  };
  for (const Case& c : cases) {
    SessionParams params = Params();
    params.fetch_url = url::CanonicalURL(c.fetch_url);
    params.scope.origin = c.origin;
    params.refresh_url = c.refresh_url;
    params.allowed_refresh_initiators.clear();
    if (*c.initiator) params.allowed_refresh_initiators.push_back(c.initiator);
    params.credentials = {{c.cookie_name, ""}};
    EXPECT_EQ(ErrorOf(params), c.error)
        << c.fetch_url << " " << c.origin << " " << c.refresh_url;
  }
  // Kept in a variable because the key comparison below needs the same random identifier that went
  // in.
  const SessionParams params = Params();
  std::unique_ptr<DeviceBoundSession> session = Create(params);
  EXPECT_EQ(session->refresh_url().spec(), "https://example.com/refresh");
  EXPECT_EQ(session->expiry_time() - session->creation_time(),
            base::TimeDelta::FromDays(400));
  // A newly created session holds its key id at once, unlike one restored from a record.
  EXPECT_EQ(std::get<SigningKeyId>(session->key_state()),
            params.key_identifier);
  // The refresh request is never in the session's own scope.
  EXPECT_FALSE(session->IncludesUrl(url::CanonicalURL("https://example.com/refresh")));
  EXPECT_TRUE(session->IncludesUrl(url::CanonicalURL("https://example.com/page")));
}

TEST_F(DeviceBoundSessionTest, StoredRecords) {
  SessionParams params = Params();
  params.allowed_refresh_initiators = {"*.example.org"};
  std::unique_ptr<DeviceBoundSession> session = Create(params);
  proto::Session record = session->ToStoredRecord();
  EXPECT_FALSE(record.has_wrapped_key());

  std::unique_ptr<DeviceBoundSession> restored =
      DeviceBoundSession::FromStoredRecord(record, Clocks());
  ASSERT_TRUE(restored);
  // Comparing the serialized bytes checks the stored fields together, so a field lost while
  // restoring shows up without being named here.
  EXPECT_EQ(restored->ToStoredRecord().SerializeAsString(),
            record.SerializeAsString());
  // The key state is not in the record, so a restored session reports this error until
  // set_key_state is called.
  EXPECT_EQ(std::get<KeyServiceError>(restored->key_state()),
            KeyServiceError::kKeyNotReady);
  EXPECT_FALSE(restored->cached_challenge());

  // Alters a copy, so the changes do not add up and each refusal has a single cause. Both sides
  // use the mock clock, so the unaltered record has not expired.
  auto refused = [&](auto change) {
    proto::Session changed = record;
    change(changed);
    return DeviceBoundSession::FromStoredRecord(changed, Clocks()) == nullptr;
  };
  EXPECT_TRUE(refused([](proto::Session& r) { r.clear_id(); }));
  EXPECT_TRUE(refused([](proto::Session& r) { r.set_id(""); }));
  // Presence is what counts here: a cleared flag is refused rather than read as false.
  EXPECT_TRUE(refused([](proto::Session& r) { r.clear_defer_when_expired(); }));
  EXPECT_TRUE(refused([](proto::Session& r) { r.clear_inclusion_rules(); }));
  EXPECT_TRUE(refused([](proto::Session& r) { r.set_refresh_url("::"); }));
  // One incomplete craving refuses the whole record; the session is not restored with fewer
  // protected cookies.
  EXPECT_TRUE(refused([](proto::Session& r) {
    r.mutable_cookie_cravings(0)->clear_path();
  }));
  EXPECT_TRUE(refused([](proto::Session& r) {
    r.add_allowed_refresh_initiators("**");
  }));
  // A stored refresh URL must be as secure and same-site as a new one.
  EXPECT_TRUE(refused([](proto::Session& r) {
    r.set_refresh_url("http://example.com/refresh");
  }));
  EXPECT_TRUE(refused([](proto::Session& r) {
    r.set_refresh_url("https://other.org/refresh");
  }));
  // The creation time may be absent: the record is still restored.
  EXPECT_FALSE(refused([](proto::Session& r) { r.clear_creation_time(); }));

  const base::WallTime now = env_.GetMockClock()->Now();
  EXPECT_TRUE(refused([&](proto::Session& r) {
    r.set_expiry_time((now - base::TimeDelta::FromSeconds(1)).ToMicroseconds());
  }));
  // The boundary is inclusive: a record expiring exactly now is restored, one that expired a
  // second ago is not.
  EXPECT_FALSE(refused([&](proto::Session& r) {
    r.set_expiry_time(now.ToMicroseconds());
  }));
}

TEST_F(DeviceBoundSessionTest, MissingCookiesAndRemainingLifetime) {
  std::unique_ptr<DeviceBoundSession> session = Create(Params());

  FakeRequest without("https://example.com/page");
  // Zero is the signal to defer: the craving for auth applies to this page and the request carries
  // no such cookie.
  EXPECT_EQ(session->TimeUntilRefreshNeeded(without, CookieAccessTerms()),
            base::TimeDelta());
  EXPECT_EQ(without.UsageOf(*session), SessionUsage::kDeferred);
  EXPECT_EQ(without.events_,
            std::vector<std::string>{"CHECK_DBSC_REFRESH_REQUIRED:missing_cookie"});
  // A check that ends with a missing cookie records no check time.
  EXPECT_FALSE(session->TakeLastDeferCheckTime());

  FakeRequest sensitive("https://example.com/page");
  sensitive.sensitive_ = true;
  session->TimeUntilRefreshNeeded(sensitive, CookieAccessTerms());
  // The missing cookie's name is logged only when the request's log admits sensitive values; the
  // same check above left it out.
  EXPECT_EQ(sensitive.events_, std::vector<std::string>{
                                   "CHECK_DBSC_REFRESH_REQUIRED:missing_cookie:auth"});

  FakeRequest with("https://example.com/page");
  // Name, path and Secure match the craving, and 10800 seconds are the three hours expected below.
  with.cookies_.push_back(Cookie("https://example.com/", "auth=v; Secure; Path=/; Max-Age=10800"));
  EXPECT_EQ(session->TimeUntilRefreshNeeded(with, CookieAccessTerms()),
            base::TimeDelta::FromHours(3));
  EXPECT_EQ(session->TakeMinimumCookieRemaining(), base::TimeDelta::FromHours(3));
  EXPECT_EQ(session->TakeLastDeferCheckTime(), env_.GetMockClock()->Now());
  // Taking the value clears it, so a second take finds nothing.
  EXPECT_FALSE(session->TakeMinimumCookieRemaining());

  // A cookie carried at the very moment it expires is present, not missing.
  FakeRequest at_expiry("https://example.com/page");
  at_expiry.cookies_.push_back(
      Cookie("https://example.com/", "auth=v; Secure; Path=/; Max-Age=10800"));
  // Set directly, so that the remaining time is exactly zero, the value that would otherwise mean
  // a missing cookie. The session reports -1 µs instead.
  at_expiry.cookies_.back().expiry = env_.GetMockClock()->Now();
  EXPECT_EQ(session->TimeUntilRefreshNeeded(at_expiry, CookieAccessTerms()),
            -base::TimeDelta::FromMicroseconds(1));
  EXPECT_NE(at_expiry.UsageOf(*session), SessionUsage::kDeferred);

  // A cookie differing in its path does not count.
  FakeRequest wrong_path("https://example.com/dir/page");
  wrong_path.cookies_.push_back(
      Cookie("https://example.com/dir/", "auth=v; Secure; Path=/dir"));
  // The cookie would be sent to /dir/page, but its path /dir is not the craving's /, so auth still
  // counts as missing.
  EXPECT_EQ(session->TimeUntilRefreshNeeded(wrong_path, CookieAccessTerms()),
            base::TimeDelta());

  // No craving applies to a request on another host: no refresh, ever.
  SessionParams other = Params();
  // The path is what rules the craving out: /page is on the session's own host but not under
  // /only. With nothing to wait for, the result is the maximum.
  other.credentials = {{"auth", "Secure; Path=/only"}};
  std::unique_ptr<DeviceBoundSession> narrow = Create(other);
  FakeRequest outside("https://example.com/page");
  EXPECT_EQ(narrow->TimeUntilRefreshNeeded(outside, CookieAccessTerms()),
            base::TimeDelta::Max());
}

TEST_F(DeviceBoundSessionTest, ScopeAndInitiators) {
  SessionParams params = Params();
  params.allowed_refresh_initiators = {"*.partner.org"};
  std::unique_ptr<DeviceBoundSession> session = Create(params);
  // Scope is decided before the initiator matters. In scope, a request with no initiator, one from
  // the session's own origin or one matching a pattern applies; others are marked as not allowed
  // to refresh. The refresh URL and the subdomain rank as same-site only.
  struct Case {
    const char* url;
    const char* initiator;  // Empty: none.
    bool applies;
    SessionUsage usage;
  } cases[] = {
      {"https://example.com/page", "", true, SessionUsage::kInScope},
      {"https://example.com/page", "https://example.com", true,
       SessionUsage::kInScope},
      {"https://example.com/page", "https://www.partner.org", true,
       SessionUsage::kInScope},
      {"https://example.com/page", "https://attacker.net", false,
       SessionUsage::kInScopeRefreshNotAllowed},
      {"https://example.com/refresh", "", false, SessionUsage::kSameSite},
      {"https://a.example.com/page", "", false, SessionUsage::kSameSite},
      {"https://other.org/page", "", false, SessionUsage::kUnknown},
  };
  for (const Case& c : cases) {
    FakeRequest request(c.url);
    if (*c.initiator)
      request.initiator_ = url::SecurityOrigin(url::CanonicalURL(c.initiator));
    EXPECT_EQ(session->ApplyToRequest(request), c.applies) << c.url << c.initiator;
    EXPECT_EQ(request.UsageOf(*session), c.usage) << c.url << c.initiator;
  }
  // An opaque initiator whose precursor a pattern names is not allowed.
  FakeRequest sandboxed("https://example.com/page");
  sandboxed.initiator_ = url::SecurityOrigin::OpaqueOriginFromParts(
      "https", "www.partner.org", 443, url::OpaqueNonce());
  ASSERT_TRUE(sandboxed.initiator_->opaque());
  EXPECT_FALSE(session->ApplyToRequest(sandboxed));
  EXPECT_EQ(sandboxed.UsageOf(*session),
            SessionUsage::kInScopeRefreshNotAllowed);
  FakeRequest logged("https://example.com/page");
  logged.initiator_ = url::SecurityOrigin(url::CanonicalURL("https://attacker.net"));
  session->ApplyToRequest(logged);
  EXPECT_EQ(logged.events_,
            (std::vector<std::string>{
                "DBSC_REQUEST",
                "CHECK_DBSC_REFRESH_REQUIRED:refresh_not_allowed_for_initiator"}));
  base::DictValue params_plain = session->NetLogParams(false);
  // The session id counts as sensitive and is left out unless asked for.
  EXPECT_FALSE(base::DictFindString(params_plain, "session_id"));
  EXPECT_EQ(*base::DictFindString(session->NetLogParams(true), "session_id"), "s1");
}

TEST_F(DeviceBoundSessionTest, ResponsesThatCanSetCredentials) {
  std::unique_ptr<DeviceBoundSession> session = Create(Params());
  // The refresh URL is outside the session's scope, yet its response may set the cookies: this
  // check does not depend on scope.
  FakeRequest normal("https://example.com/refresh");
  EXPECT_TRUE(session->CanResponseSetCredentials(normal));
  FakeRequest no_save("https://example.com/refresh");
  no_save.load_flags_ = LOAD_DO_NOT_SAVE_COOKIES;
  EXPECT_FALSE(session->CanResponseSetCredentials(no_save));
  FakeRequest no_delegate("https://example.com/refresh");
  no_delegate.has_delegate_ = false;
  EXPECT_FALSE(session->CanResponseSetCredentials(no_delegate));
  // A Secure cookie cannot be set over plain http.
  FakeRequest insecure("http://example.com/refresh");
  EXPECT_FALSE(session->CanResponseSetCredentials(insecure));
}

TEST_F(DeviceBoundSessionTest, RefreshBackoff) {
  std::unique_ptr<DeviceBoundSession> session = Create(Params());
  // The first three failures cause no delay.
  for (int i = 0; i < 3; ++i) {
    session->RecordRefreshOutcome(false, E::kServerError);
    EXPECT_FALSE(session->IsRefreshBackedOff()) << i;
  }
  // The fourth failure, of another type, adds to the same count and starts a delay of 500 ms less
  // up to a fifth, so 400 to 500 ms. At 399 ms it must still run; at 399 + 101 = 500 ms it must be
  // over.
  session->RecordRefreshOutcome(true, E::kCredentialsNotSettable);
  EXPECT_TRUE(session->IsRefreshBackedOff());
  EXPECT_TRUE(session->proactive_refresh_failed());
  env_.AdvanceClock(base::TimeDelta::FromMilliseconds(399));
  EXPECT_TRUE(session->IsRefreshBackedOff());
  env_.AdvanceClock(base::TimeDelta::FromMilliseconds(101));
  EXPECT_FALSE(session->IsRefreshBackedOff());

  // Errors that are not transient leave the back-off alone.
  session->RecordRefreshOutcome(false, E::kNetError);
  EXPECT_FALSE(session->IsRefreshBackedOff());

  // The fifth failure waits 750 ms less up to a fifth.
  session->RecordRefreshOutcome(false, E::kTransientKeyError);
  env_.AdvanceClock(base::TimeDelta::FromMilliseconds(599));
  EXPECT_TRUE(session->IsRefreshBackedOff());
  // A success clears the proactive flag but not a delay already running.
  session->RecordRefreshOutcome(false, E::kNoError);
  EXPECT_FALSE(session->proactive_refresh_failed());
  EXPECT_TRUE(session->IsRefreshBackedOff());
  env_.AdvanceClock(base::TimeDelta::FromMilliseconds(151));
  EXPECT_FALSE(session->IsRefreshBackedOff());

  // The statement runs in a child process, so the parent's session is not changed by it.
  EXPECT_DEATH(session->RecordRefreshOutcome(false, E::kRegistrationForbidden), "");
}

}  // namespace
}  // namespace net::device_bound_sessions
