// The default network delegate (NetworkDelegateImpl) on a real request to
// nginx: the request reaches the network unchanged, every entry point that
// a request and its HTTP job call runs inside its trace slice, the verbose
// line names the URL, and the request's timing record is filled.

#include "net/url_request/network_delegate.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/vlog.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/timer/timer.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

// The "disabled-by-default-" prefix marks a trace category that stays off unless it is switched on
// by name, so the trace test has to enable it before the request is made.
constexpr char kCategory[] = "disabled-by-default-net";
constexpr char kVerbosePrefix[] = "NetworkDelegate::NotifyBeforeURLRequest: ";

// Points at a vector on the running test's stack, because the log hook is a plain function and
// cannot carry state. Null means that nothing is collected. The test must set it back to null
// before that vector goes out of scope.
std::vector<std::string>* g_verbose_lines = nullptr;

bool CaptureVerboseLine(base::LogSeverity, const char*, int,
                        size_t message_start, const std::string& line) {
  // Matches the prefix only at the exact start of the message. A line that quotes the prefix
  // further in gives a larger position, and a line without it gives npos, so neither is stored.
  if (g_verbose_lines && line.find(kVerbosePrefix, message_start) ==
                             message_start) {
    std::string message = line.substr(message_start);
    // Drops the line's trailing newline so that the stored text can be compared with prefix plus
    // URL directly.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    g_verbose_lines->push_back(std::move(message));
  }
  return true;  // Keeps the test's output to its own lines.
}

// nginx over plain HTTP on a loopback listener the test owns; /index.txt is
// a small text.
class PlainNginx {
 public:
  // The members initialise in declaration order, so listener_ already has its port when the body
  // writes it into the configuration. The process id in the directory name keeps test processes
  // that run at the same time apart.
  PlainNginx()
      : dir_(std::filesystem::path(ZV_URL_REQUEST_TEST_SCRATCH_DIR) /
             ("nginx-delegate-" + std::to_string(getpid()))) {
    std::error_code ignored;
    // A directory left by an earlier process with the same id would otherwise mix its files with
    // this run's.
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "index.txt") << "hello from nginx\n";
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    // With "daemon off" nginx stays the process that was launched, so process_ refers to the
    // server itself. Every path lies under the scratch directory. The /echo location answers with
    // URI, X-Probe header and Cookie header joined by bars; a missing header leaves its place
    // empty, as in "/echo||".
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  server {\n    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n"
         << "    location = /cookie {\n"
         << "      add_header Set-Cookie \"kept=yes; Path=/\";\n"
         << "      return 200 \"set\\n\";\n    }\n"
         << "    location = /strict {\n"
         << "      add_header Set-Cookie \"strict=yes; Path=/; SameSite=Strict\";\n"
         << "      return 200 \"set\\n\";\n    }\n"
         << "    location = /echo {\n"
         << "      return 200 \"$request_uri|$http_x_probe|$http_cookie\";\n"
         << "    }\n  }\n}\n";
    // Flushes the configuration to disk before nginx is launched and reads it.
    conf.close();
    base::LaunchOptions options;
    // The child gets the listening socket as descriptor 3, and nginx takes the NGINX variable as a
    // semicolon-ended list of inherited listening sockets. It therefore adopts the socket instead
    // of binding the port again, provided that the "listen" address above matches it. The
    // descriptor number here and in the variable must stay equal.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~PlainNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // True means that the listener exists and the process was launched. It does not show that nginx
  // accepted its configuration; that appears only when a request is answered.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  test::LoopbackListener listener_;
  std::filesystem::path dir_;
  base::Process process_;
};

class NetworkDelegateTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fatal assertion leaves SetUp at once, so no context is built when there is no server to
    // talk to.
    ASSERT_TRUE(server_.ok());
    context_ = MakeContext(nullptr);
  }
  // A context with `delegate`, or the default delegate for null.
  static std::unique_ptr<URLRequestContextImpl> MakeContext(
      std::unique_ptr<NetworkDelegate> delegate) {
    RequestContextBuilder builder;
    // Without a cache the requests of these tests have to go to nginx, and the direct proxy
    // configuration below keeps the machine's own proxy settings out of the path.
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    if (delegate) builder.set_network_delegate(std::move(delegate));
    return builder.BuildRequestContext();
  }
  void TearDown() override {
    // The context goes first, then the loop runs what its destruction posted. This has to happen
    // here, while executor_ still exists to run those tasks.
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Starts `request` and runs until it is done (at most 10 s).
  static void Run(URLRequestImpl* request, test::TestDelegate* delegate) {
    base::RunLoop loop;
    // Set before Start so that the end of the request cannot be missed.
    delegate->set_on_done(loop.QuitClosure());
    // The timer quits the same loop as the finished request, so a timeout returns normally.
    // Callers tell the two apart through done() or the response code.
    base::OneShotTimer limit;
    limit.Start(FROM_HERE, base::TimeDelta::FromSeconds(10),
                loop.QuitClosure());
    request->Start();
    loop.Run();
  }

  // Declared first, so it is built before the server and the context and destroyed after them. The
  // IO pump is what lets the loop wait on sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  PlainNginx server_;
  std::unique_ptr<URLRequestContextImpl> context_;
};

