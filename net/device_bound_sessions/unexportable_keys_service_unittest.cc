/*
 * Runs the service against a real task manager, with software keys and a mock-time environment, so
 * that background work advances only when a test runs the environment. Answers collect in Result
 * objects, which lets a test tell an answer given inside a call from one that needed a task, and
 * count how often a callback ran. A ProviderState shared with the provider injects signing
 * failures and counts rebuilds. Histograms and trace events are global to the process, so tests
 * compare counts before and after, or clear the events first.
 */
#include "net/device_bound_sessions/unexportable_keys_service.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/cert/keypair.h"
#include "net/cert/signature_verifier.h"

#include <openssl/bytestring.h>
#include <openssl/ec_key.h>
#include <openssl/mem.h>

namespace unexportable_keys {
namespace {

using A = SignatureAlgorithm;
using P = BackgroundTaskPriority;
using Bytes = std::vector<uint8_t>;

// Software keys whose signing fails a set number of times, and a count of
// rebuild tasks that reached the provider.
struct ProviderState {
  // Shared by all keys of the provider, and used up by one with each failed attempt.
  int sign_failures_left = 0;
  int rebuilds = 0;
};

// Wraps a real key and forwards everything except the injected signing failures. Its wrapped form
// and public key stay genuine, which the service's comparison of wrapped bytes and the signature
// check both depend on.
class FlakyKey : public SigningKey {
 public:
  FlakyKey(std::unique_ptr<SigningKey> key, ProviderState* state)
      : key_(std::move(key)), state_(state) {}
  A Algorithm() const override { return key_->Algorithm(); }
  Bytes GetSubjectPublicKeyInfo() const override {
    return key_->GetSubjectPublicKeyInfo();
  }
  Bytes GetWrappedKey() const override { return key_->GetWrappedKey(); }
  std::optional<Bytes> SignSlowly(std::span<const uint8_t> data) override {
    // With a count of 1, the first attempt returns nothing and lowers the count to 0; the second
    // attempt signs.
    if (state_->sign_failures_left > 0) {
      --state_->sign_failures_left;
      return std::nullopt;
    }
    return key_->SignSlowly(data);
  }

 private:
  std::unique_ptr<SigningKey> key_;
  ProviderState* state_;
};

class TestProvider : public SoftwareKeyProvider {
 public:
  explicit TestProvider(ProviderState* state) : state_(state) {}
  std::unique_ptr<SigningKey> GenerateSigningKeySlowly(
      std::span<const A> acceptable) override {
    return std::make_unique<FlakyKey>(
        SoftwareKeyProvider::GenerateSigningKeySlowly(acceptable), state_);
  }
  std::unique_ptr<SigningKey> FromWrappedSigningKeySlowly(
      std::span<const uint8_t> wrapped) override {
    // Counted before the attempt, so rebuilds that fail are included.
    ++state_->rebuilds;
    std::unique_ptr<SigningKey> key =
        SoftwareKeyProvider::FromWrappedSigningKeySlowly(wrapped);
    // Null has to stay null: a wrapper around it would look like a successful rebuild.
    if (!key) return nullptr;
    return std::make_unique<FlakyKey>(std::move(key), state_);
  }

