/*
 * Tests the layers of certificate verification one at a time. The caching and coalescing tests put
 * a FakeCertVerifier below the layer, count the requests that reach it and, when it is
 * asynchronous, run the thread's loop to deliver the callbacks. The multi-threaded tests use a
 * real thread pool and a RecordingProc, so an answer takes two steps: flush the pool, then run the
 * loop. Histogram checks compare counts taken before and after, since histograms keep their
 * samples from one verification to the next.
 */
#include <atomic>
#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/scoped_blocking_call.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/caching_cert_verifier.h"
#include "net/cert/coalescing_cert_verifier.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/cert/multi_threaded_cert_verifier.h"
#include "net/cert/verify_test_chains.h"

namespace net {
namespace {

class LayersTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use cert_ without checking
  // it.
  void SetUp() override {
    ASSERT_FALSE(test::VerifyChainsDir().empty());
    cert_ = test::ChainOf({"leaf", "int"});
    ASSERT_TRUE(cert_);
  }

  // Requests vary by host and, where given, by stapled response; the certificate, the flags and
  // the last field stay the same. Two calls with equal arguments therefore give equal requests,
  // which is what the cache and the joining of jobs depend on.
  CertVerifyRequestParams Params(const std::string& host,
                                 const std::string& ocsp = "") {
    return CertVerifyRequestParams(cert_, host, 0, ocsp, "");
  }

  // A callback that counts its runs and keeps the last error.
  NetCompletionCallback Counting(int* runs, int* error) {
    // Both pointers are bound raw, so the counters must outlive any run of the callback. Tests
    // that check the error start it at a different value, so that a match shows the callback wrote
    // it.
    return base::BindSingleUse(
        [](int* r, int* e, int result) {
          ++*r;
          *e = result;
        },
        runs, error);
  }

