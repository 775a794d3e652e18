/*
 * Checks how a DNS task orders, waits for, merges and reports its transactions, with every
 * collaborator replaced by a fake that the test controls. Make() builds the task, StartAll()
 * creates its transactions through the fake factory, and Complete() answers one of them by query
 * type. The task's reports land in the fake job, which the test then inspects. Time and posted
 * work move only when the test advances the mock environment, so a merge that goes through the
 * sorter is not visible until that has run. Loops reuse the client and the job, so each round
 * resets the task before the next one starts.
 */
#include "net/dns/host_resolver_dns_task.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/task/single_thread_task_runner.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/dns/address_sorter.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_probe_runner.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_task_test_util.h"
#include "net/dns/dns_test_util.h"
#include "net/dns/dns_util.h"
#include "net/dns/resolve_context.h"

namespace net {

namespace {

using test::Endpoints;
using Type = HostResolverInternalResult::Type;
constexpr base::TimeDelta kMs = base::TimeDelta::FromMilliseconds(1);

// A transaction that the test completes by hand.
class FakeTransaction : public DnsTransaction {
 public:
  // `alive` points into the factory's record of this transaction and has to outlive it, because
  // the destructor writes through it.
  FakeTransaction(std::string hostname, uint16_t qtype, bool* alive)
      : hostname_(std::move(hostname)), qtype_(qtype), alive_(alive) {
    *alive_ = true;
  }
  ~FakeTransaction() override { *alive_ = false; }

  const std::string& GetHostname() const override { return hostname_; }
  uint16_t GetType() const override { return qtype_; }
  void Start(ResponseCallback callback) override {
    callback_ = std::move(callback);
  }
  void SetRequestPriority(NetRequestPriority) override {}
  std::optional<DohConnectionInfo> GetDohConnectionInfo() const override {
    return std::nullopt;
  }

  // Runs the completion; the transaction may be gone afterwards.
  void Complete(int error, std::optional<DnsResponse> response) {
    // The response is kept in a member because the callback gets only a pointer to it. That
    // pointer is null when the test passes no response, as it does for errors.
    response_ = std::move(response);
    std::move(callback_).Run(error, response_ ? &*response_ : nullptr);
  }

 private:
  const std::string hostname_;
  const uint16_t qtype_;
  bool* const alive_;
  ResponseCallback callback_;
  std::optional<DnsResponse> response_;
};

// Keeps a record of each transaction it created, also after the task has destroyed it. Tests read
// the creation order from these records and can tell a cancelled transaction from a live one.
class FakeTransactionFactory : public DnsTransactionFactory {
 public:
  struct Made {
    FakeTransaction* transaction;
    uint16_t qtype;
    // On the heap so that its address stays the same when `made` grows and moves its elements; the
    // transaction holds a raw pointer to it.
    std::unique_ptr<bool> alive = std::make_unique<bool>(false);
  };

  std::unique_ptr<DnsTransaction> CreateTransaction(
      std::string hostname, uint16_t qtype, const SourcedNetLog&,
      DnsTransactionKind, SecureDnsMode, ResolveContext*, bool) override {
    // The record goes in first, with a null transaction, because the constructor below needs the
    // address of its `alive` flag.
    made.push_back({nullptr, qtype});
    auto transaction = std::make_unique<FakeTransaction>(
        std::move(hostname), qtype, made.back().alive.get());
    // Ownership goes to the caller, so this pointer dangles once the task drops the transaction.
    // Check `alive` before using it.
    made.back().transaction = transaction.get();
    return transaction;
  }
  std::unique_ptr<DnsProbeRunner> CreateDohProbeRunner(
      ResolveContext*) override {
    ADD_FAILURE() << "DNS tasks never probe";
    return nullptr;
  }
  SecureDnsMode SessionSecureDnsMode() const override {
    return SecureDnsMode::kAutomatic;
  }

