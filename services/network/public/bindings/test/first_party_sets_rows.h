/*
 * Supplies the checks in interface_rows.h with an interface of two methods, neither of which
 * replies. Call passes samples to a proxy, Echoing writes down again what came out of the pipe,
 * and WriteParams writes the same samples directly, so the two payloads can be compared. The row
 * number is the link between these parts, so a new method needs the same number in all of them.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_FIRST_PARTY_SETS_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_FIRST_PARTY_SETS_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/first_party_sets.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.FirstPartySetsAccessDelegate" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct FirstPartySetsAccessDelegateRows {
  using Interface = FirstPartySetsAccessDelegate;
  using Remote = FirstPartySetsAccessDelegateRemote;
  using Receiver = FirstPartySetsAccessDelegateReceiver;

  // Rows stay in order from 0, because CheckProxyWritesTheTableIds compares each index with its
  // running position.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x22A3A554, "DeliverSetsData", false},
      {1, 0x6B2E9C41, "SetAccessEnabled", false},
  };

  class Echoing : public FirstPartySetsAccessDelegate, public EchoLog {
   public:
    void DeliverSetsData(const FirstPartySetsDataRecord& sets_data) override {
      // The zero header fields do not matter here, because the checks compare payload bytes and
      // the handle count.
      lumo::Message written(0, 0, 0);
      SerializeFirstPartySetsAccessDelegateDeliverSetsDataParams(&written, sets_data);
      Keep(0, std::move(written));
    }
    void SetAccessEnabled(bool enabled) override {
      lumo::Message written(0, 0, 0);
      SerializeFirstPartySetsAccessDelegateSetAccessEnabledParams(&written, enabled);
      Keep(1, std::move(written));
    }
  };

  static void Call(int row, FirstPartySetsAccessDelegate& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto sets_data = Sample<FirstPartySetsDataRecord>();
        callee.DeliverSetsData(sets_data);
        return;
      }
      case 1: {
        auto enabled = Sample<bool>();
        callee.SetAccessEnabled(enabled);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto sets_data = Sample<FirstPartySetsDataRecord>();
        SerializeFirstPartySetsAccessDelegateDeliverSetsDataParams(message, sets_data);
        return;
      }
      case 1: {
        auto enabled = Sample<bool>();
        SerializeFirstPartySetsAccessDelegateSetAccessEnabledParams(message, enabled);
        return;
      }
    }
  }

  // No method here replies, so the switch has no cases and the result is false for both rows,
  // matching their reply flags.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_FIRST_PARTY_SETS_ROWS_H_