  // Gives the test thread the task queue that base::RunLoop drains; without it no asynchronous
  // answer would arrive.
  base::ThreadTaskExecutor executor_;
  X509CertificateRef cert_;
};

// Owned by the caching layer; the test keeps a pointer to ask it.
FakeCertVerifier* AddFake(std::unique_ptr<CertVerifier>* holder,
                          int default_error) {
  auto fake = std::make_unique<FakeCertVerifier>(default_error);
  // Taken before the move empties `fake`. The pointer dangles once the layer that receives
  // `holder` is destroyed.
  FakeCertVerifier* raw = fake.get();
  *holder = std::move(fake);
  return raw;
}

// Samples recorded so far in `histogram`, over all buckets.
int64_t SampleCount(const std::string& histogram) {
  int64_t total = 0;
  // Which bucket a sample fell into does not matter: buckets with 2 and 1 samples give 3.
  for (const auto& [bucket, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    total += count;
  }
  return total;
}

// Hosts and the maker variants their samples also go to: every maker host
// to ".Talvio", the main host reached over HTTP/3 to ".TalvioWithAlpnH3"
// as well.
struct MakerVariantCase {
  const char* host;
  // This and the next field are the expected increases, 0 or 1, and are added directly to the
  // earlier counts.
  int talvio;
  int with_h3;
};
constexpr MakerVariantCase kMakerVariantCases[] = {
    {"a.example.org", 0, 0},
    {"mail.zivezi.example", 1, 0},
    {"www.zivezi.example", 1, 1},
};

// For each case, `run` records once under every name in `names`: checks
// the plain histogram and its two variants.
template <typename Run>
void ExpectMakerVariants(const std::vector<std::string>& names, Run run) {
  for (const MakerVariantCase& c : kMakerVariantCases) {
    SCOPED_TRACE(c.host);
    // Three readings for each name, in the order plain, maker, HTTP/3. Those of the second name
    // lie at 3, 4 and 5, which is the 3 * i indexing below.
    std::vector<int64_t> before;
    for (const std::string& name : names) {
      before.push_back(SampleCount(name));
      before.push_back(SampleCount(name + ".Talvio"));
      before.push_back(SampleCount(name + ".TalvioWithAlpnH3"));
    }
    // `run` must finish its verification, callback included, before it returns, because the counts
    // are read again right after it.
    run(c.host);
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(SampleCount(names[i]), before[3 * i] + 1);
      EXPECT_EQ(SampleCount(names[i] + ".Talvio"), before[3 * i + 1] + c.talvio);
      EXPECT_EQ(SampleCount(names[i] + ".TalvioWithAlpnH3"),
                before[3 * i + 2] + c.with_h3);
    }
  }
}

TEST_F(LayersTest, CacheAnswersForThirtyMinutesFromTheStart) {
  std::unique_ptr<CertVerifier> inner;
  FakeCertVerifier* fake = AddFake(&inner, ERR_CERT_DATE_INVALID);
  test::FakeWallClock clock(test::UtcDate(2030, 1, 1));
  CachingCertVerifier caching(std::move(inner), &clock);
  // A null callback will do because the fake answers synchronously unless told otherwise. The
  // result and the handle are dropped on return; the tests look at the error and at how many
  // requests reached the fake.
  auto verify = [&](const CertVerifyRequestParams& params) {
    CertVerifyResult result;
    std::unique_ptr<CertVerifierRequest> request;
    return caching.Verify(params, &result, NetCompletionCallback(), &request,
                          SourcedNetLog::Unbound());
  };
  EXPECT_EQ(verify(Params("a.example.org")), ERR_CERT_DATE_INVALID);
  EXPECT_EQ(fake->requests(), 1);
  // One microsecond short of the limit: an entry made at 00:00 still answers at 00:29:59.999999
  // and no longer at 00:30.
  clock.Advance(base::TimeDelta::FromMinutes(30) -
                base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(verify(Params("a.example.org")), ERR_CERT_DATE_INVALID);
  EXPECT_EQ(fake->requests(), 1);  // a hit, failures included
  // Another stapled response is another request.
  verify(Params("a.example.org", "ocsp"));
  EXPECT_EQ(fake->requests(), 2);
  clock.Advance(base::TimeDelta::FromMicroseconds(1));
  verify(Params("a.example.org"));
  EXPECT_EQ(fake->requests(), 3);  // at 30 minutes: stale, verified again
  // A clock set back before the entry's verification makes it unusable.
  clock.Advance(-base::TimeDelta::FromHours(1));
  // The last call renewed the entry at 00:30 and the clock now reads 23:30 of the day before, so
  // the entry's age would be negative.
  verify(Params("a.example.org"));
  EXPECT_EQ(fake->requests(), 4);
}

// The hit/miss sample and an uncached verification's time are recorded for
// every host, and also under the maker variants for the maker's hosts.
TEST_F(LayersTest, CacheHistogramsHaveMakerVariants) {
  std::unique_ptr<CertVerifier> inner;
  AddFake(&inner, OK);
  CachingCertVerifier caching(std::move(inner));
  // Each case has a host of its own, so each call misses the cache and records an uncached time
  // next to its hit/miss sample.
  ExpectMakerVariants({"Net.CachingCertVerifier.CacheHit",
                       "Net.CachingCertVerifier.Sync.UncachedVerifyTime"},
                      [&](const std::string& host) {
                        CertVerifyResult result;
                        std::unique_ptr<CertVerifierRequest> request;
                        EXPECT_EQ(caching.Verify(Params(host), &result,
                                                 NetCompletionCallback(),
                                                 &request,
                                                 SourcedNetLog::Unbound()),
                                  OK);
                      });
}

TEST_F(LayersTest, FullCacheDropsTheSmallestKey) {
  std::unique_ptr<CertVerifier> inner;
  FakeCertVerifier* fake = AddFake(&inner, OK);
  // This clock never moves, so no entry grows stale and only eviction can explain a miss.
  test::FakeWallClock clock(test::UtcDate(2030, 1, 1));
  CachingCertVerifier caching(std::move(inner), &clock);
  std::vector<CertVerifyRequestParams> all;
  // One request more than the 256 entries the cache holds; the host alone makes their keys differ.
  for (int i = 0; i < 257; ++i)
    all.push_back(Params("host" + std::to_string(i) + ".example.org"));
  auto verify = [&](const CertVerifyRequestParams& params) {
    CertVerifyResult result;
    std::unique_ptr<CertVerifierRequest> request;
    EXPECT_EQ(OK, caching.Verify(params, &result, NetCompletionCallback(),
                                 &request, SourcedNetLog::Unbound()));
  };
  for (int i = 0; i < 256; ++i) verify(all[i]);
  EXPECT_EQ(caching.cache_entries(), 256u);
  verify(all[256]);
  EXPECT_EQ(caching.cache_entries(), 256u);
  // Keys are digests, so the smallest cannot be told from the host names and has to be searched
  // for. The search leaves out the last request because it is not stored yet when room is made for
  // it: even if its key were the lowest of all, it would stay.
  const CertVerifyRequestParams& smallest =
      *std::min_element(all.begin(), all.begin() + 256);
  const int before = fake->requests();
  // These lookups come before the one for `smallest`, since that miss stores it again and pushes
  // another entry out of the full cache.
  for (const auto& params : all) {
    if (!(params == smallest)) verify(params);
  }
  EXPECT_EQ(fake->requests(), before);  // every other one still cached
  verify(smallest);
  EXPECT_EQ(fake->requests(), before + 1);
}

TEST_F(LayersTest, ResultOfARequestBeforeSetConfigIsNotCached) {
  std::unique_ptr<CertVerifier> inner;
  FakeCertVerifier* fake = AddFake(&inner, OK);
  fake->set_async(true);
  CachingCertVerifier caching(std::move(inner));
  CertVerifyResult result;
  std::unique_ptr<CertVerifierRequest> request;
  int runs = 0, error = ERR_FAILED;
  ASSERT_EQ(caching.Verify(Params("a.example.org"), &result,
                           Counting(&runs, &error), &request,
                           SourcedNetLog::Unbound()),
            ERR_IO_PENDING);
  // The request is in flight at this point. Its caller must still get the answer, but the answer
  // was worked out under the old configuration, so storing it would let it serve requests made
  // under the new one.
  caching.SetConfig(CertVerifierConfig{true, false});
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(error, OK);
  EXPECT_EQ(caching.cache_entries(), 0u);
}

TEST_F(LayersTest, CoalescingJoinsRunningJobs) {
  std::unique_ptr<CertVerifier> inner;
  FakeCertVerifier* fake = AddFake(&inner, ERR_CERT_REVOKED);
  fake->set_async(true);
  CoalescingCertVerifier coalescing(std::move(inner));
  CertVerifyResult results[3];
  std::unique_ptr<CertVerifierRequest> requests[3];
  std::vector<int> order;
  // Binds the request's index, so that `order` shows who was answered and when; the error is
  // ignored.
  auto callback = [&](int index) {
    return base::BindSingleUse(
        [](std::vector<int>* o, int i, int) { o->push_back(i); }, &order, index);
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(coalescing.Verify(Params("a.example.org"), &results[i],
                                callback(i), &requests[i],
                                SourcedNetLog::Unbound()),
              ERR_IO_PENDING);
  }
  // After a configuration change the running job may not be joined.
  coalescing.SetConfig(CertVerifierConfig());
  ASSERT_EQ(coalescing.Verify(Params("a.example.org"), &results[2],
                              callback(2), &requests[2],
                              SourcedNetLog::Unbound()),
            ERR_IO_PENDING);
  // Three equal requests cost two inner verifications: the second joins the job of the first,
  // which is the one join counted, and the third starts its own after SetConfig.
  EXPECT_EQ(fake->requests(), 2);
  EXPECT_EQ(coalescing.inflight_joins(), 1u);
  base::RunLoop().RunUntilIdle();
  // Requests of one job are answered in the order they came. The older job can no longer be joined
  // but still completes, ahead of the newer one.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Only the job of a verifier's very first request records the first-job
// latency, whether it answers at once or later; a synchronous answer leaves
// no job behind and never touches the callback.
TEST_F(LayersTest, FirstJobLatencyIsRecordedOncePerVerifier) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async);
    std::unique_ptr<CertVerifier> inner;
    FakeCertVerifier* fake = AddFake(&inner, OK);
    fake->set_async(async);
    CoalescingCertVerifier coalescing(std::move(inner));
    const int64_t first_before = SampleCount("Net.CertVerifier_First_Job_Latency");
    const int64_t all_before = SampleCount("Net.CertVerifier_Job_Latency");
    // Two hosts make two jobs, so the total rises by 2 and the first-job histogram by 1. Each pass
    // of the outer loop builds a new verifier, whose first job counts again.
    for (const char* host : {"a.example.org", "b.example.org"}) {
      CertVerifyResult result;
      std::unique_ptr<CertVerifierRequest> request;
      int runs = 0, error = 1;
      const int rv = coalescing.Verify(Params(host), &result,
                                       Counting(&runs, &error), &request,
                                       SourcedNetLog::Unbound());
      if (async) {
        ASSERT_EQ(rv, ERR_IO_PENDING);
        // The job has to finish within this iteration, because `request` is destroyed at its end
        // and would cancel it.
        base::RunLoop().RunUntilIdle();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(error, OK);
      } else {
        EXPECT_EQ(rv, OK);
        EXPECT_FALSE(request);
        EXPECT_EQ(runs, 0);
      }
    }
    EXPECT_EQ(SampleCount("Net.CertVerifier_First_Job_Latency"), first_before + 1);
    EXPECT_EQ(SampleCount("Net.CertVerifier_Job_Latency"), all_before + 2);
  }
}