  // The live transaction of `qtype`, or null.
  FakeTransaction* Find(uint16_t qtype) {
    for (Made& m : made) {
      // The flag is tested before the pointer is handed out. Records of earlier rounds may still
      // be in `made`: HttpsExtraTime does not clear it, so its third round has nine records, of
      // which the first six are dead and skipped.
      if (m.qtype == qtype && *m.alive) return m.transaction;
    }
    return nullptr;
  }
  std::vector<uint16_t> Qtypes() const {
    std::vector<uint16_t> qtypes;
    for (const Made& m : made) qtypes.push_back(m.qtype);
    return qtypes;
  }

  std::vector<Made> made;
};

// Keeps the order it is given (or reverses it, to show whose order wins),
// answering later on the thread's runner.
class FakeSorter : public AddressSorter {
 public:
  // kEmpty and kFail both hand back an empty list, but kEmpty reports success and kFail reports
  // failure, which the task turns into different errors.
  enum class Mode { kKeep, kReverse, kEmpty, kFail };

  void Sort(const std::vector<IPEndPoint>& endpoints,
            CallbackType callback) const override {
    std::vector<IPEndPoint> sorted = endpoints;
    if (mode == Mode::kReverse) std::reverse(sorted.begin(), sorted.end());
    if (mode == Mode::kEmpty || mode == Mode::kFail) sorted.clear();
    // Posting the answer means a test sees the sorted result only after it runs the mock
    // environment. A completion that is there before that did not depend on the sorter.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(callback),
                                       mode != Mode::kFail,
                                       std::move(sorted)));
  }

  Mode mode = Mode::kKeep;
};

class FakeDnsClient : public DnsClient {
 public:
  bool CanUseSecureDnsTransactions() const override { return true; }
  bool CanUseInsecureDnsTransactions() const override { return true; }
  bool CanQueryAdditionalTypesViaInsecureDns() const override {
    return additional_types;
  }
  void SetInsecureEnabled(bool, bool) override {}
  bool FallbackFromSecureTransactionPreferred(ResolveContext*) const override {
    return false;
  }
  bool FallbackFromInsecureTransactionPreferred() const override {
    return false;
  }
  bool SetSystemConfig(std::optional<DnsConfig>) override { return false; }
  bool SetConfigOverrides(DnsConfigOverrides) override { return false; }
  void ReplaceCurrentSession() override {}
  DnsSession* GetCurrentSession() override { return nullptr; }
  const DnsConfig* GetEffectiveConfig() const override { return nullptr; }
  const DnsHostsTable* GetHosts() const override { return nullptr; }
  std::optional<std::vector<IPEndPoint>> GetPresetAddrs(
      const url::SchemeHostPortTuple&) const override {
    return std::nullopt;
  }
  DnsTransactionFactory* GetTransactionFactory() override { return &factory; }
  AddressSorter* GetAddressSorter() override { return &sorter; }
  void IncrementInsecureFallbackFailures() override {}
  void ClearInsecureFallbackFailures() override {}
  base::DictValue GetDnsConfigAsValueForNetLog() const override { return {}; }
  std::optional<DnsConfig> StoredSystemConfig() const override {
    return std::nullopt;
  }
  DnsConfigOverrides StoredConfigOverrides() const override { return {}; }
  void SetTransactionFactory(std::unique_ptr<DnsTransactionFactory>) override {}
  void SetAddressSorter(std::unique_ptr<AddressSorter>) override {}

  // When false, a task that does not use secure DNS drops its HTTPS query, unless HTTPS is the
  // only type asked for; TransactionOrder covers both cases.
  bool additional_types = true;
  FakeTransactionFactory factory;
  FakeSorter sorter;
};

// The job: records what the task reports.
class FakeJob : public HostResolverDnsTask::Delegate {
 public:
  struct Completion {
    bool allow_fallback;
    HostResolverInternalResultSet results;
  };

