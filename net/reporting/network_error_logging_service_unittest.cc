/*
 * Feeds NEL headers and request outcomes to a NetworkErrorLoggingService and checks which policies
 * it keeps and which reports it queues. A header sets, replaces or removes the policy of one
 * origin; a later outcome finds a policy, is sampled against a drawn number, and ends as a report
 * in a recording fake. Time and the draw are both set by the tests, so expiry and sampling give
 * the same result on every run. Reports pile up in one shared vector, so tests clear it before
 * each outcome whose report they count. The last test builds its own services over a fake store to
 * check what waits for the load and what is written back.
 */
#include "net/reporting/network_error_logging_service.h"

#include <limits>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/reporting/nel_error_classification.h"

namespace net {
namespace {

// Time stands still unless a test calls Advance, so an expiry can be compared for equality and a
// thousand seconds can pass at once. The start is a fixed point 1,700,000,000 seconds after the
// Unix epoch.
class FakeWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::WallTime now_ = base::WallTime::UnixEpoch() +
                        base::TimeDelta::FromSeconds(1'700'000'000);
};

// Stands in for the Reporting side and keeps queued reports in the order they arrive. The
// arguments left unnamed in QueueReport are dropped, so tests cannot check them without adding a
// field to Report.
class RecordingReporting : public ReportingManager {
 public:
  struct Report {
    std::string url;
    std::string group;
    std::string type;
    base::DictValue body;
    int32_t depth;
  };
  void QueueReport(const url::CanonicalURL& url,
                   const std::optional<base::OpaqueToken>&,
                   const NetworkAnonymizationKey&, const std::string&,
                   const std::string& group, const std::string& type,
                   base::DictValue body, int32_t depth, ReportTarget) override {
    reports.push_back(Report{url.spec(), group, type, std::move(body), depth});
  }
  std::vector<Report> reports;
};

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

// Headers and requests both default to kServerIp, so a request matches its policy's address unless
// a test passes kOtherIp or an empty address.
const IPAddress kServerIp(192, 0, 2, 1);
const IPAddress kOtherIp(192, 0, 2, 2);

// Header and Policy both use an empty NetworkAnonymizationKey. They must keep using the same one:
// the service here partitions by key, and a lookup under another key would miss the stored policy.
class NetworkErrorLoggingServiceTest : public testing::Test {
 protected:
  NetworkErrorLoggingServiceTest() { service_.AttachReportingService(&reporting_); }

  void Header(const char* origin, std::string_view value,
              const IPAddress& ip = kServerIp) {
    service_.HandleNelHeader(NetworkAnonymizationKey(), Origin(origin), ip,
                             value);
  }

  // Gives nullptr when the origin has no policy. Tests use that to tell a refused header from an
  // accepted one.
  const NelPolicy* Policy(const char* origin) {
    return service_.FindPolicyForTesting(
        NelPolicyKey{NetworkAnonymizationKey(), Origin(origin)});
  }

  // Starts from a successful GET. The status stays 200 even when an error is passed, so tests of
  // failed requests pass 0 for it explicitly.
  NelRequestDetails Request(const char* url, int error, int status = 200,
                            const IPAddress& ip = kServerIp) {
    NelRequestDetails details;
    details.uri = url::CanonicalURL(url);
    details.referrer = url::CanonicalURL("https://referrer.example/");
    details.user_agent = "agent";
    details.server_ip = ip;
    details.protocol = "http/1.1";
    details.method = "GET";
    details.status_code = status;
    details.elapsed_time = base::TimeDelta::FromMilliseconds(321);
    details.type = error;
    return details;
  }

