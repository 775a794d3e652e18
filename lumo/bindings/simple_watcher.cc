#include "lumo/bindings/simple_watcher.h"

#include <atomic>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/common/task_annotator.h"
#include "base/task/common/task_trace_context.h"
#include "base/task/single_thread_task_runner.h"
#include "base/trace_event/trace_event.h"

namespace lumo {

// Shared by the watcher and the trap trigger; the trigger's context value is
// its address. The trap's reference goes with the trigger's last event.
class SimpleWatcher::Context {
 public:
  Context(base::WeakHandle<SimpleWatcher> watcher,
          base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
          int32_t watch_id, const char* tag)
      : watcher_(std::move(watcher)),
        task_runner_(std::move(task_runner)),
        watch_id_(watch_id),
        tag_(tag) {}

  void AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uintptr_t value() { return reinterpret_cast<uintptr_t>(this); }

  // The trap's event handler; runs on any thread.
  static void Notify(const LumoTrapEvent* event) {
    auto* context = reinterpret_cast<Context*>(event->trigger_context);
    context->Deliver(*event);
    if (event->result == LUMO_RESULT_CANCELLED) context->Release();
  }

 private:
  void Deliver(const LumoTrapEvent& event) {
    // The synchronous path touches the watcher only on its own sequence and
    // outside any system call, where nothing else can be using it.
    if (!(event.flags & 1) && task_runner_->IsOnCurrentSequence()) {
      SimpleWatcher* watcher = watcher_.get();
      if (watcher && watcher->is_default_task_runner_) {
        if (watch_id_ == watcher->watch_id_) {
          watcher->OnHandleReady(watch_id_, event.result, event.signals_state);
        }
        return;
      }
    }
    // The task carries the watcher's owner as its handler tag.
    base::IpcDispatchScope tagged(tag_);
    task_runner_->PostTask(
        base::SourceLocation("Notify", __FILE__, __LINE__),
        base::BindSingleUse(&SimpleWatcher::OnHandleReady, watcher_, watch_id_,
                            event.result, event.signals_state));
  }

  std::atomic<int32_t> ref_count_{0};
  base::WeakHandle<SimpleWatcher> watcher_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  const int32_t watch_id_;
  const char* const tag_;
};

SimpleWatcher::SimpleWatcher(
    const base::SourceLocation& from_here, ArmingPolicy policy,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner, const char* tag)
    : arming_policy_(policy),
      task_runner_(std::move(task_runner)),
      tag_(tag ? tag : from_here.file_name()) {
  is_default_task_runner_ =
      base::HasCurrentSingleThreadTaskRunner() &&
      base::GetCurrentSingleThreadTaskRunner().get() == task_runner_.get();
  // A watcher without a trap fails its Watch calls instead.
  (void)CreateTrap(&Context::Notify, trap_);
}

SimpleWatcher::~SimpleWatcher() {
  CancelWatch(true);
  weak_factory_.InvalidateAndDetach();
  callback_.Reset();
  trap_.reset();
}

LumoResult SimpleWatcher::Watch(LumoHandle handle, LumoHandleSignals signals,
                                uint32_t condition, ReadyCallback callback) {
  CHECK(!IsWatching()) << "already watching";
  callback_ = std::move(callback);
  handle_ = handle;
  ++watch_id_;
  auto* context = new Context(weak_factory_.GetWeakHandle(), task_runner_,
                              watch_id_, tag_);
  context->AddRef();  // the trigger's
  context->AddRef();  // the watcher's
  const LumoResult result = SystemThunks::AddTrigger(
      trap_.get(), handle, signals, condition, context->value(), nullptr);
  if (result != LUMO_RESULT_OK) {
    context->Release();
    context->Release();
    handle_ = 0;
    callback_.Reset();
    return result;
  }
  context_ = context;
  if (arming_policy_ == ArmingPolicy::kAutomatic) ArmOrNotify();
  return LUMO_RESULT_OK;
}

void SimpleWatcher::Cancel() { CancelWatch(false); }

void SimpleWatcher::CancelWatch(bool detach) {
  if (!IsWatching()) return;
  handle_ = 0;
  callback_.Reset();
  Context* context = std::exchange(context_, nullptr);
  // The trigger's last event, possibly delivered inside this call, drops
  // the trap's reference.
  // A trigger the trap no longer holds has had its last event already.
  (void)SystemThunks::RemoveTrigger(trap_.get(), context->value(), nullptr);
  if (detach) {
    weak_factory_.InvalidateAndDetach();
  } else {
    weak_factory_.InvalidateAll();
  }
  context->Release();
}

LumoResult SimpleWatcher::Arm(LumoResult* ready_result,
                              LumoHandleSignalsState* ready_state) {
  uint32_t num_events = 1;
  LumoTrapEvent event{};
  event.struct_size = sizeof(event);
  const LumoResult result =
      SystemThunks::ArmTrap(trap_.get(), nullptr, &num_events, &event);
  if (result == LUMO_RESULT_FAILED_PRECONDITION) {
    if (ready_result) *ready_result = event.result;
    if (ready_state) *ready_state = event.signals_state;
  }
  return result;
}

void SimpleWatcher::ArmOrNotify() {
  if (!IsWatching()) return;
  uint32_t num_events = 1;
  LumoTrapEvent event{};
  event.struct_size = sizeof(event);
  const LumoResult result =
      SystemThunks::ArmTrap(trap_.get(), nullptr, &num_events, &event);
  if (result == LUMO_RESULT_OK || result == LUMO_RESULT_NOT_FOUND) return;
  if (result == LUMO_RESULT_FAILED_PRECONDITION) {
    PostReady(event.result, event.signals_state);
    return;
  }
  // Any other failure reaches the owner as itself: a watcher that reported
  // success here would never be notified again.
  PostReady(result, LumoHandleSignalsState{});
}

void SimpleWatcher::PostReady(LumoResult result,
                              const LumoHandleSignalsState& state) {
  base::IpcDispatchScope tagged(tag_);
  task_runner_->PostTask(
      base::SourceLocation("ArmOrNotify", __FILE__, __LINE__),
      base::BindSingleUse(&SimpleWatcher::OnHandleReady,
                          weak_factory_.GetWeakHandle(), watch_id_, result,
                          state));
}

void SimpleWatcher::OnHandleReady(int32_t watch_id, LumoResult result,
                                  LumoHandleSignalsState state) {
  if (watch_id != watch_id_) return;
  ReadyCallback callback = callback_;
  if (result == LUMO_RESULT_CANCELLED) {
    // The handle was closed or the trigger removed: the watch is over.
    if (context_) std::exchange(context_, nullptr)->Release();
    handle_ = 0;
    callback_.Reset();
  }
  if (!callback) return;
  // The callback and the re-arm run under the owner's tag, when the
  // process tracks whose work a thread does.
  base::TaskTraceContext::Scope owner(tag_);
  // The slice spans the callback and the re-arm, so that time spent in
  // handle callbacks shows up under one name in traces.
  TRACE_EVENT("toplevel", "SimpleWatcher::OnHandleReady");
  base::WeakHandle<SimpleWatcher> self = weak_factory_.GetWeakHandle();
  callback.Run(result, state);
  if (result != LUMO_RESULT_FAILED_PRECONDITION && self.IsValid() &&
      arming_policy_ == ArmingPolicy::kAutomatic && IsWatching()) {
    ArmOrNotify();
  }
}

}  // namespace lumo