  void OnDnsTaskComplete(base::MonotonicTime, bool allow_fallback,
                         HostResolverInternalResultSet results,
                         DnsTransactionKind) override {
    // The assertion returns from this method on a second report, so the first completion stays in
    // place for the test to examine.
    ASSERT_FALSE(completion) << "completed twice";
    completion = Completion{allow_fallback, std::move(results)};
  }
  void OnIntermediateTransactionsComplete(
      std::optional<HostResolverDnsTask::SingleTransactionResults> single)
      override {
    // Only the query type is recorded, since the results themselves stay owned by the task. An
    // empty entry stands for a step that came without results, such as a cancellation.
    intermediate.push_back(single ? std::optional(single->query_type)
                                  : std::nullopt);
  }
  void AddTransactionTimeQueued(base::TimeDelta) override {}
  NetRequestPriority priority() const override {
    return NetRequestPriority{};
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  // The one error result of a failed task.
  NetError Error() const {
    EXPECT_TRUE(completion);
    if (!completion || completion->results.size() != 1) return OK;
    const auto& result = **completion->results.begin();
    return result.type() == Type::ERROR ? result.AsError().error() : OK;
  }

  std::optional<Completion> completion;
  std::vector<std::optional<DnsQueryType>> intermediate;
};

// The DNS record type numbers as sent on the wire, which is what the factory receives, as opposed
// to the DnsQueryType values given to the task.
constexpr uint16_t kA = 1, kAaaa = 28, kHttps = 65;

// The name is the same one that Response() puts in its question and that the tests resolve, so the
// record answers the query directly, without an alias.
DnsResourceRecord Record(uint16_t type, std::vector<uint8_t> rdata) {
  DnsResourceRecord record;
  record.name = "q.test";
  record.type = type;
  record.klass = kDnsClassIN;
  record.ttl = 60;
  record.SetOwnedRdata(std::move(rdata));
  return record;
}

// Builds a NOERROR answer to a question for "q.test"; an empty `answers` gives a reply without
// data. Record validation is off, and HttpsAnswersReachTheParsableMetric passes rdata that is cut
// short on purpose.
DnsResponse Response(uint16_t qtype, std::vector<DnsResourceRecord> answers) {
  std::optional<DnsQuery> query(std::in_place, 0,
                                DottedToDnsName("q.test", false).value(),
                                qtype);
  DnsResponse response(0, false, answers, {}, {}, query, 0,
                       /*validate_records=*/false,
                       /*validate_names_as_internet_hostnames=*/false);
  EXPECT_TRUE(response.IsValid());
  return response;
}

DnsResponse AResponse() {
  return Response(kA, {Record(kA, {192, 0, 2, 1})});
}
DnsResponse AaaaResponse() {
  std::vector<uint8_t> v6(16, 0);
  // The bytes not set here stay zero, which gives 2001:db8::1, the address that the merge test
  // expects.
  v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 1;
  return Response(kAaaa, {Record(kAaaa, v6)});
}
// One service on the queried name offering "h3".
DnsResponse HttpsResponse() {
  return Response(
      kHttps, {Record(kHttps, test::HexBytes("0001 00 0001 0003 02 6833"))});
}

class HostResolverDnsTaskTest : public ::testing::Test {
 protected:
  // Without `host` the target has a name and port but no scheme; the plain-HTTP test passes one
  // with a scheme. A fallback is declared available, so a report that forbids it reflects the
  // task's own decision. Feature overrides must be in place before this call, because the HTTPS
  // options are taken from the features here.
  void Make(DnsQueryTypeSet types, DnsTransactionKind kind,
            std::optional<ResolveTarget> host = std::nullopt) {
    task_ = std::make_unique<HostResolverDnsTask>(
        &client_, host.value_or(ResolveTarget(HostAndPort("q.test", 443))),
        NetworkAnonymizationKey(), types, &context_, kind,
        SecureDnsMode::kAutomatic, &job_, SourcedNetLog::Unbound(),
        env_.GetMockTickClock(), /*fallback_available=*/true,
        HttpsSvcbOptions::FromFeatures());
  }
  // As the job does: all at once for secure DNS, else one at a time.
  void StartAll() {
    // The loop ends because each start takes one entry off the needed list, and no fake
    // transaction completes until the test says so.
    while (task_->num_additional_transactions_needed() > 0) {
      task_->StartNextTransaction();
    }
  }
  void Complete(uint16_t qtype, int error, std::optional<DnsResponse> r) {
    FakeTransaction* transaction = client_.factory.Find(qtype);
    // A failed assertion leaves only this helper, not the calling test, which goes on with the
    // transaction unanswered.
    ASSERT_TRUE(transaction) << "no live transaction of type " << qtype;
    transaction->Complete(error, std::move(r));
  }
  // AAAA goes first and A second. With HTTPS still running this yields two intermediate reports;
  // with HTTPS done or not queried, the A answer is the last one and leads to the merge.
  void CompleteAddresses() {
    Complete(kAaaa, OK, AaaaResponse());
    Complete(kA, OK, AResponse());
  }
  std::vector<Type> ResultTypes() const {
    std::vector<Type> types;
    for (const auto& result : job_.completion->results) {
      types.push_back(result->type());
    }
    // Sorted so that a comparison does not depend on the order in which the result set is walked.
    // The job must have completed before this method is called.
    std::sort(types.begin(), types.end());
    return types;
  }

