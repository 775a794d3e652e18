// IPC between two processes: message-pipe round trips (64-byte and 64 KB
// messages) and a data pipe's throughput, beside the same exchanges over a
// Unix socket pair written here in plain C calls (the child echoes each
// message; for the stream it reads everything and answers once). The
// message pipe reaches the child through an invitation on a socket, as the
// server's browser connection does; the child is this program again in
// its "ipc-child" mode. The ratio line is the geometric mean of the three
// ratios.

#include <linux/futex.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/threading/thread.h"
#include "bench/network/bench_support.h"
#include "bench/network/benchmarks.h"
#include "lumo/core/invitation_peer_for_testing.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/system_thunks.h"

namespace bench {
namespace {

using lumo::core::GetSystemThunks;


constexpr int kSocket = 3;
constexpr char kPipeName[] = "bench";
constexpr size_t kSmall = 64;
constexpr size_t kLarge = 64 * 1024;
constexpr uint32_t kDataPipeCapacity = 1 << 20;
// The first byte of a message that carries the data pipe's consumer and,
// after it, how many bytes will come through it.
constexpr char kStreamRequest = 'S';

// Waits on one handle with one trap for the whole benchmark (a trap per
// wait would be measured instead of the pipe). The trap's handler raises a
// futex word and wakes the waiter with one system call, as the kernel
// wakes the socket side's blocked read: a mutex and condition variable
// here would add a second hand-off (the woken thread retaking a lock the
// handler may still hold) that only our side would pay.
class HandleWaiter {
 public:
  HandleWaiter(const SystemThunks& t, LumoHandle handle,
               LumoHandleSignals signals)
      : t_(t) {
    if (t_.CreateTrap(&HandleWaiter::OnEvent, nullptr, &trap_) !=
            LUMO_RESULT_OK ||
        t_.AddTrigger(trap_, handle, signals, /*when satisfied=*/1,
                      reinterpret_cast<uintptr_t>(this),
                      nullptr) != LUMO_RESULT_OK) {
      ok_ = false;
    }
  }
  ~HandleWaiter() {
    if (trap_) t_.Close(trap_);
  }

  // Blocks until a watched signal may have come up; false when it can
  // never come (the peer is gone and nothing is left).
  bool Wait() {
    if (!ok_) return false;
    fired_.store(0, std::memory_order_relaxed);
    const LumoResult armed = t_.ArmTrap(trap_, nullptr, nullptr, nullptr);
    if (armed == LUMO_RESULT_FAILED_PRECONDITION) return true;  // up already
    if (armed != LUMO_RESULT_OK) return false;
    while (fired_.load(std::memory_order_acquire) == 0) {
      // Returns at once when the word is no longer 0, so a wake-up that
      // came before the sleep is not lost.
      syscall(SYS_futex, FutexWord(), FUTEX_WAIT_PRIVATE, 0, nullptr,
              nullptr, 0);
    }
    return true;
  }

