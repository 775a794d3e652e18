// DNS-over-HTTPS transactions on a scripted URL request context: the GET and
// POST requests they send, how they read and judge the answer, redirects,
// and the connection they report.

#include "net/dns/dns_http_attempt.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/rand_util.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_http_attempt_test_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_event_type.h"
#include "net/url_request/url_request_test_util.h"

namespace net {
namespace {

using test::FakeResponse;
using test::SentRequest;

constexpr uint16_t kTypeA = 1;
constexpr char kGetTemplate[] = "https://doh.test/dns-query{?dns}";
constexpr char kPostTemplate[] = "https://doh.test/dns-query";

// Keeps the begin and end entries of the DoH requests logged.
class DohRequestLog : public NetLogObserverBase {
 public:
  struct Entry {
    NetLogEventPhase phase;
    base::DictValue params;
  };

  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type != NetLogEventType::DOH_URL_REQUEST) return;
    entries.push_back({entry.phase, base::DictClone(entry.params)});
  }

  std::vector<Entry> entries;
};

struct Outcome {
  int rv = ERR_IO_PENDING;
  uint16_t answers = 0;
};

class DohTransactionTest : public testing::Test {
 protected:
  static constexpr base::TimeDelta kFallbackPeriod =
      base::TimeDelta::FromMilliseconds(400);

  void Configure(const std::string& server_template,
                 SecureDnsMode mode = SecureDnsMode::kSecure) {
    Configure(std::vector<std::string>{server_template}, mode);
  }
  void Configure(const std::vector<std::string>& server_templates,
                 SecureDnsMode mode = SecureDnsMode::kSecure) {
    mode_ = mode;
    DnsConfig config;
    std::vector<DohServerConfig> servers;
    for (const std::string& server_template : server_templates) {
      std::optional<DohServerConfig> server =
          DohServerConfig::FromStrings(server_template);
      ASSERT_TRUE(server);
      servers.push_back(*server);
    }
    config.doh_config = DohConfig(std::move(servers));
    config.fallback_period = kFallbackPeriod;
    config.secure_dns_mode = mode;
    session_ = new DnsSession(config, base::BindReusable(&base::RandIntInRange),
                              &net_log_);
    context_.InvalidateCachesAndPerSessionData(session_.get(), false);
    // A fresh context per configuration: what it keeps is per case.
    url_context_ = std::make_unique<test::FakeURLRequestContext>();
    context_.set_url_request_context(url_context_.get());
    factory_ = DnsTransactionFactory::CreateFactory(session_.get());
  }

  // Every request gets `response` with, unless it has a body of its own,
  // an answer with one address to the query sent.
  void RespondWith(FakeResponse response, bool answer = true) {
    url_context_->set_responder([response, answer](const SentRequest& sent) {
      FakeResponse out = response;
      if (answer) {
        out.body_chunks = {test::AnswerTo(test::QueryOf(sent))};
      }
      return out;
    });
  }

  std::unique_ptr<DnsTransaction> MakeTransaction(const std::string& host) {
    return factory_->CreateTransaction(host, kTypeA, SourcedNetLog(),
                                       DnsTransactionKind::kDoH, mode_,
                                       &context_,
                                       /*fast_timeout=*/false);
  }