TEST_F(NetworkDelegateTest, ARealRequestPassesEveryHookInItsTraceSlice) {
  // Removes events left by earlier tests in this process, so that the slices counted below belong
  // to this request.
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting(kCategory, true);
  test::TestDelegate delegate;
  auto request = CreateURLRequest(context_.get(),
                                  url::CanonicalURL(server_.Url("/index.txt")),
                                  NetRequestPriority::MEDIUM, &delegate, {});
  Run(request.get(), &delegate);
  ASSERT_TRUE(delegate.done());
  // A request that never reported a result yields ERR_UNEXPECTED here, which fails the comparison
  // instead of reading an empty optional.
  EXPECT_EQ(OK, delegate.final_result.value_or(ERR_UNEXPECTED));
  EXPECT_EQ(200, request->GetResponseCode());
  EXPECT_EQ("hello from nginx\n", delegate.body);

  // The timing record of the request, filled from its fresh connection.
  const LoadTimingRecord timing = request->load_timing();
  // SetUp made a new context for this test, so there is no idle connection that this first request
  // could reuse.
  EXPECT_FALSE(timing.socket_reused);
  EXPECT_NE(0u, timing.socket_log_id);
  EXPECT_FALSE(timing.request_start_time.IsNull());
  // Listed in the order in which the steps must happen; the loop compares each entry with its
  // predecessor. Equal times pass, because two steps can fall within one clock tick.
  const base::MonotonicTime points[] = {
      timing.request_start,            timing.connect_timing.connect_start,
      timing.connect_timing.connect_end, timing.send_start,
      timing.send_end,                 timing.receive_headers_end};
  for (size_t i = 0; i < std::size(points); ++i) {
    EXPECT_FALSE(points[i].IsNull()) << i;
    if (i > 0) {
      EXPECT_LE(points[i - 1], points[i]) << i;
    }
  }

  // The request is destroyed while the category is still enabled. In the other order the
  // NotifyURLRequestDestroyed slice would not be recorded and the order check below would fail.
  request.reset();
  base::trace_event::SetCategoryEnabledForTesting(kCategory, false);
  std::vector<std::string> slices;
  // Goes up at a begin event and down at an end event, so a slice left open makes the final value
  // 1. It checks the balance, not which end belongs to which begin.
  int open = 0;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // rfind with position 0 tests for a prefix without searching the rest of the name; events from
    // other classes are skipped.
    if (event.name.rfind("NetworkDelegate::", 0) != 0) continue;
    if (event.phase == base::trace_event::TracePhase::kBegin) {
      slices.push_back(event.name);
      ++open;
    } else if (event.phase == base::trace_event::TracePhase::kEnd) {
      --open;
    }
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(0, open) << "every slice ends";
  // Gives the index of the first slice with that name, or slices.size() when there is none. A hook
  // that runs several times is thus placed by its first call.
  const auto position = [&](const char* name) {
    return std::find(slices.begin(), slices.end(), name) - slices.begin();
  };
  const char* const kInOrder[] = {
      "NetworkDelegate::NotifyBeforeURLRequest",
      "NetworkDelegate::NotifyBeforeStartTransation",
      "NetworkDelegate::NotifyHeadersReceived",
      "NetworkDelegate::NotifyCompleted",
      "NetworkDelegate::NotifyURLRequestDestroyed",
  };
  for (size_t i = 0; i < std::size(kInOrder); ++i) {
    // A missing hook has position slices.size() and stops the test here, with its name, before its
    // position is used in an order check.
    ASSERT_LT(position(kInOrder[i]), static_cast<ptrdiff_t>(slices.size()))
        << kInOrder[i];
    if (i > 0) {
      EXPECT_LT(position(kInOrder[i - 1]), position(kInOrder[i]));
    }
  }
  // This also fails when ForcePrivacyMode never ran: its position would then be slices.size(),
  // which is larger than any index found.
  EXPECT_LT(position("NetworkDelegate::ForcePrivacyMode"),
            position("NetworkDelegate::NotifyBeforeStartTransation"));
}