  // The service is given pointers to clock_, next_draw_ and reporting_. Members are destroyed in
  // reverse order, so these three must stay declared before service_ to outlive it.
  FakeWallClock clock_;
  // The service's random source reads this through a pointer on each draw, so assigning to it
  // changes the sampling of the next outcome without rebuilding the service.
  double next_draw_ = 0.5;
  RecordingReporting reporting_;
  NetworkErrorLoggingService service_{
      &clock_,
      base::BindReusable([](double* draw) { return *draw; }, &next_draw_),
      /*partition_by_key=*/true};
};

TEST_F(NetworkErrorLoggingServiceTest, HeaderTable) {
  // Fields left out of a row take the defaults here, so refused headers need only the first three.
  // The rows fix several rules: an http origin is refused while wss is accepted, a fraction of 2.5
  // is kept as given, a non-boolean include_subdomains counts as false, and a missing, negative or
  // string max_age refuses the header. Nesting is limited too: with the outer object counted,
  // [[1]] makes three levels and passes, while [[[1]]] makes four and is refused.
  struct Case {
    const char* origin;
    const char* value;
    bool creates;
    double success = 0;
    double failure = 0;
    bool include_subdomains = false;
  } cases[] = {
      {"https://a.example/", R"({"report_to": "nel", "max_age": 3600})", true,
       0.0, 1.0, false},
      {"wss://a.example/", R"({"report_to": "nel", "max_age": 3600})", true,
       0.0, 1.0, false},
      {"http://a.example/", R"({"report_to": "nel", "max_age": 3600})", false},
      {"https://a.example/",
       R"({"report_to": "nel", "max_age": 1, "success_fraction": 0.25,
           "failure_fraction": 2.5, "include_subdomains": true})",
       true, 0.25, 2.5, true},
      {"https://a.example/",
       R"({"report_to": "nel", "max_age": 1, "include_subdomains": 1})", true,
       0.0, 1.0, false},
      {"https://a.example/", R"({"report_to": "nel"})", false},
      {"https://a.example/", R"({"report_to": "nel", "max_age": -1})", false},
      {"https://a.example/", R"({"report_to": "nel", "max_age": "60"})", false},
      {"https://a.example/", R"({"max_age": 60})", false},
      {"https://a.example/", R"({"report_to": 5, "max_age": 60})", false},
      {"https://a.example/", R"(["nel", 60])", false},
      {"https://a.example/", R"({"report_to": "nel", "max_age": 60, "x": [[1]]})",
       true, 0.0, 1.0, false},
      {"https://a.example/",
       R"({"report_to": "nel", "max_age": 60, "x": [[[1]]]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.value);
    // Several rows share an origin, and a refused header leaves an earlier policy in place.
    // Without this clear, the policy of the row before would still be found and a refused row
    // would fail.
    service_.ClearAllPolicies();
    Header(c.origin, c.value);
    const NelPolicy* policy = Policy(c.origin);
    // ASSERT rather than EXPECT, because the checks below dereference policy.
    ASSERT_EQ(policy != nullptr, c.creates);
    if (!c.creates) continue;
    EXPECT_EQ(policy->report_to, "nel");
    EXPECT_EQ(policy->success_fraction, c.success);
    EXPECT_EQ(policy->failure_fraction, c.failure);
    EXPECT_EQ(policy->include_subdomains, c.include_subdomains);
    EXPECT_EQ(policy->received_ip_address, kServerIp);
  }

  service_.ClearAllPolicies();
  Header("https://a.example/", R"({"report_to": "nel", "max_age": 3600})");
  EXPECT_EQ(Policy("https://a.example/")->expires,
            clock_.Now() + base::TimeDelta::FromSeconds(3600));
  std::string too_long = R"({"report_to": "nel", "max_age": 60, "pad": ")";
  // Fills up to one character below the limit; the closing quote and brace then bring the length
  // to kMaxHeaderLength + 1. The header is otherwise valid JSON, so its length is the one reason
  // to refuse it.
  too_long += std::string(NetworkErrorLoggingService::kMaxHeaderLength -
                              too_long.size() - 1,
                          'x');
  too_long += "\"}";
  Header("https://b.example/", too_long);
  EXPECT_EQ(Policy("https://b.example/"), nullptr);
  // The text ends in x, quote, brace, so size() - 3 is the last x. Removing it leaves valid JSON
  // of exactly kMaxHeaderLength, which must be accepted: the limit itself is allowed.
  too_long.erase(too_long.size() - 3, 1);
  ASSERT_EQ(too_long.size(), NetworkErrorLoggingService::kMaxHeaderLength);
  Header("https://b.example/", too_long);
  EXPECT_NE(Policy("https://b.example/"), nullptr);
}

TEST_F(NetworkErrorLoggingServiceTest, MaxAgeZeroRemovesAndBadHeadersKeep) {
  Header("https://a.example/", R"({"report_to": "nel", "max_age": 3600})");
  // This header has no max_age, so it is ignored as a whole and the policy named "nel" survives. A
  // bad header neither replaces nor removes.
  Header("https://a.example/", R"({"report_to": "other"})");
  EXPECT_EQ(Policy("https://a.example/")->report_to, "nel");
  // A max_age of 0 removes the policy and needs no report_to, although a header with a positive
  // max_age is refused without one.
  Header("https://a.example/", R"({"max_age": 0})");
  EXPECT_EQ(Policy("https://a.example/"), nullptr);
  EXPECT_TRUE(service_.PolicyKeys().empty());

  // Subdomains on an IP literal: ignored, the old policy stays.
  Header("https://192.0.2.7/", R"({"report_to": "nel", "max_age": 3600})");
  Header("https://192.0.2.7/",
         R"({"report_to": "new", "max_age": 3600, "include_subdomains": true})");
  ASSERT_NE(Policy("https://192.0.2.7/"), nullptr);
  EXPECT_EQ(Policy("https://192.0.2.7/")->report_to, "nel");
}

