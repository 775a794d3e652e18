// What the pipe reader and writer do alike with their descriptor: taking it
// over non-blocking, and reading or writing it without giving up on a
// signal that interrupts the call; and the SIGPIPE a write into a pipe
// whose reader has gone raises at the writing thread.

#ifndef WEBDRIVER_NET_PIPE_DESCRIPTOR_POSIX_H_
#define WEBDRIVER_NET_PIPE_DESCRIPTOR_POSIX_H_

#include <stddef.h>
#include <sys/types.h>

#include "base/files/scoped_file.h"

namespace webdriver {

// Takes `descriptor` into `*held` and makes it non-blocking: net::OK, or
// the mapped errno with `*held` closed.
[[nodiscard]] int TakeNonBlocking(base::ScopedFile descriptor,
                                  base::ScopedFile* held);

// read(2) and write(2), called again while a signal interrupts them.
ssize_t ReadUninterrupted(int descriptor, void* buffer, size_t length);
ssize_t WriteUninterrupted(int descriptor, const void* buffer, size_t length);

// Blocks SIGPIPE for the calling thread for the rest of its life and notes
// it, so that pipe writes from the thread fail with EPIPE without a mask
// change of their own around each write. Code on such a thread leaves
// SIGPIPE blocked. Processes started from the thread inherit the mask. False,
// and nothing noted, when the mask cannot be set.
[[nodiscard]] bool BlockPipeSignalOnThisThread();
// True once BlockPipeSignalOnThisThread succeeded on the calling thread.
bool PipeSignalBlockedOnThisThread();

// Sets SIGPIPE to be ignored in the whole process and notes it, so that a
// write into a pipe whose reader has gone fails with EPIPE on every thread
// and pipe writes need no mask change around them. No signal is left
// pending, thread masks stay as they are, and processes the server starts
// get the default action back. Nothing in the process may give SIGPIPE
// another action afterwards. False, and nothing noted, when the action
// cannot be set.
[[nodiscard]] bool IgnorePipeSignalInProcess();
// True once IgnorePipeSignalInProcess succeeded, on any thread.
bool PipeSignalIgnoredInProcess();
// Takes a SIGPIPE pending for the calling thread, which must have it
// blocked, so that it never fires should the thread unblock it later.
void TakePendingPipeSignal();

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PIPE_DESCRIPTOR_POSIX_H_
