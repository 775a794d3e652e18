/*
 * Puts a CORS loader between a recording client above and a scripted network below, on one thread,
 * and checks what it forwards, adds, refuses and reports. Start() builds the pipes, starts the
 * loader and runs the loop until idle; a test then plays the network through factory_.Client(n)
 * and the caller through remote_, and runs the loop again so that the messages arrive. Loads are
 * numbered as they reach the factory, preflights included. A loader that is done calls back into
 * the fixture, which destroys it, so loader_ is null after a completion. The dictionary tests add
 * a storage and a body pipe.
 */
#include "services/network/cors/cors_url_loader.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/time/clock_source.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/cors/test/scripted_network_factory.h"
#include "services/network/loader/test/stray_call.h"
#include "services/network/cookies/cookie_settings.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "services/network/public/bindings/dizirire_observer_rows.lumom-test.h"
#include "services/network/shared_dictionary/memory_dictionary_storage.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network::cors {
namespace {

using test::Head;
using test::RecordingClient;
using test::Redirect;
using test::ScriptedNetworkFactory;
using test::Status;

// The two hosts differ, so a request from kApp to kAPI is cross-origin. Tests that need a
// same-origin load use a URL on app.test instead.
constexpr char kApp[] = "https://app.test";
constexpr char kAPI[] = "https://api.test/items";

// Answers the loader from public fields, which a test sets before Start(). The preflight
// controller lives here and not in the loader, so a preflight result cached by one load is still
// there for the next load of the same test.
class FakeContext : public CorsURLLoaderContext {
 public:
  PreflightController* cors_preflight_controller() override {
    return &controller;
  }
  const std::set<std::string>& cors_exempt_header_names() const override {
    return exempt_names;
  }
  bool exact_method_match_in_preflight() const override { return true; }
  bool wildcard_excludes_authorization() const override { return true; }
  int32_t GetStorageAccessStatus(const lumom::URLRequestRecord&,
                                 const std::optional<lumom::OriginRecord>&,
                                 uint64_t, uint64_t) override {
    return storage_access;
  }
  // Adds the flag as 0 or 1, so the counter holds the checks made for redirects and ignores those
  // for a first URL. The answer is the same for both kinds.
  bool IsURLAllowedByConnectionAllowlist(const url::CanonicalURL&,
                                         const base::OpaqueToken&,
                                         const net::NetworkIsolationKey&,
                                         bool is_redirect) override {
    allowlist_redirect_checks += is_redirect;
    return allowlist_answer;
  }
  // Null stands for a context without cookie settings. The dictionary tests use it to have a
  // registration refused.
  const CookieSettings* cookie_settings() const override {
    return settings_present ? &settings : nullptr;
  }

  PreflightController controller;
  std::set<std::string> exempt_names = {"X-Exempt"};
  int32_t storage_access = 0;
  bool allowlist_answer = true;
  int allowlist_redirect_checks = 0;
  CookieSettings settings;
  bool settings_present = true;
};

// Records the shared-dictionary issues a loader reports.
class RecordingDizIrire : public lumom::test::DizIrireObserverRows::Echoing {
 public:
  // One end of a new pipe is bound to this object, the other waits in pending_ for TakeRemote().
  // The receiver holds a plain pointer to this object, so the observer must stay where it was made
  // while reports can arrive.
  RecordingDizIrire() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::DizIrireObserverReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    pending_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  // Moves the end out, so it serves one load; a test that starts another load makes another
  // observer.
  lumo::PendingRemoteHandle TakeRemote() { return std::move(pending_); }

  void ReportSharedDictionaryIssue(const std::string& request_id,
                                   const lumom::URLRecord& url,
                                   int32_t issue) override {
    issues.push_back(issue);
    request_ids.push_back(request_id);
    urls.push_back(url.url);
  }

  void ReportCorsError(const std::optional<std::string>& request_id,
                       const std::optional<lumom::OriginRecord>& initiator,
                       const std::optional<lumom::ClientSecurityStateRecord>&,
                       const lumom::URLRecord& url,
                       const lumom::CorsFailureRecord& failure,
                       bool is_warning) override {
    cors_errors.push_back(request_id.value_or("-") + " " +
                          (initiator ? initiator->host : "-") + " " + url.url +
                          " " + std::to_string(failure.cors_error) +
                          (is_warning ? " warning" : ""));
  }
  void ReportOrbBlockedResponse(const std::optional<std::string>& request_id,
                                const lumom::URLRecord& url) override {
    blocked.push_back(request_id.value_or("-") + " " + url.url);
  }

  std::vector<int32_t> issues;
  std::vector<std::string> request_ids;
  std::vector<std::string> urls;
  // "id initiator-host URL error" of each CORS error report.
  std::vector<std::string> cors_errors;
  // "id URL" of each blocked-response report.
  std::vector<std::string> blocked;

 private:
  std::unique_ptr<lumom::DizIrireObserverReceiver> receiver_;
  lumo::PendingRemoteHandle pending_;
};

// A data pipe whose ends the test holds.
struct TestPipe {
  // Uses CHECK because a constructor cannot use the ASSERT macros of gtest, which need a function
  // returning void. A test without its pipe could not go on anyway.
  TestPipe() {
    const uint32_t options[4] = {16, 0, 1, 64 * 1024};
    LumoHandle p = 0, c = 0;
    CHECK_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    producer.reset(p);
    consumer.reset(c);
  }
  // `size` goes in as the number of bytes offered and comes back as the number taken. A short
  // write stops the test, so the bytes must fit in the room the pipe has left; there is no retry.
  void Write(const std::string& bytes) {
    uint32_t size = static_cast<uint32_t>(bytes.size());
    CHECK_EQ(lumo::SystemThunks::WriteData(producer.get(), bytes.data(), &size,
                                           nullptr),
             LUMO_RESULT_OK);
    CHECK_EQ(size, bytes.size());
  }
  lumo::ScopedHandle producer;
  lumo::ScopedHandle consumer;
};

// Everything readable from `consumer` now.
std::string ReadAvailable(const lumo::ScopedHandle& consumer) {
  // Reads until a read fails for whatever reason, so an open pipe that is empty for now and one
  // whose writer has gone give the same result. To see a whole body, run the loop first.
  std::string out;
  char buffer[4096];
  while (true) {
    // Set again on each pass, since ReadData() overwrites it with the count it delivered. Kept
    // from the pass before, a short read would shrink the next one.
    uint32_t size = sizeof(buffer);
    if (lumo::SystemThunks::ReadData(consumer.get(), nullptr, buffer, &size) !=
        LUMO_RESULT_OK)
      return out;
    out.append(buffer, size);
  }
}

// Takes the origin of the URL in `text`; a path in it would not matter.
lumom::OriginRecord Origin(const char* text) {
  return lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL(text)));
}

// A CORS GET from kApp to kAPI.
lumom::ResourceRequest CorsRequest(std::string url = kAPI,
                                   std::string method = "GET") {
  // With the default GET and no custom header the request needs no preflight, so load 0 is the
  // request itself. With PUT, DELETE or a header such as X-A, load 0 is the OPTIONS request and
  // the real one follows as load 1.
  lumom::ResourceRequest request;
  request.url.url = std::move(url);
  request.method = std::move(method);
  request.mode = static_cast<int32_t>(RequestMode::kCors);
  request.credentials_mode = static_cast<int32_t>(CredentialsMode::SameOrigin);
  request.request_initiator = Origin(kApp);
  return request;
}

// The server's own fetch: no-cors, no initiator.
lumom::ResourceRequest OwnFetch(std::string url = "http://127.0.0.1:9222/json/version") {
  // The remaining fields keep the record's defaults. Tests that want a navigation, a redirect mode
  // or another URL change the result before they pass it to Start().
  lumom::ResourceRequest request;
  request.url.url = std::move(url);
  return request;
}

std::string AllowApp() {
  return std::string("Access-Control-Allow-Origin: ") + kApp;
}

// Converts the record to net headers and back, so the headers already there are kept. It reaches
// the ordinary headers alone; exempt ones have a list of their own, cors_exempt_headers.
void AddHeader(lumom::ResourceRequest* request, std::string_view name,
               std::string_view value) {
  net::HttpRequestHeaders headers = ToHttpRequestHeaders(request->headers);
  headers.Put(name, value);
  request->headers = ToHeadersRecord(headers);
}

class CorsURLLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    fake_thunks_ = std::make_unique<lumo::test::FakeSystemThunks>();
  }
  // The loader and the caller's remote go before the fake thunks, so whatever they call while
  // closing their pipes still finds the fake alive. The order matters also for a test that failed
  // midway and left its loader running.
  void TearDown() override {
    loader_.reset();
    remote_.reset();
    fake_thunks_.reset();
  }

  // What a load may have beyond its request. The defaults give a load without a process id,
  // storage or allowlist key, with both of the caller's pipes in place and the scripted factory
  // below.
  struct Extra {
    std::optional<int32_t> process_id;
    uint32_t options = 0;
    bool skip_scheme_check = false;
    std::optional<base::OpaqueToken> allowlist_key;
    std::shared_ptr<DictionaryStorage> dictionary_storage;
    lumom::IsolationInfo isolation;
    // Pipes the loader's own peer may fail to give.
    bool without_client = false;
    bool without_loader_pipe = false;
    // What the loads start through instead of `factory_`.
    lumom::URLLoaderFactory* network_factory = nullptr;
  };

  // Makes and starts a loader for `request`.
  // Each load gets a new client.
  void Start(lumom::ResourceRequest request) {
    // An overload and not a default argument: `Extra()` as a default argument would need the
    // nested struct's member initializers before the enclosing class is complete, which compilers
    // reject.
    Start(std::move(request), Extra());
  }
  // May be called several times in a test. The client and the deletion count start afresh, while
  // factory_.loads and the context carry over. A test that wants its next load to be number 0
  // clears factory_.loads first; otherwise the numbers go on from the load before.
  void Start(lumom::ResourceRequest request, Extra extra) {
    client_ = std::make_unique<RecordingClient>();
    deletions_ = 0;
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    remote_ = std::make_unique<lumom::URLLoaderRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
    // Closing this end before the loader gets it leaves remote_ with no peer and the loader with
    // an invalid receiver.
    if (extra.without_loader_pipe) theirs.reset();
    lumo::PendingRemoteHandle client = client_->TakeRemote();
    // The client's remote end has been taken by now and is dropped here, so the recording client
    // stays silent for the whole load.
    if (extra.without_client) client = lumo::PendingRemoteHandle();
    loader_ = std::make_unique<CorsURLLoader>(
        lumo::PendingReceiverHandle(std::move(theirs)), extra.process_id,
        /*request_id=*/5, extra.options,
        base::BindSingleUse(
            [](CorsURLLoaderTest* test, CorsURLLoader* loader) {
              // A callback from any loader but the current one would be a mistake in the
              // bookkeeping, and is caught here before the reset destroys the wrong object.
              EXPECT_EQ(loader, test->loader_.get());
              ++test->deletions_;
              // Destroys the loader from inside its own callback, as its owner would. The loader
              // must therefore not touch its members after asking for deletion. The raw `this`
              // holds because the fixture owns the loader and outlives it.
              test->loader_.reset();
            },
            this),
        std::move(request), /*ignore_isolated_world_origin=*/true,
        extra.skip_scheme_check, std::move(client),
        lumom::TrafficAnnotation{88},
        extra.network_factory ? extra.network_factory : &factory_,
        /*sync_network_loader_factory=*/nullptr, /*origin_access_list=*/nullptr,
        extra.isolation, std::move(pending_dizirire_), std::nullopt,
        lumom::EmbedderPolicyRecord{}, extra.dictionary_storage,
        /*shared_dictionary_observer=*/nullptr, &context_, extra.allowlist_key,
        0, 0);
    // The loader has to be in loader_ before it starts: a request refused at once asks for its
    // deletion, and the callback compares against loader_ and resets it.
    loader_->Start();
    Run();
  }

  // Takes its arguments in another order than FollowRedirect(), with the exempt headers last,
  // since they are seldom given. It never removes headers; a test that needs that calls remote_
  // itself.
  void Follow(lumom::HttpRequestHeadersRecord modified = {},
              std::optional<lumom::URLRecord> new_url = std::nullopt,
              lumom::HttpRequestHeadersRecord modified_exempt = {}) {
    (*remote_)->FollowRedirect({}, modified, modified_exempt, new_url);
    Run();
  }

  // The only completion the client got.
  const lumom::LoadCompletionStatus& Completion() {
    // Checks both ends of a finished load: one completion at the client and one request for
    // deletion. The expectations do not stop the test, so at(0) is there to keep an empty list
    // from being read. The reference points into client_ and is good until the next Start().
    EXPECT_EQ(client_->completions.size(), 1u);
    EXPECT_EQ(deletions_, 1);
    return client_->completions.at(0);
  }
  // The detail text is compared even when the caller leaves it out, so an error that carries a
  // detail, such as the refused method, needs it passed in.
  void ExpectCorsError(CorsError error, std::string detail_text = "") {
    const lumom::LoadCompletionStatus& status = Completion();
    EXPECT_EQ(status.error_code, -2);
    // A failed ASSERT returns from this helper and not from the test that called it; it protects
    // the two reads of the status below.
    ASSERT_TRUE(status.cors_error_status);
    EXPECT_EQ(status.cors_error_status->cors_error, static_cast<int32_t>(error));
    EXPECT_EQ(status.cors_error_status->detail_text, detail_text);
    // A status of the CORS loader's own is stamped when it is made.
    EXPECT_NE(status.completion_time, lumom::TimeRecord{});
  }

  // Sends a response head with an empty body handle. `load` counts preflights too: for a PUT that
  // needs one, 0 answers the OPTIONS request and 1 the PUT.
  void Respond(size_t load, int status, const std::vector<std::string>& lines) {
    factory_.Client(load)->OnResponse(Head(status, lines), lumo::ScopedHandle(),
                                      std::nullopt);
    Run();
  }

  // Handles the tasks that are ready and those they post in turn. Both sides of the pipes live on
  // this thread, so when the loop is idle a message has gone from the scripted network through the
  // loader to the client. Delayed tasks are not waited for.
  void Run() { base::RunLoop().RunUntilIdle(); }

  // Declared first, so it is built before and destroyed after the members below, whose pipes are
  // bound to this thread's task runner.
  base::ThreadTaskExecutor executor_;
  std::unique_ptr<lumo::test::FakeSystemThunks> fake_thunks_;
  FakeContext context_;
  ScriptedNetworkFactory factory_;
  std::unique_ptr<RecordingClient> client_;
  std::unique_ptr<lumom::URLLoaderRemote> remote_;
  std::unique_ptr<CorsURLLoader> loader_;
  // Deletions asked for since the last Start(). It stays 0 when a test resets loader_ by itself,
  // as that does not go through the callback.
  int deletions_ = 0;
  // Moved into the loader by the next Start(), so it serves a single load; a test that wants
  // reports sets it again before the next one.
  lumo::PendingRemoteHandle pending_dizirire_;
};

// With no initiator and no-cors mode nothing is added on the way down, not even an Origin header.
// On the way up the response counts as basic and passes the timing check without a
// Timing-Allow-Origin header.
TEST_F(CorsURLLoaderTest, TheServersOwnFetchPassesUnchanged) {
  Start(OwnFetch());
  ASSERT_EQ(factory_.loads.size(), 1u);
  const ScriptedNetworkFactory::Load& load = factory_.load(0);
  EXPECT_EQ(load.url, "http://127.0.0.1:9222/json/version");
  EXPECT_EQ(load.method, "GET");
  EXPECT_FALSE(load.headers.Lookup("Origin"));
  EXPECT_EQ(load.request_id, 5);
  EXPECT_EQ(load.annotation, 88u);
  EXPECT_FALSE(loader_->fetch_cors_flag());

  Respond(0, 200, {"Content-Type: application/json"});
  ASSERT_EQ(client_->responses.size(), 1u);
  EXPECT_EQ(GetResponseType(client_->responses[0]),
            static_cast<int32_t>(FetchResponseType::Basic));
  EXPECT_TRUE(GetTimingAllowPassed(client_->responses[0]));
  // A response does not end the load. The loader stays until the completion arrives, and may still
  // forward transfer sizes before it.
  EXPECT_EQ(deletions_, 0);
  factory_.Client(0)->OnTransferSize(12);
  factory_.Client(0)->OnComplete(Status(0));
  Run();
  EXPECT_EQ(client_->transfer_sizes, std::vector<int32_t>{12});
  EXPECT_EQ(Completion().error_code, 0);
  EXPECT_EQ(fake_thunks_->bad_messages.size(), 0u);
}

