/*
 * Answers a key operation at once when no background work is needed, and otherwise wraps it in a
 * task for the scheduler. Immediate answers and task replies both pass through RecordAndReply, so
 * either kind is counted in the same histograms. An immediate answer runs the callback before the
 * method returns, so callers must be ready for that. Background work owns what it uses, through
 * shared references to a provider or key and its own copies of the input.
 */
#include "net/device_bound_sessions/key_task_manager.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/trace_event/trace_event.h"
#include "net/cert/signature_verifier.h"
#include "net/device_bound_sessions/background_task_impl.h"

namespace unexportable_keys {

namespace {

// Counts the tries after the first, so 3 allows four in all.
constexpr uint64_t kMaxSignRetries = 3;
constexpr char kTraceCategory[] = "browser";
// Used for both result and retry histograms; retry counts are also clamped to it.
constexpr int32_t kResultHistogramMax = 10;

using Bytes = std::vector<uint8_t>;
using ProviderRef = std::shared_ptr<KeyProvider>;
using base::trace_event::Flow;

// Success is recorded as 0 and a failure as the number of its error, so an error numbered 0 could
// not be told from success.
template <typename T>
int32_t SampleOf(const ServiceErrorOr<T>& result) {
  return HasValue(result) ? 0 : static_cast<int32_t>(std::get<1>(result));
}

// Records the outcome, then passes the result on unchanged.
template <typename T>
void RecordAndReply(BackgroundTaskType type, KeyServicePurpose purpose,
                    KeyTaskManager::Callback<T> callback,
                    ServiceErrorOr<T> result, uint64_t retries) {
  const std::string base = "Crypto.UnexportableKeys.BackgroundTaskResult";
  const int32_t sample = SampleOf(result);
  // The same sample is recorded twice, once for the task type over all purposes and once split by
  // purpose.
  base::RecordHistogramExactLinear(base + TypeSuffix(type), sample,
                                   kResultHistogramMax);
  base::RecordHistogramExactLinear(
      base + PurposeSuffix(purpose) + TypeSuffix(type), sample,
      kResultHistogramMax);
  // Clamped while still 64 bits wide, so the narrowing cast cannot overflow: 3 stays 3, and 25
  // would be recorded as 10.
  base::RecordHistogramExactLinear(
      std::string("Crypto.UnexportableKeys.BackgroundTaskRetries") +
          TypeSuffix(type) + (HasValue(result) ? ".Success" : ".Failure"),
      static_cast<int32_t>(std::min<uint64_t>(retries, kResultHistogramMax)),
      kResultHistogramMax);
  // This must come last, because the steps above still read `result` and it is moved away here.
  std::move(callback).Run(std::move(result));
}

// Turns a provider's null key into an error. Each call draws a new random id, so rebuilding the
// same wrapped bytes twice gives two references with different ids.
ServiceErrorOr<SigningKeyRef> WrapKey(std::unique_ptr<SigningKey> key) {
  if (!key) return KeyServiceError::kCryptoFailed;
  return std::make_shared<RefCountedSigningKey>(std::move(key),
                                                SigningKeyId::CreateRandom());
}

// Each kind of work is a slice on the background thread, on its task's flow.
ServiceErrorOr<SigningKeyRef> GenerateSigningKeySlowly(
    const ProviderRef& provider, const std::vector<SignatureAlgorithm>& acceptable,
    Flow flow) {
  TRACE_EVENT(kTraceCategory, "unexportable_keys::GenerateSigningKeySlowly", flow);
  // The callers in KeyTaskManager answer a missing provider before posting, so null here is a
  // programming error.
  CHECK(provider);
  return WrapKey(provider->GenerateSigningKeySlowly(acceptable));
}

ServiceErrorOr<SigningKeyRef> FromWrappedSigningKeySlowly(
    const ProviderRef& provider, const Bytes& wrapped_key, Flow flow) {
  TRACE_EVENT(kTraceCategory, "unexportable_keys::FromWrappedSigningKeySlowly",
              flow);
  CHECK(provider);
  return WrapKey(provider->FromWrappedSigningKeySlowly(wrapped_key));
}

// Converts by number, which relies on both enums giving an algorithm the same value. A change to
// either one must be matched in the other.
crypto::VerifyAlgorithm VerifyAlgorithmOf(SignatureAlgorithm algorithm) {
  return static_cast<crypto::VerifyAlgorithm>(static_cast<int32_t>(algorithm));
}

// Signs, then verifies the signature over the same data with the key's own public key. Both steps
// report failure as an error, and SignTask asks for another try on any error, so a signature that
// fails its check is made anew.
ServiceErrorOr<Bytes> SignSlowlyWithRefCountedKey(const SigningKeyRef& key,
                                                  const Bytes& data, Flow flow) {
  TRACE_EVENT(kTraceCategory, "unexportable_keys::SignSlowlyWithRefCountedKey",
              flow);
  // Sign answers a null key with kKeyNotFound and never posts it.
  CHECK(key);
  std::optional<Bytes> signature = key->key().SignSlowly(data);
  if (!signature) return KeyServiceError::kCryptoFailed;
  // A signature that does not verify is never handed out.
  crypto::SignatureVerifier verifier;
  // A signature or public key that the verifier cannot even start with is reported in the same way
  // as a mismatch.
  if (!verifier.VerifyInit(VerifyAlgorithmOf(key->key().Algorithm()), *signature,
                           key->key().GetSubjectPublicKeyInfo())) {
    return KeyServiceError::kSignatureVerificationFailed;
  }
  verifier.VerifyUpdate(data);
  if (!verifier.VerifyFinal())
    return KeyServiceError::kSignatureVerificationFailed;
  return std::move(*signature);
}

// Differs from the plain task only in asking for retries; the limit on them is passed in by Post.
class SignTask : public BackgroundTaskImpl<ServiceErrorOr<Bytes>> {
 public:
  using BackgroundTaskImpl::BackgroundTaskImpl;