TEST_F(NetworkErrorLoggingServiceTest, ThousandPoliciesEvictExpiredThenLeastRecentlyUsed) {
  for (size_t i = 0; i < NetworkErrorLoggingService::kMaxPolicies; ++i) {
    std::string origin = "https://h" + std::to_string(i) + ".example/";
    Header(origin.c_str(), R"({"report_to": "nel", "max_age": 3600})");
    // Spacing the headers one second apart gives each policy its own last-used time and its own
    // expiry: h0 at 3600 seconds after the start, h1 at 3601, and so on. Both halves of the test
    // depend on that order.
    clock_.Advance(base::TimeDelta::FromSeconds(1));
  }
  // Using h0 makes h1 the least recently used.
  service_.HandleRequestOutcome(Request("https://h0.example/", OK));
  // The service is full at this point, so one more policy forces an eviction. Nothing has expired
  // yet, which leaves the least recently used policy, h1, to go, and the count stays at the limit.
  Header("https://new.example/", R"({"report_to": "nel", "max_age": 3600})");
  EXPECT_EQ(service_.PolicyKeys().size(), NetworkErrorLoggingService::kMaxPolicies);
  EXPECT_NE(Policy("https://h0.example/"), nullptr);
  EXPECT_EQ(Policy("https://h1.example/"), nullptr);
  EXPECT_NE(Policy("https://new.example/"), nullptr);

  // Once some have expired, they go instead, all of them.
  clock_.Advance(base::TimeDelta::FromSeconds(3600 - 900));
  Header("https://newer.example/", R"({"report_to": "nel", "max_age": 3600})");
  EXPECT_EQ(Policy("https://h2.example/"), nullptr);
  EXPECT_NE(Policy("https://h999.example/"), nullptr);
  // Evicting a single policy would have left the count at the limit. A smaller count shows that
  // the expired ones were removed together.
  EXPECT_LT(service_.PolicyKeys().size(), NetworkErrorLoggingService::kMaxPolicies);
}

