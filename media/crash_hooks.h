// Test hooks for a host's crash reporting: trigger_crash leaves through the
// export boundary into a host-settable function, which by default comes
// straight back into reenter_and_abort and stops the process with an
// illegal-instruction trap.

#ifndef MEDIA_CRASH_HOOKS_H_
#define MEDIA_CRASH_HOOKS_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MediaCrashHook)(void);

// Sets the function trigger_crash calls; null restores reenter_and_abort.
void set_crash_hook(MediaCrashHook hook);
void trigger_crash(void);
__attribute__((noreturn)) void reenter_and_abort(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_CRASH_HOOKS_H_
