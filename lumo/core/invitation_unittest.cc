#include "lumo/core/invitation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/broker_client.h"
#include "lumo/core/core_state.h"
#include "lumo/core/invitation_peer_for_testing.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/platform_handle.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {
namespace {

// Waits, without sleeping, until `done` holds; false after 30 seconds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string Word(uint32_t word, size_t size) {
  std::string name(size, '\0');
  for (size_t i = 0; i < 4 && i < size; ++i) name[i] = char(word >> (8 * i));
  return name;
}

class InvitationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }

  LumoHandle NewInvitation() {
    LumoHandle invitation = 0;
    EXPECT_EQ(t_.CreateInvitation(nullptr, &invitation), LUMO_RESULT_OK);
    return invitation;
  }
  LumoResult Attach(LumoHandle invitation, const std::string& name,
                    LumoHandle* pipe) {
    return t_.AttachMessagePipeToInvitation(invitation, name.data(),
                                            name.size(), nullptr, pipe);
  }
  LumoResult Extract(LumoHandle invitation, const std::string& name,
                     LumoHandle* pipe) {
    return t_.ExtractMessagePipeFromInvitation(invitation, name.data(),
                                               name.size(), nullptr, pipe);
  }
  LumoResult WriteText(LumoHandle pipe, const std::string& text) {
    return WriteTextMessage(t_, pipe, text, {});
  }
  // Waits for the next message on `pipe`; empty when none comes.
  std::string ReadText(LumoHandle pipe) {
    std::string text;
    std::vector<LumoHandle> handles;
    if (!ReadTextMessage(t_, pipe, std::chrono::seconds(30), &text, &handles))
      return "";
    return text;
  }

  const SystemThunks& t_ = GetSystemThunks();
};

TEST_F(InvitationTest, NamesSelectSlots) {
  struct Case {
    std::string name;
    size_t slot;
  } cases[] = {
      {Word(3, 4), 3},         {Word(6, 8), 6},  {Word(0, 4), 0},
      {Word(3, 5), 0},         {Word(9, 4), 0},  {Word(7, 8), 0},
      {Word(2, 3), 0},         {"", 0},          {"pipe", 0},
      {std::string("\x05\0\0\0\xff\xff\xff\xff", 8), 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Invitation::SlotForName(c.name.data(), c.name.size()), c.slot)
        << testing::PrintToString(c.name);
  }
  EXPECT_EQ(Invitation::SlotForName(nullptr, 4), 0u);
}

