// The program's own close(2). Every close in the process, the libraries'
// included, comes through here and is forwarded to the next definition
// (the C library's), so the program has one place where all descriptor
// closes pass.

#include <dlfcn.h>
#include <unistd.h>

#include "base/logging.h"

namespace {

using CloseFunction = int (*)(int);

CloseFunction NextClose() {
  // Looked up once; thread-safe static initialisation.
  static const CloseFunction next =
      reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  return next;
}

// Looked up at start-up as well, so that a forked child whose first close
// comes after the fork finds the pointer ready instead of taking the
// initialisation guard.
[[maybe_unused]] const CloseFunction g_resolved_at_start_up = NextClose();

}  // namespace

extern "C" __attribute__((visibility("default"))) int close(int descriptor) {
  const CloseFunction next = NextClose();
  if (next == nullptr) {
    // Stops the process; nothing may allocate here.
    base::WriteRawLogLine(base::LOGGING_FATAL, "close symbol missing\n");
  }
  return next(descriptor);
}