TEST_F(CorsURLLoaderTest, OriginHeaderRules) {
  struct Case {
    const char* name;
    int32_t mode;
    const char* method;
    int32_t storage_access;
    std::optional<std::string> origin;
  } cases[] = {
      {"no-cors GET", 1, "GET", 0, std::nullopt},
      {"no-cors POST", 1, "POST", 0, kApp},
      {"cors GET cross-origin", 2, "GET", 0, kApp},
      {"navigate POST", 4, "POST", 0, std::nullopt},
      {"navigate with storage access", 4, "GET", 1, kApp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start() does not empty this list; without the clear, load(0) would still be the first case's
    // request.
    factory_.loads.clear();
    context_.storage_access = c.storage_access;
    lumom::ResourceRequest request = CorsRequest(kAPI, c.method);
    request.mode = c.mode;
    request.credentials_mode = static_cast<int32_t>(CredentialsMode::Include);
    AddHeader(&request, "Origin", "https://spoofed.test");
    Start(std::move(request));
    ASSERT_EQ(factory_.loads.size(), 1u);
    const std::optional<std::string> sent =
        factory_.load(0).headers.Lookup("Origin");
    if (c.origin) {
      EXPECT_EQ(sent, c.origin);
    } else {
      EXPECT_EQ(sent, "https://spoofed.test") << "left as the client set it";
    }
    // No response was given, so the loader is still waiting. It is dropped here before the next
    // case changes the context.
    loader_.reset();
  }
}

// The scheme is judged when the loader starts, before a load is made below, so the factory sees
// nothing while the client still gets its completion.
TEST_F(CorsURLLoaderTest, RequestsRefusedBeforeAnyNetworkActivity) {
  lumom::ResourceRequest ftp = CorsRequest("ftp://api.test/file");
  Start(std::move(ftp));
  EXPECT_TRUE(factory_.loads.empty());
  ExpectCorsError(CorsError::SchemeNotCorsEnabled);
}

// app.test asks for a URL on api.test in same-origin mode. No server answer could make that
// acceptable, so the request ends without one.
TEST_F(CorsURLLoaderTest, SameOriginModeRefusesACrossOriginURL) {
  lumom::ResourceRequest request = CorsRequest();
  request.mode = static_cast<int32_t>(RequestMode::kSameOrigin);
  Start(std::move(request));
  EXPECT_TRUE(factory_.loads.empty());
  ExpectCorsError(CorsError::ModeDisallowsCrossOrigin);
}

TEST_F(CorsURLLoaderTest, ResponseAccessChecks) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<CorsError> error;
    std::string detail_text;
  } cases[] = {
      {"two origins", {"Access-Control-Allow-Origin: https://a.test, https://b.test"},
       CorsError::AllowOriginMultiple, "https://a.test, https://b.test"},
      {"missing", {}, CorsError::AllowOriginMissing, ""},
      {"null", {"Access-Control-Allow-Origin: null"},
       CorsError::AllowOriginMismatch, "null"},
      {"allowed", {AllowApp()}, std::nullopt, ""},
      {"wildcard", {"Access-Control-Allow-Origin: *"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.loads.clear();
    Start(CorsRequest());
    ASSERT_EQ(factory_.loads.size(), 1u);
    EXPECT_TRUE(loader_->fetch_cors_flag());
    // Same-origin credentials on a CORS-tainted load go down as omit.
    EXPECT_EQ(factory_.load(0).credentials_mode,
              static_cast<int32_t>(CredentialsMode::Omit));
    Respond(0, 200, c.lines);
    if (c.error) {
      // A response that fails the check must be withheld entirely: the client learns of the error
      // from the completion and never sees the head.
      EXPECT_TRUE(client_->responses.empty());
      ExpectCorsError(*c.error, c.detail_text);
    } else {
      ASSERT_EQ(client_->responses.size(), 1u);
      EXPECT_EQ(GetResponseType(client_->responses[0]),
                static_cast<int32_t>(FetchResponseType::Cors));
      // Passing the CORS check does not open the timing data; that takes a Timing-Allow-Origin
      // header, which these responses lack.
      EXPECT_FALSE(GetTimingAllowPassed(client_->responses[0]));
      EXPECT_EQ(deletions_, 0);
      loader_.reset();
    }
  }
}

// A shared-storage worklet script fetched cross-origin for its own data
// origin needs the server's structured-field boolean true, parameters or
// not.
TEST_F(CorsURLLoaderTest, ACrossOriginWorkletNeedsTheServersTrueBoolean) {
  // In structured-field syntax "?1" is the boolean true, and "?1;a=1" is the same value with a
  // parameter, so both are delivered. A bare "1" is an integer and is refused like "?0" or a
  // missing header. Every case passes the Allow-Origin check, so the difference comes from this
  // header.
  const struct {
    const char* allowed;  // null: no such header
    bool delivered;
  } cases[] = {{"?1", true}, {"?1;a=1", true}, {"?0", false},
               {"1", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed ? c.allowed : "absent");
    factory_.loads.clear();
    lumom::ResourceRequest request = CorsRequest();
    request.destination = 27;  // a shared-storage worklet
    AddHeader(&request, "Sec-Shared-Storage-Data-Origin",
              "https://api.test");
    Start(std::move(request));
    ASSERT_EQ(factory_.loads.size(), 1u);
    std::vector<std::string> lines = {AllowApp()};
    if (c.allowed)
      lines.push_back(std::string("Shared-Storage-Cross-Origin-Worklet-Allowed: ") +
                      c.allowed);
    Respond(0, 200, lines);
    if (c.delivered) {
      EXPECT_EQ(client_->responses.size(), 1u);
      loader_.reset();
    } else {
      EXPECT_TRUE(client_->responses.empty());
      EXPECT_EQ(Completion().error_code, -2);
    }
  }
}

// A load with a developer-tools id tells its observer of a completion with
// a CORS error (never as a warning) and of one whose response was blocked;
// without an id nothing is told.
TEST_F(CorsURLLoaderTest, CorsErrorsAndBlockedResponsesReachTheObserver) {
  // The case without an id still has an observer and still ends in the CORS error. Its empty lists
  // therefore show that the missing id silences the report, not the missing failure.
  struct Case {
    const char* name;
    bool with_id;
    bool orb_blocked;
    std::vector<std::string> cors_errors;
    std::vector<std::string> blocked;
  } cases[] = {
      {"cors error", true, false,
       {std::string("r-1 app.test ") + kAPI + " " +
        std::to_string(static_cast<int32_t>(CorsError::AllowOriginMissing))},
       {}},
      {"blocked by ORB", true, true, {}, {std::string("r-1 ") + kAPI}},
      {"without an id", false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.loads.clear();
    RecordingDizIrire observer;
    pending_dizirire_ = observer.TakeRemote();
    lumom::ResourceRequest request = CorsRequest();
    if (c.with_id) request.debug_request_id = "r-1";
    Start(std::move(request));
    if (c.orb_blocked) {
      lumom::LoadCompletionStatus status;
      // This error is decided below the loader. It goes up to the client unchanged, without a CORS
      // status, and is reported as a blocked response and not as a CORS error.
      status.error_code = net::ERR_BLOCKED_BY_ORB;
      factory_.Client(0)->OnComplete(status);
      Run();
      EXPECT_EQ(Completion().error_code, net::ERR_BLOCKED_BY_ORB);
    } else {
      Respond(0, 200, {});
      ExpectCorsError(CorsError::AllowOriginMissing);
    }
    // Reports travel over the observer's own pipe, apart from the client's, so the loop is run
    // until they have arrived too.
    Run();
    EXPECT_EQ(observer.cors_errors, c.cors_errors);
    EXPECT_EQ(observer.blocked, c.blocked);
    loader_.reset();
  }
}

// A 304 only confirms what the caller already holds, so with is_revalidating set the missing
// Allow-Origin header is no failure. The timing check still reads the headers of the 304 itself,
// and "*" lets it pass.
TEST_F(CorsURLLoaderTest, ARevalidationAnswered304NeedsNoAllowOrigin) {
  lumom::ResourceRequest request = CorsRequest();
  request.is_revalidating = true;
  Start(std::move(request));
  Respond(0, 304, {"Timing-Allow-Origin: *"});
  ASSERT_EQ(client_->responses.size(), 1u);
  EXPECT_TRUE(GetTimingAllowPassed(client_->responses[0]));
}

// Load 0 is the preflight, load 1 the PUT it allows, and load 2 the second PUT, which has no
// preflight before it.
TEST_F(CorsURLLoaderTest, PreflightThenLoadThenCacheHit) {
  lumom::ResourceRequest request = CorsRequest(kAPI, "PUT");
  AddHeader(&request, "X-B", "1");
  AddHeader(&request, "X-A", "1");
  Start(std::move(request));
  ASSERT_EQ(factory_.loads.size(), 1u);
  EXPECT_EQ(factory_.load(0).method, "OPTIONS");
  // X-B was added first and both names in capitals, yet the preflight names them in lower case and
  // in sorted order.
  EXPECT_EQ(factory_.load(0).headers.Lookup("Access-Control-Request-Headers"),
            "x-a,x-b");
  // The age of 600 seconds is what keeps this answer for the second loader below.
  Respond(0, 204, {AllowApp(), "Access-Control-Allow-Methods: PUT",
                   "Access-Control-Allow-Headers: X-A, X-B",
                   "Access-Control-Max-Age: 600"});
  ASSERT_EQ(factory_.loads.size(), 2u);
  EXPECT_EQ(factory_.load(1).method, "PUT");
  EXPECT_EQ(factory_.load(1).headers.Lookup("Origin"), kApp);
  Respond(1, 200, {AllowApp()});
  ASSERT_EQ(client_->responses.size(), 1u);
  factory_.Client(1)->OnComplete(Status(0));
  Run();
  EXPECT_EQ(Completion().error_code, 0);

  // A second loader for the same request goes straight to the network.
  lumom::ResourceRequest again = CorsRequest(kAPI, "PUT");
  // Asks for X-A alone, a part of what the cached answer allows. The first loader is gone by now;
  // the cache is in context_ and so outlives it.
  AddHeader(&again, "X-A", "1");
  Start(std::move(again));
  ASSERT_EQ(factory_.loads.size(), 3u);
  EXPECT_EQ(factory_.load(2).method, "PUT");
}

// The preflight answers with status 200 and the right origin but allows PUT alone. The count of
// one load shows that the DELETE itself was never sent.
TEST_F(CorsURLLoaderTest, APreflightFailureEndsTheLoad) {
  Start(CorsRequest(kAPI, "DELETE"));
  Respond(0, 200, {AllowApp(), "Access-Control-Allow-Methods: PUT"});
  EXPECT_EQ(factory_.loads.size(), 1u);
  ExpectCorsError(CorsError::MethodNotAllowedByPreflight, "DELETE");
}

TEST_F(CorsURLLoaderTest, TheNetLogShowsTheRequestAndWhyItsPreflightFailed) {
  net::test::RecordingNetLogObserver observer;
  net::NetLog::Get()->AddObserver(&observer, net::NetLogCaptureMode::kDefault);
  lumom::ResourceRequest request = CorsRequest(kAPI, "DELETE");
  AddHeader(&request, "X-A", "1");
  Start(std::move(request));
  Respond(0, 200, {AllowApp(), "Access-Control-Allow-Methods: PUT"});
  // The log is shared by the whole process and holds a pointer to this local observer. It is
  // removed before the first ASSERT, because a failing one leaves the function at once and would
  // leave the log with a dangling pointer.
  net::NetLog::Get()->RemoveObserver(&observer);

  const auto begun =
      observer.Find(net::NetLogEventType::CORS_REQUEST, net::NetLogEventPhase::BEGIN);
  ASSERT_EQ(begun.size(), 1u);
  const base::DictValue* sent =
      base::DictFindDict(begun[0]->params, "request_headers");
  ASSERT_TRUE(sent);
  const std::string* line = base::DictFindString(*sent, "line");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, std::string("DELETE ") + kAPI + " HTTP/1.1\r\n");
  const base::ListValue* lines = base::DictFindList(*sent, "headers");
  ASSERT_TRUE(lines);
  std::vector<std::string> headers;
  for (const base::Value& header : *lines)
    headers.push_back(base::ValueGetString(header));
  // The headers are logged as the caller gave them: the Origin header is not among them.
  EXPECT_EQ(headers, std::vector<std::string>{"X-A: 1"});

  const auto failed = observer.Find(net::NetLogEventType::CORS_PREFLIGHT_ERROR);
  ASSERT_EQ(failed.size(), 1u);
  const std::string* error = base::DictFindString(failed[0]->params, "error");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "net::ERR_FAILED");
  EXPECT_EQ(base::DictFindInt(failed[0]->params, "cors-error"),
            static_cast<int32_t>(CorsError::MethodNotAllowedByPreflight));
  ASSERT_TRUE(base::DictFindString(failed[0]->params, "failed-parameter"));
  EXPECT_EQ(*base::DictFindString(failed[0]->params, "failed-parameter"),
            "DELETE");
}