 private:
  ProviderState* state_;
};

// Records every answer in order of arrival. The callbacks hold a plain pointer to this object, so
// it must stay in place until they have run or can no longer run.
template <typename T>
struct Result {
  UnexportableKeysService::Callback<T> Callback() {
    return base::BindSingleUse(
        [](Result* self, ServiceErrorOr<T> value) {
          self->values.push_back(std::move(value));
        },
        this);
  }
  // at() refuses an index for which no answer has arrived, so a missing answer fails the test
  // instead of reading past the end.
  const T& value(size_t i = 0) const {
    EXPECT_TRUE(HasValue(values.at(i)));
    return std::get<0>(values.at(i));
  }
  KeyServiceError error(size_t i = 0) const {
    EXPECT_FALSE(HasValue(values.at(i)));
    return std::get<1>(values.at(i));
  }
  std::vector<ServiceErrorOr<T>> values;
};

// A sample that was never recorded counts as 0. Counts carry over between tests in one process,
// hence the before-and-after comparisons.
int64_t SampleCount(const char* name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

class UnexportableKeysServiceTest : public testing::Test {
 protected:
  KeyProviderFactory Factory() {
    return base::BindReusable(
        [](ProviderState* state) -> std::unique_ptr<KeyProvider> {
          return std::make_unique<TestProvider>(state);
        },
        &state_);
  }

  // Generates a key and runs the environment until the answer is in. It drains all other ready
  // work too, so call it before setting up requests that should stay in flight.
  SigningKeyId Generate(A algorithm = A::kEcdsaSha256) {
    Result<SigningKeyId> id;
    service_->GenerateSigningKeyAsync({algorithm}, P::kUserBlocking, id.Callback());
    env_.RunUntilIdle();
    return id.value();
  }

  // Declaration order matters. Members are destroyed in reverse, so the service goes before the
  // manager it points to, and the manager before the state its provider points to and the
  // environment that supplies its runner and clock.
  base::MockTimeEnvironment env_;
  ProviderState state_;
  KeyTaskManager manager_{env_.runner(), Factory(), env_.GetMockTickClock()};
  std::unique_ptr<UnexportableKeysService> service_ =
      std::make_unique<UnexportableKeysService>(
          &manager_, KeyServicePurpose::kDeviceBoundSessions);
};

// Checks the signature with an independent verifier and the exported public key, which shows that
// the id leads to one matching key pair.
TEST_F(UnexportableKeysServiceTest, GenerateSignAndRead) {
  SigningKeyId id = Generate();
  EXPECT_EQ(std::get<0>(service_->GetAlgorithm(id)), A::kEcdsaSha256);
  EXPECT_EQ(std::get<1>(service_->GetKeyCreationTime(id)),
            KeyServiceError::kOperationNotSupported);
  Bytes spki = std::get<0>(service_->GetSubjectPublicKeyInfo(id));

  const Bytes data = {'a', 'b', 'c'};
  Result<Bytes> signature;
  service_->SignAsync(id, data, P::kUserBlocking, signature.Callback());
  EXPECT_TRUE(signature.values.empty());  // Never answered inside the call.
  env_.RunUntilIdle();
  crypto::SignatureVerifier verifier;
  ASSERT_TRUE(verifier.VerifyInit(crypto::VerifyAlgorithm::kEcdsaSha256,
                                  signature.value(), spki));
  verifier.VerifyUpdate(data);
  EXPECT_TRUE(verifier.VerifyFinal());

  Result<Bytes> unknown;
  service_->SignAsync(SigningKeyId::CreateRandom(), data, P::kUserBlocking,
                      unknown.Callback());
  // No run of the environment is needed in between: an unknown id is answered inside the call.
  EXPECT_EQ(unknown.error(), KeyServiceError::kKeyNotFound);
  EXPECT_EQ(std::get<1>(service_->GetWrappedKey(SigningKeyId::CreateRandom())),
            KeyServiceError::kKeyNotFound);
}

// The environment is never run here, so every answer read below must have come from inside the
// call itself.
TEST_F(UnexportableKeysServiceTest, ImmediateAnswers) {
  // Sample 5 is the numeric value of kAlgorithmNotSupported. A request refused without background
  // work is still expected in the result histogram.
  const int64_t before =
      SampleCount("Crypto.UnexportableKeys.BackgroundTaskResult.GenerateKey", 5);
  Result<SigningKeyId> unsupported;
  service_->GenerateSigningKeyAsync({A::kRsaPkcs1Sha1, A::kRsaPssSha256},
                                    P::kUserBlocking, unsupported.Callback());
  EXPECT_EQ(unsupported.error(), KeyServiceError::kAlgorithmNotSupported);
  EXPECT_EQ(SampleCount("Crypto.UnexportableKeys.BackgroundTaskResult.GenerateKey", 5),
            before + 1);

  Result<std::vector<SigningKeyId>> listed;
  service_->ListStoredSigningKeysAsync(P::kBestEffort, listed.Callback());
  EXPECT_EQ(listed.error(), KeyServiceError::kOperationNotSupported);

  Result<uint64_t> deleted;
  service_->DeleteSigningKeysAsync({SigningKeyId::CreateRandom()}, P::kBestEffort,
                                   deleted.Callback());
  EXPECT_EQ(deleted.error(), KeyServiceError::kKeyNotFound);
  // Confirms that none of the refused requests left a task behind.
  EXPECT_EQ(env_.GetPendingTaskCount(), 0u);

  // A factory that yields no provider stands for a platform without key support.
  KeyTaskManager no_provider(
      env_.runner(),
      base::BindReusable([]() -> std::unique_ptr<KeyProvider> { return nullptr; }));
  UnexportableKeysService without(&no_provider,
                                  KeyServicePurpose::kDeviceBoundSessions);
  Result<SigningKeyId> none;
  without.GenerateSigningKeyAsync({A::kEcdsaSha256}, P::kUserBlocking,
                                  none.Callback());
  EXPECT_EQ(none.error(), KeyServiceError::kNoKeyProvider);
}

// One first attempt plus at most three retries. With 3 failures the fourth attempt succeeds after
// 3 retries; with 4 failures all attempts are used up and the caller gets an error, again after 3
// retries.
TEST_F(UnexportableKeysServiceTest, SigningRetriesThreeTimesAtMost) {
  SigningKeyId id = Generate();
  const Bytes data = {1, 2, 3};
  struct Case {
    int failures;
    bool succeeds;
    int64_t retries;
  } cases[] = {{1, true, 1}, {3, true, 3}, {4, false, 3}, {6, false, 3}};
  for (const Case& c : cases) {
    const char* histogram =
        c.succeeds ? "Crypto.UnexportableKeys.BackgroundTaskRetries.Sign.Success"
                   : "Crypto.UnexportableKeys.BackgroundTaskRetries.Sign.Failure";
    // The retry count is the sample itself, recorded under a separate histogram for success and
    // for failure.
    const int64_t before = SampleCount(histogram, c.retries);
    state_.sign_failures_left = c.failures;
    Result<Bytes> signature;
    service_->SignAsync(id, data, P::kUserVisible, signature.Callback());
    env_.RunUntilIdle();
    // Retries must stay invisible to the caller: one request, one answer, however many attempts it
    // took.
    ASSERT_EQ(signature.values.size(), 1u);
    EXPECT_EQ(HasValue(signature.values[0]), c.succeeds) << c.failures;
    if (!c.succeeds) {
      EXPECT_EQ(signature.error(), KeyServiceError::kCryptoFailed);
    }
    EXPECT_EQ(SampleCount(histogram, c.retries), before + 1) << c.failures;
    // At most four attempts: the failures beyond them are left over.
    EXPECT_EQ(state_.sign_failures_left, std::max(0, c.failures - 4));
  }
}

// Covers the three ways a request for wrapped bytes can go: already known, joined to a rebuild
// under way, and failed.
TEST_F(UnexportableKeysServiceTest, RebuildsMerge) {
  SigningKeyId generated = Generate();
  Bytes wrapped = std::get<0>(service_->GetWrappedKey(generated));
  // The wrapped form of a key the service made answers at once.
  Result<SigningKeyId> known;
  service_->FromWrappedSigningKeyAsync(wrapped, P::kUserVisible, known.Callback());
  EXPECT_EQ(known.value(), generated);
  // Answered from the service's own record, so the provider was never asked.
  EXPECT_EQ(state_.rebuilds, 0);

  // A second service rebuilds the same bytes once for three callers.
  UnexportableKeysService other(&manager_, KeyServicePurpose::kDeviceBoundSessions);
  Result<SigningKeyId> ids;
  for (int i = 0; i < 3; ++i)
    other.FromWrappedSigningKeyAsync(wrapped, P::kUserVisible, ids.Callback());
  // One record waits for the rebuild; no key yet.
  EXPECT_EQ(other.key_id_by_wrapped_key(), 1u);
  EXPECT_EQ(other.key_by_id(), 0u);
  env_.RunUntilIdle();
  EXPECT_EQ(state_.rebuilds, 1);
  EXPECT_EQ(other.key_by_id(), 1u);
  EXPECT_EQ(other.enumerated_key_by_id(), 0u);
  ASSERT_EQ(ids.values.size(), 3u);
  EXPECT_EQ(ids.value(0), ids.value(1));
  EXPECT_EQ(ids.value(1), ids.value(2));
  // Ids belong to the service that made them: the second service gives the same key a new id, and
  // the equal public keys below show that it is the same key.
  EXPECT_NE(ids.value(0), generated);
  EXPECT_EQ(std::get<0>(other.GetSubjectPublicKeyInfo(ids.value(0))),
            std::get<0>(service_->GetSubjectPublicKeyInfo(generated)));

  // A failed rebuild answers all waiters and is forgotten.
  const Bytes garbage = {1, 2, 3};
  Result<SigningKeyId> failed;
  other.FromWrappedSigningKeyAsync(garbage, P::kUserVisible, failed.Callback());
  other.FromWrappedSigningKeyAsync(garbage, P::kUserVisible, failed.Callback());
  env_.RunUntilIdle();
  // One more than before, although two callers asked: they shared the failed attempt as well.
  EXPECT_EQ(state_.rebuilds, 2);
  EXPECT_EQ(failed.error(0), KeyServiceError::kCryptoFailed);
  EXPECT_EQ(failed.error(1), KeyServiceError::kCryptoFailed);
  // Only the record of the good key is left.
  EXPECT_EQ(other.key_id_by_wrapped_key(), 1u);
  other.FromWrappedSigningKeyAsync(garbage, P::kUserVisible, failed.Callback());
  env_.RunUntilIdle();
  // The failure was not remembered, so the same bytes reach the provider again.
  EXPECT_EQ(state_.rebuilds, 3);
}

// The work of each task is a "browser" slice named after it, on the flow
// of the scheduler's steps for that task.
TEST_F(UnexportableKeysServiceTest, WorkIsTracedOnItsTasksFlow) {
  // Drops events left by earlier tests, which would otherwise add slices to the counts below.
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("browser", true);
  const SigningKeyId generated = Generate();
  // A second service is needed because service_ already knows this wrapped form and would answer
  // without a task, leaving no rebuild slice.
  UnexportableKeysService other(&manager_, KeyServicePurpose::kDeviceBoundSessions);
  Result<SigningKeyId> rebuilt;
  other.FromWrappedSigningKeyAsync(std::get<0>(service_->GetWrappedKey(generated)),
                                   P::kUserVisible, rebuilt.Callback());
  Result<Bytes> signature;
  const Bytes data = {1, 2};
  service_->SignAsync(generated, data, P::kUserVisible, signature.Callback());
  env_.RunUntilIdle();
  // Switched off before the first ASSERT, which leaves the test on failure and would keep the
  // category enabled for later tests.
  base::trace_event::SetCategoryEnabledForTesting("browser", false);
  ASSERT_EQ(rebuilt.values.size(), 1u);
  ASSERT_EQ(signature.values.size(), 1u);
  std::set<uint64_t> posted;
  std::map<std::string, std::vector<uint64_t>> work;
  const std::string kPrefix = "unexportable_keys::";
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Keeps the start of each slice in this namespace that carries exactly one flow id, so a slice
    // is not counted again at its end.
    if (event.phase != base::trace_event::TracePhase::kBegin ||
        event.name.rfind(kPrefix, 0) != 0 || event.flow_ids.size() != 1) {
      continue;
    }
    // "unexportable_keys::SignSlowlyWithRefCountedKey" becomes "SignSlowlyWithRefCountedKey".
    // Names that still contain "::" are scheduler steps; of those only PostTask is kept, for its
    // flow id.
    const std::string name = event.name.substr(kPrefix.size());
    if (name == "BackgroundLongTaskScheduler::PostTask") {
      posted.insert(event.flow_ids[0]);
    } else if (name.find("::") == std::string::npos) {
      EXPECT_EQ(event.category, "browser") << name;
      work[name].push_back(event.flow_ids[0]);
    }
  }
  base::trace_event::ClearTraceEventsForTesting();
  std::set<std::string> names;
  for (const auto& [name, flows] : work) {
    names.insert(name);
    ASSERT_EQ(flows.size(), 1u) << name;
    // The flow id seen when a task was posted must come back on its work slice; that is what ties
    // the two together in a trace.
    EXPECT_TRUE(posted.contains(flows[0])) << name;
  }
  // Comparing whole sets also catches a slice with an unexpected name.
  EXPECT_EQ(names, (std::set<std::string>{"GenerateSigningKeySlowly",
                                          "FromWrappedSigningKeySlowly",
                                          "SignSlowlyWithRefCountedKey"}));
}

TEST_F(UnexportableKeysServiceTest, RebuildOfForeignBytesIsRefused) {
  // The same P-256 key written with its curve and public key: it rebuilds
  // into a key whose own wrapped form is the shorter encoding.
  crypto::KeyPair pair = crypto::GenerateEcP256();
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // Flags of 0 leave out neither the curve parameters nor the public key, which makes this the
  // longer encoding.
  ASSERT_TRUE(EC_KEY_marshal_private_key(&cbb, EVP_PKEY_get0_EC_KEY(pair.key()),
                                         /*enc_flags=*/0));
  uint8_t* der = nullptr;
  size_t der_length = 0;
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_length));
  Bytes foreign(der, der + der_length);
  // CBB_finish passes ownership of the buffer to the caller; the bytes were copied just above.
  OPENSSL_free(der);
  // Guards the premise: if both encodings were equal, the test would prove nothing.
  ASSERT_NE(foreign, crypto::ToEcP256PrivateKey(pair));
  SoftwareKeyProvider provider;
  // Shows that the provider accepts these bytes. The error expected below therefore comes from the
  // comparison in OnKeyRebuilt and not from a parsing failure.
  std::unique_ptr<SigningKey> direct = provider.FromWrappedSigningKeySlowly(foreign);
  ASSERT_TRUE(direct);
  ASSERT_NE(direct->GetWrappedKey(), foreign);

