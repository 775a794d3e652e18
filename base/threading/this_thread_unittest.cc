/*
 * Tests the manager lookup, the destruction observers and GLib descriptor watching, each on a
 * fresh thread so that no manager of the test's own thread can affect the result. OnThreadWithPump
 * binds a manager there and passes its owning pointer by reference, so a body can destroy the
 * manager midway and check what follows. Whatever a body writes to captured locals is read only
 * after the join.
 */
#include "base/threading/this_thread.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop/message_pump.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Runs `body` on a fresh thread whose sequence manager runs a `type` pump.
template <typename Body>
void OnThreadWithPump(MessagePumpType type, Body body) {
  // Capturing by reference works because join() returns only after the body has finished with the
  // caller's locals.
  std::thread([&] {
    SequenceManagerSettings settings;
    settings.message_pump_type = type;
    std::unique_ptr<SequenceManager> manager =
        SequenceManager::MakeDetached(settings);
    // Bound on the new thread, because ThisThread looks up the manager of whichever thread calls
    // it.
    manager->BindWithPump(MakePump(type));
    body(manager);
  }).join();
}

TEST(ThisThreadTest, AThreadWithoutManagerHasNone) {
  std::thread([] {
    EXPECT_FALSE(ThisThread::HasManager());
    EXPECT_EQ(ThisThread::Manager(), nullptr);
    EXPECT_FALSE(ThisThread::IsUiThread());
    EXPECT_FALSE(ThisThread::IsIoThread());
  }).join();
}

TEST(ThisThreadTest, PumpTypeOfTheThreadsManager) {
  struct Case {
    MessagePumpType type;
    bool ui;
    bool io;
    // Having a manager does not imply having a descriptor watcher: the DEFAULT row expects a
    // manager but a null GetFdWatcher.
    bool has_fd_watcher;
  } cases[] = {
      {MessagePumpType::DEFAULT, false, false, false},
      {MessagePumpType::IO, false, true, true},
      {MessagePumpType::UI, true, false, true},
  };
  for (const Case& c : cases) {
    OnThreadWithPump(c.type, [&](std::unique_ptr<SequenceManager>& manager) {
      EXPECT_TRUE(ThisThread::HasManager());
      EXPECT_EQ(static_cast<SequenceManager*>(ThisThread::Manager()),
                manager.get());
      EXPECT_EQ(ThisThread::IsUiThread(), c.ui);
      EXPECT_EQ(ThisThread::IsIoThread(), c.io);
      EXPECT_EQ(ThisThread::GetFdWatcher() != nullptr, c.has_fd_watcher);
      // Destroying the manager must also clear the thread's current pointer, or HasManager would
      // stay true for a dead object.
      manager.reset();
      EXPECT_FALSE(ThisThread::HasManager());
    });
  }
}

class CountingDestructionObserver : public DestructionObserver {
 public:
  void WillDestroyCurrentLoop() override { ++calls; }
  int calls = 0;
};

TEST(ThisThreadTest, DestructionObserversAreToldOnceAndDuplicatesRefused) {
  CountingDestructionObserver kept;
  CountingDestructionObserver removed;
  std::string output;
  OnThreadWithPump(MessagePumpType::DEFAULT,
                   [&](std::unique_ptr<SequenceManager>& manager) {
                     ThisThread::AddDestructionObserver(&kept);
                     ThisThread::AddDestructionObserver(&removed);
                     // The capture spans just the duplicate add, so the report searched for below
                     // must come from that call.
                     testing::internal::CaptureStderr();
                     ThisThread::AddDestructionObserver(&kept);
                     output = testing::internal::GetCapturedStderr();
                     ThisThread::RemoveDestructionObserver(&removed);
                     // Not registered: ignored.
                     ThisThread::RemoveDestructionObserver(&removed);
                     // Triggers the notifications while both observers, locals of the enclosing
                     // test, are still alive.
                     manager.reset();
                   });
  EXPECT_NE(output.find("NOTREACHED hit. Observers can only be added once!"),
            std::string::npos)
      << output;
  // Two adds of kept leave one entry, so one destruction gives 1 call and not 2; removed left the
  // list beforehand and stays at 0.
  EXPECT_EQ(kept.calls, 1);
  EXPECT_EQ(removed.calls, 0);
}

class NullWatcher : public FdWatcher {
 public:
  void OnFileCanReadWithoutBlocking(int) override {}
  void OnFileCanWriteWithoutBlocking(int) override {}
};

TEST(ThisThreadTest, UiThreadsWatchDescriptorsOnTheirGlibPump) {
  int first[2];
  int second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  OnThreadWithPump(MessagePumpType::UI,
                   [&](std::unique_ptr<SequenceManager>& manager) {
                     NullWatcher watcher;
                     MessagePumpGlib::FdWatchController controller(FROM_HERE);
                     EXPECT_TRUE(ThisThread::WatchFileDescriptorUi(
                         first[0], true, FdInterest::READABLE, &controller,
                         &watcher));
                     EXPECT_TRUE(controller.is_watching());
                     // A controller keeps its descriptor.
                     EXPECT_FALSE(ThisThread::WatchFileDescriptorUi(
                         second[0], true, FdInterest::READABLE, &controller,
                         &watcher));
                     // Ends the watch while the pump it was set up on still exists; the next line
                     // destroys the manager.
                     controller.StopWatching();
                     manager.reset();
                   });
  for (int fd : {first[0], first[1], second[0], second[1]})
    close(fd);
}

}  // namespace
}  // namespace base
