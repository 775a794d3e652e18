/*
 * Exercises socket-pair creation, descriptor passing and the request/reply exchange on real kernel
 * sockets, with pipes, a forked child and a server thread. Ownership is checked from outside:
 * closed descriptors are probed by number, and leaks show as a difference between two descriptor
 * counts. Pipes prove that a received descriptor is the right one, because text sent through it
 * must come out at the matching end. Reading a pipe to its end needs its write ends closed first.
 */
#include "base/posix/unix_domain_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// F_GETFD changes nothing and fails with EBADF for a closed number.
bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// Counts directory entries, so ".", ".." and the descriptor opendir itself uses are included:
// three open descriptors give 6. Only the difference between two calls means anything.
size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_end = ScopedFile(ends[0]);
    write_end = ScopedFile(ends[1]);
  }
  ScopedFile read_end;
  ScopedFile write_end;
};

// Returns once read reports end of file, which needs every copy of the write end closed; otherwise
// it blocks.
std::string ReadAll(int descriptor) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(descriptor, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(UnixDomainSocketTest, SocketPairIsSeqpacketAndReplacesOldDescriptors) {
  Pipe old;
  const int old_read = old.read_end.Get();
  const int old_write = old.write_end.Get();
  ScopedFile one = std::move(old.read_end);
  ScopedFile two = std::move(old.write_end);
  ASSERT_TRUE(CreateSocketPair(&one, &two));
  EXPECT_NE(one.Get(), two.Get());
  int type = 0;
  socklen_t size = sizeof(type);
  ASSERT_EQ(getsockopt(one.Get(), SOL_SOCKET, SO_TYPE, &type, &size), 0);
  EXPECT_EQ(type, SOCK_SEQPACKET);
  // What the owners held before is closed (unless the new ends reuse the
  // numbers).
  if (one.Get() != old_read && two.Get() != old_read) {
    EXPECT_FALSE(IsOpen(old_read));
  }
  if (one.Get() != old_write && two.Get() != old_write) {
    EXPECT_FALSE(IsOpen(old_write));
  }
}

TEST(UnixDomainSocketTest, DescriptorsTravelWithTheMessage) {
  ScopedFile a;
  ScopedFile b;
  ASSERT_TRUE(CreateSocketPair(&a, &b));
  Pipe first;
  Pipe second;
  ASSERT_TRUE(SendMsg(a.Get(), "hello", 5,
                      {first.write_end.Get(), second.write_end.Get()}));
  // The sender keeps its own descriptors.
  EXPECT_TRUE(IsOpen(first.write_end.Get()));

  char buffer[16] = {};
  std::vector<ScopedFile> received;
  received.emplace_back(dup(0));  // Emptied (and closed) by the receive.
  const int stale = received.back().Get();
  // A value that is neither -1 nor likely to be left by accident, so the check below proves the
  // receive stored one.
  pid_t pid = 1234;
  ASSERT_EQ(RecvMsgWithFlags(b.Get(), buffer, sizeof(buffer), 0, &received,
                             &pid),
            5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(pid, -1);  // No credentials without SO_PASSCRED.
  ASSERT_EQ(received.size(), 2u);
  // The stale entry was closed, unless its number came back.
  if (stale != received[0].Get() && stale != received[1].Get()) {
    EXPECT_FALSE(IsOpen(stale));
  }
  // Writes through the received descriptors arrive in the pipes, in order.
  first.write_end = ScopedFile();
  // From here on the received duplicates are the only write ends, so the writes below can succeed
  // only through them.
  second.write_end = ScopedFile();
  ASSERT_EQ(write(received[0].Get(), "one", 3), 3);
  ASSERT_EQ(write(received[1].Get(), "two", 3), 3);
  // Closes the last write ends; without this ReadAll would wait forever.
  received.clear();
  EXPECT_EQ(ReadAll(first.read_end.Get()), "one");
  EXPECT_EQ(ReadAll(second.read_end.Get()), "two");
}

TEST(UnixDomainSocketTest, DescriptorFromAnotherProcessWithItsPid) {
  ScopedFile parent;
  ScopedFile child;
  ASSERT_TRUE(CreateSocketPair(&parent, &child));
  const int on = 1;
  // Switched on before the fork, so the option is in force when the child's message goes out.
  ASSERT_EQ(setsockopt(parent.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)),
            0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, which skips the exit handlers and stdio buffers inherited from
  // the test program. Status 1 means the pipe failed, 2 the send.
  if (pid == 0) {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], "from child", 10) != 10) _exit(1);
    close(ends[1]);
    _exit(SendMsg(child.Get(), "x", 1, {ends[0]}) ? 0 : 2);
  }
  // With the parent's copy gone, a child that dies without sending makes the receive return 0
  // instead of blocking.
  child = ScopedFile();
  char byte;
  std::vector<ScopedFile> received;
  pid_t sender = 0;
  ASSERT_EQ(RecvMsgWithFlags(parent.Get(), &byte, 1, 0, &received, &sender),
            1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sender, pid);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(ReadAll(received[0].Get()), "from child");
}

