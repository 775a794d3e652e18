// Registration and refresh fetches against nginx on 127.0.0.1, started from
// a temporary configuration (a loopback host counts as secure).

#include "net/device_bound_sessions/registration_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "net/cert/signature_verifier.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/device_bound_sessions/session_nginx_for_testing.h"
#include "net/url_request/stack/url_request_session_view.h"
#include "net/url_request/stack/request_context_builder.h"

namespace net::device_bound_sessions {
namespace {

using E = SessionErrorType;
using test::SessionNginx;
using unexportable_keys::BackgroundTaskPriority;

class FakeSessionService : public SessionService {
 public:
  // The map keeps ownership; the returned pointer is valid only while the entry stays in
  // `sessions`.
  const DeviceBoundSession* GetSession(const DeviceSessionKey& key) const override {
    auto it = sessions.find(key);
    return it == sessions.end() ? nullptr : it->second.get();
  }
  // Returns a copy and leaves the entry in place, so one stored token can serve repeated requests.
  std::optional<CachedSignature> GetCachedSignature(
      const DeviceSessionKey& key) const override {
    auto it = signatures.find(key);
    if (it == signatures.end()) return std::nullopt;
    return it->second;
  }
  void SetCachedSignature(const DeviceSessionKey& key,
                          CachedSignature signature) override {
    signatures[key] = std::move(signature);
  }
  // One budget covers all sites, since the site argument is ignored. With 0 signings and a quota
  // of 1000 this is false; once the two numbers are equal it is true.
  bool SigningQuotaExceeded(const RegistrableSite&) const override {
    return signings >= quota;
  }
  void RecordSigningForQuota(const RegistrableSite&) override { ++signings; }

  std::map<DeviceSessionKey, std::unique_ptr<DeviceBoundSession>> sessions;
  std::map<DeviceSessionKey, CachedSignature> signatures;
  int signings = 0;
  int quota = 1000;
};

// Drives a real fetcher against the nginx instance. gtest builds a new fixture for each test, so
// the server, cookies, keys and counters start fresh every time. Register() and Run() turn the
// asynchronous fetch into a blocking call, and the access log shows what was actually sent.
class RegistrationFetcherTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a working
  // server.
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  void TearDown() override {
    fetcher_.reset();  // Its request must not outlive the context.
    context_.reset();
    // Runs the tasks that destroying the fetcher and the context may have posted, while the
    // executor still exists.
    base::RunLoop().RunUntilIdle();
  }

  static std::unique_ptr<URLRequestContextImpl> BuildContext() {
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    // Without a cache, an answer cannot be served locally, so the access log reflects the requests
    // made.
    builder.BuilderDisableHttpCache();
    // A fixed direct configuration keeps the machine's own proxy settings from rerouting the
    // loopback requests.
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    return builder.BuildRequestContext();
  }

  // Top frame, frame and cookie site are all the server's own origin, so its SameSite cookies can
  // be set and sent.
  IsolationInfo FirstParty() const {
    url::SecurityOrigin origin(server_.Url("/"));
    return IsolationInfo::Create(IsolationInfo::RequestType::kOther, origin, origin,
                                 SiteForCookiesFromOrigin(origin));
  }

  // Callers build the fetcher from `param` first and only then move `param` into the start call;
  // the reverse order would hand over emptied fields.
  std::unique_ptr<SessionRegistrationFetcher> MakeFetcher(
      RegistrationFetcherParam& param, IsolationInfo isolation) {
    return SessionRegistrationFetcher::Create(
        param, &service_, &keys_, &requests_, std::move(isolation),
        std::nullopt, std::nullopt, BackgroundTaskPriority::kUserBlocking);
  }

  // Runs `start` and waits (10 s at most) for the result.
  std::optional<RegistrationResult> Run(
      const std::function<void(SessionRegistrationFetcher::Callback)>& start) {
    std::optional<RegistrationResult> result;
    base::RunLoop loop;
    base::SingleUseClosure quit = loop.QuitClosure();
    // The callback stores the result before it quits the loop, so `result` is filled by the time
    // Run() returns on the normal path.
    start(base::BindSingleUse(
        [](std::optional<RegistrationResult>* out, base::SingleUseClosure quit,
           RegistrationResult r) {
          out->emplace(std::move(r));
          std::move(quit).Run();
        },
        &result, std::move(quit)));
    // The timeout only quits the loop and leaves `result` empty, which the check below reports as
    // a test failure instead of a hang.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    loop.Run();
    EXPECT_TRUE(result) << "no result within 10 s";
    // Empty after a timeout, so callers must test the optional before they look inside.
    return result;
  }

