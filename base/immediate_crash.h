#ifndef BASE_IMMEDIATE_CRASH_H_
#define BASE_IMMEDIATE_CRASH_H_

namespace base {

// Stops the process at once: a breakpoint trap followed by an invalid
// instruction. No message, no unwinding, no exit handlers.
[[noreturn]] inline void ImmediateCrash() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3; ud2");
#elif defined(__aarch64__)
  asm volatile("brk #0; hlt #0");
#endif
  __builtin_trap();
}

}  // namespace base

#endif  // BASE_IMMEDIATE_CRASH_H_