// Closing remote_ while the OPTIONS request is open ends the load and destroys the loader, but the
// scripted preflight is still there to be answered. Its late answer, though it allows the DELETE,
// must neither reach the destroyed loader nor start a second load.
TEST_F(CorsURLLoaderTest, ALoaderGoneBeforeItsPreflightAnswersIsNotCalled) {
  Start(CorsRequest(kAPI, "DELETE"));
  remote_.reset();
  Run();
  EXPECT_EQ(deletions_, 1);
  Respond(0, 200, {AllowApp(), "Access-Control-Allow-Methods: DELETE"});
  EXPECT_EQ(factory_.loads.size(), 1u);
}

// The limit is 20. Each redirect is followed in place, so load 0 serves them all and collects 20
// follow calls. The next one is not shown to the client, which still has 20 redirects; the load
// ends with -310, too many redirects.
TEST_F(CorsURLLoaderTest, TheTwentiethRedirectIsFollowedAndTheTwentyFirstFails) {
  Start(OwnFetch("http://127.0.0.1:9222/r0"));
  for (int i = 1; i <= 20; ++i) {
    factory_.Client(0)->OnRedirect(
        Redirect(302, "http://127.0.0.1:9222/r" + std::to_string(i)),
        Head(302));
    Run();
    ASSERT_EQ(client_->redirects.size(), static_cast<size_t>(i));
    Follow();
  }
  EXPECT_EQ(factory_.load(0).loader.follows.size(), 20u);
  EXPECT_EQ(loader_->redirect_count(), 20);
  EXPECT_TRUE(client_->completions.empty());
  factory_.Client(0)->OnRedirect(Redirect(302, "http://127.0.0.1:9222/r21"),
                                 Head(302));
  Run();
  EXPECT_EQ(client_->redirects.size(), 20u);
  EXPECT_EQ(Completion().error_code, -310);
}