TEST_F(LayersTest, CoalescingCancellation) {
  std::unique_ptr<CertVerifier> inner;
  FakeCertVerifier* fake = AddFake(&inner, OK);
  fake->set_async(true);
  CoalescingCertVerifier coalescing(std::move(inner));
  CertVerifyResult results[2];
  std::unique_ptr<CertVerifierRequest> requests[2];
  // The errors start at 1, which is not a value the fake returns here; the run counts tell a
  // cancelled request from an answered one.
  int runs[2] = {0, 0}, errors[2] = {1, 1};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ERR_IO_PENDING,
              coalescing.Verify(Params("a.example.org"), &results[i],
                                Counting(&runs[i], &errors[i]), &requests[i],
                                SourcedNetLog::Unbound()));
  }
  requests[0].reset();  // one of two: the job goes on
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(runs[0], 0);
  EXPECT_EQ(runs[1], 1);

  // The only request of a job: the inner verification is cancelled too.
  EXPECT_EQ(ERR_IO_PENDING,
            coalescing.Verify(Params("b.example.org"), &results[0],
                              Counting(&runs[0], &errors[0]), &requests[0],
                              SourcedNetLog::Unbound()));
  // The count is still 0 from the first half, where this request was cancelled too, so the same
  // counter serves again.
  requests[0].reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(runs[0], 0);
}