  Outcome Resolve(const std::string& host = "host.test") {
    std::unique_ptr<DnsTransaction> transaction = MakeTransaction(host);
    Outcome outcome;
    transaction->Start(base::BindSingleUse(
        [&outcome](int rv, const DnsResponse* response) {
          outcome.rv = rv;
          if (response) {
            outcome.answers = static_cast<uint16_t>(response->answer_count());
          }
        }));
    EXPECT_EQ(outcome.rv, ERR_IO_PENDING) << "the result came inside Start";
    env_.RunUntilIdle();
    EXPECT_NE(outcome.rv, ERR_IO_PENDING) << "no result";
    last_connection_info_ = transaction->GetDohConnectionInfo();
    return outcome;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  SecureDnsMode mode_ = SecureDnsMode::kSecure;
  std::unique_ptr<test::FakeURLRequestContext> url_context_;
  ResolveContext context_;
  DnsSessionRef session_;
  std::unique_ptr<DnsTransactionFactory> factory_;
  std::optional<DohConnectionInfo> last_connection_info_;
};

TEST_F(DohTransactionTest, GetAndPostRequests) {
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    Configure(post ? kPostTemplate : kGetTemplate);
    FakeResponse response;
    response.headers = {{"Content-Type", "application/dns-message"}};
    RespondWith(response);
    const Outcome outcome = Resolve("host.test");
    EXPECT_EQ(outcome.rv, OK);
    EXPECT_EQ(outcome.answers, 1);
    ASSERT_EQ(url_context_->sent().size(), 1u);
    const SentRequest& sent = url_context_->sent()[0];

    const std::vector<uint8_t> query = test::QueryOf(sent);
    DnsQuery parsed(MakeNetBuffer<VectorNetBuffer>(query));
    ASSERT_TRUE(parsed.Parse(query.size()));
    EXPECT_EQ(parsed.id(), 0) << "DoH queries carry id 0";
    EXPECT_EQ(query.size() % 128, 0u) << "padded to a 128-byte block";
    if (post) {
      EXPECT_EQ(sent.method, "POST");
      EXPECT_EQ(sent.url, "https://doh.test/dns-query");
      EXPECT_EQ(sent.idempotency, 1);
      EXPECT_TRUE(sent.body);
    } else {
      EXPECT_EQ(sent.method, "GET");
      EXPECT_FALSE(sent.body);
      EXPECT_EQ(sent.idempotency, 0);
      std::string encoded;
      base::EncodeBase64Url(query, base::Base64UrlEncodePolicy::kOmitPadding,
                            &encoded);
      EXPECT_EQ(sent.url, "https://doh.test/dns-query?dns=" + encoded);
      EXPECT_EQ(encoded.find('='), std::string::npos);
    }

    HttpRequestHeaders::HeaderVector expected_headers = {
        {"Accept", "application/dns-message"},
        {"Accept-Language", "*"},
        {"User-Agent", "Vellum"},
        {"Accept-Encoding", "identity"}};
    if (post) expected_headers.emplace_back("Content-Type", "application/dns-message");
    EXPECT_EQ(sent.headers.headers(), expected_headers);
    EXPECT_EQ(sent.load_flags,
              LOAD_DISABLE_CACHE | LOAD_BYPASS_PROXY | LOAD_DO_NOT_SAVE_COOKIES);
    EXPECT_FALSE(sent.allow_credentials);
    EXPECT_EQ(sent.secure_dns_policy, 2) << "bootstrap";
    EXPECT_EQ(sent.traffic_annotation, 79895226);
    EXPECT_FALSE(sent.is_for_websockets);
    EXPECT_EQ(sent.isolation_info.request_type(),
              IsolationInfo::RequestType::kOther);
    EXPECT_EQ(sent.isolation_info.GetPartition(),
              IsolationPartition::kDnsOverHttps);
    EXPECT_FALSE(sent.isolation_info.top_frame_origin());
  }
}

TEST_F(DohTransactionTest, EveryRequestSharesOneIsolationRecord) {
  Configure(kPostTemplate);
  FakeResponse response;
  response.headers = {{"Content-Type", "application/dns-message"}};
  RespondWith(response);
  EXPECT_EQ(Resolve("a.test").rv, OK);
  EXPECT_EQ(Resolve("b.test").rv, OK);
  ASSERT_EQ(url_context_->sent().size(), 2u);
  EXPECT_TRUE(url_context_->sent()[0].isolation_info.SharesRecordWith(
      url_context_->sent()[1].isolation_info));
}