// The four loads are the preflight for the POST (0), the POST (1), the preflight for the GET (2)
// and the GET (3). X-A is kept across the redirect, so the GET to the new URL needs a preflight as
// well.
TEST_F(CorsURLLoaderTest, A302AfterPostRestartsTheRequestAndItsPreflight) {
  lumom::ResourceRequest request = CorsRequest(kAPI, "POST");
  AddHeader(&request, "X-A", "1");
  // Describes the body, so it has to disappear along with the body when the 302 turns the POST
  // into a GET.
  AddHeader(&request, "Content-Type", "text/plain");
  lumom::RequestBody body;
  body.elements.push_back(lumom::BytesElement{{'h', 'i'}});
  request.request_body = std::move(body);
  Start(std::move(request));
  const std::vector<std::string> allow = {
      AllowApp(), "Access-Control-Allow-Methods: POST, GET",
      "Access-Control-Allow-Headers: x-a"};
  Respond(0, 200, allow);
  ASSERT_EQ(factory_.loads.size(), 2u);
  EXPECT_EQ(factory_.load(1).method, "POST");
  EXPECT_TRUE(factory_.load(1).has_body);

  factory_.Client(1)->OnRedirect(
      Redirect(302, "https://api.test/moved", "GET"), Head(302, {AllowApp()}));
  Run();
  ASSERT_EQ(client_->redirects.size(), 1u);
  EXPECT_EQ(GetResponseType(client_->redirect_heads[0]),
            static_cast<int32_t>(FetchResponseType::Cors));
  Follow();
  // Not followed in place: a new preflight for the GET, then the GET.
  EXPECT_TRUE(factory_.load(1).loader.follows.empty());
  ASSERT_EQ(factory_.loads.size(), 3u);
  EXPECT_EQ(factory_.load(2).method, "OPTIONS");
  EXPECT_EQ(factory_.load(2).url, "https://api.test/moved");
  EXPECT_EQ(factory_.load(2).headers.Lookup("Access-Control-Request-Method"),
            "GET");
  Respond(2, 200, allow);
  ASSERT_EQ(factory_.loads.size(), 4u);
  const ScriptedNetworkFactory::Load& get = factory_.load(3);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "https://api.test/moved");
  EXPECT_FALSE(get.has_body);
  EXPECT_FALSE(get.headers.Lookup("Content-Type"));
  // Late messages of the abandoned load change nothing.
  factory_.Client(1)->OnComplete(Status(-3));
  Run();
  EXPECT_TRUE(client_->completions.empty());
  Respond(3, 200, {AllowApp()});
  EXPECT_EQ(client_->responses.size(), 1u);
}

TEST_F(CorsURLLoaderTest, ACrossOriginRedirectTaintsTheOrigin) {
  Start(CorsRequest(kAPI, "PUT"));
  const std::vector<std::string> allow = {"Access-Control-Allow-Origin: null",
                                          "Access-Control-Allow-Methods: PUT"};
  Respond(0, 200, {AllowApp(), "Access-Control-Allow-Methods: PUT"});
  EXPECT_EQ(factory_.load(1).headers.Lookup("Origin"), kApp);
  factory_.Client(1)->OnRedirect(
      Redirect(307, "https://other.test/x", "PUT"), Head(307, {AllowApp()}));
  Run();
  EXPECT_TRUE(loader_->tainted());
  Follow();
  // The restarted request and its preflight speak for an opaque origin.
  ASSERT_EQ(factory_.loads.size(), 3u);
  EXPECT_EQ(factory_.load(2).method, "OPTIONS");
  EXPECT_EQ(factory_.load(2).headers.Lookup("Origin"), "null");
  Respond(2, 200, allow);
  ASSERT_EQ(factory_.loads.size(), 4u);
  EXPECT_EQ(factory_.load(3).headers.Lookup("Origin"), "null");
  // The response is checked against the opaque origin as well.
  Respond(3, 200, {AllowApp()});
  ExpectCorsError(CorsError::AllowOriginMismatch, kApp);
}