  base::MockTimeEnvironment env_;
  ResolveContext context_;
  FakeDnsClient client_;
  FakeJob job_;
  // Declared last so that it is destroyed first, while the job, client, context and clock it
  // points to still exist. Its live transactions also clear their flags in the factory's records
  // at that moment.
  std::unique_ptr<HostResolverDnsTask> task_;
};

const DnsQueryTypeSet kAll = {DnsQueryType::A, DnsQueryType::AAAA,
                              DnsQueryType::HTTPS};

// HTTPS leads when it is prioritized and otherwise comes after both address queries. Where
// insecure DNS may not carry additional types, classic and platform tasks drop it and report that,
// but a task asking for HTTPS alone keeps it, since it would have nothing left to query.
TEST_F(HostResolverDnsTaskTest, TransactionOrder) {
  struct Case {
    const char* name;
    DnsQueryTypeSet types;
    DnsTransactionKind kind;
    bool prioritize_https;
    bool additional_types;
    std::vector<uint16_t> qtypes;
    bool https_dropped;
  } cases[] = {
      {"secure", kAll, DnsTransactionKind::kDoH, true, false,
       {kHttps, kAaaa, kA}, false},
      {"classic", kAll, DnsTransactionKind::kClassic, true, true,
       {kHttps, kAaaa, kA}, false},
      {"HTTPS not first", kAll, DnsTransactionKind::kDoH, false, true,
       {kAaaa, kA, kHttps}, false},
      {"classic without additional types", kAll, DnsTransactionKind::kClassic,
       true, false, {kAaaa, kA}, true},
      {"platform without additional types", kAll,
       DnsTransactionKind::kPlatform, true, false, {kAaaa, kA}, true},
      {"HTTPS alone is kept", {DnsQueryType::HTTPS},
       DnsTransactionKind::kClassic, true, false, {kHttps}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDnsFeatureForTesting prioritize(kPrioritizeHttpsResourceRecord,
                                          c.prioritize_https);
    client_.factory.made.clear();
    client_.additional_types = c.additional_types;
    Make(c.types, c.kind);
    task_->StartNextTransaction();
    // One call starts exactly one transaction; StartAll() then starts whatever remains.
    EXPECT_EQ(client_.factory.made.size(), 1u);
    StartAll();
    EXPECT_EQ(client_.factory.Qtypes(), c.qtypes);
    EXPECT_EQ(task_->https_dropped_for_insecure(), c.https_dropped);
    // Must come before the next round clears `made`: the live transactions write to their flags
    // when destroyed, and clearing frees those flags.
    task_.reset();
  }
}

// Once both address answers are in, HTTPS gets a fifth of the time the
// task has run so far, within 5 ms and 50 ms.
TEST_F(HostResolverDnsTaskTest, HttpsExtraTime) {
  // A fifth of 10 ms is 2 ms, which is raised to 5 ms. A fifth of 100 ms is 20 ms and is used as
  // it is. A fifth of 400 ms is 80 ms, which is cut to 50 ms.
  struct Case {
    base::TimeDelta addresses_after;
    base::TimeDelta extra_time;
  } cases[] = {{10 * kMs, 5 * kMs}, {100 * kMs, 20 * kMs},
               {400 * kMs, 50 * kMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addresses_after.InMilliseconds());
    job_ = FakeJob();
    Make(kAll, DnsTransactionKind::kDoH);
    StartAll();
    env_.FastForwardBy(c.addresses_after);
    CompleteAddresses();
    EXPECT_EQ(job_.intermediate.size(), 2u);
    // Stops 1 ms short of the limit. In the 100 ms case that is 119 ms after the start, with HTTPS
    // still running; the step to 120 ms then ends the task.
    env_.FastForwardBy(c.extra_time - kMs);
    EXPECT_FALSE(job_.completion);
    ASSERT_TRUE(client_.factory.Find(kHttps));

    // This step also runs the sorter's posted answer, so the completion is visible without a
    // further RunUntilIdle().
    env_.FastForwardBy(kMs);
    ASSERT_TRUE(job_.completion);
    EXPECT_TRUE(job_.completion->allow_fallback);
    EXPECT_FALSE(client_.factory.Find(kHttps));  // Cancelled.
    // The merged, sorted addresses; no metadata.
    EXPECT_EQ(ResultTypes(), (std::vector{Type::DATA}));
    task_.reset();
  }
}

TEST_F(HostResolverDnsTaskTest, EnforcedSecureHttpsAnswer) {
  // Makes the secure HTTPS query matter to the outcome: a server failure or a timeout ends the job
  // without fallback, while a refusal counts as an empty answer and leaves the addresses usable.
  base::ScopedFeatureParamsForTesting enforce(
      kUseDnsHttpsSvcb, {{"UseDnsHttpsSvcbEnforceSecureResponse", "true"}});
  struct Case {
    int https_error;
    std::optional<NetError> task_error;  // None: success.
  } cases[] = {{ERR_DNS_SERVER_FAILURE, ERR_DNS_SERVER_FAILURE},
               {ERR_DNS_TIMED_OUT, ERR_DNS_TIMED_OUT},
               {ERR_DNS_REFUSED, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.https_error);
    job_ = FakeJob();
    client_.factory.made.clear();
    Make(kAll, DnsTransactionKind::kDoH);
    StartAll();
    CompleteAddresses();
    // No extra-time limit: the answer is waited for.
    env_.FastForwardBy(base::TimeDelta::FromSeconds(10));
    EXPECT_FALSE(job_.completion);

    Complete(kHttps, c.https_error, std::nullopt);
    env_.RunUntilIdle();  // The sorter.
    ASSERT_TRUE(job_.completion);
    if (c.task_error) {
      EXPECT_EQ(job_.Error(), *c.task_error);
      EXPECT_FALSE(job_.completion->allow_fallback);
    } else {
      // The merged addresses; HTTPS counts as an empty answer.
      EXPECT_EQ(ResultTypes(), (std::vector{Type::DATA}));
      EXPECT_TRUE(job_.completion->allow_fallback);
    }
    task_.reset();
  }
}

// A failed address query with a fatal-or-empty HTTPS query still running
// waits for HTTPS, whose fatal failure then forbids the fallback.
TEST_F(HostResolverDnsTaskTest, AddressFailureWaitsForEnforcedHttps) {
  base::ScopedFeatureParamsForTesting enforce(
      kUseDnsHttpsSvcb, {{"UseDnsHttpsSvcbEnforceSecureResponse", "true"}});
  // When HTTPS fails fatally, its error replaces the earlier address error and the fallback is
  // forbidden. When HTTPS succeeds, the saved address error is reported and the fallback stays
  // allowed; the HTTPS answer does not rescue the task.
  struct Case {
    int https_error;
    bool allow_fallback;
  } cases[] = {{ERR_DNS_SERVER_FAILURE, false}, {OK, true}};
  for (const Case& c : cases) {
    job_ = FakeJob();
    client_.factory.made.clear();
    Make(kAll, DnsTransactionKind::kDoH);
    StartAll();
    Complete(kAaaa, ERR_CONNECTION_REFUSED, std::nullopt);
    // The address failure is held back here, because reporting it at once would allow a fallback
    // that the HTTPS answer may still forbid.
    EXPECT_FALSE(job_.completion);
    EXPECT_FALSE(client_.factory.Find(kA));  // Cancelled.
    Complete(kHttps, c.https_error,
             c.https_error == OK ? std::optional(HttpsResponse())
                                 : std::nullopt);
    // No posted work has to run first: a failure has no addresses to sort, so it is reported from
    // within the HTTPS completion.
    ASSERT_TRUE(job_.completion);
    EXPECT_EQ(job_.completion->allow_fallback, c.allow_fallback);
    EXPECT_EQ(job_.Error(), c.https_error == OK ? ERR_CONNECTION_REFUSED
                                                : ERR_DNS_SERVER_FAILURE);
    task_.reset();
  }
}

// Uses the same error that is fatal for an enforced secure query. Over classic DNS it neither ends
// the task nor takes away the fallback.
TEST_F(HostResolverDnsTaskTest, InsecureHttpsFailureIsAnEmptyAnswer) {
  Make(kAll, DnsTransactionKind::kClassic);
  StartAll();
  Complete(kHttps, ERR_DNS_SERVER_FAILURE, std::nullopt);
  CompleteAddresses();
  env_.RunUntilIdle();
  ASSERT_TRUE(job_.completion);
  EXPECT_TRUE(job_.completion->allow_fallback);
  // The merged addresses; the empty HTTPS answer adds nothing.
  EXPECT_EQ(ResultTypes(), (std::vector{Type::DATA}));
  const auto& merged = (*job_.completion->results.begin())->AsData();
  // One IPv4 and one IPv6 endpoint, joined in a single result.
  EXPECT_EQ(merged.endpoints().size(), 2u);
}

// The HTTPS metrics of a task that queried addresses too: an answer that
// cannot be read counts as an unparsable record, a readable one as a
// parsable one.
TEST_F(HostResolverDnsTaskTest, HttpsAnswersReachTheParsableMetric) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  const std::string kParsable =
      "Net.DNS.HTTPSSVC.RecordHttps.Insecure.ExpectNoerror.Parsable";
  struct Case {
    const char* name;
    DnsResponse https;
    int64_t parsable;
  } cases[] = {
      // Priority 1 and nothing after it: no target name to read.
      {"unreadable", Response(kHttps, {Record(kHttps, test::HexBytes("0001"))}),
       0},
      {"readable", HttpsResponse(), 1},
  };
  // Not const, because the response is moved out of the case when the transaction completes.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_ = FakeJob();
    client_.factory.made.clear();
    std::map<int64_t, int64_t> before =
        base::GetHistogramSamplesForTesting(kParsable);
    Make(kAll, DnsTransactionKind::kClassic);
    StartAll();
    env_.FastForwardBy(10 * kMs);
    CompleteAddresses();
    // HTTPS answers 1 ms after the addresses, while its transaction is still live; if the extra
    // time had run out, Complete() would find nothing to answer.
    env_.FastForwardBy(kMs);
    Complete(kHttps, OK, std::move(c.https));
    env_.RunUntilIdle();
    ASSERT_TRUE(job_.completion);
    task_.reset();  // The metrics are recorded as the task goes.
    std::map<int64_t, int64_t> after =
        base::GetHistogramSamplesForTesting(kParsable);
    // Sample 1 counts parsable answers and sample 0 unparsable ones, so the readable case must add
    // one to sample 1 and leave sample 0 alone. Indexing the map yields zero for a sample not
    // recorded yet, which makes the first round work.
    EXPECT_EQ(after[c.parsable] - before[c.parsable], 1);
    EXPECT_EQ(after[1 - c.parsable], before[1 - c.parsable]);
  }
}

