#include "base/memory/memory_consumer.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"

namespace base {

// Lives on the main thread as the consumer the coordinator would talk to;
// passes each request on to the real consumer's sequence.
class AsyncMemoryConsumerRegistration::Companion : public MemoryConsumer {
 public:
  Companion(std::string_view consumer_id,
            std::optional<MemoryConsumerTraits> traits)
      : consumer_id_(consumer_id), traits_(traits) {}

  void Init(int32_t value, bool coordinator_may_be_absent,
            WeakHandle<AsyncMemoryConsumerRegistration> registration,
            TaskRunnerRef<SequencedTaskRunner> consumer_task_runner) {
    registration_ = std::move(registration);
    consumer_task_runner_ = std::move(consumer_task_runner);
    value_ = value;
    // Here the companion would join the coordinator; none exists in this
    // program, which the registering code must have expected.
    CHECK(coordinator_may_be_absent)
        << "memory consumer \"" << consumer_id_
        << "\" registered without a memory coordinator";
    if (memory_limit() != 100) PostLimit(FROM_HERE);
  }

  void OnReleaseMemory() override {
    PostTask(consumer_task_runner_, FROM_HERE,
             BindSingleUse(&AsyncMemoryConsumerRegistration::ReleaseMemory,
                           registration_));
  }

  void OnUpdateMemoryLimit() override { PostLimit(FROM_HERE); }

  // What the coordinator would do to change the limit.
  void SetLimitAndNotify(int32_t limit) {
    memory_limit_ = limit;
    OnUpdateMemoryLimit();
  }

 private:
  void PostLimit(const SourceLocation& location) {
    PostTask(consumer_task_runner_, location,
             BindSingleUse(&AsyncMemoryConsumerRegistration::UpdateMemoryLimit,
                           registration_, memory_limit()));
  }

  // What the coordinator would be told about the consumer.
  const std::string consumer_id_;
  const std::optional<MemoryConsumerTraits> traits_;
  int32_t value_ = 0;

  TaskRunnerRef<SequencedTaskRunner> consumer_task_runner_;
  WeakHandle<AsyncMemoryConsumerRegistration> registration_;
};

AsyncMemoryConsumerRegistration::AsyncMemoryConsumerRegistration(
    std::string_view consumer_id, std::optional<MemoryConsumerTraits> traits,
    MemoryConsumer* consumer, int32_t value, bool coordinator_may_be_absent)
    : consumer_(consumer) {
  if (!HasMainThreadTaskRunner()) return;
  main_task_runner_ = GetMainThreadTaskRunner();
  companion_ = std::make_unique<Companion>(consumer_id, traits);
  PostTask(main_task_runner_, FROM_HERE,
           BindSingleUse(&Companion::Init, companion_.get(), value,
                         coordinator_may_be_absent,
                         weak_factory_.GetWeakHandle(),
                         GetCurrentSequencedTaskRunner()));
}

AsyncMemoryConsumerRegistration::~AsyncMemoryConsumerRegistration() {
  if (companion_) {
    // The companion dies on the main thread after the tasks already posted
    // to it. The task owns it, so a main thread that is torn down with the
    // task still queued (or that refuses it, being gone already) frees it
    // with the task instead of leaking it; no other thread uses it then.
    main_task_runner_->PostNonNestableDelayedTask(
        FROM_HERE,
        BindSingleUse([](std::unique_ptr<Companion>) {}, std::move(companion_)),
        TimeDelta());
  }
  weak_factory_.InvalidateAll();
  main_task_runner_.Reset();
  consumer_ = nullptr;
}

void AsyncMemoryConsumerRegistration::SimulateReleaseMemoryForTesting() {
  if (!companion_) return;
  PostTask(main_task_runner_, FROM_HERE,
           BindSingleUse(&Companion::OnReleaseMemory, companion_.get()));
}

void AsyncMemoryConsumerRegistration::SimulateMemoryLimitForTesting(
    int32_t limit) {
  if (!companion_) return;
  PostTask(main_task_runner_, FROM_HERE,
           BindSingleUse(&Companion::SetLimitAndNotify, companion_.get(),
                         limit));
}

void AsyncMemoryConsumerRegistration::ReleaseMemory() {
  consumer_->OnReleaseMemory();
}

void AsyncMemoryConsumerRegistration::UpdateMemoryLimit(int32_t limit) {
  CHECK_GE(limit, 0) << "memory limit";
  consumer_->memory_limit_ = limit;
  consumer_->OnUpdateMemoryLimit();
}

}  // namespace base
