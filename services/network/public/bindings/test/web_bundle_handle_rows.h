#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_BUNDLE_HANDLE_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_BUNDLE_HANDLE_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebBundleHandle" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebBundleHandleRows {
  using Interface = WebBundleHandle;
  using Remote = WebBundleHandleRemote;
  using Receiver = WebBundleHandleReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x6D21B84E, "Clone", false},
      {1, 0x1F0C95A3, "ReportBundleError", false},
      {2, 0x43E7D26B, "ReportBundleLoaded", false},
  };

  class Echoing : public WebBundleHandle, public EchoLog {
   public:
    void Clone(lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeWebBundleHandleCloneParams(&written, std::move(receiver));
      Keep(0, std::move(written));
    }
    void ReportBundleError(int32_t type, const std::string& error_message) override {
      lumo::Message written(0, 0, 0);
      SerializeWebBundleHandleReportBundleErrorParams(&written, type, error_message);
      Keep(1, std::move(written));
    }
    void ReportBundleLoaded(bool success) override {
      lumo::Message written(0, 0, 0);
      SerializeWebBundleHandleReportBundleLoadedParams(&written, success);
      Keep(2, std::move(written));
    }
  };

  static void Call(int row, WebBundleHandle& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        callee.Clone(std::move(receiver));
        return;
      }
      case 1: {
        auto type = Sample<int32_t>();
        auto error_message = Sample<std::string>();
        callee.ReportBundleError(type, error_message);
        return;
      }
      case 2: {
        auto success = Sample<bool>();
        callee.ReportBundleLoaded(success);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeWebBundleHandleCloneParams(message, std::move(receiver));
        return;
      }
      case 1: {
        auto type = Sample<int32_t>();
        auto error_message = Sample<std::string>();
        SerializeWebBundleHandleReportBundleErrorParams(message, type, error_message);
        return;
      }
      case 2: {
        auto success = Sample<bool>();
        SerializeWebBundleHandleReportBundleLoadedParams(message, success);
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_BUNDLE_HANDLE_ROWS_H_