TEST_F(InvitationTest, ArgumentsAreCheckedBeforeAnythingChanges) {
  const LumoHandle invitation = NewInvitation();
  LumoHandle pipe_a = 0, pipe_b = 0;
  ASSERT_EQ(t_.CreateMessagePipe(nullptr, &pipe_a, &pipe_b), LUMO_RESULT_OK);
  LumoHandle buffer = 0;
  ASSERT_EQ(t_.CreateSharedBuffer(64, nullptr, &buffer), LUMO_RESULT_OK);
  const uint32_t short_options[2] = {4, 0};
  const uint32_t options[2] = {8, 0};
  const std::string name = Word(1, 4);
  LumoHandle out = 0;
  struct Case {
    const char* what;
    LumoHandle invitation;
    const void* options;
    LumoHandle* out;
  } cases[] = {
      {"no invitation", 0, nullptr, &out},
      {"a portal", pipe_a, nullptr, &out},
      {"a shared buffer", buffer, nullptr, &out},
      {"no output", invitation, nullptr, nullptr},
      {"options of 4 bytes", invitation, short_options, &out},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t_.AttachMessagePipeToInvitation(c.invitation, name.data(), 4,
                                               c.options, c.out),
              LUMO_RESULT_INVALID_ARGUMENT)
        << c.what;
    EXPECT_EQ(t_.ExtractMessagePipeFromInvitation(c.invitation, name.data(), 4,
                                                  c.options, c.out),
              LUMO_RESULT_INVALID_ARGUMENT)
        << c.what;
  }
  EXPECT_EQ(out, 0u);
  // None of the refusals filled the slot.
  EXPECT_EQ(Extract(invitation, name, &out), LUMO_RESULT_NOT_FOUND);
  EXPECT_EQ(t_.AttachMessagePipeToInvitation(invitation, name.data(), 4,
                                             options, &out),
            LUMO_RESULT_OK);
  EXPECT_NE(out, 0u);

  EXPECT_EQ(t_.CreateInvitation(nullptr, nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  LumoHandle created = 0;
  EXPECT_EQ(t_.CreateInvitation(short_options, &created),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(created, 0u);
  EXPECT_EQ(t_.CreateInvitation(options, &created), LUMO_RESULT_OK);
  EXPECT_EQ(t_.Close(created), LUMO_RESULT_OK);

  for (LumoHandle h : {out, invitation, pipe_a, pipe_b, buffer}) {
    EXPECT_EQ(t_.Close(h), LUMO_RESULT_OK);
  }
}

// An endpoint record over one socket of a pair; the other socket stays
// with the test.
struct SocketEndpoint {
  SocketEndpoint() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    local = fds[0];
    other = fds[1];
    handle = {16, 1, static_cast<uint64_t>(local)};
    record.num_platform_handles = 1;
    record.platform_handles = &handle;
  }
  ~SocketEndpoint() {
    close(other);
    // Closed unless a transport took it.
    close(local);
  }
  int local, other;
  LumoPlatformHandle handle;
  LumoInvitationTransportEndpoint record;
};

TEST_F(InvitationTest, SendAndAcceptRefuseBadRecords) {
  const LumoHandle invitation = NewInvitation();
  LumoHandle pipe = 0;
  ASSERT_EQ(Attach(invitation, Word(0, 4), &pipe), LUMO_RESULT_OK);
  SocketEndpoint socket;
  const auto with = [&](auto change) {
    LumoInvitationTransportEndpoint record = socket.record;
    change(record);
    return record;
  };
  const LumoInvitationTransportEndpoint bad_endpoints[] = {
      with([](auto& r) { r.struct_size = 16; }),
      with([](auto& r) { r.num_platform_handles = 0; }),
      with([](auto& r) { r.platform_handles = nullptr; }),
  };
  const LumoPlatformHandle no_descriptor{16, 0, 0};
  const LumoInvitationTransportEndpoint empty_endpoint =
      with([&](auto& r) { r.platform_handles = &no_descriptor; });
  const uint32_t options_16[4] = {16, 0, 0, 0};
  const uint32_t options_24[6] = {24, 0, 0, 0, 0, 0};
  const uint32_t process_8[2] = {8, 0};
  const uint32_t share_isolated[6] = {24, 1 | 8, 0, 0, 0, 0};
  for (const auto& endpoint : bad_endpoints) {
    EXPECT_EQ(t_.SendInvitation(invitation, nullptr, &endpoint, nullptr, 0,
                                nullptr),
              LUMO_RESULT_INVALID_ARGUMENT);
    LumoHandle accepted = 77;
    EXPECT_EQ(t_.AcceptInvitation(&endpoint, nullptr, &accepted),
              LUMO_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(accepted, 77u) << "no handle is stored";
  }
  struct SendCase {
    const char* what;
    LumoHandle invitation;
    const void* process;
    const void* endpoint;
    const void* options;
  } send_cases[] = {
      {"no invitation", 0, nullptr, &socket.record, nullptr},
      {"a portal", pipe, nullptr, &socket.record, nullptr},
      {"no endpoint", invitation, nullptr, nullptr, nullptr},
      {"options of 16 bytes", invitation, nullptr, &socket.record, options_16},
      {"a process record of 8 bytes", invitation, process_8, &socket.record,
       options_24},
      {"share broker with isolated", invitation, nullptr, &socket.record,
       share_isolated},
      {"no descriptor", invitation, nullptr, &empty_endpoint, nullptr},
  };
  for (const SendCase& c : send_cases) {
    EXPECT_EQ(t_.SendInvitation(c.invitation, c.process, c.endpoint, nullptr,
                                0, c.options),
              LUMO_RESULT_INVALID_ARGUMENT)
        << c.what;
  }
  const uint32_t accept_options_4[1] = {4};
  LumoHandle accepted = 77;
  EXPECT_EQ(t_.AcceptInvitation(nullptr, nullptr, &accepted),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(t_.AcceptInvitation(&socket.record, nullptr, nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(t_.AcceptInvitation(&socket.record, accept_options_4, &accepted),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(accepted, 77u);
  // An endpoint without a descriptor gives no transport: no invitation.
  EXPECT_EQ(t_.AcceptInvitation(&empty_endpoint, nullptr, &accepted),
            LUMO_RESULT_OK);
  EXPECT_EQ(accepted, 0u);
  // Nothing was sent: the pipe's other half is still in the invitation.
  LumoHandle extracted = 0;
  ASSERT_EQ(Extract(invitation, Word(0, 4), &extracted), LUMO_RESULT_OK);
  ASSERT_EQ(WriteText(pipe, "still here"), LUMO_RESULT_OK);
  EXPECT_EQ(ReadText(extracted), "still here");
  for (LumoHandle h : {pipe, extracted, invitation}) t_.Close(h);
}

// Cut to 32 bits the value would be the socket; as it stands it names no
// descriptor, so no transport is made and the socket stays the caller's.
TEST_F(InvitationTest, ADescriptorValueBeyondAnIntGivesNoTransport) {
  SocketEndpoint socket;
  const LumoPlatformHandle beyond_an_int{
      16, 1, (uint64_t{1} << 32) + static_cast<uint64_t>(socket.local)};
  LumoInvitationTransportEndpoint endpoint = socket.record;
  endpoint.platform_handles = &beyond_an_int;
  const LumoHandle invitation = NewInvitation();
  // A transport over the socket would be dropped at the empty invitation's
  // gap, closing the socket: stop there.
  ASSERT_EQ(t_.SendInvitation(invitation, nullptr, &endpoint, nullptr, 0,
                              nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  ASSERT_NE(fcntl(socket.local, F_GETFD), -1);
  LumoHandle accepted = 77;
  EXPECT_EQ(t_.AcceptInvitation(&endpoint, nullptr, &accepted),
            LUMO_RESULT_OK);
  EXPECT_EQ(accepted, 0u);
  EXPECT_NE(fcntl(socket.local, F_GETFD), -1);
  t_.Close(invitation);
}

TEST_F(InvitationTest, SlotsFillOnceAndEmptyOnce) {
  const LumoHandle invitation = NewInvitation();
  LumoHandle three = 0, zero = 0, again = 0;
  ASSERT_EQ(Attach(invitation, Word(3, 4), &three), LUMO_RESULT_OK);
  // The 8-byte name with the same word is the same slot.
  EXPECT_EQ(Attach(invitation, Word(3, 8), &again), LUMO_RESULT_ALREADY_EXISTS);
  // A 5-byte name and a word of 9 both select slot 0.
  ASSERT_EQ(Attach(invitation, Word(3, 5), &zero), LUMO_RESULT_OK);
  EXPECT_EQ(Attach(invitation, Word(9, 4), &again), LUMO_RESULT_ALREADY_EXISTS);
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(Extract(invitation, Word(5, 4), &again), LUMO_RESULT_NOT_FOUND);
  EXPECT_EQ(again, 0u);

  // Each extracted pipe is the peer of the one attached under its name.
  LumoHandle three_peer = 0, zero_peer = 0;
  ASSERT_EQ(Extract(invitation, Word(3, 8), &three_peer), LUMO_RESULT_OK);
  ASSERT_EQ(Extract(invitation, "any other name", &zero_peer), LUMO_RESULT_OK);
  EXPECT_EQ(Extract(invitation, Word(3, 4), &again), LUMO_RESULT_NOT_FOUND);
  ASSERT_EQ(WriteText(three, "to three"), LUMO_RESULT_OK);
  ASSERT_EQ(WriteText(zero, "to zero"), LUMO_RESULT_OK);
  EXPECT_EQ(ReadText(three_peer), "to three");
  EXPECT_EQ(ReadText(zero_peer), "to zero");
  for (LumoHandle h : {three, zero, three_peer, zero_peer}) t_.Close(h);

  // Closing an invitation closes the pipes still in it.
  LumoHandle orphan = 0;
  ASSERT_EQ(Attach(invitation, Word(6, 4), &orphan), LUMO_RESULT_OK);
  ASSERT_EQ(t_.Close(invitation), LUMO_RESULT_OK);
  LumoHandleSignalsState state;
  ASSERT_EQ(t_.QueryHandleSignalsState(orphan, &state), LUMO_RESULT_OK);
  EXPECT_EQ(state.satisfied_signals, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  EXPECT_EQ(state.satisfiable_signals, 36u);
  t_.Close(orphan);
}

TEST_F(InvitationTest, AGapInTheSlotsIsRefused) {
  // A slot extracted again leaves a gap too: sending must not try to join
  // the connection's portal to a slot that is empty.
  constexpr int kNone = -1;
  struct Case {
    const char* what;
    std::vector<uint32_t> slots;
    int extracted;
  } cases[] = {
      {"nothing attached", {}, kNone},
      {"only slot 1", {1}, kNone},
      {"slots 0 and 2", {0, 2}, kNone},
      {"slots 0 to 2, slot 1 extracted", {0, 1, 2}, 1},
  };
  for (Case c : cases) {
    const LumoHandle invitation = NewInvitation();
    std::vector<LumoHandle> pipes;
    for (uint32_t slot : c.slots) {
      LumoHandle pipe = 0;
      ASSERT_EQ(Attach(invitation, Word(slot, 4), &pipe), LUMO_RESULT_OK);
      pipes.push_back(pipe);
    }
    if (c.extracted != kNone) {
      LumoHandle peer = 0;
      ASSERT_EQ(Extract(invitation, Word(c.extracted, 4), &peer),
                LUMO_RESULT_OK);
      const auto at =
          std::find(c.slots.begin(), c.slots.end(), c.extracted) -
          c.slots.begin();
      t_.Close(peer);
      t_.Close(pipes[at]);
      pipes.erase(pipes.begin() + at);
      c.slots.erase(c.slots.begin() + at);
    }
    SocketEndpoint socket;
    EXPECT_EQ(t_.SendInvitation(invitation, nullptr, &socket.record, nullptr,
                                0, nullptr),
              LUMO_RESULT_FAILED_PRECONDITION)
        << c.what;
    // The invitation was not consumed, and its pipes are still joined.
    for (size_t i = 0; i < pipes.size(); ++i) {
      LumoHandle peer = 0;
      ASSERT_EQ(Extract(invitation, Word(c.slots[i], 4), &peer),
                LUMO_RESULT_OK);
      ASSERT_EQ(WriteText(pipes[i], "kept"), LUMO_RESULT_OK);
      EXPECT_EQ(ReadText(peer), "kept");
      t_.Close(peer);
      t_.Close(pipes[i]);
    }
    EXPECT_EQ(t_.Close(invitation), LUMO_RESULT_OK);
    // The refused transport was dropped with its socket.
    socket.local = -1;
  }
}

// The other process sends an invitation with pipes in slots 0, 1 and 2;
// this process accepts it and extracts them by the names the sender used.
// A normal node joins one broker in its life, so one test covers the whole
// connection.
class InvitationTwoProcessTest : public InvitationTest {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.StartIO()); }
  void TearDown() override { peer_.Stop(); }

  // Starts the peer with `socket` as its descriptor 3.
  void StartPeer(int socket) {
    ASSERT_TRUE(peer_.Start(ZV_IPC_TEST_PEER, "invite", socket));
  }

  // The names the peer attaches under, and the label its answers carry.
  struct Named {
    std::string name;
    std::string label;
  };
  const std::vector<Named> names_ = {
      {Word(1, 4), "one"},
      {std::string("\x02\0\0\0\x09\x09\x09\x09", 8), "two"},
      {"service", "zero"},
  };

  // Accepts on `socket` and extracts the peer's three pipes.
  std::vector<LumoHandle> AcceptPipes(int socket) {
    const SocketInvitationEndpoint transport(socket);
    LumoHandle invitation = 0;
    EXPECT_EQ(t_.AcceptInvitation(&transport.endpoint, nullptr, &invitation),
              LUMO_RESULT_OK);
    EXPECT_NE(invitation, 0u);
    std::vector<LumoHandle> pipes;
    for (const Named& named : names_) {
      LumoHandle pipe = 0;
      EXPECT_EQ(Extract(invitation, named.name, &pipe), LUMO_RESULT_OK);
      pipes.push_back(pipe);
    }
    // Slots 3 to 6 were not attached: their pipes see their peers closed.
    LumoHandle unused = 0;
    EXPECT_EQ(Extract(invitation, Word(5, 4), &unused), LUMO_RESULT_OK);
    EXPECT_TRUE(Eventually([&] {
      LumoHandleSignalsState state;
      return t_.QueryHandleSignalsState(unused, &state) == LUMO_RESULT_OK &&
             state.satisfied_signals == LUMO_HANDLE_SIGNAL_PEER_CLOSED;
    }));
    t_.Close(unused);
    t_.Close(invitation);
    return pipes;
  }

  InvitationPeer peer_{"invitation io"};
};

TEST_F(InvitationTwoProcessTest, PipesByNameEchoTheServiceServesAndAKillIsSeen) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StartPeer(fds[1]);
  std::vector<LumoHandle> pipes = AcceptPipes(fds[0]);
  ASSERT_EQ(pipes.size(), 3u);
  for (int round = 0; round < 20; ++round) {
    for (size_t i = 0; i < pipes.size(); ++i) {
      ASSERT_EQ(WriteText(pipes[i], "m" + std::to_string(round)),
                LUMO_RESULT_OK);
    }
  }
  for (int round = 0; round < 20; ++round) {
    for (size_t i = 0; i < pipes.size(); ++i) {
      ASSERT_EQ(ReadText(pipes[i]),
                names_[i].label + ":m" + std::to_string(round));
    }
  }

  // The inviter serves shared memory to this process, once connected.
  BrokerClient* client = GetSharedMemoryServiceClient();
  ASSERT_NE(client, nullptr);
  base::PlatformSharedMemoryRegion region =
      client->GetWritableSharedMemoryRegion(4096);
  ASSERT_TRUE(region.IsValid());
  EXPECT_EQ(region.GetSize(), 4096u);

  // A killed inviter leaves the pipes still open here with their peers
  // closed and nothing more to read.
  t_.Close(pipes[0]);
  t_.Close(pipes[2]);
  ASSERT_EQ(kill(peer_.pid(), SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(peer_.Wait(&status));
  EXPECT_TRUE(WIFSIGNALED(status));
  LumoHandleSignalsState state{};
  EXPECT_TRUE(Eventually([&] {
    return t_.QueryHandleSignalsState(pipes[1], &state) == LUMO_RESULT_OK &&
           state.satisfiable_signals == 36u;
  }));
  EXPECT_EQ(state.satisfied_signals, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  EXPECT_EQ(WriteText(pipes[1], "late"), LUMO_RESULT_FAILED_PRECONDITION);
  t_.Close(pipes[1]);
}

}  // namespace
}  // namespace lumo::core
