// An invitation seen from the inviting side. This process is a broker node
// from the start (hence a main of its own: the other IPC tests need a
// normal node) and invites ipc_test_peer, started by fork and exec with one
// end of a socket pair as its descriptor 3, which accepts.

#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/core/channel_linux.h"
#include "lumo/core/invitation_peer_for_testing.h"
#include "lumo/core/system_thunks.h"
#include "lumo/core/wait_for_signals_for_testing.h"

namespace lumo::core {
namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

class InvitingBrokerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.StartIO()); }
  void TearDown() override {
    peer_.Stop();
    ChannelLinux::SetSharedMemParameters(false, false);
  }

  // Starts the peer accepting on `socket`, its descriptor 3, in `mode`.
  void StartPeer(int socket, const char* mode = "accept") {
    ASSERT_TRUE(peer_.Start(ZV_IPC_TEST_PEER, mode, socket));
  }

  LumoResult Write(LumoHandle pipe, const std::string& text,
                   const std::vector<LumoHandle>& handles = {}) {
    return WriteTextMessage(t_, pipe, text, handles);
  }
  // Waits for the next message on `pipe`; false when none comes in time.
  bool Read(LumoHandle pipe, std::string* text,
            std::vector<LumoHandle>* handles) {
    return ReadTextMessage(t_, pipe, kTimeout, text, handles);
  }

  // What the consumer holds, once it holds anything.
  std::string ReadAvailable(LumoHandle consumer) {
    const bool readable = WaitForSignals(
        t_, consumer, LUMO_HANDLE_SIGNAL_READABLE,
        [&] {
          LumoHandleSignalsState state{};
          return t_.QueryHandleSignalsState(consumer, &state) ==
                     LUMO_RESULT_OK &&
                 (state.satisfied_signals & LUMO_HANDLE_SIGNAL_READABLE);
        },
        kTimeout);
    if (!readable) return "";
    char bytes[256];
    uint32_t n = sizeof(bytes);
    EXPECT_EQ(t_.ReadData(consumer, nullptr, bytes, &n), LUMO_RESULT_OK);
    return std::string(bytes, n);
  }

  const SystemThunks& t_ = GetSystemThunks();
  InvitationPeer peer_{"inviting broker io"};
};