  std::optional<RegistrationResult> Register(const std::string& path,
                                             std::optional<std::string> challenge,
                                             IsolationInfo isolation) {
    RegistrationFetcherParam param;
    param.endpoint = server_.Url(path);
    param.challenge = std::move(challenge);
    // Kept in the fixture because the fetcher has to live until its callback has run. Assigning a
    // new one destroys the fetcher of an earlier call.
    fetcher_ = MakeFetcher(param, std::move(isolation));
    return Run([&](SessionRegistrationFetcher::Callback done) {
      // Only ES256 is offered, which is why ExpectSignedBy can assume a P-256 signature.
      fetcher_->StartCreateTokenAndFetch(std::move(param),
                                         {SignatureAlgorithm::kEcdsaSha256},
                                         std::move(done));
    });
  }

  // Gives kNoError for a missing result as well as for a success. A timeout is still noticed,
  // because Run() has already recorded a failure.
  E ErrorOf(const std::optional<RegistrationResult>& result) {
    if (!result || !result->error()) return E::kNoError;
    return result->error()->type;
  }

  // Checks a token from the access log with the key it claims.
  void ExpectSignedBy(const std::string& token, const SigningKeyId& key,
                      const std::string& challenge) {
    // The token has the form header.payload.signature, and the signature covers everything before
    // the last dot.
    size_t last_dot = token.rfind('.');
    ASSERT_NE(last_dot, std::string::npos) << token;
    std::optional<std::vector<uint8_t>> raw = base::DecodeBase64Url(
        token.substr(last_dot + 1), base::Base64UrlDecodePolicy::kDisallowPadding);
    // An ES256 signature in a token is r followed by s, each as exactly 32 big-endian bytes,
    // leading zeros included.
    ASSERT_TRUE(raw && raw->size() == 64u);
    // Back to DER for the verifier: SEQUENCE of two INTEGERs.
    auto integer = [](std::span<const uint8_t> bytes) {
      // DER wants the shortest form, so leading zeros go, but at least one byte stays: 00 00 7f
      // becomes 7f, and an all-zero number becomes a single 00.
      size_t start = 0;
      while (start + 1 < bytes.size() && bytes[start] == 0) ++start;
      std::vector<uint8_t> out = {0x02};
      // DER integers are signed. If the top bit is set, a zero byte goes in front to keep the
      // number positive: 32 bytes starting with 0x80 are written with length 33.
      const bool pad = bytes[start] & 0x80;
      out.push_back(static_cast<uint8_t>(bytes.size() - start + pad));
      if (pad) out.push_back(0);
      out.insert(out.end(), bytes.begin() + start, bytes.end());
      return out;
    };
    std::vector<uint8_t> r = integer(std::span(*raw).first(32));
    std::vector<uint8_t> s = integer(std::span(*raw).last(32));
    // A single length byte is enough: each integer takes at most 2 + 33 = 35 bytes, so the sum is
    // at most 70, below the 128 where DER needs the long form.
    std::vector<uint8_t> der = {0x30, static_cast<uint8_t>(r.size() + s.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());
    crypto::SignatureVerifier verifier;
    ASSERT_TRUE(verifier.VerifyInit(crypto::VerifyAlgorithm::kEcdsaSha256, der,
                                    std::get<0>(keys_.GetSubjectPublicKeyInfo(key))));
    const std::string signed_part = token.substr(0, last_dot);
    verifier.VerifyUpdate(std::span(
        reinterpret_cast<const uint8_t*>(signed_part.data()), signed_part.size()));
    EXPECT_TRUE(verifier.VerifyFinal());
    // The payload lies between the first and the last dot. In "aa.bbb.cc" the dots are at 2 and 6,
    // so 6 - 2 - 1 = 3 characters are taken from position 3.
    std::optional<std::vector<uint8_t>> payload = base::DecodeBase64Url(
        token.substr(token.find('.') + 1, last_dot - token.find('.') - 1),
        base::Base64UrlDecodePolicy::kDisallowPadding);
    ASSERT_TRUE(payload);
    // The whole payload is compared, so an extra claim or a space would fail. The challenge is
    // inserted without JSON escaping, so callers must pass plain text.
    EXPECT_EQ(std::string(payload->begin(), payload->end()),
              "{\"jti\":\"" + challenge + "\"}");
  }

  // Splits an access-log line at "|".
  static std::vector<std::string> Fields(const std::string& line) {
    // The tests rely on this field order: request line, session id, token, cookie. Empty fields
    // are kept, so "a||b" gives three fields and the positions do not shift.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      fields.push_back(line.substr(start, bar - start));
    // The text after the last bar, or the whole line when it has no bar, so the result holds at
    // least one field.
    fields.push_back(line.substr(start));
    return fields;
  }

  // Only for a result that holds a session whose key state is a key id; std::get fails on any
  // other alternative.
  SigningKeyId RegisteredKey(const RegistrationResult& result) {
    return std::get<SigningKeyId>(result.session()->key_state());
  }

  // Declared first because later initializers need it: `manager_` asks for the current task runner
  // while the fixture is being built. The IO pump lets this thread wait on sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  SessionNginx server_;
  std::unique_ptr<URLRequestContextImpl> context_ = BuildContext();
  // Takes a raw pointer to the context, so it must be declared after `context_`.
  device_bound_sessions::ContextSessionRequestStack requests_{context_.get()};
  unexportable_keys::KeyTaskManager manager_{
      base::GetCurrentSequencedTaskRunner(),
      base::BindReusable([]() -> std::unique_ptr<unexportable_keys::KeyProvider> {
        return std::make_unique<unexportable_keys::SoftwareKeyProvider>();
      })};
  // Points at `manager_`, so it is declared after it and destroyed before it.
  unexportable_keys::UnexportableKeysService keys_{
      &manager_, unexportable_keys::KeyServicePurpose::kDeviceBoundSessions};
  FakeSessionService service_;
  // Declared last, so that even without TearDown it would be destroyed before the services it was
  // given pointers to.
  std::unique_ptr<SessionRegistrationFetcher> fetcher_;
};

// Follows one successful registration from both ends: first the session built from the answer,
// then the request as the server logged it.
TEST_F(RegistrationFetcherTest, RegistrationMakesTheSession) {
  std::optional<RegistrationResult> result = Register("/reg", "c1", FirstParty());
  ASSERT_TRUE(result && result->session()) << static_cast<int>(ErrorOf(result));
  const DeviceBoundSession& session = *result->session();
  EXPECT_EQ(session.id(), "s1");
  EXPECT_EQ(session.refresh_url(), server_.Url("/refresh"));
  // This challenge differs from the signed "c1": it is the one stored for a later refresh.
  EXPECT_EQ(session.cached_challenge(), "next");
  // The second argument selects the wording: false for a registration, true in the refresh tests.
  EXPECT_STREQ(ResultStatusText(*result, false), "registered");

  std::vector<std::string> log = server_.AccessLog(1);
  ASSERT_EQ(log.size(), 1u);
  std::vector<std::string> fields = Fields(log[0]);
  EXPECT_EQ(fields[0], "POST /reg HTTP/1.1");
  EXPECT_EQ(fields[1], "-");  // No session id on a registration.
  // A registration token: header with the public key, payload the challenge.
  const std::string& token = fields[2];
  std::optional<std::vector<uint8_t>> header = base::DecodeBase64Url(
      token.substr(0, token.find('.')), base::Base64UrlDecodePolicy::kDisallowPadding);
  ASSERT_TRUE(header);
  // Only the start is compared, because the rest of the header carries the coordinates of a key
  // that is new in each run.
  EXPECT_TRUE(std::string(header->begin(), header->end())
                  .starts_with("{\"alg\":\"ES256\",\"jwk\":{\"crv\":\"P-256\""));
  // Verifying with the key stored in the session proves that the session is bound to the key that
  // signed the token.
  ExpectSignedBy(token, RegisteredKey(*result), "c1");
}

// Only a refresh's POST, and only with the bypass feature on, is marked so
// that no session holds it back; every other request of a fetch is an
// ordinary one.
TEST_F(RegistrationFetcherTest, OnlyRefreshPostsMayBypassDeferrals) {
  struct Case {
    bool feature;
    bool refresh_post;
    int32_t mode;
  } cases[] = {{false, true, 0}, {false, false, 0}, {true, true, 1}, {true, false, 0}};
  for (const Case& c : cases) {
    // Scoped to one pass of the loop, so the feature state of one row does not leak into the next.
    base::ScopedFeatureStateForTesting bypass(
        "DeviceBoundSessionsBypassDeferralsForRefreshRequests", c.feature);
    // The mode is read right after construction and the fetch is not started here, so this test
    // needs no server answer. Only the third row, feature on and refresh POST, expects 1.
    SessionFetchRequest fetch(context_.get(), server_.Url("/refresh"), NetLogSource(),
                              c.refresh_post);
    EXPECT_EQ(fetch.request()->device_bound_session_usage_mode(), c.mode)
        << c.feature << " " << c.refresh_post;
  }
}

// Each path selects a different server answer, and the table maps it to the error the fetcher must
// report. The two /reg-strict rows get the same answer and differ only in the isolation of the
// request.
TEST_F(RegistrationFetcherTest, RegistrationFailures) {
  struct Case {
    const char* path;
    bool first_party;
    E error;
  } cases[] = {
      {"/reg-forbidden", true, E::kRegistrationForbidden},
      {"/reg-empty", true, E::kEmptyRegistrationBody},
      {"/reg-broken", true, E::kServerError},
      {"/missing", true, E::kUnexpectedHttpStatus},
      // A SameSite=Strict cookie cannot be set in a cross-site context.
      {"/reg-strict", false, E::kCredentialsNotSettable},
      {"/reg-strict", true, E::kNoError},
  };
  for (const Case& c : cases) {
    // A transient isolation info has opaque origins and matches no site for cookies, which makes
    // the request cross-site.
    std::optional<RegistrationResult> result = Register(
        c.path, "c", c.first_party ? FirstParty() : IsolationInfo::CreateTransient());
    EXPECT_EQ(ErrorOf(result), c.error) << c.path;
    // The kNoError row has no error, so the failure text is checked only for the others.
    if (result && result->error()) {
      EXPECT_STREQ(ResultStatusText(*result, false), "registration_failed");
    }
  }
  // A forbidden registration tells what the server said.
  std::optional<RegistrationResult> forbidden =
      Register("/reg-forbidden", "c", FirstParty());
  ASSERT_TRUE(forbidden && forbidden->error() && forbidden->error()->details);
  const SessionFetchDetails& details = *forbidden->error()->details;
  EXPECT_EQ(details.url, server_.Url("/reg-forbidden"));
  EXPECT_EQ(details.http_status, 403);
  EXPECT_EQ(details.response_body, "go away");
  // A complete HTTP answer arrived, so the failure is described by status and body and not by a
  // network error.
  EXPECT_FALSE(details.net_error);
  // So does a 2xx answer other than 200 whose body is no registration.
  std::optional<RegistrationResult> junk =
      Register("/reg-created-junk", "c", FirstParty());
  ASSERT_TRUE(junk && junk->error() && junk->error()->details);
  EXPECT_EQ(junk->error()->details->http_status, 201);
  EXPECT_EQ(junk->error()->details->response_body, "not json");
}

// The request of a finished fetch tells, in the event log, how it ended.
TEST_F(RegistrationFetcherTest, ResultsAreLoggedOnTheFetchRequest) {
  net::test::RecordingNetLogObserver observer;
  NetLog::Get()->AddObserver(&observer, NetLogCaptureMode::kDefault);
  std::optional<RegistrationResult> made = Register("/reg", "c1", FirstParty());
  std::optional<RegistrationResult> refused =
      Register("/reg-forbidden", "c", FirstParty());
  // The observer is a local registered with a global log. It has to be removed before the first
  // ASSERT, since an early return would leave the log pointing at a destroyed object.
  NetLog::Get()->RemoveObserver(&observer);
  ASSERT_TRUE(made && made->session());
  ASSERT_TRUE(refused && refused->error());
  std::vector<std::string> statuses;
  for (const auto* entry : observer.Find(NetLogEventType::DBSC_REGISTRATION_RESULT))
    statuses.push_back(*base::DictFindString(entry->params, "status"));
  // Compares order and number too: one entry per fetch, in the order they ran.
  EXPECT_EQ(statuses, (std::vector<std::string>{"registered", "registration_failed"}));
  EXPECT_TRUE(observer.Find(NetLogEventType::DBSC_REFRESH_RESULT).empty());
}

// Starts each test with a registered session "s1" that the fake service owns, its key in `key_`
// and the registration cookie in the context. Tests then call Refresh() and look only at log lines
// written after the set-up.
class RefreshTest : public RegistrationFetcherTest {
 protected:
  // Registers s1, then hands it to the session service with `challenge`.
  void SetUp() override {
    RegistrationFetcherTest::SetUp();
    std::optional<RegistrationResult> registered = Register("/reg", "c0", FirstParty());
    ASSERT_TRUE(registered && registered->session());
    key_ = RegisteredKey(*registered);
    std::unique_ptr<DeviceBoundSession> session = registered->TakeSession();
    // The raw pointer is taken before ownership moves into the map, because `session` is null
    // afterwards.
    session_ = session.get();
    // std::move is only a cast here, so session->key() still reads a live session before the map
    // entry takes it over.
    service_.sessions[session->key()] = std::move(session);
    // Marks where the set-up's own log lines end, so NewLogLines() can skip them.
    log_before_ = server_.AccessLog(1).size();
  }