// The log hook is a plain function pointer and cannot capture, so its result goes through a
// global.
std::string g_last_error_line;

bool KeepErrorLine(LogSeverity severity, const char*, int, size_t start,
                   const std::string& line) {
  // Cuts off the first `start` characters, so the test can match the message text from position 0.
  if (severity == LOGGING_ERROR) g_last_error_line = line.substr(start);
  return true;
}

TEST(UnixDomainSocketTest, TooManyDescriptorsFailAndAreClosed) {
  ScopedFile a;
  ScopedFile b;
  ASSERT_TRUE(CreateSocketPair(&a, &b));
  std::vector<ScopedFile> sent;
  std::vector<int> numbers;
  // Without credentials the control area (16 descriptors and one
  // credentials record) has room for 24.
  for (size_t i = 0; i < 25; ++i) {
    // On 64-bit Linux the area is 80 bytes for 16 descriptors plus 32 for the credentials, 112 in
    // all. One header takes 16, and the remaining 96 bytes hold 24 four-byte descriptors, so the
    // 25th does not fit.
    sent.emplace_back(dup(0));
    numbers.push_back(sent.back().Get());
  }
  ASSERT_TRUE(SendMsg(a.Get(), "m", 1, numbers));
  // The queued message holds its own references, so the count below starts without the sender's
  // copies and any leak by the receive raises it.
  sent.clear();
  const size_t before = OpenDescriptorCount();

  g_last_error_line.clear();
  SetLogHook(&KeepErrorLine);
  char byte;
  std::vector<ScopedFile> received;
  errno = 0;
  const ssize_t result =
      RecvMsgWithFlags(b.Get(), &byte, 1, 0, &received, nullptr);
  // Saved at once, since later calls may overwrite errno.
  const int error = errno;
  SetLogHook(nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EMSGSIZE);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(OpenDescriptorCount(), before);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(g_last_error_line.rfind(
                "recvmsg returned MSG_CTRUNC flag, buffer len is ", 0),
            0u)
      << g_last_error_line;
}

