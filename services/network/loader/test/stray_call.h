// A misbehaving peer for the loading chain's tests: the far end of a
// remote's pipe sends a call, which no remote accepts. Whether the pipe has
// closed afterwards tells whether the remote reads its pipe yet.

#ifndef SERVICES_NETWORK_LOADER_TEST_STRAY_CALL_H_
#define SERVICES_NETWORK_LOADER_TEST_STRAY_CALL_H_

#include "lumo/bindings/message.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/public/bindings/url_loader.lumom.h"

namespace network::test {

// Writes a well-formed URL loader client call into `end`; false when the
// pipe took no message.
inline bool WriteStrayCall(const lumo::ScopedHandle& end) {
  lumo::Message stray(lumom::URLLoaderClient::kOnTransferSizeName, 0, 0);
  lumom::SerializeURLLoaderClientOnTransferSizeParams(&stray, 9);
  stray.AttachHandlesForSend();
  return lumo::SystemThunks::WriteMessage(end.get(), stray.TakeSystemMessage(),
                                          nullptr) == LUMO_RESULT_OK;
}

// Whether the other end of `end` is closed.
inline bool PeerClosed(const lumo::ScopedHandle& end) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(end.get(), &state);
  return (state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED) != 0;
}

}  // namespace network::test

#endif  // SERVICES_NETWORK_LOADER_TEST_STRAY_CALL_H_