// Two equal requests share a job, and the first callback gets the address of the owning pointer
// and destroys the verifier while the job is still handing out its result. The job must notice
// this and stop, since going on to the second request would use freed memory.
TEST_F(LayersTest, CallbackThatDestroysTheVerifierStopsTheOthers) {
  std::unique_ptr<CertVerifier> inner;
  FakeCertVerifier* fake = AddFake(&inner, OK);
  fake->set_async(true);
  auto coalescing = std::make_unique<CoalescingCertVerifier>(std::move(inner));
  CertVerifyResult results[2];
  std::unique_ptr<CertVerifierRequest> requests[2];
  int second_runs = 0, second_error = 0;
  ASSERT_EQ(ERR_IO_PENDING,
            coalescing->Verify(
                Params("a.example.org"), &results[0],
                base::BindSingleUse(
                    [](std::unique_ptr<CoalescingCertVerifier>* owner, int) {
                      owner->reset();
                    },
                    &coalescing),
                &requests[0], SourcedNetLog::Unbound()));
  ASSERT_EQ(ERR_IO_PENDING,
            coalescing->Verify(Params("a.example.org"), &results[1],
                               Counting(&second_runs, &second_error),
                               &requests[1], SourcedNetLog::Unbound()));
  base::RunLoop().RunUntilIdle();
  // The handles in `requests` are still alive here and are destroyed at the end of the test, so
  // their destructors must cope with a verifier that is gone.
  EXPECT_FALSE(coalescing);
  EXPECT_EQ(second_runs, 0);
}

// Records the flags it is run with; never accepts a chain.
class RecordingProc : public CertVerifyProc {
 public:
  RecordingProc() : CertVerifyProc(CRLSet::Empty()) {}
  // -1 means the procedure has not run; no test passes it as flags. The field is atomic because a
  // pool worker writes it and the test thread reads it.
  std::atomic<int> last_flags{-1};

 protected:
  int VerifyInternal(const X509CertificateRef&, std::string_view,
                     std::string_view, std::string_view, int flags,
                     CertVerifyResult* result,
                     const SourcedNetLog&) const override {
    // The method is const, hence the cast. Writing through it is defined only while the object
    // itself is not created const, which holds for the ones made in these tests.
    const_cast<RecordingProc*>(this)->last_flags = flags;
    // Or-ed in, so that status bits set before this call are kept.
    result->cert_status |= CERT_STATUS_AUTHORITY_INVALID;
    return ERR_CERT_AUTHORITY_INVALID;
  }
};