TEST_F(InvitingBrokerTest, TheInviteeEchoesADataPipeAndAMemfdAndItsDeathIsSeen) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StartPeer(fds[1]);

  // Pipes in slots 0 and 1, under the names the peer extracts them by.
  LumoHandle invitation = 0;
  ASSERT_EQ(t_.CreateInvitation(nullptr, &invitation), LUMO_RESULT_OK);
  LumoHandle pipes[2] = {};
  for (uint32_t slot = 0; slot < 2; ++slot) {
    ASSERT_EQ(t_.AttachMessagePipeToInvitation(invitation, &slot, sizeof(slot),
                                               nullptr, &pipes[slot]),
              LUMO_RESULT_OK);
  }
  const SocketInvitationEndpoint transport(fds[0]);
  ASSERT_EQ(t_.SendInvitation(invitation, nullptr, &transport.endpoint, nullptr,
                              0, nullptr),
            LUMO_RESULT_OK);

  std::string text;
  std::vector<LumoHandle> handles;
  ASSERT_EQ(Write(pipes[1], "plain"), LUMO_RESULT_OK);
  ASSERT_TRUE(Read(pipes[1], &text, &handles));
  EXPECT_EQ(text, "1:plain");
  EXPECT_TRUE(handles.empty());

  // A producer and a wrapped memfd go out on slot 0 and come back; the
  // consumer stays here.
  LumoHandle producer = 0, consumer = 0;
  ASSERT_EQ(t_.CreateDataPipe(nullptr, &producer, &consumer), LUMO_RESULT_OK);
  const int memfd = memfd_create("invitation test", MFD_CLOEXEC);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(ftruncate(memfd, 4096), 0);
  const LumoPlatformHandle memfd_copy{16, 1,
                                      static_cast<uint64_t>(dup(memfd))};
  LumoHandle wrapped = 0;
  ASSERT_EQ(t_.WrapPlatformHandle(&memfd_copy, nullptr, &wrapped),
            LUMO_RESULT_OK);
  ASSERT_EQ(Write(pipes[0], "carry", {producer, wrapped}), LUMO_RESULT_OK);
  ASSERT_TRUE(Read(pipes[0], &text, &handles));
  EXPECT_EQ(text, "0:carry");
  ASSERT_EQ(handles.size(), 2u);

  // The bytes the child put into the producer reach the consumer here.
  EXPECT_EQ(ReadAvailable(consumer), "written by the child");
  // The returned producer still feeds the same consumer.
  uint32_t n = 5;
  ASSERT_EQ(t_.WriteData(handles[0], "again", &n, nullptr), LUMO_RESULT_OK);
  EXPECT_EQ(ReadAvailable(consumer), "again");

  // The memfd the child wrote into is the one sent.
  LumoPlatformHandle returned{};
  ASSERT_EQ(t_.UnwrapPlatformHandle(handles[1], nullptr, &returned),
            LUMO_RESULT_OK);
  char seen[32] = {};
  ASSERT_EQ(pread(static_cast<int>(returned.value), seen, sizeof(seen), 0),
            static_cast<ssize_t>(sizeof(seen)));
  EXPECT_STREQ(seen, "the child was here");
  memset(seen, 0, sizeof(seen));
  ASSERT_EQ(pread(memfd, seen, sizeof(seen), 0),
            static_cast<ssize_t>(sizeof(seen)));
  EXPECT_STREQ(seen, "the child was here");
  close(static_cast<int>(returned.value));
  close(memfd);

  // A killed invitee leaves both pipes open here with their peers closed,
  // nothing to read and nothing more possible.
  ASSERT_EQ(kill(peer_.pid(), SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(peer_.Wait(&status));
  EXPECT_TRUE(WIFSIGNALED(status));
  for (LumoHandle pipe : pipes) {
    LumoHandleSignalsState state{};
    EXPECT_TRUE(WaitForSignals(
        t_, pipe, LUMO_HANDLE_SIGNAL_PEER_CLOSED,
        [&] {
          return t_.QueryHandleSignalsState(pipe, &state) == LUMO_RESULT_OK &&
                 state.satisfiable_signals == 36u;
        },
        kTimeout));
    EXPECT_EQ(state.satisfied_signals, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
    EXPECT_EQ(state.satisfiable_signals,
              LUMO_HANDLE_SIGNAL_PEER_CLOSED |
                  LUMO_HANDLE_SIGNAL_QUOTA_EXCEEDED);
    EXPECT_EQ(Write(pipe, "late"), LUMO_RESULT_FAILED_PRECONDITION);
    EXPECT_EQ(t_.Close(pipe), LUMO_RESULT_OK);
  }
  for (LumoHandle h : {handles[0], consumer}) {
    EXPECT_EQ(t_.Close(h), LUMO_RESULT_OK);
  }
}

// With both processes free to offer, the broker's channel and the
// invitee's move onto shared-memory rings: answers without descriptors
// come back through the invitee's ring, one with a descriptor over the
// socket beside it, and the node layer keeps every pipe's order.
TEST_F(InvitingBrokerTest, TheNodesTalkThroughRingsOnceBothOfferThem) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  ChannelLinux::SetSharedMemParameters(false, true);
  const uint64_t ringed_before = ChannelLinux::RingMessagesReadInProcess();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StartPeer(fds[1], "accept-rings");
  LumoHandle invitation = 0;
  ASSERT_EQ(t_.CreateInvitation(nullptr, &invitation), LUMO_RESULT_OK);
  LumoHandle pipes[2] = {};
  for (uint32_t slot = 0; slot < 2; ++slot) {
    ASSERT_EQ(t_.AttachMessagePipeToInvitation(invitation, &slot, sizeof(slot),
                                               nullptr, &pipes[slot]),
              LUMO_RESULT_OK);
  }
  const SocketInvitationEndpoint transport(fds[0]);
  ASSERT_EQ(t_.SendInvitation(invitation, nullptr, &transport.endpoint, nullptr,
                              0, nullptr),
            LUMO_RESULT_OK);

  std::string text;
  std::vector<LumoHandle> handles;
  for (int i = 0; i < 20; ++i) {
    const std::string sent = "text " + std::to_string(i);
    ASSERT_EQ(Write(pipes[i % 2], sent), LUMO_RESULT_OK);
    ASSERT_TRUE(Read(pipes[i % 2], &text, &handles));
    EXPECT_EQ(text, std::to_string(i % 2) + ":" + sent);
  }
  const int memfd = memfd_create("ring invitation test", MFD_CLOEXEC);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(pwrite(memfd, "shared", 6, 0), 6);
  const LumoPlatformHandle memfd_copy{16, 1, static_cast<uint64_t>(memfd)};
  LumoHandle wrapped = 0;
  ASSERT_EQ(t_.WrapPlatformHandle(&memfd_copy, nullptr, &wrapped),
            LUMO_RESULT_OK);
  ASSERT_EQ(Write(pipes[1], "with a memfd", {wrapped}), LUMO_RESULT_OK);
  ASSERT_TRUE(Read(pipes[1], &text, &handles));
  EXPECT_EQ(text, "1:with a memfd");
  ASSERT_EQ(handles.size(), 1u);
  LumoPlatformHandle returned{};
  ASSERT_EQ(t_.UnwrapPlatformHandle(handles[0], nullptr, &returned),
            LUMO_RESULT_OK);
  char seen[6] = {};
  EXPECT_EQ(pread(static_cast<int>(returned.value), seen, sizeof(seen), 0), 6);
  EXPECT_EQ(std::string(seen, sizeof(seen)), "shared");
  close(static_cast<int>(returned.value));
  EXPECT_GT(ChannelLinux::RingMessagesReadInProcess(), ringed_before);
  for (LumoHandle pipe : pipes) EXPECT_EQ(t_.Close(pipe), LUMO_RESULT_OK);
}

}  // namespace
}  // namespace lumo::core

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  lumo::core::NodeOptions options;
  options.is_broker = true;
  options.use_local_shared_memory_allocation = true;
  if (!lumo::core::InitializeNode(options)) {
    std::fprintf(stderr, "the broker node could not be made\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
