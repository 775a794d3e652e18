#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RAW_PIPE_PEER_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RAW_PIPE_PEER_H_

#include <stdint.h>

#include <cstring>
#include <optional>

#include "base/run_loop.h"
#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/system_thunks.h"

namespace network::lumom::test {

// The far end of a message pipe, driven byte by byte: what a generated remote
// sent is read back raw, and hand-made messages reach a generated receiver.
class RawPipePeer {
 public:
  // Returns the other end, for a generated remote or receiver.
  lumo::ScopedHandle Open() {
    lumo::ScopedHandle theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(peer_, theirs), LUMO_RESULT_OK);
    return theirs;
  }

  // The next message on the pipe, or nothing when none is waiting.
  std::optional<lumo::Message> Read() {
    base::RunLoop().RunUntilIdle();
    LumoMessageHandle raw = 0;
    if (lumo::SystemThunks::ReadMessage(peer_.get(), nullptr, &raw) !=
        LUMO_RESULT_OK) {
      return std::nullopt;
    }
    return lumo::Message(raw);
  }

  bool Write(lumo::Message message) {
    message.AttachHandlesForSend();
    const bool written = lumo::SystemThunks::WriteMessage(
                             peer_.get(), message.TakeSystemMessage(),
                             nullptr) == LUMO_RESULT_OK;
    base::RunLoop().RunUntilIdle();
    return written;
  }

  bool SeesClosure() {
    LumoHandleSignalsState state{};
    lumo::SystemThunks::QueryHandleSignalsState(peer_.get(), &state);
    return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }

 private:
  lumo::ScopedHandle peer_;
};

// One end of a fresh pipe whose other end is gone: a stand-in for any handle
// that only has to travel.
inline lumo::ScopedHandle NewPipeEnd() {
  lumo::ScopedHandle ours, theirs;
  EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  return ours;
}

// Little-endian loads from a message's params.
inline uint32_t ParamsU32(const lumo::Message& message, size_t offset) {
  uint32_t value;
  std::memcpy(&value, message.payload() + offset, 4);
  return value;
}
inline uint64_t ParamsU64(const lumo::Message& message, size_t offset) {
  uint64_t value;
  std::memcpy(&value, message.payload() + offset, 8);
  return value;
}
// Offset from the params' start of a pointer field's target, 0 for null.
inline uint64_t ParamsTarget(const lumo::Message& message, size_t offset) {
  const uint64_t relative = ParamsU64(message, offset);
  return relative ? offset + relative : 0;
}

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RAW_PIPE_PEER_H_
