/*
 * Checks how the thunks behave with no table, a short table and a full one, and that a failed trap
 * creation leaves the owner's handle alone. The installed table is shared by the whole process, so
 * tests that install their own put the core's table back at the end. Stub entries return
 * recognisable numbers, which show the slot a call went through.
 */
#include "lumo/bindings/system_thunks.h"

#include <unistd.h>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

// EXPECT_DEATH matches this as a regular expression against the process's error output, so the
// parentheses are escaped.
constexpr char kNotInitialized[] =
    "Lumo has not been initialized in this process. You must call "
    "lumo::core::Init\\(\\) as an embedder.";

void CreatePipeWithThunk() {
  LumoHandle a = 0;
  LumoHandle b = 0;
  // Stops the process before answering.
  (void)SystemThunks::Entry40(nullptr, &a, &b);
}

TEST(SystemThunksDeathTest, EveryThunkStopsBeforeInitialisation) {
  // A zeroed table is the state of a process before core initialisation.
  static const ::SystemThunks kNone{};
  // The statement runs in a child process, so the zeroed table does not stay installed for later
  // tests.
  EXPECT_DEATH(
      {
        SetSystemThunks(&kNone);
        SystemThunks::Close(1);
      },
      kNotInitialized);
  EXPECT_DEATH(
      {
        SetSystemThunks(&kNone);
        CreatePipeWithThunk();
      },
      kNotInitialized);
}

TEST(SystemThunksTest, ShortTableAnswersUnimplementedPastItsSize) {
  test::FakeSystemThunks fake;
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  // Creating the pipe above went through the same entry, so the count starts again from zero.
  fake.create_pipe_calls = 0;
  // The pipe entry sits at offset 40, and 40 is not greater than 40, so it is just out of reach.
  fake.SetSize(40);
  // Nonzero starting values show whether anything was written to the outputs.
  LumoHandle c = 77, d = 78;
  EXPECT_EQ(SystemThunks::Entry40(nullptr, &c, &d), LUMO_RESULT_UNIMPLEMENTED);
  EXPECT_EQ(fake.create_pipe_calls, 0);
  EXPECT_EQ(c, 77u);
  // Offset 32 lies inside the 40 bytes and reaches the core.
  LumoHandleSignalsState state{};
  EXPECT_EQ(SystemThunks::QueryHandleSignalsState(a.get(), &state),
            LUMO_RESULT_OK);
  EXPECT_EQ(fake.query_calls, 1);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_WRITABLE);
  // The full table is back before `a` and `b` close their handles through it at the end of the
  // scope.
  fake.SetSize(sizeof(::SystemThunks));
}

// A global, because a table entry is a plain function pointer and the lambda stored there cannot
// capture.
LumoHandle g_seen_handle = 0;

TEST(SystemThunksTest, ArgumentsPassUnchanged) {
  test::UseCoreThunks();
  EXPECT_EQ(SystemThunks::Close(0), LUMO_RESULT_INVALID_ARGUMENT);
  // A table of its own: the core would reject an unknown handle.
  ::SystemThunks table{};
  // With a size of 0 the table would count as not installed and the call would end the process.
  table.size = sizeof(table);
  table.Close = [](LumoHandle handle) -> LumoResult {
    g_seen_handle = handle;
    return 42;
  };
  SetSystemThunks(&table);
  // Bits are set at both ends of the 64-bit value: cut to 32 bits it would arrive as 0xB.
  const LumoHandle high = 0xF00000000000000Bull;
  EXPECT_EQ(SystemThunks::Close(high), 42u);
  EXPECT_EQ(g_seen_handle, high);
  test::UseCoreThunks();
}

TEST(SystemThunksTest, NamedThunksReachTheEntriesOfTheirNumberedForms) {
  ::SystemThunks table{};
  table.size = sizeof(table);
  // Each stub returns the offset of its own entry, so a call through a wrong slot gives a wrong
  // number.
  table.CreateMessagePipe = [](const void*, LumoHandle*,
                               LumoHandle*) -> LumoResult { return 40; };
  table.CreateDataPipe = [](const void*, LumoHandle*,
                            LumoHandle*) -> LumoResult { return 136; };
  table.BeginReadData = [](LumoHandle, const void*, const void**,
                           uint32_t*) -> LumoResult { return 176; };
  table.EndReadData = [](LumoHandle, uint32_t, const void*) -> LumoResult {
    return 184;
  };
  SetSystemThunks(&table);
  LumoHandle a = 0, b = 0;
  const void* buffer = nullptr;
  uint32_t size = 0;
  const struct {
    LumoResult named;
    LumoResult numbered;
    LumoResult expected;
  } cases[] = {
      {SystemThunks::CreateMessagePipe(nullptr, &a, &b),
       SystemThunks::Entry40(nullptr, &a, &b), 40},
      {SystemThunks::CreateDataPipe(nullptr, &a, &b),
       SystemThunks::Entry136(nullptr, &a, &b), 136},
      {SystemThunks::BeginReadData(1, nullptr, &buffer, &size),
       SystemThunks::Entry176(1, nullptr, &buffer, &size), 176},
      {SystemThunks::EndReadData(1, 0, nullptr),
       SystemThunks::Entry184(1, 0, nullptr), 184},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.named, c.expected);
    EXPECT_EQ(c.numbered, c.expected);
  }
  test::UseCoreThunks();
}

TEST(SystemThunksTest, FailedTrapCreationKeepsTheHeldTrap) {
  test::FakeSystemThunks fake;
  ScopedHandle trap;
  ASSERT_EQ(CreateTrap([](const LumoTrapEvent*) {}, trap), LUMO_RESULT_OK);
  const LumoHandle first = trap.get();
  // Queued for the next creation only; the one after it succeeds again.
  fake.create_trap_results.push_back(LUMO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(CreateTrap([](const LumoTrapEvent*) {}, trap),
            LUMO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(trap.get(), first);
  // The failed call closed nothing, so the first trap is still open as well as still held.
  EXPECT_TRUE(fake.closed.empty());
  // A successful one replaces and closes it.
  ASSERT_EQ(CreateTrap([](const LumoTrapEvent*) {}, trap), LUMO_RESULT_OK);
  EXPECT_NE(trap.get(), first);
  ASSERT_EQ(fake.closed.size(), 1u);
  EXPECT_EQ(fake.closed[0], first);
}

}  // namespace
}  // namespace lumo