 private:
  static void OnEvent(const LumoTrapEvent* event) {
    auto* self = reinterpret_cast<HandleWaiter*>(event->trigger_context);
    // The waiter may return and go as soon as the word is 1: only the
    // word's address is used after that (a wake on it is harmless).
    int* const word = self->FutexWord();
    self->fired_.store(1, std::memory_order_release);
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

  int* FutexWord() { return reinterpret_cast<int*>(&fired_); }

  const SystemThunks& t_;
  LumoHandle trap_ = 0;
  bool ok_ = true;
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
  std::atomic<int> fired_{0};
};

bool WriteMessage(const SystemThunks& t, LumoHandle pipe, const void* bytes,
                  size_t size, LumoHandle* handle = nullptr) {
  LumoMessageHandle message = 0;
  if (t.CreateMessage(nullptr, &message) != LUMO_RESULT_OK) return false;
  const uint32_t commit[2] = {8, 1};
  void* buffer = nullptr;
  if (t.AppendMessageData(message, static_cast<uint32_t>(size), handle,
                          handle ? 1 : 0, commit, &buffer,
                          nullptr) != LUMO_RESULT_OK) {
    t.DestroyMessage(message);
    return false;
  }
  std::memcpy(buffer, bytes, size);
  return t.WriteMessage(pipe, message, nullptr) == LUMO_RESULT_OK;
}

// The next message of `pipe`, its bytes into `bytes` and its one handle,
// if any, into `handle`; false once the peer has closed.
bool ReadMessage(const SystemThunks& t, LumoHandle pipe, HandleWaiter& waiter,
                 std::string* bytes, LumoHandle* handle) {
  LumoMessageHandle message = 0;
  for (;;) {
    const LumoResult result = t.ReadMessage(pipe, nullptr, &message);
    if (result == LUMO_RESULT_OK) break;
    if (result != LUMO_RESULT_SHOULD_WAIT || !waiter.Wait()) return false;
  }
  void* buffer = nullptr;
  uint32_t num_bytes = 0;
  LumoHandle handles[1] = {};
  uint32_t num_handles = 1;
  const LumoResult got = t.GetMessageData(message, nullptr, &buffer, &num_bytes,
                                          handles, &num_handles);
  if (got == LUMO_RESULT_OK) {
    bytes->assign(static_cast<const char*>(buffer), num_bytes);
    if (handle) *handle = num_handles ? handles[0] : 0;
  }
  t.DestroyMessage(message);
  return got == LUMO_RESULT_OK;
}

// The three figures of one side: round trips per second for each size
// and the stream's MB/s.
struct IpcRates {
  double small = 0;
  double large = 0;
  double stream = 0;
};

// --- the lumo side ---------------------------------------------------------

struct LumoParent {
  base::Thread io{"benchmark IO"};
  pid_t child = -1;
  LumoHandle pipe = 0;
};

// The process's node (a broker, made at start-up) invites the child.
bool StartLumoChild(LumoParent* parent) {
  const SystemThunks& t = GetSystemThunks();
  if (!parent->io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)))
    return false;
  lumo::core::NexoTransport::SetIOTaskRunner(parent->io.GetTaskRunner());
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return false;
  parent->child = fork();
  if (parent->child == 0) {
    dup2(sockets[1], kSocket);
    execl("/proc/self/exe", "network_benchmark", "ipc-child", "lumo",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sockets[1]);
  LumoHandle invitation = 0;
  if (parent->child < 0 ||
      t.CreateInvitation(nullptr, &invitation) != LUMO_RESULT_OK ||
      t.AttachMessagePipeToInvitation(invitation, kPipeName,
                                      sizeof(kPipeName) - 1, nullptr,
                                      &parent->pipe) != LUMO_RESULT_OK) {
    close(sockets[0]);
    return false;
  }
  // The invitation's channel takes the socket over.
  const lumo::core::SocketInvitationEndpoint transport(sockets[0]);
  return t.SendInvitation(invitation, nullptr, &transport.endpoint, nullptr, 0,
                          nullptr) == LUMO_RESULT_OK;
}

double LumoRoundTrips(LumoHandle pipe, HandleWaiter& waiter, size_t size,
                      int count, int* failures) {
  const SystemThunks& t = GetSystemThunks();
  const std::string message(size, 'm');
  std::string reply;
  const Stopwatch watch;
  for (int i = 0; i < count; ++i) {
    if (!WriteMessage(t, pipe, message.data(), message.size()) ||
        !ReadMessage(t, pipe, waiter, &reply, nullptr) || reply != message) {
      ++*failures;
      return 0;
    }
  }
  return count / watch.Seconds();
}

double LumoStream(LumoHandle pipe, HandleWaiter& waiter, uint64_t bytes,
                  int* failures) {
  const SystemThunks& t = GetSystemThunks();
  const uint32_t options[4] = {16, 0, 1, kDataPipeCapacity};
  LumoHandle producer = 0, consumer = 0;
  if (t.CreateDataPipe(options, &producer, &consumer) != LUMO_RESULT_OK) {
    ++*failures;
    return 0;
  }
  const Stopwatch watch;
  const std::string request = kStreamRequest + std::to_string(bytes);
  if (!WriteMessage(t, pipe, request.data(), request.size(), &consumer)) {
    ++*failures;
    t.Close(producer);
    return 0;
  }
  HandleWaiter writable(t, producer,
                        LUMO_HANDLE_SIGNAL_WRITABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  const std::vector<char> chunk(kDataPipeCapacity / 4, 'd');
  uint64_t sent = 0;
  while (sent < bytes) {
    uint32_t n = static_cast<uint32_t>(
        std::min<uint64_t>(chunk.size(), bytes - sent));
    const LumoResult result = t.WriteData(producer, chunk.data(), &n, nullptr);
    if (result == LUMO_RESULT_OK) {
      sent += n;
    } else if (result != LUMO_RESULT_SHOULD_WAIT || !writable.Wait()) {
      ++*failures;
      break;
    }
  }
  t.Close(producer);
  std::string reply;
  if (!ReadMessage(t, pipe, waiter, &reply, nullptr) ||
      reply != std::to_string(bytes)) {
    ++*failures;
    return 0;
  }
  return bytes / watch.Seconds() / 1e6;
}

// The child: answers each message with itself; a stream request is read
// to its end and answered with the count.
int RunLumoChild() {
  base::Thread io("benchmark child IO");
  if (!lumo::core::InitializeNode(lumo::core::NodeOptions()) ||
      !io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0))) {
    return 3;
  }
  lumo::core::NexoTransport::SetIOTaskRunner(io.GetTaskRunner());
  const SystemThunks& t = GetSystemThunks();
  const lumo::core::SocketInvitationEndpoint transport(kSocket);
  LumoHandle invitation = 0, pipe = 0;
  if (t.AcceptInvitation(&transport.endpoint, nullptr, &invitation) !=
          LUMO_RESULT_OK ||
      t.ExtractMessagePipeFromInvitation(invitation, kPipeName,
                                         sizeof(kPipeName) - 1, nullptr,
                                         &pipe) != LUMO_RESULT_OK) {
    return 4;
  }
  t.Close(invitation);
  HandleWaiter waiter(t, pipe,
                      LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  std::string message;
  LumoHandle consumer = 0;
  std::vector<char> buffer(kDataPipeCapacity);
  while (ReadMessage(t, pipe, waiter, &message, &consumer)) {
    if (!consumer) {
      if (!WriteMessage(t, pipe, message.data(), message.size())) return 5;
      continue;
    }
    uint64_t got = 0;
    {
      HandleWaiter readable(t, consumer,
                            LUMO_HANDLE_SIGNAL_READABLE |
                                LUMO_HANDLE_SIGNAL_PEER_CLOSED);
      for (;;) {
        uint32_t n = static_cast<uint32_t>(buffer.size());
        const LumoResult result =
            t.ReadData(consumer, nullptr, buffer.data(), &n);
        if (result == LUMO_RESULT_OK) {
          got += n;
        } else if (result != LUMO_RESULT_SHOULD_WAIT || !readable.Wait()) {
          break;  // the producer closed and everything was read
        }
      }
    }
    t.Close(consumer);
    consumer = 0;
    const std::string count = std::to_string(got);
    if (!WriteMessage(t, pipe, count.data(), count.size())) return 6;
  }
  t.Close(pipe);
  return 0;
}

// --- the Unix socket side --------------------------------------------------

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* bytes, size_t size) {
  while (size) {
    const ssize_t n = read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The socket child: 9-byte headers ('M' or 'S', then a 64-bit length);
// 'M' is echoed with its body, 'S' is read to its length and answered
// with an 8-byte count. It runs in a child forked from a process with
// threads, so it allocates nothing: `buffer` was made before the fork.
[[noreturn]] void RunSocketChild(int fd, std::vector<char>& buffer) {
  char header[9];
  while (ReadAll(fd, header, sizeof(header))) {
    uint64_t length;
    std::memcpy(&length, header + 1, sizeof(length));
    if (header[0] == 'M') {
      if (length > buffer.size() || !ReadAll(fd, buffer.data(), length) ||
          !WriteAll(fd, header, sizeof(header)) ||
          !WriteAll(fd, buffer.data(), length)) {
        _exit(1);
      }
      continue;
    }
    uint64_t got = 0;
    while (got < length) {
      const ssize_t n = read(fd, buffer.data(),
                             std::min<uint64_t>(buffer.size(), length - got));
      if (n <= 0) _exit(1);
      got += static_cast<uint64_t>(n);
    }
    if (!WriteAll(fd, reinterpret_cast<const char*>(&got), sizeof(got)))
      _exit(1);
  }
  _exit(0);
}

IpcRates SocketRates(int small_count, int large_count, uint64_t stream_bytes,
                     int* failures) {
  IpcRates rates;
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    ++*failures;
    return rates;
  }
  std::vector<char> child_buffer(kDataPipeCapacity);
  const pid_t child = fork();
  if (child == 0) {
    close(sockets[0]);
    RunSocketChild(sockets[1], child_buffer);
  }
  close(sockets[1]);
  const int fd = sockets[0];
  const auto round_trips = [&](size_t size, int count) -> double {
    std::vector<char> message(9 + size, 'm'), reply(9 + size);
    message[0] = 'M';
    const uint64_t length = size;
    std::memcpy(message.data() + 1, &length, sizeof(length));
    const Stopwatch watch;
    for (int i = 0; i < count; ++i) {
      if (!WriteAll(fd, message.data(), message.size()) ||
          !ReadAll(fd, reply.data(), reply.size()) || reply != message) {
        ++*failures;
        return 0;
      }
    }
    return count / watch.Seconds();
  };
  rates.small = round_trips(kSmall, small_count);
  rates.large = round_trips(kLarge, large_count);
  {
    char header[9] = {'S'};
    std::memcpy(header + 1, &stream_bytes, sizeof(stream_bytes));
    const std::vector<char> chunk(kDataPipeCapacity / 4, 'd');
    const Stopwatch watch;
    bool ok = WriteAll(fd, header, sizeof(header));
    for (uint64_t sent = 0; ok && sent < stream_bytes;) {
      const size_t n = std::min<uint64_t>(chunk.size(), stream_bytes - sent);
      ok = WriteAll(fd, chunk.data(), n);
      sent += n;
    }
    uint64_t got = 0;
    if (ok && ReadAll(fd, reinterpret_cast<char*>(&got), sizeof(got)) &&
        got == stream_bytes) {
      rates.stream = stream_bytes / watch.Seconds() / 1e6;
    } else {
      ++*failures;
    }
  }
  close(fd);
  waitpid(child, nullptr, 0);
  return rates;
}

}  // namespace

int RunIpcBenchmarkChild(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[2], "lumo") == 0) return RunLumoChild();
  fprintf(stderr, "network_benchmark ipc-child: unknown mode\n");
  return 2;
}