  Result<SigningKeyId> rebuilt;
  service_->FromWrappedSigningKeyAsync(foreign, P::kUserVisible, rebuilt.Callback());
  service_->FromWrappedSigningKeyAsync(foreign, P::kUserVisible, rebuilt.Callback());
  env_.RunUntilIdle();
  EXPECT_EQ(rebuilt.error(0), KeyServiceError::kCryptoFailed);
  EXPECT_EQ(rebuilt.error(1), KeyServiceError::kCryptoFailed);
  // The record is gone: the canonical bytes rebuild normally afterwards.
  Result<SigningKeyId> canonical;
  service_->FromWrappedSigningKeyAsync(crypto::ToEcP256PrivateKey(pair),
                                       P::kUserVisible, canonical.Callback());
  env_.RunUntilIdle();
  EXPECT_TRUE(HasValue(canonical.values.at(0)));
}

TEST_F(UnexportableKeysServiceTest, DeletionAndDestruction) {
  SigningKeyId first = Generate();
  SigningKeyId second = Generate(A::kRsaPkcs1Sha256);
  Result<uint64_t> deleted;
  // The unknown id is skipped and the known one still starts a deletion; had neither been known,
  // the error would be kKeyNotFound.
  service_->DeleteSigningKeysAsync({first, SigningKeyId::CreateRandom()},
                                   P::kBestEffort, deleted.Callback());
  env_.RunUntilIdle();
  // No provider here stores keys; the key is forgotten all the same.
  EXPECT_EQ(deleted.error(), KeyServiceError::kOperationNotSupported);
  EXPECT_EQ(std::get<1>(service_->GetAlgorithm(first)),
            KeyServiceError::kKeyNotFound);
  // Deleting one key leaves the other usable.
  EXPECT_EQ(std::get<0>(service_->GetAlgorithm(second)), A::kRsaPkcs1Sha256);

  // A signature in flight and a waiting rebuild when everything goes.
  Result<Bytes> in_flight;
  service_->SignAsync(second, Bytes{1}, P::kBestEffort, in_flight.Callback());
  Result<SigningKeyId> waiting;
  service_->FromWrappedSigningKeyAsync(Bytes{9, 9}, P::kBestEffort,
                                       waiting.Callback());
  Result<uint64_t> all;
  service_->DeleteAllSigningKeysAsync(all.Callback());
  // Checked before the environment runs: waiting rebuilds are answered inside the deletion call,
  // while the signature in flight is answered only once its task returns.
  EXPECT_EQ(waiting.error(), KeyServiceError::kServiceDestroyed);
  env_.RunUntilIdle();
  EXPECT_EQ(in_flight.error(), KeyServiceError::kServiceDestroyed);
  EXPECT_EQ(all.error(), KeyServiceError::kOperationNotSupported);
  EXPECT_EQ(std::get<1>(service_->GetAlgorithm(second)),
            KeyServiceError::kKeyNotFound);
  // Still a single answer after the rebuild task has had its chance to finish: its late result
  // finds an invalid handle and is dropped.
  ASSERT_EQ(waiting.values.size(), 1u);

  // Destroying the service answers what waits and what is in flight.
  SigningKeyId third = Generate();
  Result<Bytes> late;
  service_->SignAsync(third, Bytes{1}, P::kBestEffort, late.Callback());
  Result<SigningKeyId> late_rebuild;
  service_->FromWrappedSigningKeyAsync(Bytes{7}, P::kBestEffort,
                                       late_rebuild.Callback());
  // The manager outlives the service and keeps its tasks. The signature's result comes back later,
  // finds the handle dead and turns into kServiceDestroyed.
  service_.reset();
  EXPECT_EQ(late_rebuild.error(), KeyServiceError::kServiceDestroyed);
  env_.RunUntilIdle();
  EXPECT_EQ(late.error(), KeyServiceError::kServiceDestroyed);
}

