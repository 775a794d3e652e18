// Starting the peer program of the two-process IPC tests.

#ifndef LUMO_CORE_IPC_TEST_PEER_FOR_TESTING_H_
#define LUMO_CORE_IPC_TEST_PEER_FOR_TESTING_H_

#include <sys/types.h>
#include <unistd.h>

namespace lumo::core {

// Forks and runs the peer program at `path` in `mode`, with descriptor
// `fd` as its descriptor 3. Answers the child's pid, or -1 when the fork
// failed; the caller still owns `fd`.
inline pid_t StartIpcTestPeer(const char* path, const char* mode, int fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (dup2(fd, 3) < 0) _exit(127);
    char* const argv[] = {const_cast<char*>(path), const_cast<char*>(mode),
                          nullptr};
    execv(path, argv);
    _exit(127);
  }
  return pid;
}

}  // namespace lumo::core

#endif  // LUMO_CORE_IPC_TEST_PEER_FOR_TESTING_H_