  std::optional<RegistrationResult> Refresh(const std::string& path,
                                            std::optional<std::string> challenge) {
    // Session id and other values come from the session; endpoint and challenge are then replaced,
    // so a test picks the server's answer and whether a challenge is known from the start.
    RegistrationFetcherParam param = RegistrationFetcherParam::FromSession(*session_);
    param.endpoint = server_.Url(path);
    param.challenge = std::move(challenge);
    fetcher_ = MakeFetcher(param, FirstParty());
    return Run([&](SessionRegistrationFetcher::Callback done) {
      fetcher_->StartFetchWithExistingKey(std::move(param), key_, std::move(done));
    });
  }

  // Returns everything past the set-up, which may be more than `count`, so callers check the size.
  // With 1 earlier line and a count of 2 it asks for 3 lines and returns those at index 1 and 2.
  std::vector<std::vector<std::string>> NewLogLines(size_t count) {
    std::vector<std::string> log = server_.AccessLog(log_before_ + count);
    std::vector<std::vector<std::string>> lines;
    for (size_t i = log_before_; i < log.size(); ++i) lines.push_back(Fields(log[i]));
    return lines;
  }

  SigningKeyId key_;
  // Owned by `service_.sessions`; valid only while that entry exists.
  DeviceBoundSession* session_ = nullptr;
  size_t log_before_ = 0;
};

TEST_F(RefreshTest, ForbiddenAnswerSignsTheCachedChallenge) {
  // The refresh below starts without a challenge, so this value can only be signed after the
  // server has refused the first POST.
  session_->set_cached_challenge("fresh");
  net::test::RecordingNetLogObserver observer;
  NetLog::Get()->AddObserver(&observer, NetLogCaptureMode::kDefault);
  std::optional<RegistrationResult> result = Refresh("/refresh", std::nullopt);
  NetLog::Get()->RemoveObserver(&observer);
  const auto logged = observer.Find(NetLogEventType::DBSC_REFRESH_RESULT);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*base::DictFindString(logged[0]->params, "status"), "refreshed");
  ASSERT_TRUE(result && result->cookies()) << static_cast<int>(ErrorOf(result));
  ASSERT_EQ(result->cookies()->size(), 1u);
  EXPECT_EQ((*result->cookies())[0].cookie_line, "auth=refreshed; Path=/");
  EXPECT_STREQ(ResultStatusText(*result, true), "refreshed");
  EXPECT_EQ(fetcher_->signing_attempts(), 1);

