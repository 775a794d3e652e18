/*
 * Exercises handles, channels and the socket calls on real kernel objects: pipe ends serve as
 * descriptors to pass around, and a PlatformChannel supplies the connected sockets. Ownership is
 * checked from the outside, by asking the kernel whether a descriptor number is still open, what
 * it refers to, or how many the process holds in all. The checks that stop the process run as
 * death tests, whose statement executes in a child process, so the test program itself goes on.
 */
#include "lumo/core/platform_handle.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/core/platform_socket.h"

namespace lumo::core {
namespace {

// The (device, inode) pair that names what a descriptor refers to.
std::pair<dev_t, ino_t> Identity(int fd) {
  struct stat info = {};
  EXPECT_EQ(0, fstat(fd, &info));
  return {info.st_dev, info.st_ino};
}

// The write end is closed at once, leaving one open descriptor per call. Each pipe has its own
// inode, so Identity() tells two such ends apart while both are open.
base::ScopedFile NewPipeEnd() {
  int fds[2];
  EXPECT_EQ(0, pipe(fds));
  close(fds[1]);
  return base::ScopedFile(fds[0]);
}

TEST(PlatformHandleTest, RecordConversions) {
  // The sevens show that the empty handle's zeros are really written, not left over.
  PlatformHandleRecord record = {0, 7, 7};
  PlatformHandle().ReleaseToRecord(&record);
  EXPECT_EQ(16u, record.struct_size);
  EXPECT_EQ(0u, record.type);
  EXPECT_EQ(0u, record.value);

  PlatformHandle handle(NewPipeEnd());
  const int fd = handle.GetFD();
  handle.ReleaseToRecord(&record);
  EXPECT_FALSE(handle.is_valid());
  EXPECT_EQ(1u, record.type);
  EXPECT_EQ(static_cast<uint64_t>(fd), record.value);

  struct Case {
    uint32_t struct_size;
    uint32_t type;
    bool adopted;
  };
  // Cut to 32 bits this value would be the descriptor; it names none.
  EXPECT_FALSE(
      PlatformHandle::FromRecord({16, 1, (uint64_t{1} << 32) + record.value})
          .is_valid());
  for (const Case& c : {Case{8, 1, false}, Case{16, 0, false},
                        Case{16, 2, false}, Case{16, 1, true}}) {
    // `from` dies at the end of each pass. The three refused records leave the pipe open for the
    // next pass; in the fourth, {16, 1}, `from` owns the descriptor and closes it, which the fcntl
    // after the loop confirms.
    PlatformHandle from = PlatformHandle::FromRecord({c.struct_size, c.type,
                                                      record.value});
    EXPECT_EQ(c.adopted, from.is_valid()) << c.struct_size << "/" << c.type;
    // Only the adopting case closes the descriptor, so it runs last.
  }
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

// `a` and `b` are made to hold one number, and the move assignment must stop at its check before
// either can close it.
TEST(PlatformHandleTest, MoveOntoTheSameDescriptorIsFatal) {
  EXPECT_DEATH(
      {
        PlatformHandle a(NewPipeEnd());
        PlatformHandle b(base::ScopedFile(a.GetFD()));
        a = std::move(b);
      },
      "two owners");
}

TEST(PlatformChannelTest, EndsAreConnectedAndNonBlocking) {
  PlatformChannel channel;
  const int local = channel.local_endpoint().platform_handle().GetFD();
  const int remote = channel.remote_endpoint().platform_handle().GetFD();
  for (int fd : {local, remote}) {
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  }
  EXPECT_EQ(1, SocketWrite(local, "x", 1));
  char byte = 0;
  EXPECT_EQ(1, read(remote, &byte, 1));
  EXPECT_EQ('x', byte);
}

// How many descriptors the process has open.
size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  EXPECT_NE(nullptr, dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // The directory's own descriptor.
}

// One sendmsg of a byte and `count` copies of `fd`, past the helper's limit.
void SendRawDescriptors(int socket, int fd, size_t count) {
  // The message is built by hand because SocketSendWithDescriptors() stops the process above 128;
  // Linux itself takes up to 253 in one message, so 200 gets through.
  std::vector<char> control(CMSG_SPACE(count * sizeof(int)));
  char byte = 'x';
  struct iovec iov = {&byte, 1};
  msghdr header = {};
  header.msg_iov = &iov;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  cmsghdr* block = CMSG_FIRSTHDR(&header);
  block->cmsg_level = SOL_SOCKET;
  block->cmsg_type = SCM_RIGHTS;
  block->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::vector<int> fds(count, fd);
  std::memcpy(CMSG_DATA(block), fds.data(), count * sizeof(int));
  ASSERT_EQ(1, sendmsg(socket, &header, 0));
}

TEST(PlatformSocketTest, TruncatedDescriptorsAreClosedAndFailTheRead) {
  PlatformChannel channel;
  base::ScopedFile end = NewPipeEnd();
  std::vector<base::ScopedFile> descriptors;
  descriptors.push_back(NewPipeEnd());
  // Counted after the pipes and sockets are open, so only descriptors installed by the read could
  // raise the number.
  const size_t before = OpenDescriptorCount();
  // 200 descriptors do not fit the 128 the reader makes room for.
  SendRawDescriptors(channel.local_endpoint().platform_handle().GetFD(),
                     end.Get(), 200);
  char buffer[8];
  errno = 0;
  EXPECT_EQ(-1, SocketReceiveWithDescriptors(
                    channel.remote_endpoint().platform_handle().GetFD(), buffer,
                    sizeof(buffer), &descriptors, false));
  EXPECT_EQ(EMSGSIZE, errno);
  EXPECT_EQ(1u, descriptors.size());
  // None of the 128 that arrived stays open.
  EXPECT_EQ(before, OpenDescriptorCount());
}

TEST(PlatformSocketTest, EmptySocketLeavesTheDescriptorListAlone) {
  PlatformChannel channel;
  std::vector<base::ScopedFile> descriptors;
  descriptors.push_back(NewPipeEnd());
  char buffer[8];
  errno = 0;
  // Nothing was sent, and `block` is false, so the call returns at once instead of waiting.
  EXPECT_EQ(-1, SocketReceiveWithDescriptors(
                    channel.local_endpoint().platform_handle().GetFD(), buffer,
                    sizeof(buffer), &descriptors, false));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_EQ(1u, descriptors.size());
}

TEST(PlatformSocketTest, DescriptorsArriveOwnedAndInOrder) {
  for (size_t count : {size_t{0}, size_t{3}, kMaxDescriptorsPerMessage}) {
    PlatformChannel channel;
    std::vector<base::ScopedFile> sent;
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
      sent.push_back(NewPipeEnd());
      fds.push_back(sent.back().Get());
    }
    // A stream socket delivers descriptors along with data, so even the empty list needs a byte to
    // travel with.
    char byte = 'm';
    struct iovec iov = {&byte, 1};
    ASSERT_EQ(1, SocketSendWithDescriptors(
                     channel.local_endpoint().platform_handle().GetFD(), &iov,
                     1, fds));
    std::vector<base::ScopedFile> received;
    char in = 0;
    ASSERT_EQ(1, SocketReceiveWithDescriptors(
                     channel.remote_endpoint().platform_handle().GetFD(), &in,
                     1, &received, false));
    ASSERT_EQ(count, received.size());
    for (size_t i = 0; i < count; ++i) {
      // The sender's copies are still open, so the kernel must give the received ones new numbers;
      // equal identities at equal indexes show that the order was kept.
      EXPECT_NE(sent[i].Get(), received[i].Get());
      EXPECT_EQ(Identity(sent[i].Get()), Identity(received[i].Get()));
    }
  }
}

TEST(PlatformSocketTest, MoreDescriptorsThanOneMessageCarriesIsFatal) {
  PlatformChannel channel;
  // 129 entries, one over the limit. Descriptor 0 is only filler: the size check fires before
  // sendmsg sees the list.
  std::vector<int> fds(kMaxDescriptorsPerMessage + 1, 0);
  char byte = 0;
  struct iovec iov = {&byte, 1};
  EXPECT_DEATH(SocketSendWithDescriptors(
                   channel.local_endpoint().platform_handle().GetFD(), &iov, 1,
                   fds),
               "");
}

}  // namespace
}  // namespace lumo::core