 protected:
  bool ShouldRetryBasedOnResult(const ServiceErrorOr<Bytes>& result) const override {
    // Any error qualifies, a failed signing as well as a failed verification.
    return !HasValue(result);
  }
};

// Key work may block for long, so it gets a thread of its own instead of holding up shared
// workers. Work that has not started at shutdown is skipped, and shutdown does not wait for it.
base::TaskRunnerRef<base::SequencedTaskRunner> DedicatedBackgroundRunner() {
  return base::ThreadPool::Get()->CreateSingleThreadRunner(
      {base::MayBlock(), base::TaskPriority::USER_BLOCKING,
       base::TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
      base::SingleThreadTaskRunnerThreadMode::DEDICATED);
}

}  // namespace

// The factory is called for each operation rather than once here, so a feature change takes effect
// with the next operation.
KeyTaskManager::KeyTaskManager()
    : KeyTaskManager(DedicatedBackgroundRunner(),
                     base::BindReusable(&GetKeyProvider)) {}

// `clock` is not owned: the raw pointer goes to each task, so a clock passed in must stay valid
// for as long as tasks may use it.
KeyTaskManager::KeyTaskManager(
    base::TaskRunnerRef<base::SequencedTaskRunner> background_runner,
    KeyProviderFactory factory, base::MonotonicClockSource* clock)
    : provider_factory_(std::move(factory)),
      clock_(clock),
      scheduler_(std::move(background_runner)) {}

KeyTaskManager::~KeyTaskManager() = default;

// Builds the task for one operation and gives it to the scheduler. `work` is a reusable callback
// because a retry runs it again with the same bound arguments, while the reply can run only once.
template <typename T>
void KeyTaskManager::Post(BackgroundTaskType type, KeyServicePurpose purpose,
                          BackgroundTaskPriority priority,
                          base::ReusableCallback<ServiceErrorOr<T>(Flow)> work,
                          Callback<T> callback) {
  // The result and the retry count are left unbound, for the task to supply when it finishes.
  auto reply = base::BindSingleUse(&RecordAndReply<T>, type, purpose,
                                   std::move(callback));
  // Only signing is retried; a failed generation or rebuild is final after one try.
  const uint64_t max_retries =
      type == BackgroundTaskType::kSign ? kMaxSignRetries : 0;
  std::unique_ptr<BackgroundTask> task;
  // The result type picks the task class, so another operation returning bytes would also become a
  // SignTask, though its retry limit would still follow `type`.
  if constexpr (std::is_same_v<T, Bytes>) {
    task = std::make_unique<SignTask>(std::move(work), std::move(reply),
                                      priority, type, max_retries, clock_);
  } else {
    task = std::make_unique<BackgroundTaskImpl<ServiceErrorOr<T>>>(
        std::move(work), std::move(reply), priority, type, max_retries, clock_);
  }
  scheduler_.PostTask(std::move(task));
}

void KeyTaskManager::GetAllSigningKeys(
    KeyServicePurpose purpose, BackgroundTaskPriority,
    Callback<std::vector<SigningKeyRef>> callback) {
  const auto type = BackgroundTaskType::kGetAllKeys;
  // Made only to choose between the two errors below; it is dropped when the method returns.
  std::unique_ptr<KeyProvider> provider = provider_factory_.Run();
  // No provider here stores keys, so enumeration never reaches a task.
  RecordAndReply<std::vector<SigningKeyRef>>(
      type, purpose, std::move(callback),
      provider ? KeyServiceError::kOperationNotSupported
               : KeyServiceError::kNoKeyProvider,
      0);
}

// Errors that can be known early, no provider or no usable algorithm, are answered on the calling
// thread. Only the generation itself is posted.
void KeyTaskManager::GenerateSigningKey(KeyServicePurpose purpose,
                                        std::vector<SignatureAlgorithm> acceptable,
                                        BackgroundTaskPriority priority,
                                        Callback<SigningKeyRef> callback) {
  const auto type = BackgroundTaskType::kGenerateKey;
  std::unique_ptr<KeyProvider> provider = provider_factory_.Run();
  if (!provider) {
    RecordAndReply<SigningKeyRef>(type, purpose, std::move(callback),
                                  KeyServiceError::kNoKeyProvider, 0);
    return;
  }
  // Without this check an unsupported list would come back from the background as a null key and
  // be reported as kCryptoFailed, hiding the real reason.
  if (!provider->SelectAlgorithm(acceptable)) {
    RecordAndReply<SigningKeyRef>(type, purpose, std::move(callback),
                                  KeyServiceError::kAlgorithmNotSupported, 0);
    return;
  }
  // The provider moves into a shared pointer because a reusable callback passes its bound
  // arguments on by reference at each run and so cannot give up a unique one. It lives as long as
  // the work does.
  Post<SigningKeyRef>(
      type, purpose, priority,
      base::BindReusable(&GenerateSigningKeySlowly, ProviderRef(std::move(provider)),
                         std::move(acceptable)),
      std::move(callback));
}

// The bytes are not examined here. Malformed ones are found on the background thread, where the
// provider returns null and the caller gets kCryptoFailed.
void KeyTaskManager::FromWrappedSigningKey(KeyServicePurpose purpose,
                                           std::vector<uint8_t> wrapped_key,
                                           BackgroundTaskPriority priority,
                                           Callback<SigningKeyRef> callback) {
  const auto type = BackgroundTaskType::kFromWrappedKey;
  std::unique_ptr<KeyProvider> provider = provider_factory_.Run();
  if (!provider) {
    RecordAndReply<SigningKeyRef>(type, purpose, std::move(callback),
                                  KeyServiceError::kNoKeyProvider, 0);
    return;
  }
  Post<SigningKeyRef>(
      type, purpose, priority,
      base::BindReusable(&FromWrappedSigningKeySlowly,
                         ProviderRef(std::move(provider)), std::move(wrapped_key)),
      std::move(callback));
}

void KeyTaskManager::Sign(KeyServicePurpose purpose, SigningKeyRef key,
                          std::vector<uint8_t> data,
                          BackgroundTaskPriority priority,
                          Callback<std::vector<uint8_t>> callback) {
  const auto type = BackgroundTaskType::kSign;
  // No provider is asked for when signing, since the key signs by itself; a null reference is the
  // only early failure.
  if (!key) {
    RecordAndReply<Bytes>(type, purpose, std::move(callback),
                          KeyServiceError::kKeyNotFound, 0);
    return;
  }
  // The bound reference keeps the key alive until the task is gone, even if the caller drops its
  // own in the meantime.
  Post<Bytes>(type, purpose, priority,
              base::BindReusable(&SignSlowlyWithRefCountedKey, std::move(key),
                                 std::move(data)),
              std::move(callback));
}

// The list of keys is ignored, so even an empty one gets an error and not a count of 0. With a
// provider the error is kOperationNotSupported, without one kNoKeyProvider.
void KeyTaskManager::DeleteSigningKeys(KeyServicePurpose purpose,
                                       std::vector<SigningKeyRef>,
                                       BackgroundTaskPriority,
                                       Callback<uint64_t> callback) {
  std::unique_ptr<KeyProvider> provider = provider_factory_.Run();
  RecordAndReply<uint64_t>(BackgroundTaskType::kDeleteKeys, purpose,
                           std::move(callback),
                           provider ? KeyServiceError::kOperationNotSupported
                                    : KeyServiceError::kNoKeyProvider,
                           0);
}

// Answers like DeleteSigningKeys but is recorded under its own task type, which keeps the two
// apart in the histograms.
void KeyTaskManager::DeleteAllSigningKeys(KeyServicePurpose purpose,
                                          BackgroundTaskPriority,
                                          Callback<uint64_t> callback) {
  std::unique_ptr<KeyProvider> provider = provider_factory_.Run();
  RecordAndReply<uint64_t>(BackgroundTaskType::kDeleteAllKeys, purpose,
                           std::move(callback),
                           provider ? KeyServiceError::kOperationNotSupported
                                    : KeyServiceError::kNoKeyProvider,
                           0);
}

}  // namespace unexportable_keys