  auto lines = NewLogLines(2);
  ASSERT_EQ(lines.size(), 2u);
  // First without a token, then with one over the server's challenge; both
  // name the session and carry the cookie the registration set.
  EXPECT_EQ(lines[0][0], "POST /refresh HTTP/1.1");
  EXPECT_EQ(lines[0][1], "s1");
  EXPECT_EQ(lines[0][2], "-");
  // The cookie set during set-up is sent because both fetches share one context.
  EXPECT_EQ(lines[0][3], "auth=registered");
  EXPECT_EQ(lines[1][1], "s1");
  ExpectSignedBy(lines[1][2], key_, "fresh");
  // The token is kept for the next refresh over the same challenge.
  std::optional<CachedSignature> cached =
      service_.GetCachedSignature(session_->key());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->token, lines[1][2]);
}

TEST_F(RefreshTest, FiveForbiddenAnswersEndWithTooManyChallenges) {
  session_->set_cached_challenge("again");
  std::optional<RegistrationResult> result = Refresh("/refresh-forbidden", std::nullopt);
  // One unsigned POST, then four signed ones (the cached token of the first
  // signing serves the repeats of the same challenge).
  EXPECT_EQ(ErrorOf(result), E::kTooManyChallenges);
  EXPECT_STREQ(ResultStatusText(*result, true), "session_ended");
  // The counter is not the number of signed POSTs: five refusals give five attempts, though only
  // four POSTs carried a token.
  EXPECT_EQ(fetcher_->signing_attempts(), 5);
  EXPECT_EQ(NewLogLines(5).size(), 5u);
}

