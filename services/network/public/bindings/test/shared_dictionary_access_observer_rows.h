#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SHARED_DICTIONARY_ACCESS_OBSERVER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SHARED_DICTIONARY_ACCESS_OBSERVER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.SharedDictionaryAccessObserver" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct SharedDictionaryAccessObserverRows {
  using Interface = SharedDictionaryAccessObserver;
  using Remote = SharedDictionaryAccessObserverRemote;
  using Receiver = SharedDictionaryAccessObserverReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 307707328, "ReportDictionaryAccess", false},
      {1, 1024381174, "Clone", false},
  };

  class Echoing : public SharedDictionaryAccessObserver, public EchoLog {
   public:
    void ReportDictionaryAccess(const SharedDictionaryAccess& access) override {
      lumo::Message written(0, 0, 0);
      SerializeSharedDictionaryAccessObserverReportDictionaryAccessParams(&written, access);
      Keep(0, std::move(written));
    }
    void Clone(lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeSharedDictionaryAccessObserverCloneParams(&written, std::move(receiver));
      Keep(1, std::move(written));
    }
  };

  static void Call(int row, SharedDictionaryAccessObserver& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto access = Sample<SharedDictionaryAccess>();
        callee.ReportDictionaryAccess(access);
        return;
      }
      case 1: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        callee.Clone(std::move(receiver));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto access = Sample<SharedDictionaryAccess>();
        SerializeSharedDictionaryAccessObserverReportDictionaryAccessParams(message, access);
        return;
      }
      case 1: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeSharedDictionaryAccessObserverCloneParams(message, std::move(receiver));
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SHARED_DICTIONARY_ACCESS_OBSERVER_ROWS_H_