int RunIpcBenchmark(const BenchOptions& options) {
  const int small_count = options.smoke ? 50 : 50000;
  const int large_count = options.smoke ? 20 : 10000;
  const uint64_t stream_bytes = options.smoke ? (4u << 20) : (1024u << 20);
  int failures = 0;
  LumoParent parent;
  if (!StartLumoChild(&parent)) {
    fprintf(stderr, "ipc: the child did not join\n");
    return 1;
  }
  const SystemThunks& t = GetSystemThunks();
  BestRate ours_small, ours_large, ours_stream, theirs_small, theirs_large,
      theirs_stream;
  {
    HandleWaiter waiter(t, parent.pipe,
                        LUMO_HANDLE_SIGNAL_READABLE |
                            LUMO_HANDLE_SIGNAL_PEER_CLOSED);
    for (int round = 0; round < options.rounds; ++round) {
      ours_small.Add(
          LumoRoundTrips(parent.pipe, waiter, kSmall, small_count, &failures));
      ours_large.Add(
          LumoRoundTrips(parent.pipe, waiter, kLarge, large_count, &failures));
      ours_stream.Add(LumoStream(parent.pipe, waiter, stream_bytes, &failures));
      const IpcRates socket =
          SocketRates(small_count, large_count, stream_bytes, &failures);
      theirs_small.Add(socket.small);
      theirs_large.Add(socket.large);
      theirs_stream.Add(socket.stream);
    }
  }
  t.Close(parent.pipe);
  int status = 0;
  waitpid(parent.child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "ipc: the child ended with status %d\n", status);
    ++failures;
  }
  lumo::core::NexoTransport::SetIOTaskRunner(nullptr);
  parent.io.Stop();

  printf("ipc 64 B round trips: ours %.0f/s (%.1f us), unix socket %.0f/s "
         "(%.1f us)\n",
         ours_small.best, ours_small.best ? 1e6 / ours_small.best : 0,
         theirs_small.best, theirs_small.best ? 1e6 / theirs_small.best : 0);
  printf("ipc 64 KB round trips: ours %.0f/s (%.1f us), unix socket %.0f/s "
         "(%.1f us)\n",
         ours_large.best, ours_large.best ? 1e6 / ours_large.best : 0,
         theirs_large.best, theirs_large.best ? 1e6 / theirs_large.best : 0);
  printf("ipc data pipe: ours %.0f MB/s, unix socket %.0f MB/s\n",
         ours_stream.best, theirs_stream.best);
  const bool all =
      theirs_small.best > 0 && theirs_large.best > 0 && theirs_stream.best > 0;
  const double ratio =
      all ? std::cbrt(ours_small.best / theirs_small.best *
                      (ours_large.best / theirs_large.best) *
                      (ours_stream.best / theirs_stream.best))
          : 0.0;
  PrintRatioValue("ipc", "unix socket", ratio);
  if (failures) fprintf(stderr, "ipc: %d failures\n", failures);
  return failures == 0 && ratio > 0 ? 0 : 1;
}

}  // namespace bench
