/*
 * Samples another thread by sending it a signal and letting the handler copy its registers and
 * stack into a buffer owned by the caller. The two threads share one request slot: the sampler
 * fills it in, publishes it through an atomic pointer, sends the signal and waits on a semaphore
 * that the handler posts. Unwinding, module look-up and delivery to the builder follow on the
 * sampling thread, when the target is already running again. A process-wide lock allows one sample
 * at a time. On platforms other than Linux on x86-64, sampling reports failure.
 */
#include "base/profiler/stack_sampler.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/check.h"
#include "base/synchronization/lock.h"

namespace base {

SamplingProfilerThreadToken GetSamplingProfilerCurrentThreadToken() {
  SamplingProfilerThreadToken token;
  token.id = CurrentThreadId();
  token.pthread_id = pthread_self();
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* stack_low = nullptr;
    size_t stack_size = 0;
    // getstack gives the lowest address, so adding the size yields the top. If either call fails,
    // stack_top stays 0, which RecordStackFrames refuses to sample.
    if (pthread_attr_getstack(&attributes, &stack_low, &stack_size) == 0)
      token.stack_top = reinterpret_cast<uintptr_t>(stack_low) + stack_size;
    pthread_attr_destroy(&attributes);
  }
  return token;
}

size_t StackBuffer::ThreadStackSize() { return DefaultThreadStackSize(); }

// The size is rounded up to a multiple of 16, as aligned_alloc expects a multiple of the
// alignment: 100 becomes (100 + 15) / 16 * 16 = 112. size() reports the rounded value.
StackBuffer::StackBuffer(size_t size)
    : buffer_(static_cast<uintptr_t*>(
          aligned_alloc(16, (size + 15) / 16 * 16))),
      size_((size + 15) / 16 * 16) {
  CHECK(buffer_) << "cannot allocate the stack buffer";
}

StackBuffer::~StackBuffer() { free(buffer_); }

#if defined(__linux__) && defined(__x86_64__)

namespace {

// Rarely used by anything else, and ignored by default.
constexpr int kSampleSignal = SIGURG;
constexpr int64_t kSampleTimeoutNs = 1000000000;  // 1 s.

// One sample being taken; filled in by the target thread's signal handler.
struct SampleRequest {
  pid_t tid = 0;
  uintptr_t stack_top = 0;
  char* buffer = nullptr;
  size_t buffer_size = 0;

  uintptr_t ip = 0;
  uintptr_t sp = 0;
  uintptr_t fp = 0;
  size_t copied = 0;
  sem_t done;
};

std::atomic<SampleRequest*> g_request{nullptr};

// The one request slot, reused by every sample under SamplingLock(). It is
// never freed, so a handler that runs late (after a timeout) writes into
// valid memory; its stray post is drained before the next sample.
SampleRequest& RequestSlot() {
  static SampleRequest* const slot = [] {
    auto* request = new SampleRequest;
    sem_init(&request->done, 0, 0);
    return request;
  }();
  return *slot;
}

Lock& SamplingLock() {
  static Lock* const lock = new Lock;
  return *lock;
}

// The stack holds sanitizer metadata of frames that are live; read it raw.
__attribute__((no_sanitize("address", "thread"))) void CopyStack(
    char* to, const char* from, size_t size) {
  // A plain loop keeps the reads inside this uninstrumented function; a memcpy call could end up
  // in the sanitizer's checked version.
  for (size_t i = 0; i < size; ++i)
    to[i] = from[i];
}

// Runs on the target thread. Async-signal-safe: plain reads and writes,
// syscall and sem_post only.
void OnSampleSignal(int, siginfo_t*, void* context) {
  // The handler may interrupt code that is about to read errno, and the calls below can change it,
  // so it is restored on the way out.
  const int saved_errno = errno;
  // The acquire load pairs with the release store in RecordStackFrames, so a non-null pointer
  // comes with the fields written before it. The thread id check ignores a signal that reaches a
  // thread other than the requested one.
  SampleRequest* request = g_request.load(std::memory_order_acquire);
  if (request &&
      request->tid == static_cast<pid_t>(syscall(SYS_gettid))) {
    const ucontext_t* ucontext = static_cast<const ucontext_t*>(context);
    const uintptr_t sp = ucontext->uc_mcontext.gregs[REG_RSP];
    request->ip = ucontext->uc_mcontext.gregs[REG_RIP];
    request->fp = ucontext->uc_mcontext.gregs[REG_RBP];
    request->sp = sp;
    size_t size = 0;
    if (request->stack_top > sp) {
      // Only the live part is copied, from the stack pointer up to the top. When it exceeds the
      // buffer, the outermost frames are cut off and the innermost are kept.
      size = request->stack_top - sp;
      if (size > request->buffer_size)
        size = request->buffer_size;
      CopyStack(request->buffer, reinterpret_cast<const char*>(sp), size);
    }
    request->copied = size;
    sem_post(&request->done);
  }
  errno = saved_errno;
}

void InstallSignalHandler() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = &OnSampleSignal;
    // SA_RESTART lets many system calls interrupted in the target resume by themselves instead of
    // failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(kSampleSignal, &action, nullptr) == 0;
  }();
  CHECK(installed) << "cannot install the sampling signal handler";
}

