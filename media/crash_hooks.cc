#include "media/crash_hooks.h"

#include <atomic>

namespace {

std::atomic<MediaCrashHook> g_crash_hook{nullptr};

}  // namespace

extern "C" {

void set_crash_hook(MediaCrashHook hook) { g_crash_hook.store(hook); }

void trigger_crash(void) {
  MediaCrashHook hook = g_crash_hook.load();
  (hook ? hook : reenter_and_abort)();
}

// No clean-up and no signal handler in the way of a report: the trap
// instruction stops the process where it stands.
void reenter_and_abort(void) { __builtin_trap(); }

}  // extern "C"