// What becomes of the response's status, media type and body.
TEST_F(DohTransactionTest, ResponseHandling) {
  struct Case {
    const char* name;
    int start_error = OK;
    int32_t response_code = 200;
    std::optional<std::string> content_type = "application/dns-message";
    std::optional<std::string> body;  // None: an answer to the query.
    int expected;
  } const kCases[] = {
      {"plain", OK, 200, "application/dns-message", std::nullopt, OK},
      {"media type parameter", OK, 200, "application/dns-message; a=b",
       std::nullopt, OK},
      {"other media type", OK, 200, "text/html", std::nullopt,
       ERR_DNS_MALFORMED_RESPONSE},
      {"no content type", OK, 200, std::nullopt, std::nullopt,
       ERR_DNS_MALFORMED_RESPONSE},
      {"status 404", OK, 404, "application/dns-message", std::nullopt,
       ERR_DNS_MALFORMED_RESPONSE},
      {"server name unresolved", ERR_NAME_NOT_RESOLVED, 200, std::nullopt,
       std::nullopt, ERR_DNS_SECURE_RESOLVER_HOSTNAME_RESOLUTION_FAILED},
      {"connection refused", ERR_CONNECTION_REFUSED, 200, std::nullopt,
       std::nullopt, ERR_CONNECTION_REFUSED},
      {"empty body", OK, 200, "application/dns-message", "",
       ERR_DNS_MALFORMED_RESPONSE},
      {"no answer", OK, 200, "application/dns-message", "not a DNS message",
       ERR_DNS_MALFORMED_RESPONSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Configure(kPostTemplate);
    FakeResponse response;
    response.start_error = c.start_error;
    response.response_code = c.response_code;
    if (c.content_type) response.headers = {{"Content-Type", *c.content_type}};
    if (c.body) response.body_chunks = {*c.body};
    RespondWith(response, /*answer=*/!c.body);
    EXPECT_EQ(Resolve().rv, c.expected);
  }
}

TEST_F(DohTransactionTest, RcodeOfTheAnswer) {
  struct Case {
    uint8_t rcode;
    int expected;
  } const kCases[] = {
      {3, ERR_NAME_NOT_RESOLVED},
      {2, ERR_DNS_SERVER_FAILURE},
      {5, ERR_DNS_REFUSED},
  };
  for (const Case& c : kCases) {
    Configure(kPostTemplate);
    url_context_->set_responder([&c](const SentRequest& sent) {
      FakeResponse response;
      response.headers = {{"Content-Type", "application/dns-message"}};
      std::string answer = test::AnswerTo(test::QueryOf(sent));
      answer[3] = static_cast<char>((answer[3] & 0xF0) | c.rcode);
      response.body_chunks = {answer};
      return response;
    });
    EXPECT_EQ(Resolve().rv, c.expected) << int{c.rcode};
  }
}

// The largest body taken is 65,535 bytes, whether announced or not, read in
// one go or in many pieces, synchronously or not.
TEST_F(DohTransactionTest, BodySizeLimit) {
  struct Case {
    size_t body_size;
    bool announce_length;
    size_t chunk_size;
    bool async_reads;
    int expected;
  } const kCases[] = {
      {65535, true, 65535, false, OK},
      {65535, false, 65535, false, OK},
      {65535, false, 1000, true, OK},
      {65535, true, 4096, false, OK},
      {65536, true, 65536, false, ERR_DNS_MALFORMED_RESPONSE},
      {65536, false, 65536, false, ERR_DNS_MALFORMED_RESPONSE},
      {65536, false, 1000, true, ERR_DNS_MALFORMED_RESPONSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.body_size << " bytes, announced "
                                    << c.announce_length << ", chunks of "
                                    << c.chunk_size << ", async "
                                    << c.async_reads);
    Configure(kPostTemplate);
    url_context_->set_responder([&c](const SentRequest& sent) {
      FakeResponse response;
      response.headers = {{"Content-Type", "application/dns-message"}};
      if (c.announce_length) {
        response.headers.emplace_back("Content-Length",
                                      std::to_string(c.body_size));
      }
      const std::string body =
          test::AnswerOfSize(test::QueryOf(sent), c.body_size);
      for (size_t i = 0; i < body.size(); i += c.chunk_size) {
        response.body_chunks.push_back(body.substr(i, c.chunk_size));
      }
      response.async_reads = c.async_reads;
      return response;
    });
    EXPECT_EQ(Resolve().rv, c.expected);
    EXPECT_EQ(url_context_->live_requests(), 0);
  }
}

// An announced length shorter than the body: the buffer grows as it fills.
TEST_F(DohTransactionTest, BufferGrowsPastAShortAnnouncedLength) {
  Configure(kPostTemplate);
  url_context_->set_responder([](const SentRequest& sent) {
    FakeResponse response;
    const std::string body = test::AnswerOfSize(test::QueryOf(sent), 40000);
    response.headers = {{"Content-Type", "application/dns-message"},
                        {"Content-Length", "10"}};
    for (size_t i = 0; i < body.size(); i += 7) {
      response.body_chunks.push_back(body.substr(i, 7));
    }
    return response;
  });
  const Outcome outcome = Resolve();
  EXPECT_EQ(outcome.rv, OK);
  EXPECT_EQ(outcome.answers, 1);
}

TEST_F(DohTransactionTest, Redirects) {
  struct Case {
    const char* to;
    int expected;
    std::vector<int> cancellations;
  } const kCases[] = {
      {"http://doh.test/dns-query", ERR_ABORTED, {ERR_ABORTED}},
      {"https://other.test/dns-query", OK, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.to);
    Configure(kPostTemplate);
    FakeResponse response;
    response.headers = {{"Content-Type", "application/dns-message"}};
    response.redirect_to = c.to;
    RespondWith(response);
    EXPECT_EQ(Resolve().rv, c.expected);
    EXPECT_EQ(url_context_->cancellations(), c.cancellations);
  }
}

TEST_F(DohTransactionTest, ReportsTheConnectionOfTheAnswer) {
  Configure(kPostTemplate);
  FakeResponse response;
  response.headers = {{"Content-Type", "application/dns-message"}};
  response.response_info.connection_protocol = 2;  // An HTTP/2 version.
  response.connection_record.session_source = 7;
  RespondWith(response);
  EXPECT_EQ(Resolve().rv, OK);
  ASSERT_TRUE(last_connection_info_);
  EXPECT_EQ(last_connection_info_->session_source, 7u);
  EXPECT_EQ(last_connection_info_->protocol_family, 1u);

  // Without a recorded connection there is nothing to report.
  response.connection_record.session_source.reset();
  RespondWith(response);
  EXPECT_EQ(Resolve().rv, OK);
  EXPECT_FALSE(last_connection_info_);
}

// Exchanges in automatic mode are counted by provider and connection kind;
// in secure mode, and for a connection never recorded, they are not.
TEST_F(DohTransactionTest, ExchangeMetricsInAutomaticMode) {
  constexpr char kPrefix[] = "Net.DNS.DnsTransaction.Other.Http1.";
  struct Case {
    SecureDnsMode mode;
    std::optional<uint32_t> session_source;
    std::map<int64_t, int64_t> session_sources;
    size_t new_connection_times;
  } const kCases[] = {
      {SecureDnsMode::kAutomatic, 0, {{0, 1}}, 1},
      {SecureDnsMode::kAutomatic, 3, {{1, 1}}, 0},
      {SecureDnsMode::kAutomatic, std::nullopt, {}, 0},
      {SecureDnsMode::kSecure, 0, {}, 0},
  };
  for (const Case& c : kCases) {
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    Configure(kPostTemplate, c.mode);
    // Automatic mode asks only servers that have worked.
    context_.RecordServerSuccess(0, true, session_.get());
    FakeResponse response;
    response.headers = {{"Content-Type", "application/dns-message"}};
    response.response_info.connection_protocol = 1;  // HTTP/1.1.
    response.connection_record.session_source = c.session_source;
    RespondWith(response);
    EXPECT_EQ(Resolve().rv, OK);
    EXPECT_EQ(base::GetHistogramSamplesForTesting(std::string(kPrefix) +
                                                  "SessionSource"),
              c.session_sources);
    size_t times = 0;
    for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(
             std::string(kPrefix) + "New.SuccessTime")) {
      times += static_cast<size_t>(count);
    }
    EXPECT_EQ(times, c.new_connection_times);
  }
}

