// What the two-process invitation tests and their peer program share: an
// invitation transport over one socket, and on the tests' side the IO
// thread of the node's transports with the peer process started from it.

#ifndef LUMO_CORE_INVITATION_PEER_FOR_TESTING_H_
#define LUMO_CORE_INVITATION_PEER_FOR_TESTING_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "base/threading/thread.h"
#include "lumo/core/ipc_test_peer_for_testing.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {

// The invitation transport over the socket `fd`.
struct SocketInvitationEndpoint {
  explicit SocketInvitationEndpoint(int fd)
      : socket{16, 1, static_cast<uint64_t>(fd)} {
    endpoint.num_platform_handles = 1;
    endpoint.platform_handles = &socket;
  }
  SocketInvitationEndpoint(const SocketInvitationEndpoint&) = delete;
  SocketInvitationEndpoint& operator=(const SocketInvitationEndpoint&) =
      delete;

  const LumoPlatformHandle socket;
  LumoInvitationTransportEndpoint endpoint;
};

// A fixture's IO thread, handed to the node's transports, and the peer
// program it starts; the fixture calls StartIO from SetUp and Stop from
// TearDown. Each step answers whether it went well.
class InvitationPeer {
 public:
  explicit InvitationPeer(const char* io_thread_name) : io_(io_thread_name) {}

  bool StartIO() {
    if (!io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0))) {
      return false;
    }
    NexoTransport::SetIOTaskRunner(io_.GetTaskRunner());
    return true;
  }
  // Kills a peer still running and takes the thread back.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    NexoTransport::SetIOTaskRunner(nullptr);
    io_.Stop();
  }

  // Starts the peer program at `path` in `mode` with `socket` as its
  // descriptor 3; this process's copy of the socket is closed.
  bool Start(const char* path, const char* mode, int socket) {
    pid_ = StartIpcTestPeer(path, mode, socket);
    close(socket);
    return pid_ > 0;
  }
  // Waits for the peer to end and gives its wait status.
  bool Wait(int* status) {
    const bool waited = waitpid(pid_, status, 0) == pid_;
    pid_ = 0;
    return waited;
  }

  pid_t pid() const { return pid_; }

 private:
  base::Thread io_;
  pid_t pid_ = 0;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_INVITATION_PEER_FOR_TESTING_H_