TEST_F(RefreshTest, ForbiddenWithoutChallengeEnds) {
  // A service that no longer holds the session has no challenge to sign.
  FakeSessionService empty;
  RegistrationFetcherParam param = RegistrationFetcherParam::FromSession(*session_);
  param.endpoint = server_.Url("/refresh-forbidden");
  // Clears a challenge copied from the session, so that the first POST goes out unsigned and the
  // refusal forces a lookup.
  param.challenge.reset();
  // Built by hand because MakeFetcher() always passes `service_`, which does hold the session.
  fetcher_ = SessionRegistrationFetcher::Create(
      param, &empty, &keys_, &requests_, FirstParty(), std::nullopt,
      std::nullopt, BackgroundTaskPriority::kUserBlocking);
  std::optional<RegistrationResult> result =
      Run([&](SessionRegistrationFetcher::Callback done) {
        fetcher_->StartFetchWithExistingKey(std::move(param), key_, std::move(done));
      });
  EXPECT_EQ(ErrorOf(result), E::kNoChallengeForRetry);
  EXPECT_STREQ(ResultStatusText(*result, true), "session_ended");
}

TEST_F(RefreshTest, CachedSignatureIsReused) {
  // The entry matches the refresh in both challenge and key. The token is plain text and no real
  // signature, so finding it in the log proves that it was sent unchanged.
  service_.SetCachedSignature(session_->key(),
                              CachedSignature{"cached.token.sig", "c7", key_});
  // Taken after the set-up, so signings made by the registration do not disturb the comparison.
  const int signings = service_.signings;
  std::optional<RegistrationResult> result = Refresh("/refresh", "c7");
  ASSERT_TRUE(result && result->cookies()) << static_cast<int>(ErrorOf(result));
  EXPECT_EQ(service_.signings, signings);  // No new signature was made.
  // One POST is enough: with the challenge known at the start, the first request already carries
  // the token.
  auto lines = NewLogLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][2], "cached.token.sig");
}