// What the default delegate lets through: the URL with its query, an
// extra header and the cookie a response set reach nginx as they were.
TEST_F(NetworkDelegateTest, TheDefaultDelegateLetsURLHeadersAndCookiesThrough) {
  // Both requests use the server's own site, so the cookie counts as first-party when it is set
  // and when it is sent. They also share context_, whose in-memory jar carries the cookie from one
  // to the other.
  const SiteForCookies site =
      SiteForCookiesFromUrl(url::CanonicalURL(server_.Url("/")));
  test::TestDelegate set;
  auto first = CreateURLRequest(context_.get(),
                                url::CanonicalURL(server_.Url("/cookie")),
                                NetRequestPriority::MEDIUM, &set, {});
  first->set_site_for_cookies(site);
  Run(first.get(), &set);
  ASSERT_EQ(200, first->GetResponseCode());

  test::TestDelegate echo;
  auto second = CreateURLRequest(
      context_.get(), url::CanonicalURL(server_.Url("/echo?a=1&b=%20")),
      NetRequestPriority::MEDIUM, &echo, {});
  second->set_site_for_cookies(site);
  HttpRequestHeaders headers;
  headers.Put("X-Probe", "unchanged value");
  second->SetExtraRequestHeaders(headers);
  Run(second.get(), &echo);
  ASSERT_EQ(200, second->GetResponseCode());
  // The three parts are the URI with its query, the X-Probe value and the cookie that /cookie set
  // as "kept=yes".
  EXPECT_EQ("/echo?a=1&b=%20|unchanged value|kept=yes", echo.body);
}

// An embedder's delegate that lifts the same-site rules.
class SameSiteIgnoringDelegate : public NetworkDelegateImpl {
 protected:
  // Answers true for every request, so the rule is lifted both when a response sets a cookie and
  // when a request sends one. All other hooks keep the defaults of NetworkDelegateImpl.
  bool OnShouldIgnoreSameSiteRestrictions(URLRequest*) override {
    return true;
  }
};