// The reversing sorter is handed the IPv6 address first, so the IPv4 address leading the result
// shows that the sorter's order is kept and not the task's own.
TEST_F(HostResolverDnsTaskTest, AddressesAreMergedAndSortedByTheSorter) {
  client_.sorter.mode = FakeSorter::Mode::kReverse;
  Make({DnsQueryType::A, DnsQueryType::AAAA}, DnsTransactionKind::kDoH);
  StartAll();
  CompleteAddresses();
  EXPECT_FALSE(job_.completion);  // The sorter answers later.
  env_.RunUntilIdle();
  ASSERT_TRUE(job_.completion);
  ASSERT_EQ(job_.completion->results.size(), 1u);
  const auto& merged = (*job_.completion->results.begin())->AsData();
  // The merged result covers both address families, so it carries no single query type.
  EXPECT_EQ(merged.query_type(), DnsQueryType::UNSPECIFIED);
  EXPECT_EQ(merged.endpoints(), Endpoints({"192.0.2.1", "2001:db8::1"}));
}

TEST_F(HostResolverDnsTaskTest, AnswersReachThePerResultCacheWhenEnabled) {
  ScopedDnsFeatureForTesting cache_on(kUseHostResolverCache, true);
  ResolveContext caching(nullptr, /*enable_caching=*/true,
                         env_.GetMockTickClock());
  ASSERT_NE(caching.host_resolver_cache(), nullptr);
  // Built by hand because Make() passes the fixture's context, and this test needs one with
  // caching enabled. With A as the only type there is nothing to merge with IPv6.
  task_ = std::make_unique<HostResolverDnsTask>(
      &client_, ResolveTarget(HostAndPort("q.test", 443)),
      NetworkAnonymizationKey(), DnsQueryTypeSet{DnsQueryType::A}, &caching,
      DnsTransactionKind::kDoH, SecureDnsMode::kAutomatic, &job_,
      SourcedNetLog::Unbound(), env_.GetMockTickClock(),
      /*fallback_available=*/true, HttpsSvcbOptions::FromFeatures());
  StartAll();
  Complete(kA, OK, AResponse());
  env_.RunUntilIdle();
  ASSERT_TRUE(job_.completion);
  // The answer came over secure DNS, so it must be found under the secure key and, as checked
  // below, must not be visible to a lookup for insecure results.
  auto secure = caching.host_resolver_cache()->LookupInternal(
      "q.test", NetworkAnonymizationKey(), DnsQueryType::A,
      HostResolverSource::kDns, /*secure=*/true);
  ASSERT_EQ(secure.size(), 1u);
  EXPECT_TRUE(caching.host_resolver_cache()
                  ->LookupInternal("q.test", NetworkAnonymizationKey(),
                                   DnsQueryType::A, HostResolverSource::kDns,
                                   /*secure=*/false)
                  .empty());
  task_.reset();  // Before the context it refers to.
}