// Walks the frame-pointer chain of the copied stack.
std::vector<uintptr_t> UnwindCopy(const SampleRequest& request) {
  std::vector<uintptr_t> pcs;
  pcs.push_back(request.ip);
  uintptr_t fp = request.fp;
  const uintptr_t low = request.sp;
  const uintptr_t high = request.sp + request.copied;
  while (pcs.size() < SignalStackSampler::kMaxFrames) {
    if (fp < low || fp % sizeof(uintptr_t) != 0 ||
        fp + 2 * sizeof(uintptr_t) > high) {
      break;
    }
    // Saved frame pointers are addresses in the target's stack, so they are translated into the
    // copy: with low = 0x7000, fp = 0x7020 is read at byte 32. The next frame pointer is stored
    // there, and the return address in the word above it.
    const char* frame = request.buffer + (fp - low);
    uintptr_t next_fp, return_address;
    memcpy(&next_fp, frame, sizeof(next_fp));
    memcpy(&return_address, frame + sizeof(uintptr_t), sizeof(return_address));
    if (return_address == 0)
      break;
    pcs.push_back(return_address);
    // Callers' frames lie at higher addresses, so a link that does not move up ends the walk. This
    // also stops a chain that points back at itself. The return address just read is already kept.
    if (next_fp <= fp)
      break;
    fp = next_fp;
  }
  return pcs;
}

}  // namespace

bool SignalStackSampler::IsSupported() { return true; }

SignalStackSampler::SignalStackSampler() { InstallSignalHandler(); }

SignalStackSampler::~SignalStackSampler() = default;

bool SignalStackSampler::RecordStackFrames(
    StackBuffer* stack_buffer, const SamplingProfilerThreadToken& thread,
    ProfileBuilder* builder) {
  if (thread.stack_top == 0)
    return false;
  AutoLock guard(SamplingLock());
  SampleRequest& request = RequestSlot();
  // Drains posts left by a handler that finished after its sample timed out; otherwise the wait
  // below would return before the new sample exists.
  while (sem_trywait(&request.done) == 0) {
  }
  request.tid = thread.id;
  request.stack_top = thread.stack_top;
  request.buffer = reinterpret_cast<char*>(stack_buffer->buffer());
  request.buffer_size = stack_buffer->size();
  request.copied = 0;
  g_request.store(&request, std::memory_order_release);

  // Fails at once when the thread no longer exists, and then there is nothing to wait for.
  bool sampled = syscall(SYS_tgkill, getpid(), thread.id, kSampleSignal) == 0;
  if (sampled) {
    struct timespec deadline;
    // sem_timedwait takes an absolute CLOCK_REALTIME time. As the deadline is fixed, a retry after
    // EINTR does not lengthen the total wait. The nanoseconds are carried over to stay below
    // 1000000000.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += kSampleTimeoutNs % 1000000000;
    deadline.tv_sec += kSampleTimeoutNs / 1000000000 +
                       deadline.tv_nsec / 1000000000;
    deadline.tv_nsec %= 1000000000;
    int result;
    while ((result = sem_timedwait(&request.done, &deadline)) != 0 &&
           errno == EINTR) {
    }
    sampled = result == 0;
  }
  g_request.store(nullptr, std::memory_order_release);
  if (!sampled)
    return false;

  const MonotonicTime now = MonotonicNow();
  LoadedModuleCache* modules = builder->GetModuleCache();
  std::vector<Frame> frames;
  // Allocation and module look-up happen here and not in the handler, which may have interrupted
  // the target while it held an allocator or loader lock.
  for (uintptr_t pc : UnwindCopy(request)) {
    frames.push_back(
        Frame{pc, modules ? modules->GetModuleForAddress(pc) : nullptr});
  }
  builder->OnSampleCompleted(std::move(frames), now);
  return true;
}

#else  // Not Linux on x86-64.

bool SignalStackSampler::IsSupported() { return false; }
SignalStackSampler::SignalStackSampler() = default;
SignalStackSampler::~SignalStackSampler() = default;
bool SignalStackSampler::RecordStackFrames(StackBuffer*,
                                           const SamplingProfilerThreadToken&,
                                           ProfileBuilder*) {
  return false;
}

#endif

}  // namespace base
