// Test support for the cookie store: a fake backing store that answers its
// loads only when the test says so, a fake semantics delegate with settable
// answers (and a first-party-set answer that can come later), a fake
// legacy-binding observer, a settable wall clock, and a fixture that runs
// the store's asynchronous operations on mock time.
//
// Header only; included by the cookie unit tests, never by the library.

#ifndef NET_COOKIES_COOKIE_STORE_TEST_SUPPORT_H_
#define NET_COOKIES_COOKIE_STORE_TEST_SUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/task/sequenced_task_runner.h"
#include "base/test/mock_time_task_runner.h"
#include "base/time/clock_source.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/cookies/cookie_backing_store.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "net/cookies/stored_cookie.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"

namespace net {
namespace cookie_test {

// Wall time stands still until a test assigns `now`. Advancing the mock task runner does not move
// it, so a test that needs both clocks to pass must change both.
class CookieTestClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  // 20000 days is 1,728,000,000 seconds after the epoch, which leaves room to step back as well as
  // forward.
  base::WallTime now =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
};

// Records the store's event-log entries.
class CookieNetLogRecorder : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    // `types` and `params` run in parallel: entry i of one belongs to entry i of the other. Both
    // are pushed for each event, and a failed JSON write pushes an empty string, so the indexes
    // stay aligned.
    types.push_back(entry.type);
    params.push_back(base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.params)
                         .value_or(""));
  }
  size_t Count(NetLogEventType type) const {
    return std::count(types.begin(), types.end(), type);
  }
  // Searches the serialized JSON, so the text may match a key as well as a value, and characters
  // that JSON escapes must be given in escaped form.
  bool AnyParamsContain(std::string_view text) const {
    for (const std::string& p : params) {
      if (p.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<NetLogEventType> types;
  std::vector<std::string> params;
};

// A backing store whose loads wait until the test completes them. It
// records every call the cookie store makes on it.
class FakeBackingStore : public CookieBackingStore {
 public:
  using Cookies = std::vector<std::unique_ptr<StoredCookie>>;

  void Load(LoadedCallback loaded_callback) override {
    ++load_calls;
    // Only the latest callback is held. A second load before completion replaces the first without
    // running it, and `load_calls` then shows 2.
    full_load = std::move(loaded_callback);
  }
  void LoadCookiesForKey(const std::string& key,
                         LoadedCallback loaded_callback) override {
    // The request list keeps repeats and order, while the map holds one callback for each key, so
    // a repeated request replaces the waiting callback but still leaves its trace here.
    key_load_requests.push_back(key);
    key_loads[key] = std::move(loaded_callback);
  }
  void AddCookie(const StoredCookie& cookie) override {
    // Only names are recorded, here and in the two methods below, so tests that look at these
    // lists should give their cookies distinct names.
    added.push_back(cookie.name);
  }
  void UpdateCookieAccessTime(const StoredCookie& cookie) override {
    access_updated.push_back(cookie.name);
  }
  void DeleteCookie(const StoredCookie& cookie) override {
    deleted.push_back(cookie.name);
  }
  void SetForceKeepSessionState() override { ++keep_session_state_calls; }
  void Flush(base::SingleUseClosure callback) override {
    ++flush_calls;
    // Held until RunFlushes, so a test can observe the state between the flush request and its
    // completion.
    flushes.push_back(std::move(callback));
  }

  // True while a full load waits for its answer.
  bool HasFullLoad() const { return !full_load.is_null(); }
  bool HasKeyLoad(const std::string& key) const {
    auto it = key_loads.find(key);
    return it != key_loads.end() && !it->second.is_null();
  }
  void CompleteFullLoad(Cookies cookies = {}) {
    // The assertion returns from this function on failure, so a callback that was never handed
    // over is not run.
    ASSERT_FALSE(full_load.is_null());
    std::move(full_load).Run(std::move(cookies));
  }
  void CompleteKeyLoad(const std::string& key, Cookies cookies = {}) {
    ASSERT_TRUE(HasKeyLoad(key)) << key;
    // The callback is taken out and its entry erased before it runs. If it asks for the same key
    // again, the new request gets a fresh entry that the erase cannot remove.
    LoadedCallback callback = std::move(key_loads[key]);
    key_loads.erase(key);
    std::move(callback).Run(std::move(cookies));
  }
  // Runs the flush callbacks handed over so far, in order.
  void RunFlushes() {
    // Taking the list first lets a callback call Flush during the loop: the new callback lands in
    // `flushes` and waits for the next RunFlushes, and the vector being walked does not change.
    std::vector<base::SingleUseClosure> pending = std::move(flushes);
    flushes.clear();
    for (base::SingleUseClosure& callback : pending) {
      // A flush may be requested with a null callback; it is counted in `flush_calls` but has
      // nothing to run.
      if (!callback.is_null()) std::move(callback).Run();
    }
  }

  int load_calls = 0;
  LoadedCallback full_load;
  std::vector<std::string> key_load_requests;
  std::map<std::string, LoadedCallback> key_loads;
  std::vector<std::string> added;
  std::vector<std::string> access_updated;
  std::vector<std::string> deleted;
  int keep_session_state_calls = 0;
  int flush_calls = 0;
  std::vector<base::SingleUseClosure> flushes;
};

// A delegate whose answers the test sets. Its first-party-set answer is
// given at once, or, with `answer_first_party_sets_later`, posted to the
// current runner.
class FakeSemanticsDelegate : public CookieSemanticsDelegate {
 public:
  bool ShouldTreatUrlAsTrustworthy(
      const url::CanonicalURL& url) const override {
    // The match is on the host alone, so the scheme and port of the URL make no difference.
    return trustworthy_hosts.contains(
        std::string(url.ComponentView(url::HOST)));
  }
  SameSiteLegacyMode GetSameSiteLegacyMode(
      const CookieFields& cookie) const override {
    // Looked up by the cookie's bare domain; a domain the test has not listed gives kUnknown.
    auto it = same_site_modes.find(std::string(cookie.BareDomain()));
    return it == same_site_modes.end() ? SameSiteLegacyMode::kUnknown
                                       : it->second;
  }
  BindingLegacyMode GetBindingLegacyMode(
      std::string_view cookie_domain) const override {
    // The dot is stripped from the lookup but not from the map's keys, so a test must enter
    // "example.test", which then answers for both "example.test" and ".example.test".
    auto it = binding_modes.find(std::string(StripDot(cookie_domain)));
    return it == binding_modes.end() ? BindingLegacyMode::kUnknown : it->second;
  }
  // Only the URL's host decides; the site for cookies and the origin are ignored.
  bool ShouldIgnoreSameSiteRestrictions(
      const url::CanonicalURL& url, const SiteForCookies&,
      const url::SecurityOrigin&) const override {
    return ignore_same_site_hosts.contains(
        std::string(url.ComponentView(url::HOST)));
  }
  std::optional<FirstPartySetAnswer> ComputeFirstPartySetMetadataMaybeAsync(
      const SchemefulSite& site, const std::optional<SchemefulSite>& top_frame,
      FirstPartySetCallback callback) const override {
    FirstPartySetMetadata metadata;
    // The answer is fixed: the requesting site is entered as primary and a top frame, when there
    // is one, as associated. Without a top frame that member stays unset.
    metadata.frame_member =
        FirstPartySetMember(site, FirstPartySiteType::kPrimary);
    if (top_frame) {
      metadata.top_frame_member =
          FirstPartySetMember(*top_frame, FirstPartySiteType::kAssociated);
    }
    // The two numbers differ so that a test can tell the fields apart if they are mixed up on the
    // way.
    ClearFilterMatch match{std::optional<int64_t>(7),
                           std::optional<int64_t>(9)};
    // On this path the callback is dropped unrun, so the caller gets the answer from the return
    // value alone.
    if (!answer_first_party_sets_later)
      return FirstPartySetAnswer(std::move(metadata), match);
    // The answer is worked out before posting and moved into the task. The task does not refer to
    // the delegate, so it can run after the delegate is gone.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](FirstPartySetCallback callback, FirstPartySetMetadata metadata,
               ClearFilterMatch match) {
              std::move(callback).Run(std::move(metadata), match);
            },
            std::move(callback), std::move(metadata), match));
    // An empty return tells the caller to wait for the callback.
    return std::nullopt;
  }

  static std::string_view StripDot(std::string_view domain) {
    // The empty check must come first, since the next test reads the first character. One dot at
    // most is removed, and the result is a view into the caller's string, so it must not outlive
    // that string.
    return !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
  }

  std::set<std::string> trustworthy_hosts;
  std::map<std::string, SameSiteLegacyMode> same_site_modes;  // By domain.
  std::map<std::string, BindingLegacyMode> binding_modes;     // By domain.
  std::set<std::string> ignore_same_site_hosts;
  bool answer_first_party_sets_later = false;
};