// The context has a cache just as in the test above, so the empty cache shows that the feature
// decides whether answers are stored, not the presence of a cache.
TEST_F(HostResolverDnsTaskTest, NothingIsCachedWhenTheFeatureIsOff) {
  ResolveContext caching(nullptr, /*enable_caching=*/true,
                         env_.GetMockTickClock());
  task_ = std::make_unique<HostResolverDnsTask>(
      &client_, ResolveTarget(HostAndPort("q.test", 443)),
      NetworkAnonymizationKey(), DnsQueryTypeSet{DnsQueryType::A}, &caching,
      DnsTransactionKind::kDoH, SecureDnsMode::kAutomatic, &job_,
      SourcedNetLog::Unbound(), env_.GetMockTickClock(),
      /*fallback_available=*/true, HttpsSvcbOptions::FromFeatures());
  StartAll();
  Complete(kA, OK, AResponse());
  env_.RunUntilIdle();
  ASSERT_TRUE(job_.completion);
  EXPECT_EQ(caching.host_resolver_cache()->size(), 0u);
  // The context is a local of this test and would otherwise be destroyed before the fixture's
  // task, which refers to it.
  task_.reset();
}

TEST_F(HostResolverDnsTaskTest, NoIPv6AddressesMeansNoSorting) {
  // A task that did ask the sorter would end with ERR_DNS_SORT_ERROR, so a success shows that the
  // sorter was left out.
  client_.sorter.mode = FakeSorter::Mode::kFail;
  Make({DnsQueryType::A, DnsQueryType::AAAA}, DnsTransactionKind::kDoH);
  StartAll();
  Complete(kAaaa, OK, Response(kAaaa, {}));
  Complete(kA, OK, AResponse());
  ASSERT_TRUE(job_.completion);  // At once, without the sorter.
  ASSERT_EQ(job_.completion->results.size(), 1u);
  const auto& a = (*job_.completion->results.begin())->AsData();
  // Nothing was merged, so the A result is passed on with its own query type instead of
  // UNSPECIFIED.
  EXPECT_EQ(a.query_type(), DnsQueryType::A);
  EXPECT_EQ(a.endpoints(), Endpoints({"192.0.2.1"}));
}