// Both cases end at the redirect itself. The first passes the origin check and fails on the user
// name and password in the new URL; the second has a harmless URL but its redirect response lacks
// the header.
TEST_F(CorsURLLoaderTest, RedirectChecks) {
  struct Case {
    const char* name;
    lumom::RedirectDescriptor redirect;
    std::vector<std::string> lines;
    std::optional<CorsError> cors_error;
    int32_t net_error;
  } cases[] = {
      {"credentials in the new URL",
       Redirect(302, "https://user:pw@api.test/x"), {AllowApp()},
       CorsError::RedirectHasCredentials, -2},
      {"no allow-origin on the redirect", Redirect(302, "https://api.test/x"),
       {}, CorsError::AllowOriginMissing, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.loads.clear();
    Start(CorsRequest());
    factory_.Client(0)->OnRedirect(c.redirect, Head(302, c.lines));
    Run();
    if (c.cors_error) ExpectCorsError(*c.cors_error);
    EXPECT_EQ(Completion().error_code, c.net_error);
  }
}

// With manual redirects the client is told of the redirect and does not follow it. For a load with
// a process id, a target in another kind of scheme is replaced by "data:,", so the real address
// does not reach that process. The redirect does not count towards the limit.
TEST_F(CorsURLLoaderTest, AManualRedirectToAnotherSchemeReachesARendererAsData) {
  lumom::ResourceRequest request = OwnFetch("https://api.test/a");
  request.redirect_mode = 2;
  Extra extra;
  extra.process_id = 7;
  Start(std::move(request), extra);
  factory_.Client(0)->OnRedirect(Redirect(302, "ftp://files.test/x"), Head(302));
  Run();
  ASSERT_EQ(client_->redirects.size(), 1u);
  EXPECT_EQ(client_->redirects[0].new_url, "data:,");
  EXPECT_EQ(GetResponseType(client_->redirect_heads[0]),
            static_cast<int32_t>(FetchResponseType::OpaqueRedirect));
  EXPECT_EQ(loader_->redirect_count(), 0);
}

// Every case must end the load without a follow reaching the loader below. The bad-message list
// separates a client that broke the protocol from one that merely lost a race or passed a header
// that is refused quietly.
TEST_F(CorsURLLoaderTest, BadFollowRedirectCalls) {
  const auto modified = [](const char* name) {
    net::HttpRequestHeaders headers;
    headers.Put(name, "v");
    return ToHeadersRecord(headers);
  };
  struct Case {
    const char* name;
    int32_t redirect_mode;
    bool redirect_first;
    lumom::HttpRequestHeadersRecord modified;
    std::optional<lumom::URLRecord> new_url;
    int32_t net_error;
    std::vector<std::string> bad_messages;
  } cases[] = {
      // The load below may have ended first: no fault of the client's.
      {"no pending redirect", 0, false, {}, std::nullopt, -2, {}},
      {"another origin", 0, true, {}, lumom::URLRecord{"http://elsewhere.test/"},
       -4, {"CorsURLLoader: FollowRedirect to another origin"}},
      {"origin header", 0, true, modified("Origin"), std::nullopt, -4,
       {"CorsURLLoader: Origin header modification on redirect is not "
        "permitted"}},
      {"exempt header", 0, true, modified("X-Exempt"), std::nullopt, -4, {}},
      {"unsafe header", 0, true, modified("Host"), std::nullopt, -4, {}},
      {"redirect mode error", 1, true, {}, std::nullopt, -2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.loads.clear();
    fake_thunks_->bad_messages.clear();
    lumom::ResourceRequest request = OwnFetch("http://127.0.0.1:9222/a");
    request.redirect_mode = c.redirect_mode;
    AddHeader(&request, "X-Keep", "1");
    net::HttpRequestHeaders exempt;
    // The name stands in the context's exempt set, so the request carries it in the exempt list.
    // The "exempt header" case then sends the same name among the ordinary modified headers, and
    // that is what is refused.
    exempt.Put("X-Exempt", "1");
    request.cors_exempt_headers = ToHeadersRecord(exempt);
    Start(std::move(request));
    if (c.redirect_first) {
      factory_.Client(0)->OnRedirect(Redirect(302, "http://127.0.0.1:9222/b"),
                                     Head(302));
      Run();
    }
    Follow(c.modified, c.new_url);
    EXPECT_EQ(Completion().error_code, c.net_error);
    EXPECT_TRUE(factory_.load(0).loader.follows.empty());
    EXPECT_EQ(fake_thunks_->bad_messages, c.bad_messages);
  }
}

// The new URL /c shares the origin of the redirect target /b, so it is accepted. The added header
// goes down with the follow and is also merged into the loader's own request.
TEST_F(CorsURLLoaderTest, AGoodFollowRedirectMergesHeadersAndGoesDown) {
  Start(OwnFetch("http://127.0.0.1:9222/a"));
  factory_.Client(0)->OnRedirect(Redirect(307, "http://127.0.0.1:9222/b"),
                                 Head(307));
  Run();
  net::HttpRequestHeaders modified;
  modified.Put("X-Added", "1");
  Follow(ToHeadersRecord(modified), lumom::URLRecord{"http://127.0.0.1:9222/c"});
  ASSERT_EQ(factory_.load(0).loader.follows.size(), 1u);
  EXPECT_EQ(factory_.load(0).loader.follow_modified[0].Lookup("X-Added"), "1");
  // The loader records the target that the redirect named, /b, even though the client asked to go
  // on with /c.
  EXPECT_EQ(loader_->request().url.url, "http://127.0.0.1:9222/b");
  EXPECT_EQ(ToHttpRequestHeaders(loader_->request().headers).Lookup("X-Added"),
            "1");
  // A second FollowRedirect for the same redirect ends the load.
  Follow();
  EXPECT_EQ(Completion().error_code, -2);
  EXPECT_TRUE(fake_thunks_->bad_messages.empty());
}

// Only the structured true makes a followed redirect writable; another value
// leaves the flag as it was, and removing the header clears it.
TEST_F(CorsURLLoaderTest, AFollowedRedirectJudgesTheSharedStorageHeader) {
  const struct {
    bool before;
    const char* value;  // null: the client removes the header instead
    bool after;
  } cases[] = {
      {false, "?1", true},  {false, "?0", false}, {true, "?0", true},
      {false, "1", false},  {true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "removed");
    factory_.loads.clear();
    lumom::ResourceRequest request = OwnFetch("http://127.0.0.1:9222/a");
    request.shared_storage_writable = c.before;
    Start(std::move(request));
    factory_.Client(0)->OnRedirect(Redirect(307, "http://127.0.0.1:9222/b"),
                                   Head(307));
    Run();
    // FollowRedirect() is called directly below because Follow() has no way to remove a header. In
    // the removal case the modified list stays empty.
    net::HttpRequestHeaders modified;
    std::vector<std::string> removed;
    if (c.value) {
      modified.Put("Sec-Shared-Storage-Writable", c.value);
    } else {
      removed.push_back("Sec-Shared-Storage-Writable");
    }
    (*remote_)->FollowRedirect(removed, ToHeadersRecord(modified), {},
                               std::nullopt);
    Run();
    ASSERT_EQ(factory_.load(0).loader.follows.size(), 1u);
    EXPECT_EQ(loader_->request().shared_storage_writable, c.after);
  }
}

// The process id marks the load as coming from another process, which may start a navigation but
// not steer its redirects. The call fails the load and is reported as a bad message, unlike a
// follow that merely comes too late.
TEST_F(CorsURLLoaderTest, NavigationsFromARendererMayNotFollowRedirects) {
  lumom::ResourceRequest request = OwnFetch("https://api.test/a");
  request.mode = static_cast<int32_t>(RequestMode::kNavigate);
  Extra extra;
  extra.process_id = 3;
  Start(std::move(request), extra);
  factory_.Client(0)->OnRedirect(Redirect(302, "https://api.test/b"), Head(302));
  Run();
  Follow();
  EXPECT_EQ(Completion().error_code, -2);
  EXPECT_EQ(fake_thunks_->bad_messages,
            std::vector<std::string>{
                "CorsURLLoader: navigate from non-browser-process should not "
                "call FollowRedirect"});
}

// The first response has gone up already and cannot be taken back. The second is held back and
// turned into a failed completion, so the client hears one response and one end.
TEST_F(CorsURLLoaderTest, ASecondResponseFromBelowFailsTheLoad) {
  Start(OwnFetch());
  Respond(0, 200, {});
  Respond(0, 200, {});
  EXPECT_EQ(client_->responses.size(), 1u);
  EXPECT_EQ(Completion().error_code, -2);
}

TEST_F(CorsURLLoaderTest, ClosedPipesAbortTheLoad) {
  Start(OwnFetch());
  // Both ends are closed because the client pipe is the one that counts: a load whose loader pipe
  // below has closed goes on while its client pipe is open.
  factory_.loads.at(0)->receiver.reset();
  factory_.loads.at(0)->client.reset();
  Run();
  EXPECT_EQ(Completion().error_code, -3);

  Start(OwnFetch());
  // Here the caller lets go of the loader. The client pipe is a separate one and still open, so it
  // gets the -3, aborted, before the loader is removed.
  remote_.reset();
  Run();
  EXPECT_EQ(deletions_, 1);
  EXPECT_EQ(client_->completions.at(0).error_code, -3);
}

// A caller that gives no client pipe, or no loader pipe, still has its
// load run to the end below and removed; nothing is forwarded.
TEST_F(CorsURLLoaderTest, ALoadWithoutTheCallersPipesRunsToItsEnd) {
  struct Case {
    const char* name;
    bool without_client;
    bool without_loader_pipe;
  };
  const Case cases[] = {
      {"no client", true, false},
      {"no loader pipe", false, true},
      {"neither", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.loads.clear();
    Extra extra;
    extra.without_client = c.without_client;
    extra.without_loader_pipe = c.without_loader_pipe;
    Start(OwnFetch(), extra);
    ASSERT_EQ(factory_.loads.size(), 1u);
    // Nobody answers this redirect with a follow, and the later messages still pass through. A
    // loader that insisted on the caller's answer would hang here when the caller has no pipe to
    // give it.
    factory_.Client(0)->OnRedirect(
        Redirect(302, "http://127.0.0.1:9222/next"), Head(302));
    Run();
    factory_.Client(0)->OnTransferSize(3);
    Respond(0, 200, {});
    factory_.Client(0)->OnComplete(Status(0));
    Run();
    EXPECT_EQ(deletions_, 1);
    // What is heard depends on the client pipe alone. With just the loader pipe missing, the
    // client still receives the redirect, the response and the completion.
    const size_t heard = c.without_client ? 0u : 1u;
    EXPECT_EQ(client_->redirects.size(), heard);
    EXPECT_EQ(client_->responses.size(), heard);
    EXPECT_EQ(client_->completions.size(), heard);
  }
}

// The pipe to the loader below is read only once the loader first calls
// through it: a stray message the loader below sends waits until then,
// and is refused (closing the pipe) only when reading starts.
TEST_F(CorsURLLoaderTest, ThePipeBelowIsReadFromTheLoadersFirstCallOn) {
  // Keeps both ends raw and unread, so the test can write to the pipe by hand and see whether it
  // gets closed. Holding `client` also keeps the loader from taking the load for lost.
  class HoldingFactory : public lumom::URLLoaderFactory {
   public:
    using lumom::URLLoaderFactory::CreateLoaderAndStart;
    void CreateLoaderAndStart(lumo::PendingReceiverHandle loader_end, int32_t,
                              uint32_t, lumom::URLRequestRecord&,
                              lumo::PendingRemoteHandle client_end,
                              const lumom::TrafficAnnotation&) override {
      loader = loader_end.PassPipe();
      client = std::move(client_end);
    }
    void Clone(lumo::PendingReceiverHandle) override {}
    lumo::ScopedHandle loader;
    lumo::PendingRemoteHandle client;
  };
  HoldingFactory below;
  Extra extra;
  extra.network_factory = &below;
  Start(OwnFetch(), extra);
  ASSERT_TRUE(below.loader.is_valid());

  // Written into the end the factory was given, so it travels up to the end the loader holds,
  // where no message is expected.
  ASSERT_TRUE(network::test::WriteStrayCall(below.loader));
  Run();
  // Still open, which shows that the stray message has not been read: reading it would have closed
  // the pipe.
  EXPECT_FALSE(network::test::PeerClosed(below.loader));

  (*remote_)->SetPriority(2, 0);
  // The priority change makes the loader call through the pipe for the first time. Reading starts
  // with that, the waiting message is found, and the pipe is closed.
  Run();
  EXPECT_TRUE(network::test::PeerClosed(below.loader));
  // The load itself goes on: its client pipe below is still open.
  EXPECT_EQ(deletions_, 0);
}

// The same message is sent to both loads and they differ in mode alone. The list of loads is not
// cleared in between, so the navigation is load 1.
TEST_F(CorsURLLoaderTest, EarlyHintsReachOnlyNavigations) {
  Start(OwnFetch());
  factory_.Client(0)->OnEarlyHints(lumom::EarlyHintsInfo{});
  Run();
  EXPECT_EQ(client_->early_hints, 0);
  loader_.reset();

  lumom::ResourceRequest navigation = OwnFetch();
  navigation.mode = static_cast<int32_t>(RequestMode::kNavigate);
  Start(std::move(navigation));
  factory_.Client(1)->OnEarlyHints(lumom::EarlyHintsInfo{});
  Run();
  EXPECT_EQ(client_->early_hints, 1);
}

TEST_F(CorsURLLoaderTest, PriorityAndUploadProgressPassThrough) {
  Start(OwnFetch());
  (*remote_)->SetPriority(4, 0);
  Run();
  EXPECT_EQ(factory_.load(0).loader.priorities, std::vector<int32_t>{4});
  int acks = 0;
  // The acknowledgement belongs to the network side. The counter shows that it came back from the
  // client through the loader, and the single-use callback allows for one run at most.
  factory_.Client(0)->OnUploadProgress(
      10, 20, base::BindSingleUse([](int* n) { ++*n; }, &acks));
  Run();
  EXPECT_EQ(client_->upload_positions, std::vector<int64_t>{10});
  EXPECT_EQ(acks, 1);
}

// The context refuses from the beginning, yet load 0 is started; the refusal takes effect when the
// redirect arrives. The load then ends with -311 and the client is not asked to follow.
TEST_F(CorsURLLoaderTest, TheConnectionAllowlistGuardsTheFirstRedirect) {
  context_.allowlist_answer = false;
  Extra extra;
  extra.allowlist_key = base::CreateOpaqueToken();
  Start(OwnFetch(), extra);
  factory_.Client(0)->OnRedirect(Redirect(302, "http://127.0.0.1:9222/b"),
                                 Head(302));
  Run();
  EXPECT_EQ(context_.allowlist_redirect_checks, 1);
  EXPECT_EQ(Completion().error_code, -311);
}


// A same-origin load of a dictionary whose client reads the body through
// the dictionary writer.
class CorsURLLoaderDictionaryTest : public CorsURLLoaderTest {
 protected:
  static constexpr char kDictionaryURL[] = "https://app.test/d/dict.txt";

  // Makes a new observer and a new body pipe for each load, while storage_ stays, so that a test
  // can look into it afterwards. The debug id is needed for the reports to be sent. Without the
  // isolation origins the registration is refused.
  void StartDictionaryLoad(bool allow_registration = true,
                           bool with_isolation = true) {
    lumom::ResourceRequest request = CorsRequest(kDictionaryURL);
    request.allow_dictionary_registration = allow_registration;
    request.debug_request_id = "request-7";
    Extra extra;
    extra.dictionary_storage = storage_;
    if (with_isolation) {
      extra.isolation.request_type = 2;
      extra.isolation.top_frame_origin = Origin(kApp);
      extra.isolation.frame_origin = Origin(kApp);
      extra.isolation.site_for_cookies.site.site = Origin(kApp);
    }
    dizirire_ = std::make_unique<RecordingDizIrire>();
    pending_dizirire_ = dizirire_->TakeRemote();
    body_pipe_ = std::make_unique<TestPipe>();
    Start(std::move(request), extra);
  }
  // Hands over the reading end and leaves the writing end with the test, which so decides when the
  // body ends. It always answers load 0: a test with several loads clears factory_.loads or
  // answers by itself.
  void RespondWithDictionary(std::vector<std::string> lines = {
                                 "Use-As-Dictionary: match=\"/d/*\"",
                                 "Cache-Control: max-age=3600"}) {
    factory_.Client(0)->OnResponse(Head(200, lines),
                                   std::move(body_pipe_->consumer),
                                   std::nullopt);
    Run();
  }
  // Looks up another URL under /d/ and not the dictionary's own, so a hit also shows that the
  // pattern was registered. Null until a writer has finished.
  std::shared_ptr<net::SharedDictionary> Stored() {
    return storage_->FindDictionary(url::CanonicalURL("https://app.test/d/x"),
                                    0);
  }

  std::shared_ptr<MemoryDictionaryStorage> storage_ =
      std::make_shared<MemoryDictionaryStorage>();
  std::unique_ptr<RecordingDizIrire> dizirire_;
  std::unique_ptr<TestPipe> body_pipe_;
};

// The wider flag contains the plain one: 0x30000 is 0x10000 plus 0x20000. Masking with it tells
// three results apart: no dictionary, use throughout, and use until the load leaves its origin.
// The no-cors load to another origin gets none, although its storage is there.
TEST_F(CorsURLLoaderTest, AStorageLetsLoadsUseDictionaries) {
  constexpr int32_t kUse = 0x10000;
  constexpr int32_t kUseUntilCrossOrigin = 0x30000;
  struct Case {
    const char* name;
    int32_t mode;
    const char* url;
    bool with_storage;
    int32_t flags;
  } cases[] = {
      {"cors", static_cast<int32_t>(RequestMode::kCors), kAPI, true, kUse},
      {"no-cors same origin", static_cast<int32_t>(RequestMode::kNoCors),
       "https://app.test/s.js", true, kUseUntilCrossOrigin},
      {"no-cors cross origin", static_cast<int32_t>(RequestMode::kNoCors),
       kAPI, true, 0},
      {"no storage", static_cast<int32_t>(RequestMode::kCors), kAPI, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::ResourceRequest request = CorsRequest(c.url);
    request.mode = c.mode;
    Extra extra;
    if (c.with_storage)
      extra.dictionary_storage = std::make_shared<MemoryDictionaryStorage>();
    Start(std::move(request), extra);
    EXPECT_EQ(factory_.last().load_flags & kUseUntilCrossOrigin, c.flags);
    loader_.reset();
  }
}

// Destination 3 asks under both settings. Destination 13 asks only while the switch is off, so the
// third row is the one that the switch changes.
TEST_F(CorsURLLoaderTest, TheEarlyMatchingQueryIsLimitedToDocumentsOnlyByItsSwitch) {
  struct Case {
    bool limit;
    int32_t destination;
    bool asks;
  } cases[] = {
      {false, 13, true}, {false, 3, true}, {true, 13, false}, {true, 3, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(CorsURLLoader::AsksForEarlyMatchingDictionary(c.limit,
                                                            c.destination),
              c.asks)
        << c.limit << " " << c.destination;
  }
}

TEST_F(CorsURLLoaderTest, ALoadHoldsTheEarlyMatchingDictionaryFromItsStart) {
  auto storage = std::make_shared<MemoryDictionaryStorage>();
  DictionaryRegistration registration;
  registration.url = url::CanonicalURL("https://api.test/d/dict.txt");
  registration.expiration = base::TimeDelta::FromSeconds(3600);
  registration.match = "/items*";
  registration.match_destinations = {13};
  registration.fetch_time =
      base::DefaultClocks::Get<base::WallClockSource>()->Now();
  auto matcher = url_pattern::SimpleUrlPatternMatcher::Create(
      registration.match, &registration.url);
  ASSERT_TRUE(matcher.ok());
  std::shared_ptr<DictionaryWriter> writer =
      storage->NewWriter(registration, std::move(*matcher));
  writer->Append("bytes");
  // Makes the dictionary available to lookups; the bytes appended so far become its content.
  writer->Finish();
  const std::shared_ptr<net::SharedDictionary> stored =
      storage->FindDictionary(url::CanonicalURL(kAPI), 13);
  // Without this check a failed setup could go unseen: `stored` would be null, and the cases that
  // should hold the dictionary would compare null with null and pass.
  ASSERT_NE(stored, nullptr);

  struct Case {
    const char* name;
    const char* url;
    int32_t mode;
    int32_t destination;
    bool with_storage;
    bool holds;
  } cases[] = {
      {"matching script", kAPI, static_cast<int32_t>(RequestMode::kCors), 13,
       true, true},
      // The query is made for a cross-origin no-cors load too, though the
      // load may not use a dictionary.
      {"no-cors cross origin", kAPI, static_cast<int32_t>(RequestMode::kNoCors),
       13, true, true},
      {"other destination", kAPI, static_cast<int32_t>(RequestMode::kCors), 16,
       true, false},
      {"other path", "https://api.test/other",
       static_cast<int32_t>(RequestMode::kCors), 13, true, false},
      {"no storage", kAPI, static_cast<int32_t>(RequestMode::kCors), 13, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::ResourceRequest request = CorsRequest(c.url);
    request.mode = c.mode;
    request.destination = c.destination;
    Extra extra;
    if (c.with_storage) extra.dictionary_storage = storage;
    Start(std::move(request), extra);
    ASSERT_TRUE(loader_);
    EXPECT_EQ(loader_->early_matching_dictionary(),
              c.holds ? stored : nullptr);
    loader_.reset();
  }
}

// The body goes through the writer on its way to the client, and the network may report completion
// before all of it has passed. The loader keeps that completion back until the writer is done, so
// when the client hears of the end, the dictionary is already in the storage.
TEST_F(CorsURLLoaderDictionaryTest, TheBodyIsStoredAndTheCompletionWaitsForIt) {
  StartDictionaryLoad();
  RespondWithDictionary();
  ASSERT_EQ(client_->bodies.size(), 1u);
  EXPECT_TRUE(loader_->has_dictionary_writer());

  body_pipe_->Write("dictionary ");
  Run();
  factory_.Client(0)->OnComplete(Status(0));
  Run();
  // The body has not ended: the client hears nothing of the completion.
  EXPECT_TRUE(client_->completions.empty());
  EXPECT_EQ(Stored(), nullptr);

  body_pipe_->Write("bytes");
  // Closing the writing end is what ends the body. It lets the writer finish, and with that the
  // completion held back earlier goes out.
  body_pipe_->producer.reset();
  Run();
  EXPECT_EQ(ReadAvailable(client_->bodies[0]), "dictionary bytes");
  Run();
  EXPECT_EQ(Completion().error_code, 0);
  const std::shared_ptr<net::SharedDictionary> stored = Stored();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(static_cast<MemorySharedDictionary&>(*stored).data(),
            "dictionary bytes");
  EXPECT_TRUE(dizirire_->issues.empty());
}

// A storage that counts the registrations of responses from the cache.
class CountingStorage : public MemoryDictionaryStorage {
 public:
  // Counts and then does what the base class does, so the registration itself has the same result
  // with and without the counter.
  DictionaryWriterOrError HandleCachedRegistration(
      DictionaryRegistration registration) override {
    ++cached_registrations;
    return MemoryDictionaryStorage::HandleCachedRegistration(
        std::move(registration));
  }
  int cached_registrations = 0;
};

// A response is registered as one from the cache by its was-cached fact;
// a revalidated entry alone is not that.
TEST_F(CorsURLLoaderDictionaryTest, OnlyACachedResponseRegistersAsCached) {
  // The factory keeps its loads across the two rounds, so the second response goes to load 1. That
  // is also why RespondWithDictionary(), which answers load 0, is not used here.
  size_t load = 0;
  for (const bool was_cached : {true, false}) {
    SCOPED_TRACE(was_cached);
    auto storage = std::make_shared<CountingStorage>();
    // The fixture's member has the base type; the local pointer keeps the counter in reach. It has
    // to be replaced before the load starts, as the load takes its storage then.
    storage_ = storage;
    StartDictionaryLoad();
    lumom::URLResponseInfo head =
        Head(200, {"Use-As-Dictionary: match=\"/d/*\"",
                   "Cache-Control: max-age=3600"});
    head.was_cached = was_cached;
    // Set the opposite way, so a loader that went by the validated flag would count the wrong
    // round.
    head.is_validated = !was_cached;
    factory_.Client(load++)->OnResponse(head, std::move(body_pipe_->consumer),
                                        std::nullopt);
    Run();
    EXPECT_EQ(storage->cached_registrations, was_cached ? 1 : 0);
    EXPECT_TRUE(loader_->has_dictionary_writer());
    loader_.reset();
    Run();
  }
}

// The writer fails because nobody takes the body any more. That costs the dictionary and brings
// issue 21 under the load's id and URL, but the load keeps the result the network gave it, 0.
TEST_F(CorsURLLoaderDictionaryTest, AFailedWriteIsReportedAndTheLoadCompletes) {
  StartDictionaryLoad();
  RespondWithDictionary();
  body_pipe_->Write("partial");
  Run();
  // The client goes away before the body ends.
  client_->bodies[0].reset();
  Run();
  factory_.Client(0)->OnComplete(Status(0));
  Run();
  EXPECT_EQ(Completion().error_code, 0);
  EXPECT_EQ(dizirire_->issues, std::vector<int32_t>{21});
  EXPECT_EQ(dizirire_->request_ids, std::vector<std::string>{"request-7"});
  EXPECT_EQ(dizirire_->urls, std::vector<std::string>{kDictionaryURL});
  EXPECT_EQ(Stored(), nullptr);
}

// The test still holds the writing end of the body, so the body never ends by itself. The loader
// has to stop the writer on its own once both pipes below are gone; it then reports issue 21,
// stores nothing of the partial body and completes with -3.
TEST_F(CorsURLLoaderDictionaryTest, LosingTheLoaderBelowAbortsOnceTheWriterEnds) {
  StartDictionaryLoad();
  RespondWithDictionary();
  body_pipe_->Write("partial");
  Run();
  factory_.load(0).receiver.reset();
  factory_.load(0).client.reset();
  Run();
  EXPECT_EQ(Completion().error_code, -3);
  EXPECT_EQ(dizirire_->issues, std::vector<int32_t>{21});
  EXPECT_EQ(Stored(), nullptr);
}

// Each case breaks one condition and keeps the others. The last one has no Cache-Control header,
// so its dictionary would have no lifetime and counts as expired. A refusal must never harm the
// load: the body and the completion arrive as if no dictionary had been offered.
TEST_F(CorsURLLoaderDictionaryTest, ARefusedRegistrationIsReportedAndPassesTheBody) {
  struct Case {
    const char* name;
    bool allow_registration;
    bool settings_present;
    bool with_isolation;
    std::vector<std::string> lines;
    int32_t issue;
  } cases[] = {
      {"not allowed to register", false, true, true,
       {"Use-As-Dictionary: match=\"/d/*\"", "Cache-Control: max-age=60"}, 7},
      {"no cookie settings", true, false, true,
       {"Use-As-Dictionary: match=\"/d/*\"", "Cache-Control: max-age=60"}, 5},
      {"no isolation key", true, true, false,
       {"Use-As-Dictionary: match=\"/d/*\"", "Cache-Control: max-age=60"}, 5},
      {"no match", true, true, true,
       {"Use-As-Dictionary: id=\"x\"", "Cache-Control: max-age=60"}, 13},
      {"expired", true, true, true, {"Use-As-Dictionary: match=\"/d/*\""}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.settings_present = c.settings_present;
    factory_.loads.clear();
    StartDictionaryLoad(c.allow_registration, c.with_isolation);
    RespondWithDictionary(c.lines);
    // No writer means that the body is not routed through the loader; the client is given the pipe
    // end that came from the network.
    EXPECT_FALSE(loader_->has_dictionary_writer());
    body_pipe_->Write("body");
    body_pipe_->producer.reset();
    Run();
    // The client reads the network's own pipe.
    EXPECT_EQ(ReadAvailable(client_->bodies.at(0)), "body");
    factory_.Client(0)->OnComplete(Status(0));
    Run();
    EXPECT_EQ(Completion().error_code, 0);
    EXPECT_EQ(dizirire_->issues, std::vector<int32_t>{c.issue});
    EXPECT_EQ(Stored(), nullptr);
  }
}

// These two codes come from the load below. The loader passes the first up unchanged and in
// addition turns each into an issue for the observer: -387 is reported as 0 and -388 as 2.
TEST_F(CorsURLLoaderDictionaryTest, DictionaryLoadErrorsFromBelowAreReported) {
  StartDictionaryLoad();
  factory_.Client(0)->OnComplete(Status(-387));
  Run();
  EXPECT_EQ(Completion().error_code, -387);
  EXPECT_EQ(dizirire_->issues, std::vector<int32_t>{0});

  factory_.loads.clear();
  StartDictionaryLoad();
  factory_.Client(0)->OnComplete(Status(-388));
  Run();
  EXPECT_EQ(dizirire_->issues, std::vector<int32_t>{2});
}

}  // namespace
}  // namespace network::cors
