/*
 * Creates cache backends: the memory kind directly, the disk kinds through a heap-allocated
 * creator that reports later. The creator takes the directory's tracker, asks the current builder
 * for a store and waits for its result. Depending on the reset policy, a failure leads to one
 * cleanup of the directory and one more attempt. Finish then hands over the result and destroys
 * the creator. The builder is a process-wide value that tests can replace for a scope.
 */
#include "net/disk_cache/create_cache_backend.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/memory/weak_handle.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/disk_cache/simple/simple_backend_impl.h"
#include "net/disk_cache/sql/sql_backend_impl.h"

namespace disk_cache {

namespace {

// Choices 0 and 1 build the block-file store on the shared cache thread,
// choice 2 the simple store on this sequence and the thread pool, choice 3
// the SQL store with its shards on thread-pool sequences.
std::unique_ptr<DiskCacheBackend> BuildDefaultDiskStore(
    const DiskStoreParams& params, net::NetCompletionCallback init_done) {
  if (params.choice == BackendChoice::kSimple) {
    auto backend = std::make_unique<SimpleBackendImpl>(
        params.file_operations_factory, params.path, params.tracker,
        /*file_tracker=*/nullptr, params.max_bytes, params.kind,
        /*key_hasher=*/nullptr, params.net_log);
    backend->Init(std::move(init_done));
    return backend;
  }
  if (params.choice == BackendChoice::kSql) {
    auto backend = std::make_unique<SqlBackendImpl>(
        params.path, params.max_bytes, params.kind,
        SqlBackendParams::FromFeature(), params.tracker);
    backend->Init(std::move(init_done));
    return backend;
  }
  // Null tells the creator that `init_done` will not be run, and the creator then posts the
  // failure itself.
  if (params.choice != BackendChoice::kDefault &&
      params.choice != BackendChoice::kBlockFile) {
    return nullptr;
  }
  auto backend = std::make_unique<BackendImpl>(
      params.path, params.tracker, nullptr, params.kind, params.net_log);
  // A rejected size returns before Init, so `init_done` is never used and the failure is reported
  // just once, by the creator.
  if (!backend->SetMaxSize(params.max_bytes)) return nullptr;
  // Init always answers ERR_IO_PENDING; `init_done` reports the outcome.
  (void)backend->Init(std::move(init_done));
  return backend;
}

// Returns a mutable reference so that the test scope can swap the builder. The object is never
// deleted, so it stays usable during process exit.
DiskStoreBuilder& CurrentBuilder() {
  static DiskStoreBuilder* builder =
      new DiskStoreBuilder(base::BindReusable(&BuildDefaultDiskStore));
  return *builder;
}

// Builds one disk store under the creator's recovery policy, reports once
// and then deletes itself.
class CacheBackendCreator {
 public:
  CacheBackendCreator(DiskStoreParams params, ResetPolicy reset_policy,
                      BackendCreationCallback callback)
      : params_(std::move(params)),
        reset_policy_(reset_policy),
        callback_(std::move(callback)),
        start_time_(base::MonotonicNow()) {}

  // Every disk kind takes the directory's tracker first, so two stores
  // never share one directory.
  void AcquireTracker() {
    // If another owner holds the directory, this returns null and the bound callback calls
    // AcquireTracker again later. Once taken, the tracker stays in `params_` through cleanup and
    // retry, so no other creator can take the directory in between.
    params_.tracker = BackendCleanupTracker::TryAcquire(
        params_.path,
        base::BindSingleUse(&CacheBackendCreator::AcquireTracker,
                            weak_factory_.GetWeakHandle()));
    if (params_.tracker) Attempt();
  }

 private:
  void Attempt() {
    // A reset on start is handled as a made-up first failure: OnAttemptDone sets `retried_` and
    // cleans the directory, and the second call here builds the store.
    if (!retried_ && reset_policy_ == ResetPolicy::kResetOnStart) {
      FailAttempt();
      return;
    }
    backend_.reset();
    // A builder must not run the callback before it returns. Finish would find `backend_` still
    // empty and delete this object, and the assignment would then write to freed memory.
    backend_ = CurrentBuilder().Run(
        params_, base::BindSingleUse(&CacheBackendCreator::OnAttemptDone,
                                     weak_factory_.GetWeakHandle()));
    if (!backend_) FailAttempt();
  }

  // Posting keeps the failure off the caller's stack, so CreateCacheBackendImpl can return
  // ERR_IO_PENDING before the callback runs.
  void FailAttempt() {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&CacheBackendCreator::OnAttemptDone,
                                       weak_factory_.GetWeakHandle(),
                                       int{net::ERR_FAILED}));
  }