// What the thread's blocking observer heard, in order.
class BlockingRecorder : public base::BlockingObserver {
 public:
  void OnBlockingStarted(base::BlockingType type) override {
    events.push_back(type == base::BlockingType::MAY_BLOCK ? "may block"
                                                           : "will block");
  }
  // Heard when a will-block scope opens inside a may-block one. As an event of its own it would
  // break the exact list the test expects.
  void OnBlockingUpgraded() override { events.push_back("upgraded"); }
  void OnBlockingEnded() override { events.push_back("ended"); }
  std::vector<std::string> events;
};

// The procedure's own work runs inside one may-block scope, so a worker
// can make up for the thread it ties up.
TEST_F(LayersTest, ProcedureRunsInsideOneMayBlockScope) {
  struct ScopeSeeingProc : RecordingProc {
    BlockingRecorder* recorder = nullptr;
    // Mutable because the const VerifyInternal sets it.
    mutable size_t events_at_work = 0;
    int VerifyInternal(const X509CertificateRef& cert, std::string_view host,
                       std::string_view ocsp, std::string_view sct, int flags,
                       CertVerifyResult* result,
                       const SourcedNetLog& log) const override {
      // The number of events heard so far tells where the work runs: 1 means the scope is open and
      // not yet closed, 0 would mean that the work began outside it.
      events_at_work = recorder->events.size();
      return RecordingProc::VerifyInternal(cert, host, ocsp, sct, flags,
                                           result, log);
    }
  };
  BlockingRecorder recorder;
  auto proc = std::make_shared<ScopeSeeingProc>();
  // Must be set before Verify, since the procedure reads through this pointer without a check.
  proc->recorder = &recorder;
  // The observer belongs to one thread, so the procedure is called directly here and not through
  // the pool. It is taken off again before `recorder` goes out of scope.
  base::SetBlockingObserverForCurrentThread(&recorder);
  CertVerifyResult result;
  const int rv = proc->Verify(cert_, "a.example.org", "", "", 0, &result,
                              SourcedNetLog::Unbound());
  base::SetBlockingObserverForCurrentThread(nullptr);
  EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, rv);
  EXPECT_EQ(1u, proc->events_at_work);
  EXPECT_EQ((std::vector<std::string>{"may block", "ended"}), recorder.events);
}

// Ignores the parameters and makes a new RecordingProc on each call. That object is not the
// fixture's proc_, so the flags it is run with do not show up in proc_->last_flags.
class NoFactory : public CertVerifyProcFactory {
 public:
  std::shared_ptr<CertVerifyProc> CreateCertVerifyProc(
      const CertVerifyProcImplParams&,
      const CertVerifyProcInstanceParams&) override {
    return std::make_shared<RecordingProc>();
  }
};

// Runs the verifier on a real thread pool. The fixture shares proc_ with the verifier, so that a
// test can read which flags reached the worker.
class MultiThreadedTest : public LayersTest {
 protected:
  void SetUp() override {
    LayersTest::SetUp();
    base::ThreadPool::CreateAndStartInstance("MultiThreadedTest");
    proc_ = std::make_shared<RecordingProc>();
    verifier_ = std::make_unique<MultiThreadedCertVerifier>(
        proc_, std::make_shared<NoFactory>());
  }
  // The order matters: destroying the verifier cancels what is pending, the flush waits for
  // workers that may still be running, the loop then runs what they posted to this thread, and
  // only after that may the pool go.
  void TearDown() override {
    verifier_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }
  // The flush comes first: if the loop ran before the workers were done, it could go idle before
  // their replies were posted, and the callback would be missed.
  void Finish() {
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
  }

  std::shared_ptr<RecordingProc> proc_;
  std::unique_ptr<MultiThreadedCertVerifier> verifier_;
};