// A SameSite=Strict cookie set by a cross-site response is refused and one
// set first-party is withheld from a cross-site request, unless the
// delegate lifts the same-site rules for the request's cookies.
TEST_F(NetworkDelegateTest, TheSameSiteOverrideDecidesStrictCookies) {
  const SiteForCookies cross_site =
      SiteForCookiesFromUrl(url::CanonicalURL("https://elsewhere.test/"));
  const SiteForCookies first_party =
      SiteForCookiesFromUrl(url::CanonicalURL(server_.Url("/")));
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    // A new context per round starts with an empty jar, so the second round cannot pass on a
    // cookie stored in the first.
    context_ = MakeContext(ignore ? std::make_unique<SameSiteIgnoringDelegate>()
                                  : nullptr);
    // Fetches one path for the given site and returns the body. The request is declared after its
    // delegate and so is destroyed before it. The status check is an EXPECT because a fatal ASSERT
    // cannot return from a lambda that yields a value.
    const auto fetch = [&](const std::string& path, const SiteForCookies& site) {
      test::TestDelegate delegate;
      auto request = CreateURLRequest(context_.get(),
                                      url::CanonicalURL(server_.Url(path)),
                                      NetRequestPriority::MEDIUM, &delegate, {});
      request->set_site_for_cookies(site);
      Run(request.get(), &delegate);
      EXPECT_EQ(200, request->GetResponseCode()) << path;
      return delegate.body;
    };
    // The cross-site attempt must come while the jar is empty. The first-party echo then shows
    // whether the cookie was stored: "/echo||" under the default rules, "/echo||strict=yes" when
    // they are lifted.
    fetch("/strict", cross_site);
    EXPECT_EQ("/echo||" + std::string(ignore ? "strict=yes" : ""),
              fetch("/echo", first_party));
    // Set first-party, the cookie is stored in both rounds, so the last echo tests sending alone:
    // a cross-site request leaves it out unless the rules are lifted.
    fetch("/strict", first_party);
    EXPECT_EQ("/echo||strict=yes", fetch("/echo", first_party));
    EXPECT_EQ("/echo||" + std::string(ignore ? "strict=yes" : ""),
              fetch("/echo", cross_site));
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// The default answers, hook by hook; the callbacks of the three hooks that
// take one are dropped unrun.
TEST_F(NetworkDelegateTest, TheDefaultAnswersOfEveryHook) {
  // A delegate separate from the one in context_, called directly. The request is never started
  // and serves only as an argument.
  NetworkDelegateImpl delegate;
  test::TestDelegate client;
  auto request = CreateURLRequest(context_.get(),
                                  url::CanonicalURL(server_.Url("/index.txt")),
                                  NetRequestPriority::MEDIUM, &client, {});
  // Shared by the callbacks below, each of which would raise it. It must still be 0 after the
  // three hooks, since OK was their immediate answer.
  int runs = 0;
  url::CanonicalURL new_url;
  EXPECT_EQ(OK, delegate.NotifyBeforeURLRequest(
                    request.get(),
                    base::BindSingleUse([](int* runs, int) { ++*runs; }, &runs),
                    &new_url));
  // Still invalid after the call, which means that the hook asked for no redirect.
  EXPECT_FALSE(new_url.is_valid());
  EXPECT_EQ(OK,
            delegate.NotifyBeforeStartTransaction(
                request.get(), HttpRequestHeaders(),
                base::BindSingleUse(
                    [](int* runs, int, const std::optional<HttpRequestHeaders>&) {
                      ++*runs;
                    },
                    &runs)));
  std::shared_ptr<HttpResponseHeaders> override_headers;
  url::CanonicalURL preserve;
  EXPECT_EQ(OK, delegate.NotifyHeadersReceived(
                    request.get(),
                    base::BindSingleUse([](int* runs, int) { ++*runs; }, &runs),
                    nullptr, &override_headers, IPEndPoint(), &preserve,
                    std::nullopt));
  EXPECT_FALSE(override_headers);
  EXPECT_FALSE(preserve.is_valid());
  EXPECT_EQ(0, runs);

  EXPECT_EQ(PrivacyMode::kDisabled, delegate.ForcePrivacyMode(request.get()));
  EXPECT_FALSE(delegate.CancelForPolicyViolatingReferrer(request.get()));
  EXPECT_FALSE(delegate.ShouldIgnoreSameSiteRestrictions(request.get()));
  // Starts with one included cookie and no excluded one. The sizes 1 and 0 afterwards show that
  // nothing was moved between the lists.
  std::vector<CookieWithOutcome> included(1), excluded;
  EXPECT_TRUE(delegate.FilterCookiesToSend(request.get(), FirstPartySetMetadata(),
                                           &included, &excluded));
  EXPECT_EQ(1u, included.size());
  EXPECT_TRUE(excluded.empty());
  // There is no result to compare; the call just has to return for a real request. The death test
  // below covers null.
  delegate.NotifyBeforeRetry(request.get());
  EXPECT_EQ(std::nullopt,
            delegate.GetStorageAccessStatus(request.get(), std::nullopt));

  const url::SecurityOrigin a(url::CanonicalURL("https://a.example/"));
  const url::SecurityOrigin b(url::CanonicalURL("https://b.example/"));
  EXPECT_TRUE(delegate.CanQueueReport(a));
  EXPECT_TRUE(delegate.CanSetReportingClient(a, url::CanonicalURL("https://r.example/")));
  EXPECT_TRUE(delegate.CanUseReportingClient(a, url::CanonicalURL("https://r.example/")));
  // The optional separates a callback that never ran (no value) from one that ran with an empty
  // list.
  std::optional<std::vector<url::SecurityOrigin>> sendable;
  delegate.CanSendReports(
      {a, b}, base::BindSingleUse(
                  [](std::optional<std::vector<url::SecurityOrigin>>* out,
                     std::vector<url::SecurityOrigin> origins) {
                    *out = std::move(origins);
                  },
                  &sendable));
  // No message loop runs between the call and this check, so the value can only come from a
  // callback run inside CanSendReports.
  ASSERT_TRUE(sendable) << "answered at once";
  ASSERT_EQ(2u, sendable->size());
  EXPECT_TRUE((*sendable)[0].SameAs(a));
  EXPECT_TRUE((*sendable)[1].SameAs(b));
}

TEST(NetworkDelegateDeathTest, ARetryNeedsItsRequest) {
  NetworkDelegateImpl delegate;
  // The statement runs in a child process, which must die with "request" in its error output. No
  // server or context is needed, hence TEST and not the fixture.
  EXPECT_DEATH(delegate.NotifyBeforeRetry(nullptr), "request");
}

// The line shows at verbose level 1, whether the level is the global one
// or the one "vmodule" gives the delegate's own file.
TEST_F(NetworkDelegateTest, TheVerboseLineNamesTheURLAtLevelOneOnly) {
  // Severity, hook and capture pointer are process-wide, so the end of the test puts them back for
  // later tests.
  const base::LogSeverity saved = base::GetMinimumSeverity();
  std::vector<std::string> lines;
  g_verbose_lines = &lines;
  base::SetLogHook(&CaptureVerboseLine);
  const std::string url = server_.Url("/index.txt");
  // The fourth case names another file's module, so the delegate stays silent. In the last one the
  // module's own level 0 wins over the global level 1.
  const struct {
    int global_level;
    const char* vmodule;  // null: no vmodule switch
    bool shown;
  } cases[] = {
      {0, nullptr, false},
      {1, nullptr, true},
      {0, "network_delegate=1", true},
      {0, "url_request_impl=1", false},
      {1, "network_delegate=0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.global_level) + " " +
                 (c.vmodule ? c.vmodule : "-"));
    lines.clear();
    // Verbose level n is logged at severity -n, so a global level of 1 becomes a minimum severity
    // of -1.
    base::SetMinimumSeverity(-c.global_level);
    if (c.vmodule) base::InstallVerboseLevels(false, "", true, c.vmodule);
    test::TestDelegate delegate;
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    Run(request.get(), &delegate);
    EXPECT_EQ(200, request->GetResponseCode());
    if (c.shown) {
      // Compares the whole vector, so a second line for the same request would fail as well as a
      // missing one.
      EXPECT_EQ(lines, std::vector<std::string>{kVerbosePrefix + url});
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Otherwise the module pattern of this case would still apply in the next one.
    base::ResetVerboseLevelsForTesting();
  }
  base::SetMinimumSeverity(saved);
  // The hook is removed before its target pointer is cleared, and both happen before the local
  // vector is destroyed.
  base::SetLogHook(nullptr);
  g_verbose_lines = nullptr;
}

}  // namespace
}  // namespace net