// Writes into a record that the test owns. The store takes ownership of the observer, so the
// record is how a test still sees the calls afterwards; it must outlive the observer.
class FakeLegacyBindingObserver : public LegacyBindingObserver {
 public:
  struct Record {
    int initial_calls = 0;
    std::vector<std::string> changes;  // Each a JSON copy of the keys.
  };
  explicit FakeLegacyBindingObserver(Record* record) : record_(record) {}
  base::DictValue InitialLegacyBindingKeys() override {
    ++record_->initial_calls;
    // One fixed key, so a test can recognize what came from the initial answer rather than from a
    // later change.
    return base::DictValue().SetBool("preset.test", true);
  }
  void OnLegacyBindingKeysChanged(base::DictValue keys) override {
    record_->changes.push_back(
        base::JsonWriteToString(base::JSON_MAX_DEPTH, keys).value_or(""));
  }

 private:
  Record* const record_;
};

// The number of samples of histogram `name` recorded so far.
inline int64_t HistogramCount(std::string_view name) {
  // Adds the counts and ignores the bucket minimums: buckets {0: 2, 5: 1} give 3.
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// The sum of the samples of histogram `name` recorded so far.
inline int64_t HistogramSum(std::string_view name) {
  std::unique_ptr<base::HistogramSamples> samples =
      base::SnapshotHistogramForTesting(name);
  // A histogram without a snapshot counts as a sum of 0, so tests can take a before-and-after
  // difference without a special case.
  return samples ? samples->sum() : 0;
}

// The number of samples of `name` in the bucket whose minimum is `bucket`.
inline int64_t HistogramBucketCount(std::string_view name, int64_t bucket) {
  std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(name);
  // A lookup with find keeps an absent bucket apart from the map's contents and reports it as 0.
  // The number must be the exact bucket minimum, not just a value inside the bucket.
  auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

// A store on mock time: the test's runner is the current one, wall times
// come from `clock_` and monotonic ones from the runner.
class CookieStoreTest : public testing::Test {
 protected:
  CookieStoreTest() {
    // The clock and the log observer are in place before the store is made, so the store starts on
    // test time and entries logged during its construction are recorded. The sensitive capture
    // mode is needed for cookie events to carry their data.
    SetCookieClockForTesting(&clock_);
    log_.AddObserver(&observer_, NetLogCaptureMode::kIncludeSensitive);
    store_ = MakeStore(nullptr);
  }
  ~CookieStoreTest() override {
    // The store goes first, while the log, its observer and the test clock are still there for
    // anything it does on destruction. The clock pointer is cleared last because it refers to a
    // member of this fixture.
    store_.reset();
    log_.RemoveObserver(&observer_);
    SetCookieClockForTesting(nullptr);
  }

  std::unique_ptr<ZeruzeVudovuv> MakeStore(
      std::shared_ptr<CookieBackingStore> backing_store,
      std::unique_ptr<LegacyBindingObserver> observer = nullptr) {
    auto store = std::make_unique<ZeruzeVudovuv>(std::move(backing_store),
                                                 &log_, std::move(observer));
    // Delays and monotonic times then follow the mock runner, separately from `clock_`.
    store->SetTickClockForTesting(env_.GetMockTickClock());
    return store;
  }

  static CookieAccessOptions Options() {
    CookieAccessOptions options;
    // HttpOnly cookies are allowed and the context is strict same-site, so by default neither
    // property keeps a cookie out of a test's reads and writes.
    options.exclude_httponly = false;
    options.same_site_context = SameSiteContext::MakeStrict();
    return options;
  }

  std::unique_ptr<StoredCookie> Make(
      const char* url, const char* line,
      std::optional<CookiePartitionKey> key = std::nullopt) {
    CookieInclusionVerdict verdict;
    // Goes through the real line parser with the test clock's current time. A line that is refused
    // fails the test with the verdict's text and gives null, which callers have to check.
    std::optional<StoredCookie> cookie = CreateStoredCookie(
        url::CanonicalURL(url), line, clock_.now, std::nullopt, key,
        CookieSourceKind::kHttp, &verdict);
    EXPECT_TRUE(cookie) << line << ": " << verdict.ToString();
    if (!cookie) return nullptr;
    return std::make_unique<StoredCookie>(std::move(*cookie));
  }

  // Sets through `store` (the fixture's store by default); the outcome, or
  // none when the callback has not run (the set is queued).
  std::optional<CookieAccessOutcome> SetOn(
      ZeruzeVudovuv* store, const char* url, const char* line,
      CookieAccessOptions options = Options(),
      std::optional<CookiePartitionKey> key = std::nullopt) {
    std::unique_ptr<StoredCookie> cookie = Make(url, line, key);
    if (!cookie) return std::nullopt;
    // The result lives in shared memory because a queued set may run its callback after this
    // function has returned; a reference to a local would no longer be valid then.
    auto result = std::make_shared<std::optional<CookieAccessOutcome>>();
    store->SetCookieAsync(
        std::move(cookie), url::CanonicalURL(url), options,
        base::BindSingleUse(
            [](std::shared_ptr<std::optional<CookieAccessOutcome>> result,
               CookieAccessOutcome outcome) { *result = outcome; },
            result));
    // Copies what has arrived so far. A set that completes later does not change the returned
    // value.
    return *result;
  }

  CookieAccessOutcome Set(
      const char* url, const char* line,
      CookieAccessOptions options = Options(),
      std::optional<CookiePartitionKey> key = std::nullopt) {
    std::optional<CookieAccessOutcome> outcome =
        SetOn(store_.get(), url, line, options, key);
    EXPECT_TRUE(outcome) << "the set did not complete at once";
    // The failure above does not stop the test, so a default outcome is returned instead of
    // reading an empty optional.
    return outcome.value_or(CookieAccessOutcome());
  }

  CookieWithOutcomeList Read(
      const char* url, const PartitionKeySet& partitions = PartitionKeySet(),
      CookieWithOutcomeList* excluded_out = nullptr,
      CookieAccessOptions options = Options()) {
    CookieWithOutcomeList included, excluded;
    bool ran = false;
    // Overrides whatever the caller passed, so `excluded_out` can be filled for any options. The
    // options are taken by value, so the caller's copy keeps its setting.
    options.return_excluded_cookies = true;
    store_->GetCookieListWithOptionsAsync(
        url::CanonicalURL(url), options, partitions,
        base::BindSingleUse([&](const CookieWithOutcomeList& in,
                                const CookieWithOutcomeList& out) {
          included = in;
          excluded = out;
          ran = true;
        }));
    EXPECT_TRUE(ran) << "the read did not complete at once";
    if (excluded_out) *excluded_out = excluded;
    return included;
  }

  std::string Header(const char* url) {
    std::vector<StoredCookie> cookies;
    // Uses Read's default options, so HttpOnly and strict same-site cookies can appear in the line
    // too.
    for (const CookieWithOutcome& c : Read(url)) cookies.push_back(c.cookie);
    return StoredCookie::CookieHeaderLine(cookies);
  }

  StoredCookieList ListAll(ZeruzeVudovuv* store = nullptr) {
    StoredCookieList all;
    bool ran = false;
    (store ? store : store_.get())
        ->ListAllCookiesAsync(
            base::BindSingleUse([&](const StoredCookieList& cookies) {
              all = cookies;
              ran = true;
            }));
    EXPECT_TRUE(ran) << "the listing did not complete at once";
    return all;
  }

  // A delete callback that stores its count in `*count`.
  static CookieJar::DeleteCallback CountInto(std::optional<uint32_t>* count) {
    return base::BindSingleUse([count](uint32_t n) { *count = n; });
  }

  // Runs a delete operation and the posted task that reports its count.
  template <typename Operation>
  uint32_t Delete(Operation&& operation) {
    std::optional<uint32_t> count;
    operation(CountInto(&count));
    // Pins down the order: the count must come from a posted task, never from inside the delete
    // call. RunUntilIdle then runs that task.
    EXPECT_FALSE(count) << "a delete count arrived inside the call";
    env_.RunUntilIdle();
    EXPECT_TRUE(count);
    // A missing count becomes the largest value, which no test would mistake for a real number of
    // deleted cookies, including 0.
    return count.value_or(UINT32_MAX);
  }

  std::set<std::string> Names(ZeruzeVudovuv* store = nullptr) {
    std::set<std::string> names;
    // A set folds repeats: two cookies named "a" on different paths give one entry, so use ListAll
    // when the number matters.
    for (const StoredCookie& c : ListAll(store)) names.insert(c.name);
    return names;
  }

  static CookiePartitionKey PartitionKeyFor(const char* top,
                                            bool nonced = false) {
    // The token is the same on each call, so nonced keys for one top site can be built twice and
    // still refer to the same partition.
    return CookiePartitionKey(
        SchemefulSite(url::CanonicalURL(top)),
        CookiePartitionKey::AncestorChain::kCrossSite,
        nonced ? std::optional<base::RandomToken>(base::RandomToken(3, 4))
               : std::nullopt);
  }

  // Members are destroyed in reverse order, so the environment, declared first, outlasts the
  // clock, the log and the store that depend on it.
  base::MockTimeEnvironment env_;
  CookieTestClock clock_;
  NetLog log_;
  CookieNetLogRecorder observer_;
  std::unique_ptr<ZeruzeVudovuv> store_;
};

}  // namespace cookie_test
}  // namespace net

#endif  // NET_COOKIES_COOKIE_STORE_TEST_SUPPORT_H_