// A successful exchange over TLS says whether the server took early data
// and times it under that round-trip kind; a failed one, or one whose
// connection did not say, records neither. A successful one records how
// long it waited for a stream when its connection counted that wait.
TEST_F(DohTransactionTest, EarlyDataMetricsOfSuccessfulExchanges) {
  constexpr char kPrefix[] = "Net.DNS.DnsTransaction.Other.Http2.Existing.";
  constexpr base::TimeDelta kWaited = base::TimeDelta::FromMilliseconds(250);
  struct Case {
    std::optional<bool> early_data_accepted;
    int32_t response_code;
    std::map<int64_t, int64_t> accepted;
    int64_t zero_rtt_times;
    int64_t one_rtt_times;
    std::optional<base::TimeDelta> stream_wait;
    // Samples of the stream wait: none, in the zero bucket, or above it.
    int64_t zero_waits;
    int64_t longer_waits;
  } const kCases[] = {
      {true, 200, {{1, 1}}, 1, 0, kWaited, 0, 1},
      {false, 200, {{0, 1}}, 0, 1, base::TimeDelta(), 1, 0},
      {std::nullopt, 200, {}, 0, 0, std::nullopt, 0, 0},
      {true, 500, {}, 0, 0, kWaited, 0, 0},
  };
  auto count = [](const std::string& name) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(name)) {
      total += n;
    }
    return total;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.response_code);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    Configure(kPostTemplate, SecureDnsMode::kAutomatic);
    context_.RecordServerSuccess(0, true, session_.get());
    FakeResponse response;
    response.response_code = c.response_code;
    response.headers = {{"Content-Type", "application/dns-message"}};
    response.response_info.connection_protocol = 2;  // HTTP/2.
    response.connection_record.session_source = 1;
    response.connection_record.early_data_accepted = c.early_data_accepted;
    response.connection_record.stream_limit_pending_delay = c.stream_wait;
    RespondWith(response);
    EXPECT_EQ(Resolve().rv == OK, c.response_code == 200);
    int64_t zero_waits = 0, longer_waits = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(
             std::string(kPrefix) + "MaxStreamLimitPendingDelay")) {
      (bucket == 0 ? zero_waits : longer_waits) += n;
    }
    EXPECT_EQ(zero_waits, c.zero_waits);
    EXPECT_EQ(longer_waits, c.longer_waits);
    EXPECT_EQ(base::GetHistogramSamplesForTesting(std::string(kPrefix) +
                                                  "EarlyDataAccepted"),
              c.accepted);
    EXPECT_EQ(count(std::string(kPrefix) + "0RTT.Time"), c.zero_rtt_times);
    EXPECT_EQ(count(std::string(kPrefix) + "1RTT.Time"), c.one_rtt_times);
    // Every exchange with a recorded connection is timed by its outcome.
    EXPECT_EQ(count(std::string(kPrefix) + "SuccessTime") +
                  count(std::string(kPrefix) + "FailureTime"),
              1);
  }
}