// A sorter that succeeds but returns no address means the name has no usable one, which is
// reported as not resolved; a sorter that fails gets its own error. Both leave the job free to
// fall back.
TEST_F(HostResolverDnsTaskTest, SortFailures) {
  struct Case {
    FakeSorter::Mode mode;
    NetError error;
  } cases[] = {{FakeSorter::Mode::kEmpty, ERR_NAME_NOT_RESOLVED},
               {FakeSorter::Mode::kFail, ERR_DNS_SORT_ERROR}};
  for (const Case& c : cases) {
    job_ = FakeJob();
    client_.sorter.mode = c.mode;
    Make({DnsQueryType::A, DnsQueryType::AAAA}, DnsTransactionKind::kDoH);
    StartAll();
    CompleteAddresses();
    env_.RunUntilIdle();
    EXPECT_EQ(job_.Error(), c.error);
    EXPECT_TRUE(job_.completion->allow_fallback);
    task_.reset();
  }
}

// An HTTPS record for an "http" host means it should be reached over HTTPS, so the task fails at
// once, with both address queries still running, and forbids a fallback that could return plain
// addresses. For an "https" host the same answer is just one intermediate result.
TEST_F(HostResolverDnsTaskTest, HttpsServiceForPlainHttpHost) {
  struct Case {
    const char* scheme;
    std::optional<NetError> error;
  } cases[] = {{"http", ERR_DNS_NAME_HTTPS_ONLY}, {"https", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    job_ = FakeJob();
    client_.factory.made.clear();
    Make(kAll, DnsTransactionKind::kDoH,
         ResolveTarget(url::SchemeHostPortTuple(
             c.scheme, "q.test", 443,
             url::SchemeHostPortTuple::kCheckCanonicalization)));
    StartAll();
    Complete(kHttps, OK, HttpsResponse());
    if (c.error) {
      ASSERT_TRUE(job_.completion);
      EXPECT_EQ(job_.Error(), *c.error);
      EXPECT_FALSE(job_.completion->allow_fallback);
    } else {
      EXPECT_FALSE(job_.completion);
      using Intermediate = std::vector<std::optional<DnsQueryType>>;
      EXPECT_EQ(job_.intermediate, Intermediate{DnsQueryType::HTTPS});
    }
    task_.reset();
  }
}

// With no HTTPS query to wait for, the first address failure ends the task although A is still
// running. Compare AddressFailureWaitsForEnforcedHttps, where the report is held back.
TEST_F(HostResolverDnsTaskTest, AddressErrorEndsTheTaskWithFallback) {
  Make({DnsQueryType::A, DnsQueryType::AAAA}, DnsTransactionKind::kClassic);
  StartAll();
  Complete(kAaaa, ERR_DNS_TIMED_OUT, std::nullopt);
  ASSERT_TRUE(job_.completion);
  EXPECT_EQ(job_.Error(), ERR_DNS_TIMED_OUT);
  EXPECT_TRUE(job_.completion->allow_fallback);
}

}  // namespace
}  // namespace net