// The worker's verification time and the request's duration are recorded
// for every host, and also under the maker variants for the maker's hosts.
TEST_F(MultiThreadedTest, TimesHaveMakerVariants) {
  ExpectMakerVariants({"Net.CertVerifier.DoVerifyOnWorkerThreadTime",
                       "Net.MultiThreadedCertVerifier.RequestDuration"},
                      [&](const std::string& host) {
                        CertVerifyResult result;
                        std::unique_ptr<CertVerifierRequest> request;
                        int runs = 0, error = 0;
                        ASSERT_EQ(verifier_->Verify(Params(host), &result,
                                                    Counting(&runs, &error),
                                                    &request,
                                                    SourcedNetLog::Unbound()),
                                  ERR_IO_PENDING);
                        // Waiting here has both samples recorded before the counts are read, and
                        // keeps `request` and the counters alive until the callback has run.
                        Finish();
                        EXPECT_EQ(runs, 1);
                      });
}

TEST_F(MultiThreadedTest, EmptyHostIsRefusedAtOnce) {
  CertVerifyResult result;
  std::unique_ptr<CertVerifierRequest> request;
  int runs = 0, error = 0;
  EXPECT_EQ(verifier_->Verify(Params(""), &result, Counting(&runs, &error),
                              &request, SourcedNetLog::Unbound()),
            ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(request);
  // Gives a verification posted by mistake the time to show itself; without this the two checks
  // below could pass too early.
  Finish();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(proc_->last_flags, -1);  // nothing was posted
}

TEST_F(MultiThreadedTest, ConfigurationAndRequestFlagsCombine) {
  // Configuration and request each add a bit: {true, false} with 1 gives 5, and {false, true} with
  // 2 gives 10. Request flags are not simply copied, as the third case shows: with both switches
  // off, 4 gives 0.
  EXPECT_EQ(MultiThreadedCertVerifier::ProcFlagsFor({true, false}, 1), 5);
  EXPECT_EQ(MultiThreadedCertVerifier::ProcFlagsFor({false, true}, 2), 10);
  EXPECT_EQ(MultiThreadedCertVerifier::ProcFlagsFor({false, false}, 4), 0);

  verifier_->SetConfig({true, false});
  CertVerifyResult result;
  std::unique_ptr<CertVerifierRequest> request;
  int runs = 0, error = 0;
  // The first of those sums again, this time through the whole path: request flag 1 under {true,
  // false} has to arrive at the worker's procedure as 5.
  ASSERT_EQ(verifier_->Verify(
                CertVerifyRequestParams(cert_, "www.example.org", 1, "", ""),
                &result, Counting(&runs, &error), &request,
                SourcedNetLog::Unbound()),
            ERR_IO_PENDING);
  Finish();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(error, ERR_CERT_AUTHORITY_INVALID);
  EXPECT_EQ(proc_->last_flags, 5);
}

TEST_F(MultiThreadedTest, NoCallbackAfterTheHandleOrVerifierIsGone) {
  CertVerifyResult result;
  std::unique_ptr<CertVerifierRequest> request;
  int runs = 0, error = 0;
  ASSERT_EQ(ERR_IO_PENDING,
            verifier_->Verify(Params("www.example.org"), &result,
                              Counting(&runs, &error), &request,
                              SourcedNetLog::Unbound()));
  // Cancels the request even though a worker may already be busy with it. The worker may finish,
  // but neither the callback nor `result` may be touched afterwards, because the caller is free to
  // destroy them.
  request.reset();
  Finish();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(result.verified_cert);

  // The verifier goes first; its handle outlives it and must not reach
  // back into it.
  ASSERT_EQ(ERR_IO_PENDING,
            verifier_->Verify(Params("www.example.org"), &result,
                              Counting(&runs, &error), &request,
                              SourcedNetLog::Unbound()));
  verifier_.reset();
  Finish();
  EXPECT_EQ(runs, 0);
  request.reset();
}

TEST_F(MultiThreadedTest, NewProcedureTellsObservers) {
  struct Counter : CertVerifierObserver {
    int changes = 0;
    void OnCertVerifierChanged() override { ++changes; }
  } counter;
  verifier_->AddObserver(&counter);
  // No loop runs before the check, so observers must be told before this call returns. The second
  // update comes after RemoveObserver and leaves the count at 1.
  verifier_->UpdateVerifyProcData({}, {});
  EXPECT_EQ(counter.changes, 1);
  verifier_->RemoveObserver(&counter);
  verifier_->UpdateVerifyProcData({}, {});
  EXPECT_EQ(counter.changes, 1);
}

}  // namespace
}  // namespace net
