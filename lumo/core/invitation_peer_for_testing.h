// What the two-process invitation tests and their peer program share: an
// invitation transport over one socket, messages of text and handles, and
// on the tests' side the IO thread of the node's transports with the peer
// process started from it.

#ifndef LUMO_CORE_INVITATION_PEER_FOR_TESTING_H_
#define LUMO_CORE_INVITATION_PEER_FOR_TESTING_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/threading/thread.h"
#include "lumo/core/ipc_test_peer_for_testing.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/system_thunks.h"
#include "lumo/core/wait_for_signals_for_testing.h"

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

// Writes `text` and `handles` to `pipe` as one message.
[[nodiscard]] inline LumoResult WriteTextMessage(
    const SystemThunks& t, LumoHandle pipe, const std::string& text,
    const std::vector<LumoHandle>& handles) {
  LumoMessageHandle message = 0;
  const LumoResult created = t.CreateMessage(nullptr, &message);
  if (created != LUMO_RESULT_OK) return created;
  const uint32_t commit[2] = {8, 1};
  void* buffer = nullptr;
  const LumoResult appended = t.AppendMessageData(
      message, text.size(), handles.data(),
      static_cast<uint32_t>(handles.size()), commit, &buffer, nullptr);
  if (appended != LUMO_RESULT_OK) {
    t.DestroyMessage(message);
    return appended;
  }
  std::memcpy(buffer, text.data(), text.size());
  return t.WriteMessage(pipe, message, nullptr);
}

// Waits for the next message of `pipe` and takes its text and its handles
// (four at the most); false once the pipe's peer has closed and nothing
// is left, when nothing came within `timeout`, or when the message could
// not be read.
[[nodiscard]] inline bool ReadTextMessage(const SystemThunks& t,
                                          LumoHandle pipe,
                                          std::chrono::milliseconds timeout,
                                          std::string* text,
                                          std::vector<LumoHandle>* handles) {
  LumoMessageHandle message = 0;
  LumoResult result = LUMO_RESULT_SHOULD_WAIT;
  // A wait that ends unread leaves `result` at SHOULD_WAIT, checked below.
  (void)WaitForSignals(
      t, pipe, LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      [&] {
        result = t.ReadMessage(pipe, nullptr, &message);
        return result != LUMO_RESULT_SHOULD_WAIT;
      },
      timeout);
  if (result != LUMO_RESULT_OK) return false;
  void* buffer = nullptr;
  uint32_t num_bytes = 0;
  LumoHandle received[4] = {};
  uint32_t num_handles = 4;
  const LumoResult got = t.GetMessageData(message, nullptr, &buffer, &num_bytes,
                                          received, &num_handles);
  if (got == LUMO_RESULT_OK) {
    text->assign(static_cast<const char*>(buffer), num_bytes);
    // A message without handles leaves the count as it was.
    handles->clear();
    for (uint32_t i = 0; i < num_handles; ++i) {
      if (received[i]) handles->push_back(received[i]);
    }
  }
  t.DestroyMessage(message);
  return got == LUMO_RESULT_OK;
}

// A fixture's IO thread, handed to the node's transports, and the peer
// program it starts; the fixture calls StartIO from SetUp and Stop from
// TearDown. Each step answers whether it went well.
class InvitationPeer {
 public:
  explicit InvitationPeer(const char* io_thread_name) : io_(io_thread_name) {}

  [[nodiscard]] bool StartIO() {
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
  [[nodiscard]] bool Start(const char* path, const char* mode, int socket) {
    pid_ = StartIpcTestPeer(path, mode, socket);
    close(socket);
    return pid_ > 0;
  }
  // Waits for the peer to end and gives its wait status.
  [[nodiscard]] bool Wait(int* status) {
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