// A silent first server is joined by the second when its fallback period
// runs out; the second's answer ends the transaction, whose destruction
// then cancels the first request.
TEST_F(DohTransactionTest, FallsBackToTheNextServer) {
  Configure(std::vector<std::string>{"https://slow.test/dns-query",
                                     "https://fast.test/dns-query"});
  url_context_->set_responder([](const SentRequest& sent) {
    FakeResponse response;
    response.headers = {{"Content-Type", "application/dns-message"}};
    response.hang = sent.url.find("slow") != std::string::npos;
    response.body_chunks = {test::AnswerTo(test::QueryOf(sent))};
    return response;
  });
  std::unique_ptr<DnsTransaction> transaction = MakeTransaction("host.test");
  int result = ERR_IO_PENDING;
  transaction->Start(base::BindSingleUse(
      [&result](int rv, const DnsResponse*) { result = rv; }));
  // A server nothing is known of waits for the round-trip bucket above the
  // configured period.
  const base::TimeDelta fallback =
      context_.NextDohFallbackPeriod(0, session_.get());
  EXPECT_GE(fallback, kFallbackPeriod);
  env_.FastForwardBy(fallback - base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(url_context_->sent().size(), 1u);
  EXPECT_EQ(result, ERR_IO_PENDING);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(url_context_->sent().size(), 2u);
  EXPECT_EQ(url_context_->sent()[1].url, "https://fast.test/dns-query");
  EXPECT_EQ(test::QueryOf(url_context_->sent()[0]),
            test::QueryOf(url_context_->sent()[1]))
      << "every attempt of a query sends the same message";
  EXPECT_EQ(result, OK);
  EXPECT_EQ(url_context_->live_requests(), 1);
  transaction.reset();
  EXPECT_EQ(url_context_->live_requests(), 0);
  EXPECT_EQ(url_context_->destroyed_while_running(), 1);
}

TEST_F(DohTransactionTest, LogsEachRequestWithItsName) {
  DohRequestLog log;
  net_log_.AddObserver(&log, NetLogCaptureMode::kDefault);
  Configure(kPostTemplate);
  FakeResponse response;
  response.response_code = 500;
  RespondWith(response);
  EXPECT_EQ(Resolve("host.test").rv, ERR_DNS_MALFORMED_RESPONSE);

  // A probe hides the name it asks for.
  std::vector<std::unique_ptr<DnsAttempt>> attempts;
  const uint8_t kName[] = {1, 'p', 4, 't', 'e', 's', 't', 0};
  ConstructDnsHttpAttempt(&context_, session_.get(), 0, kName, kTypeA,
                          nullptr, &attempts, url_context_.get(),
                          NetRequestPriority::LOWEST, /*is_probe=*/true);
  int probe_rv = ERR_IO_PENDING;
  ASSERT_EQ(ERR_IO_PENDING, attempts[0]->Start(base::BindSingleUse(
                                [&probe_rv](int rv) { probe_rv = rv; })));
  env_.RunUntilIdle();
  EXPECT_EQ(probe_rv, ERR_DNS_MALFORMED_RESPONSE);
  net_log_.RemoveObserver(&log);

  ASSERT_EQ(log.entries.size(), 4u);
  const char* const kHostnames[] = {"host.test", "(probe)"};
  for (size_t i = 0; i < 2; ++i) {
    const DohRequestLog::Entry& begin = log.entries[2 * i];
    const DohRequestLog::Entry& end = log.entries[2 * i + 1];
    EXPECT_EQ(begin.phase, NetLogEventPhase::BEGIN);
    const std::string* hostname = base::DictFindString(begin.params, "hostname");
    ASSERT_TRUE(hostname);
    EXPECT_EQ(*hostname, kHostnames[i]);
    EXPECT_EQ(base::DictFindInt(begin.params, "query_type"), 1);
    EXPECT_EQ(end.phase, NetLogEventPhase::END);
    EXPECT_EQ(base::DictFindInt(end.params, "net_error"),
              ERR_DNS_MALFORMED_RESPONSE);
  }
}

TEST_F(DohTransactionTest, DestroyingTheTransactionCancelsTheRequest) {
  Configure(kPostTemplate);
  FakeResponse response;
  response.headers = {{"Content-Type", "application/dns-message"}};
  response.hang = true;
  RespondWith(response);
  std::unique_ptr<DnsTransaction> transaction = MakeTransaction("host.test");
  bool called = false;
  transaction->Start(base::BindSingleUse(
      [&called](int, const DnsResponse*) { called = true; }));
  env_.RunUntilIdle();
  ASSERT_EQ(url_context_->sent().size(), 1u);
  transaction.reset();
  env_.RunUntilIdle();
  EXPECT_FALSE(called);
  EXPECT_EQ(url_context_->live_requests(), 0);
  EXPECT_EQ(url_context_->destroyed_while_running(), 1);
}

}  // namespace
}  // namespace net
