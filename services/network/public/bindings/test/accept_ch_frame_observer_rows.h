#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_ACCEPT_CH_FRAME_OBSERVER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_ACCEPT_CH_FRAME_OBSERVER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/accept_ch_frame_observer.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.AcceptCHFrameObserver" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct AcceptCHFrameObserverRows {
  using Interface = AcceptCHFrameObserver;
  using Remote = AcceptCHFrameObserverRemote;
  using Receiver = AcceptCHFrameObserverReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x4F3D8A16, "OnAcceptCHFrameReceived", true},
      {1, 0x1C72E5B9, "Clone", false},
  };

  class Echoing : public AcceptCHFrameObserver, public EchoLog {
   public:
    void OnAcceptCHFrameReceived(const OriginRecord& origin, const std::vector<int32_t>& accept_ch_frame, OnAcceptCHFrameReceivedCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeAcceptCHFrameObserverOnAcceptCHFrameReceivedParams(&written, origin, accept_ch_frame);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<int32_t>());
    }
    void Clone(lumo::PendingReceiverHandle listener) override {
      lumo::Message written(0, 0, 0);
      SerializeAcceptCHFrameObserverCloneParams(&written, std::move(listener));
      Keep(1, std::move(written));
    }
  };

  static void Call(int row, AcceptCHFrameObserver& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto origin = Sample<OriginRecord>();
        auto accept_ch_frame = Sample<std::vector<int32_t>>();
        callee.OnAcceptCHFrameReceived(origin, accept_ch_frame, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t status) { lumo::Message reply(0, 0, 0); SerializeAcceptCHFrameObserverOnAcceptCHFrameReceivedResponseParams(&reply, status); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto listener = Sample<lumo::PendingReceiverHandle>();
        callee.Clone(std::move(listener));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto origin = Sample<OriginRecord>();
        auto accept_ch_frame = Sample<std::vector<int32_t>>();
        SerializeAcceptCHFrameObserverOnAcceptCHFrameReceivedParams(message, origin, accept_ch_frame);
        return;
      }
      case 1: {
        auto listener = Sample<lumo::PendingReceiverHandle>();
        SerializeAcceptCHFrameObserverCloneParams(message, std::move(listener));
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto status = Sample<int32_t>();
        SerializeAcceptCHFrameObserverOnAcceptCHFrameReceivedResponseParams(message, status);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_ACCEPT_CH_FRAME_OBSERVER_ROWS_H_