TEST_F(NetworkErrorLoggingServiceTest, WildcardPoliciesAndTheExactOneFirst) {
  Header("https://example.com/",
         R"({"report_to": "wild", "max_age": 3600, "include_subdomains": true})");
  const auto wildcards = service_.subdomain_policies();
  ASSERT_EQ(wildcards.size(), 1u);
  // The wildcard index is keyed by the bare host, without scheme or port. That is why http on port
  // 8080 can match a policy that was set over https.
  EXPECT_EQ(wildcards.begin()->first.second, "example.com");
  // A wildcard policy covers hosts at any depth shown here, but for a subdomain it reports the DNS
  // failures and not the certificate error. The same certificate error on example.com itself is
  // reported, because there the policy belongs to that very origin.
  struct Case {
    const char* url;
    int error;
    const char* group;  // nullptr: no report
  } cases[] = {
      {"https://a.b.example.com/", ERR_NAME_NOT_RESOLVED, "wild"},
      {"http://a.example.com:8080/", ERR_NAME_NOT_RESOLVED, "wild"},
      {"https://a.example.com/", ERR_CERT_DATE_INVALID, nullptr},
      {"https://example.com/", ERR_CERT_DATE_INVALID, "wild"},
      {"https://other.com/", ERR_NAME_NOT_RESOLVED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    reporting_.reports.clear();
    service_.HandleRequestOutcome(Request(c.url, c.error, 0));
    if (c.group == nullptr) {
      EXPECT_TRUE(reporting_.reports.empty());
      continue;
    }
    ASSERT_EQ(reporting_.reports.size(), 1u);
    EXPECT_EQ(reporting_.reports[0].group, c.group);
  }

  // Both policies now match a.example.com, and the exact one must win. Its max_age of 10 lets it
  // expire below while the wildcard, good for 3600 seconds, is still valid.
  Header("https://a.example.com/", R"({"report_to": "exact", "max_age": 10})");
  reporting_.reports.clear();
  service_.HandleRequestOutcome(
      Request("https://a.example.com/", ERR_NAME_NOT_RESOLVED, 0));
  ASSERT_EQ(reporting_.reports.size(), 1u);
  EXPECT_EQ(reporting_.reports[0].group, "exact");
  // Expired exact policy: the wildcard answers again.
  clock_.Advance(base::TimeDelta::FromSeconds(11));
  reporting_.reports.clear();
  service_.HandleRequestOutcome(
      Request("https://a.example.com/", ERR_NAME_NOT_RESOLVED, 0));
  ASSERT_EQ(reporting_.reports.size(), 1u);
  EXPECT_EQ(reporting_.reports[0].group, "wild");
}

TEST_F(NetworkErrorLoggingServiceTest, EveryTableRowBecomesItsReport) {
  // Each row gives the phase and type expected for one error code. The last two rows have the type
  // "unknown" but still carry a phase, so an error without a type of its own is reported rather
  // than dropped.
  struct Row {
    int error;
    const char* phase;
    const char* type;
  } rows[] = {
      {ERR_NAME_NOT_RESOLVED, "dns", "dns.name_not_resolved"},
      {ERR_NAME_RESOLUTION_FAILED, "dns", "dns.failed"},
      {ERR_DNS_TIMED_OUT, "dns", "dns.timed_out"},
      {ERR_DNS_MALFORMED_RESPONSE, "dns", "dns.protocol"},
      {ERR_DNS_FORMAT_ERROR, "dns", "dns.server"},
      {ERR_DNS_SERVER_FAILURE, "dns", "dns.server"},
      {ERR_DNS_NOT_IMPLEMENTED, "dns", "dns.server"},
      {ERR_DNS_REFUSED, "dns", "dns.server"},
      {ERR_DNS_OTHER_FAILURE, "dns", "dns.server"},
      {ERR_TIMED_OUT, "connection", "tcp.timed_out"},
      {ERR_CONNECTION_TIMED_OUT, "connection", "tcp.timed_out"},
      {ERR_CONNECTION_CLOSED, "connection", "tcp.closed"},
      {ERR_CONNECTION_RESET, "connection", "tcp.reset"},
      {ERR_CONNECTION_REFUSED, "connection", "tcp.refused"},
      {ERR_CONNECTION_ABORTED, "connection", "tcp.aborted"},
      {ERR_ADDRESS_INVALID, "connection", "tcp.address_invalid"},
      {ERR_ADDRESS_UNREACHABLE, "connection", "tcp.address_unreachable"},
      {ERR_CONNECTION_FAILED, "connection", "tcp.failed"},
      {ERR_SSL_VERSION_OR_CIPHER_MISMATCH, "connection",
       "tls.version_or_cipher_mismatch"},
      {ERR_BAD_SSL_CLIENT_AUTH_CERT, "connection", "tls.bad_client_auth_cert"},
      {ERR_CERT_INVALID, "connection", "tls.cert.invalid"},
      {ERR_CERT_COMMON_NAME_INVALID, "connection", "tls.cert.name_invalid"},
      {ERR_CERT_DATE_INVALID, "connection", "tls.cert.date_invalid"},
      {ERR_CERT_AUTHORITY_INVALID, "connection", "tls.cert.authority_invalid"},
      {ERR_CERT_REVOKED, "connection", "tls.cert.revoked"},
      {ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN, "connection",
       "tls.cert.pinned_key_not_in_cert_chain"},
      {ERR_SSL_PROTOCOL_ERROR, "connection", "tls.protocol.error"},
      {ERR_INSECURE_RESPONSE, "connection", "tls.failed"},
      {ERR_SSL_UNRECOGNIZED_NAME_ALERT, "connection",
       "tls.unrecognized_name_alert"},
      {ERR_HTTP2_PING_FAILED, "application", "h2.ping_failed"},
      {ERR_HTTP2_PROTOCOL_ERROR, "connection", "h2.protocol.error"},
      {ERR_QUIC_PROTOCOL_ERROR, "connection", "h3.protocol.error"},
      {ERR_TOO_MANY_REDIRECTS, "application", "http.response.redirect_loop"},
      {ERR_INVALID_RESPONSE, "application", "http.response.invalid"},
      {ERR_INVALID_HTTP_RESPONSE, "application", "http.response.invalid"},
      {ERR_EMPTY_RESPONSE, "application", "http.response.invalid.empty"},
      {ERR_CONTENT_LENGTH_MISMATCH, "application",
       "http.response.invalid.content_length_mismatch"},
      {ERR_INCOMPLETE_CHUNKED_ENCODING, "application",
       "http.response.invalid.incomplete_chunked_encoding"},
      {ERR_INVALID_CHUNKED_ENCODING, "application",
       "http.response.invalid.invalid_chunked_encoding"},
      {ERR_REQUEST_RANGE_NOT_SATISFIABLE, "application",
       "http.request.range_not_satisfiable"},
      {ERR_RESPONSE_HEADERS_TRUNCATED, "application",
       "http.response.headers.truncated"},
      {ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION, "application",
       "http.response.headers.multiple_content_disposition"},
      {ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, "application",
       "http.response.headers.multiple_content_length"},
      {ERR_ABORTED, "application", "abandoned"},
      // Outside the table.
      {ERR_CERT_WEAK_KEY, "connection", "unknown"},
      {ERR_FAILED, "application", "unknown"},
  };
  // Adding or removing a row breaks the build until this count is changed as well, so a row cannot
  // drop out unnoticed.
  static_assert(std::size(rows) == 46);
  // A success_fraction of 1.0 is needed for the OK request after the loop: at the default of 0.0
  // it would give no report. The failures rely on the default failure fraction of 1.0.
  Header("https://a.example/",
         R"({"report_to": "nel", "max_age": 3600, "success_fraction": 1.0})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // The classifier is checked on its own before the service is, so a failure shows whether the
    // mapping is wrong or the report body built from it.
    NelErrorClass direct = ClassifyNelError(row.error);
    EXPECT_EQ(direct.phase, row.phase);
    EXPECT_EQ(direct.type, row.type);
    reporting_.reports.clear();
    service_.HandleRequestOutcome(Request("https://a.example/p#f", row.error, 0));
    ASSERT_EQ(reporting_.reports.size(), 1u);
    const RecordingReporting::Report& report = reporting_.reports[0];
    EXPECT_EQ(report.type, "network-error");
    EXPECT_EQ(report.group, "nel");
    EXPECT_EQ(*base::DictFindString(report.body, "phase"), row.phase);
    EXPECT_EQ(*base::DictFindString(report.body, "type"), row.type);
  }
  reporting_.reports.clear();
  service_.HandleRequestOutcome(Request("https://a.example/", OK, 200));
  ASSERT_EQ(reporting_.reports.size(), 1u);
  // This refers into reports[0], so it must not be read after the vector is cleared further down.
  const base::DictValue& body = reporting_.reports[0].body;
  EXPECT_EQ(*base::DictFindString(body, "phase"), "application");
  EXPECT_EQ(*base::DictFindString(body, "type"), "ok");
  EXPECT_EQ(*base::DictFindString(body, "referrer"), "https://referrer.example/");
  EXPECT_EQ(*base::DictFindString(body, "server_ip"), "192.0.2.1");
  EXPECT_EQ(*base::DictFindString(body, "protocol"), "http/1.1");
  EXPECT_EQ(*base::DictFindString(body, "method"), "GET");
  EXPECT_EQ(*base::DictFindInt(body, "status_code"), 200);
  EXPECT_EQ(*base::DictFindInt(body, "elapsed_time"), 321);
  EXPECT_EQ(*base::DictFindDouble(body, "sampling_fraction"), 1.0);

  // An elapsed time past the int's range is held at its limit.
  reporting_.reports.clear();
  NelRequestDetails slow = Request("https://a.example/", OK, 200);
  // 2^33 ms is 8,589,934,592, well above the 2,147,483,647 that an int32_t can hold. A plain
  // narrowing would keep the low 32 bits, which here are all zero, and report 0.
  slow.elapsed_time = base::TimeDelta::FromMilliseconds(int64_t{1} << 33);
  service_.HandleRequestOutcome(slow);
  ASSERT_EQ(reporting_.reports.size(), 1u);
  EXPECT_EQ(*base::DictFindInt(reporting_.reports[0].body, "elapsed_time"),
            std::numeric_limits<int32_t>::max());
}

TEST_F(NetworkErrorLoggingServiceTest, OutcomeRules) {
  // The two fractions differ so that sampling_fraction in the body shows which one was applied to
  // an outcome.
  Header("https://a.example/",
         R"({"report_to": "nel", "max_age": 3600, "success_fraction": 0.25,
             "failure_fraction": 0.75})");
  struct Case {
    const char* name;
    NelRequestDetails details;
    double draw;
    const char* type;  // nullptr: no report
    int status = 0;
    double fraction = 0;
  };
  // A depth above 0 marks a request that itself uploads reports. At depth 1 an abort counts as a
  // success, and at depth 2 nothing is reported, even at a draw of 0.0.
  NelRequestDetails upload_aborted = Request("https://a.example/", ERR_ABORTED, 0);
  upload_aborted.reporting_upload_depth = 1;
  NelRequestDetails nested = Request("https://a.example/", ERR_CONNECTION_RESET, 0);
  nested.reporting_upload_depth = 2;
  NelRequestDetails no_ip = Request("https://a.example/", OK, 200, IPAddress());
  // An outcome is reported when the draw is strictly below its fraction: a 503 is reported at 0.7
  // but not at 0.75. A server address that differs from the policy's turns the report into
  // dns.address_changed with status 0. The 404 is then sampled as a success, at 0.25 instead of
  // the failure fraction, while a reset connection keeps 0.75. DNS failures keep their own type,
  // and an empty address does not count as a change.
  Case cases[] = {
      {"503 is an http error", Request("https://a.example/", OK, 503), 0.7,
       "http.error", 503, 0.75},
      {"503 not drawn", Request("https://a.example/", OK, 503), 0.75, nullptr},
      {"success drawn", Request("https://a.example/", OK, 200), 0.2, "ok", 200,
       0.25},
      {"success not drawn", Request("https://a.example/", OK, 200), 0.3, nullptr},
      {"address changed on success",
       Request("https://a.example/", OK, 200, kOtherIp), 0.2,
       "dns.address_changed", 0, 0.25},
      {"address changed on http error",
       Request("https://a.example/", OK, 404, kOtherIp), 0.2,
       "dns.address_changed", 0, 0.25},
      {"address changed on failure",
       Request("https://a.example/", ERR_CONNECTION_RESET, 0, kOtherIp), 0.7,
       "dns.address_changed", 0, 0.75},
      {"dns failure keeps its type",
       Request("https://a.example/", ERR_NAME_NOT_RESOLVED, 0, kOtherIp), 0.7,
       "dns.name_not_resolved", 0, 0.75},
      {"no server address", no_ip, 0.2, "ok", 200, 0.25},
      {"aborted upload is a success", upload_aborted, 0.2, "ok", 0, 0.25},
      {"nested upload", nested, 0.0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reporting_.reports.clear();
    next_draw_ = c.draw;
    service_.HandleRequestOutcome(c.details);
    if (c.type == nullptr) {
      EXPECT_TRUE(reporting_.reports.empty());
      continue;
    }
    ASSERT_EQ(reporting_.reports.size(), 1u);
    const base::DictValue& body = reporting_.reports[0].body;
    EXPECT_EQ(*base::DictFindString(body, "type"), c.type);
    EXPECT_EQ(*base::DictFindInt(body, "status_code"), c.status);
    // 0.25 and 0.75 are exact in binary, so comparing the doubles for equality is sound. A
    // fraction such as 0.1 would depend on how it was parsed.
    EXPECT_EQ(*base::DictFindDouble(body, "sampling_fraction"), c.fraction);
    if (std::string(c.type) == "dns.address_changed") {
      EXPECT_EQ(*base::DictFindString(body, "phase"), "dns");
      // The request took 321 ms, but a changed address resets the elapsed time to 0, as it does
      // the status.
      EXPECT_EQ(*base::DictFindInt(body, "elapsed_time"), 0);
    }
    // The depth has to pass through unchanged.
    EXPECT_EQ(reporting_.reports[0].depth, c.details.reporting_upload_depth);
  }
}

TEST_F(NetworkErrorLoggingServiceTest, DefaultFractionsNeverReportSuccess) {
  Header("https://a.example/", R"({"report_to": "nel", "max_age": 3600})");
  // The lowest possible draw is still not below a success fraction of 0.0, so a success is not
  // reported. Likewise 0.999 is below the failure fraction of 1.0, so a failure is.
  next_draw_ = 0.0;
  service_.HandleRequestOutcome(Request("https://a.example/", OK, 200));
  EXPECT_TRUE(reporting_.reports.empty());
  next_draw_ = 0.999;
  service_.HandleRequestOutcome(Request("https://a.example/", ERR_TIMED_OUT, 0));
  EXPECT_EQ(reporting_.reports.size(), 1u);
}

TEST_F(NetworkErrorLoggingServiceTest, ShutDownAndClearing) {
  Header("https://a.example/", R"({"report_to": "nel", "max_age": 3600})");
  Header("https://b.example/",
         R"({"report_to": "nel", "max_age": 3600, "include_subdomains": true})");
  // The filter returns true for the origins to remove. b.example also has a wildcard entry, which
  // must go with its policy; the DNS failure on x.b.example would otherwise still produce a
  // report.
  service_.ClearPoliciesMatching(base::BindReusable(
      [](const url::SecurityOrigin& origin) {
        return origin.tuple().host() == "b.example";
      }));
  EXPECT_EQ(service_.PolicyKeys().size(), 1u);
  service_.HandleRequestOutcome(
      Request("https://x.b.example/", ERR_NAME_NOT_RESOLVED, 0));
  EXPECT_TRUE(reporting_.reports.empty());

  base::DictValue status = service_.StatusAsValue();
  const base::ListValue* policies = base::DictFindList(status, "originPolicies");
  ASSERT_EQ(policies->size(), 1u);
  const base::DictValue& policy = base::ValueGetDict(*policies->begin());
  EXPECT_EQ(*base::DictFindString(policy, "origin"), "https://a.example");
  EXPECT_EQ(*base::DictFindString(policy, "reportTo"), "nel");
  // The expiry is given as a string of milliseconds since the Unix epoch. The clock has not moved
  // in this test, so the value is (1,700,000,000 + 3600) * 1000 = 1700003600000.
  EXPECT_EQ(*base::DictFindString(policy, "expires"),
            std::to_string((clock_.Now() - base::WallTime::UnixEpoch() +
                            base::TimeDelta::FromSeconds(3600))
                               .InMilliseconds()));

  // Shutting down detaches the Reporting service and makes later headers do nothing, so the lookup
  // for c.example finds no policy.
  service_.MarkShutDown();
  EXPECT_EQ(service_.AttachedReportingService(), nullptr);
  Header("https://c.example/", R"({"report_to": "nel", "max_age": 3600})");
  EXPECT_EQ(Policy("https://c.example/"), nullptr);
}

TEST_F(NetworkErrorLoggingServiceTest, SignedExchangeOutcomes) {
  Header("https://a.example/",
         R"({"report_to": "nel", "max_age": 3600, "success_fraction": 0.5})");
  Header("https://w.example/",
         R"({"report_to": "wild", "max_age": 3600, "include_subdomains": true})");
  // The outer URL, the result and the address are what decide whether a report is queued, so the
  // rows vary these and the rest stays fixed.
  auto input = [](const char* outer, bool success, const IPAddress& ip) {
    SignedExchangeReportInput details;
    details.success = success;
    details.type = success ? "ok" : "sxg.failed";
    details.outer_url = url::CanonicalURL(outer);
    details.inner_url = url::CanonicalURL("https://inner.example/");
    details.cert_url = url::CanonicalURL("https://cert.example/c");
    details.referrer = "https://ref.example/";
    details.server_ip_address = ip;
    details.status_code = 200;
    return details;
  };
  // Signed exchanges follow stricter rules than plain requests. The wildcard on w.example does not
  // cover s.w.example, and a different or empty server address drops the report instead of
  // changing its type. Sampling works the same way: a success is queued at 0.4 but not at 0.6
  // against 0.5, and a failure is queued at 0.9 against the default 1.0.
  struct Case {
    SignedExchangeReportInput details;
    double draw;
    bool queued;
  } cases[] = {
      {input("https://a.example/x", true, kServerIp), 0.4, true},
      {input("https://a.example/x", true, kServerIp), 0.6, false},
      {input("https://a.example/x", false, kServerIp), 0.9, true},
      {input("http://a.example/x", false, kServerIp), 0.0, false},
      {input("https://b.example/x", false, kServerIp), 0.0, false},
      {input("https://s.w.example/x", false, kServerIp), 0.0, false},
      {input("https://a.example/x", false, kOtherIp), 0.0, false},
      {input("https://a.example/x", false, IPAddress()), 0.0, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    reporting_.reports.clear();
    next_draw_ = cases[i].draw;
    service_.HandleSignedExchangeOutcome(cases[i].details);
    EXPECT_EQ(reporting_.reports.size(), cases[i].queued ? 1u : 0u);
  }

  reporting_.reports.clear();
  SignedExchangeReportInput details = input("https://a.example/x", false, kServerIp);
  // The two empty URLs are treated differently in the body: sxg.inner_url is left out, while
  // sxg.cert_url is still present as an empty list.
  details.inner_url = url::CanonicalURL();
  details.cert_url = url::CanonicalURL();
  service_.HandleSignedExchangeOutcome(details);
  ASSERT_EQ(reporting_.reports.size(), 1u);
  const base::DictValue& body = reporting_.reports[0].body;
  EXPECT_EQ(*base::DictFindString(body, "phase"), "sxg");
  EXPECT_EQ(*base::DictFindString(body, "type"), "sxg.failed");
  EXPECT_EQ(*base::DictFindString(body, "referrer"), "https://ref.example/");
  EXPECT_EQ(*base::DictFindStringByPath(body, "sxg.outer_url"),
            "https://a.example/x");
  EXPECT_EQ(base::DictFindByPath(body, "sxg.inner_url"), nullptr);
  EXPECT_TRUE(base::DictFindListByPath(body, "sxg.cert_url")->empty());
  EXPECT_EQ(reporting_.reports[0].depth, 0);
}

// Keeps the load's callback for the test and logs what is mirrored.
class FakeNelStore : public NelPersistentStore {
 public:
  // Only stores the callback, so the load stays unfinished until the test runs it. Everything the
  // service does in between has to wait.
  void LoadNelPolicies(LoadCallback callback) override {
    ++loads;
    load = std::move(callback);
  }
  // Log entries start with + for an added policy, @ for a new access time and - for a deletion,
  // followed by the origin. One vector holds them all, so their order can be checked too.
  void AddNelPolicy(const NelPolicy& policy) override {
    log.push_back("+" + policy.key.origin.Serialize());
  }
  void UpdateNelPolicyAccessTime(const NelPolicy& policy) override {
    log.push_back("@" + policy.key.origin.Serialize());
  }
  void DeleteNelPolicy(const NelPolicy& policy) override {
    log.push_back("-" + policy.key.origin.Serialize());
  }
  void Flush() override { log.push_back("flush"); }

  int loads = 0;
  LoadCallback load;
  std::vector<std::string> log;
};

TEST_F(NetworkErrorLoggingServiceTest, OperationsWaitForTheStoreAndAreMirrored) {
  FakeNelStore store;
  // The service holds a pointer to this variable, as it does to store, so both are declared
  // outside the inner scope and outlive it. The low value puts the first queued operation within
  // the backlog histogram's sample.
  double draw = 0.0005;
  {
    NetworkErrorLoggingService service(
        &clock_, base::BindReusable([](double* d) { return *d; }, &draw),
        /*partition_by_key=*/true, &store);
    service.AttachReportingService(&reporting_);
    EXPECT_EQ(service.PersistentStore(), &store);
    EXPECT_FALSE(service.initialized());
    // Construction does not start the load. The first operation does, and the second must not
    // start another, so loads is 1 further down.
    EXPECT_EQ(store.loads, 0);
    base::GetHistogramSamplesForTesting("Net.NetworkErrorLoggingService.TaskBacklogSize");

    service.HandleNelHeader(NetworkAnonymizationKey(), Origin("https://new.example/"),
                            kServerIp, R"({"report_to": "g", "max_age": 60})");
    // Raised before the second operation so that it falls outside the histogram's sample. Only the
    // header is recorded, at a backlog size of 1.
    draw = 0.5;
    service.HandleRequestOutcome(Request("https://old.example/", ERR_CONNECTION_REFUSED, 0));
    EXPECT_EQ(store.loads, 1);
    EXPECT_EQ(service.backlog_size(), 2u);
    EXPECT_TRUE(service.PolicyKeys().empty());
    // One of the two draws fell within the sample.
    EXPECT_EQ(base::GetHistogramSamplesForTesting(
                  "Net.NetworkErrorLoggingService.TaskBacklogSize")[1],
              1);

    NelPolicy loaded;
    loaded.key = NelPolicyKey{NetworkAnonymizationKey(), Origin("https://old.example/")};
    loaded.received_ip_address = kServerIp;
    loaded.report_to = "kept";
    loaded.expires = clock_.Now() + base::TimeDelta::FromSeconds(600);
    // Same key as loaded, with another group. The first of two equal keys wins, which the group
    // "kept" in the report confirms.
    NelPolicy duplicate = loaded;
    duplicate.report_to = "dropped";
    ASSERT_TRUE(store.load);
    // The callback can be run once, hence the move. By the time Run returns, the loaded policies
    // are in place and the backlog has been worked through, so the checks can follow directly.
    std::move(store.load).Run({loaded, duplicate});

    // The loaded policy came first, then the waiting header and outcome.
    EXPECT_TRUE(service.initialized());
    EXPECT_EQ(service.backlog_size(), 0u);
    EXPECT_EQ(service.PolicyKeys().size(), 2u);
    ASSERT_EQ(reporting_.reports.size(), 1u);
    EXPECT_EQ(reporting_.reports[0].group, "kept");
    // The header was queued before the outcome, and the log keeps that order. There is no + entry
    // for old.example: a policy that came from the store is not written back to it.
    EXPECT_EQ(store.log, (std::vector<std::string>{"+https://new.example", "@https://old.example"}));
    service.ClearPoliciesMatching(base::BindReusable(
        [](const url::SecurityOrigin& origin) { return origin.tuple().host() == "new.example"; }));
    EXPECT_EQ(store.log.back(), "-https://new.example");
  }
  // Leaving the scope destroyed the service, and its last call to the store was a flush.
  EXPECT_EQ(store.log.back(), "flush");

  // Shut down before the load: what waited never runs.
  FakeNelStore second;
  NetworkErrorLoggingService service(
      &clock_, base::BindReusable([]() { return 0.5; }), true, &second);
  // This header starts the load and so fills second.load, which has to be set before it can be run
  // below.
  service.HandleNelHeader(NetworkAnonymizationKey(), Origin("https://new.example/"),
                          kServerIp, R"({"report_to": "g", "max_age": 60})");
  service.MarkShutDown();
  // The load finishes after the shutdown. Running the callback must still be possible, but the
  // waiting header is not applied and no policy appears.
  std::move(second.load).Run({});
  EXPECT_TRUE(service.PolicyKeys().empty());
}

}  // namespace
}  // namespace net