  // Ends on success, on any result under kNeverReset, and on the second result whatever it is, so
  // the directory is cleaned at most once per creation.
  void OnAttemptDone(int result) {
    if (result == net::OK || reset_policy_ == ResetPolicy::kNeverReset ||
        retried_) {
      Finish(result);
      return;
    }
    retried_ = true;
    // The failed store has to be destroyed before its directory is moved away.
    backend_.reset();
    if (!file_operations_) {
      file_operations_ =
          params_.file_operations_factory
              ? params_.file_operations_factory->Create(
                    base::GetCurrentSequencedTaskRunner())
              : MakeDefaultCacheFileOperations();
    }
    // The original error travels with the callback, so if the cleanup fails the caller learns why
    // the store did not start.
    file_operations_->CleanupDirectory(
        params_.path,
        base::BindSingleUse(&CacheBackendCreator::OnCleanupDone,
                            weak_factory_.GetWeakHandle(), result));
  }

  void OnCleanupDone(int failed_result, bool cleaned) {
    if (cleaned) {
      Attempt();
    } else {
      Finish(failed_result);
    }
  }

  void Finish(int result) {
    // The callback is moved out below, so a second call on the same object would stop here.
    CHECK(callback_);
    std::unique_ptr<DiskCacheBackend> backend;
    if (result == net::OK) {
      backend = std::move(backend_);
      if (backend && backend->cache_kind() == kDiskCacheKind) {
        base::RecordHistogramTimes("HttpCache.TimeToInitDiskCache",
                                   base::MonotonicNow() - start_time_);
      }
    } else {
      LOG(ERROR) << "Unable to create cache";
      backend_.reset();
    }
    // Everything still needed is moved into locals, because no member may be touched after `delete
    // this`. Deleting first also drops the creator's hold on the tracker, so after a failure the
    // callback can start a new creation for the same path.
    BackendCreationCallback callback = std::move(callback_);
    BackendCreationResult creation{result, std::move(backend)};
    delete this;
    std::move(callback).Run(std::move(creation));
  }

  DiskStoreParams params_;
  const ResetPolicy reset_policy_;
  bool retried_ = false;
  std::unique_ptr<CacheFileOperations> file_operations_;
  BackendCreationCallback callback_;
  std::unique_ptr<DiskCacheBackend> backend_;
  // Taken at construction, so the recorded time includes waiting for the tracker and any cleanup
  // and retry.
  const base::MonotonicTime start_time_;
  // Declared last and therefore destroyed first, which ends the weak handles before the other
  // members go away.
  base::WeakHandleFactory<CacheBackendCreator> weak_factory_{this};
};

}  // namespace

BackendCreationResult CreateCacheBackendImpl(
    CacheKind kind, BackendChoice choice,
    CacheFileOperationsFactoryRef file_operations_factory,
    const base::FilePath& path, int64_t max_bytes, ResetPolicy reset_policy,
    net::NetLog* net_log, BackendCreationCallback callback) {
  // This path answers through the return value and never runs `callback`; the path, choice and
  // reset policy have no effect on it.
  if (kind == kMemoryCacheKind) {
    std::unique_ptr<MemBackendImpl> backend =
        MemBackendImpl::CreateBackend(max_bytes, net_log);
    if (!backend) return BackendCreationResult::Error(net::ERR_FAILED);
    return BackendCreationResult::Made(std::move(backend));
  }
  DiskStoreParams params;
  params.choice = choice;
  params.path = path;
  params.max_bytes = max_bytes;
  params.kind = kind;
  params.net_log = net_log;
  params.file_operations_factory = std::move(file_operations_factory);
  // The creator owns itself and is deleted in Finish, so the pointer must not be kept or used
  // after AcquireTracker.
  auto* creator =
      new CacheBackendCreator(std::move(params), reset_policy,
                              std::move(callback));
  creator->AcquireTracker();
  return BackendCreationResult::Error(net::ERR_IO_PENDING);
}

BackendCreationResult CreateCacheBackend(
    CacheKind kind, BackendChoice choice,
    CacheFileOperationsFactoryRef file_operations_factory,
    const base::FilePath& path, int64_t max_bytes, ResetPolicy reset_policy,
    net::NetLog* net_log, BackendCreationCallback callback) {
  return CreateCacheBackendImpl(kind, choice,
                                std::move(file_operations_factory), path,
                                max_bytes, reset_policy, net_log,
                                std::move(callback));
}

// The builder is looked up at every attempt, so the scope has to last until the creation has
// reported, retry included. Nested scopes must end in reverse order, or an older builder is put
// back too early.
ScopedDiskStoreBuilderForTesting::ScopedDiskStoreBuilderForTesting(
    DiskStoreBuilder builder)
    : previous_(std::exchange(CurrentBuilder(), std::move(builder))) {}

ScopedDiskStoreBuilderForTesting::~ScopedDiskStoreBuilderForTesting() {
  CurrentBuilder() = std::move(previous_);
}

}  // namespace disk_cache