TEST(UnixDomainSocketTest, TruncatedMessageFails) {
  ScopedFile a;
  ScopedFile b;
  ASSERT_TRUE(CreateSocketPair(&a, &b));
  ScopedFile attached(dup(0));
  ASSERT_TRUE(SendMsg(a.Get(), "0123456789", 10, {attached.Get()}));
  // After this only the queued message refers to the duplicate; if the failing receive kept it
  // open, the second count would be one higher.
  attached = ScopedFile();
  const size_t before = OpenDescriptorCount();
  char buffer[4];
  std::vector<ScopedFile> received;
  errno = 0;
  EXPECT_EQ(RecvMsgWithFlags(b.Get(), buffer, sizeof(buffer), 0, &received,
                             nullptr),
            -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(UnixDomainSocketTest, SendToAClosedPeerFailsWithoutSignal) {
  ScopedFile a;
  ScopedFile b;
  ASSERT_TRUE(CreateSocketPair(&a, &b));
  b = ScopedFile();
  // Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
  EXPECT_FALSE(SendMsg(a.Get(), "x", 1, {}));
  EXPECT_FALSE(SendMsg(-1, "x", 1, {}));
  char byte;
  std::vector<ScopedFile> received;
  EXPECT_EQ(RecvMsgWithFlags(-1, &byte, 1, 0, &received, nullptr), -1);
}

// Answers one request on `socket`: replies "re:" + request payload with
// `attach` descriptors of its own.
void AnswerOnce(int socket, size_t attach) {
  uint8_t request[256];
  std::vector<ScopedFile> descriptors;
  const ssize_t length = RecvMsgWithFlags(socket, request, sizeof(request), 0,
                                          &descriptors, nullptr);
  // The one descriptor expected is the socket to answer on. Returning early closes it along with
  // the vector.
  if (length < 0 || descriptors.size() != 1) return;
  SerialBufferReader reader(request, static_cast<size_t>(length));
  std::string text;
  if (!reader.ReadString(&text)) return;
  const std::string reply = "re:" + text;
  std::vector<ScopedFile> pipes;
  std::vector<int> numbers;
  for (size_t i = 0; i < attach; ++i) {
    int ends[2];
    if (pipe(ends) != 0) return;
    // The byte waits in the pipe and the write end is closed below, so the requester reads "p" and
    // then end of file.
    if (write(ends[1], "p", 1) != 1) return;
    pipes.emplace_back(ends[0]);
    close(ends[1]);
    numbers.push_back(ends[0]);
  }
  // A reply that cannot be sent shows on the requesting side, which then
  // reads no answer and fails its checks.
  (void)SendMsg(descriptors[0].Get(), reply.data(), reply.size(), numbers);
}

class SendRecvMsgTest : public testing::TestWithParam<size_t> {};

TEST_P(SendRecvMsgTest, ReplyComesBackOnItsOwnSocket) {
  const size_t attached = GetParam();
  ScopedFile here;
  ScopedFile there;
  ASSERT_TRUE(CreateSocketPair(&here, &there));
  std::thread server(AnswerOnce, there.Get(), attached);
  SerialBuffer request;
  request.WriteBytesWithLength("ping", 4);
  uint8_t reply[64];
  // Differs from -1, so the case without descriptors proves that -1 was really stored.
  int descriptor = -2;
  const size_t before = OpenDescriptorCount();
  const ssize_t length =
      SendRecvMsg(here.Get(), reply, sizeof(reply), &descriptor, request);
  // Joined before the first ASSERT, because returning with a joinable std::thread would terminate
  // the program.
  server.join();
  ASSERT_EQ(length, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 7), "re:ping");
  if (attached == 0) {
    EXPECT_EQ(descriptor, -1);
  } else {
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(ReadAll(descriptor), "p");
    close(descriptor);
  }
  // The socket pair and any extra descriptors are gone.
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// No descriptor, exactly one, and three, where the first is handed over and the other two must be
// closed.
INSTANTIATE_TEST_SUITE_P(Descriptors, SendRecvMsgTest,
                         testing::Values(0u, 1u, 3u));

TEST(UnixDomainSocketTest, SendRecvMsgFailsWithoutAPeer) {
  ScopedFile here;
  ScopedFile there;
  ASSERT_TRUE(CreateSocketPair(&here, &there));
  there = ScopedFile();
  SerialBuffer request;
  request.WriteUInt32(1);
  uint8_t reply[16];
  EXPECT_EQ(SendRecvMsg(here.Get(), reply, sizeof(reply), nullptr, request),
            -1);
}

}  // namespace
}  // namespace base