// A caller whose waiting rebuild is answered "service destroyed" by a
// deletion of all keys asks again from inside that answer: the new request,
// and a later one for the same bytes, are answered.
TEST_F(UnexportableKeysServiceTest, RebuildAskedAgainInsideTheDeletionAnswer) {
  const Bytes wrapped{9, 9};
  Result<SigningKeyId> again;
  Result<SigningKeyId> later;
  bool first_answered = false;
  service_->FromWrappedSigningKeyAsync(
      wrapped, P::kBestEffort,
      base::BindSingleUse([&](ServiceErrorOr<SigningKeyId> first) {
        first_answered = true;
        EXPECT_EQ(std::get<1>(first), KeyServiceError::kServiceDestroyed);
        // Runs while the service is still answering the old waiters. The request creates a fresh
        // entry in the emptied map and must be given a handle that the deletion does not
        // invalidate afterwards.
        service_->FromWrappedSigningKeyAsync(wrapped, P::kBestEffort,
                                             again.Callback());
      }));
  Result<uint64_t> all;
  service_->DeleteAllSigningKeysAsync(all.Callback());
  EXPECT_TRUE(first_answered);
  env_.RunUntilIdle();
  // Had the repeated request left behind a waiting list without a live task, this one would join
  // that list and never be answered.
  service_->FromWrappedSigningKeyAsync(wrapped, P::kBestEffort,
                                       later.Callback());
  env_.RunUntilIdle();
  // Only the number of answers matters here, not whether the bytes make a key.
  EXPECT_EQ(again.values.size(), 1u);
  EXPECT_EQ(later.values.size(), 1u);
}

}  // namespace
}  // namespace unexportable_keys
