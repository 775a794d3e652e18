#ifndef LUMO_BINDINGS_TEST_FAKE_SYSTEM_THUNKS_H_
#define LUMO_BINDINGS_TEST_FAKE_SYSTEM_THUNKS_H_

// A system-interface table for tests: a copy of the core's table whose
// entries answer injected results first, so that error paths the core does
// not produce on demand can be reached, and count or record some calls.

#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lumo/core/system_thunks.h"

namespace lumo::test {

// Creates the process's node once and installs the core's own table.
void UseCoreThunks();

class FakeSystemThunks {
 public:
  // Installs the steerable table; only one exists at a time.
  FakeSystemThunks();
  FakeSystemThunks(const FakeSystemThunks&) = delete;
  FakeSystemThunks& operator=(const FakeSystemThunks&) = delete;
  // Reinstalls the core's table.
  ~FakeSystemThunks();

  // Reinstalls the table with another size word.
  void SetSize(uint32_t size);

  // Each queue's front answers the next call of its entry in place of the
  // core. An injected write still consumes (destroys) the message.
  std::deque<LumoResult> write_results;
  std::deque<LumoResult> read_results;
  std::deque<LumoResult> context_results;
  std::deque<LumoResult> append_results;
  std::deque<LumoResult> create_trap_results;
  std::deque<LumoResult> arm_results;
  // Runs once, just before the next arming reaches the core: another
  // thread's action landing between a trigger's addition and the arming.
  std::function<void()> before_arm;

  // What the entries saw.
  std::vector<std::string> bad_messages;
  std::vector<LumoHandle> closed;
  int query_calls = 0;
  int create_pipe_calls = 0;
  int write_calls = 0;
  int create_shared_buffer_calls = 0;

 private:
  friend struct FakeEntries;

  ::SystemThunks table_;
  std::mutex mutex_;
};

}  // namespace lumo::test

#endif  // LUMO_BINDINGS_TEST_FAKE_SYSTEM_THUNKS_H_