TEST_F(RefreshTest, SigningQuota) {
  // Makes the quota equal to what is already used, so `signings >= quota` holds for the very next
  // check.
  service_.quota = service_.signings;
  // No token is cached for "c9", so the refresh needs a new signature and runs into the quota.
  std::optional<RegistrationResult> result = Refresh("/refresh", "c9");
  EXPECT_EQ(ErrorOf(result), E::kSigningQuotaExceeded);
  // Unlike a refused refresh, which reads "session_ended", running out of quota leaves the session
  // in place.
  EXPECT_STREQ(ResultStatusText(*result, true), "failed_continue");
  EXPECT_TRUE(NewLogLines(0).empty());
}

TEST_F(RegistrationFetcherTest, FederatedProviderMustListTheRelyingOrigin) {
  RegistrationFetcherParam param;
  param.endpoint = server_.Url("/reg");
  param.challenge = "c";
  fetcher_ = MakeFetcher(param, FirstParty());
  std::optional<RegistrationResult> result =
      Run([&](SessionRegistrationFetcher::Callback done) {
        // The random id names no key in `keys_`. That does not matter here, because the fetch must
        // end before anything is signed.
        fetcher_->StartFetchWithFederatedKey(std::move(param), SigningKeyId::CreateRandom(),
                                             server_.Url("/"), std::move(done));
      });
  EXPECT_EQ(ErrorOf(result), E::kRelyingOriginNotListed);
  EXPECT_EQ(fetcher_->signing_attempts(), 0);
  // The list of origins is the only thing fetched; the registration endpoint is not contacted.
  std::vector<std::string> log = server_.AccessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Fields(log[0])[0], "GET /.well-known/device-bound-sessions HTTP/1.1");
}

}  // namespace
}  // namespace net::device_bound_sessions
