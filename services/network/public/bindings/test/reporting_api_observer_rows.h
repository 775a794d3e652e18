/*
 * Drives the ReportingApiObserver interface by row number, with sample calls and sample messages.
 * Call makes a row's method call with sample arguments, Echoing turns a received call back into a
 * params message, and WriteParams builds such a message directly from equal samples. A row number
 * has to mean the same method in kRows, in Keep and in each switch. None of the methods answers,
 * so the reply side stays empty.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_REPORTING_API_OBSERVER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_REPORTING_API_OBSERVER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/reporting_api_observer.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.ReportingApiObserver" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct ReportingApiObserverRows {
  using Interface = ReportingApiObserver;
  using Remote = ReportingApiObserverRemote;
  using Receiver = ReportingApiObserverReceiver;

  // The last field is false in all three rows, which agrees with methods that take no callback and
  // with WriteReply returning false.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x62204ADE, "OnReportAdded", false},
      {1, 0x40B8BFC0, "OnReportUpdated", false},
      {2, 0x66A6645C, "OnEndpointsUpdatedForOrigin", false},
  };

  class Echoing : public ReportingApiObserver, public EchoLog {
   public:
    void OnReportAdded(const ReportingReportRecord& report) override {
      lumo::Message written(0, 0, 0);
      SerializeReportingApiObserverOnReportAddedParams(&written, report);
      Keep(0, std::move(written));
    }
    void OnReportUpdated(const ReportingReportRecord& report) override {
      lumo::Message written(0, 0, 0);
      SerializeReportingApiObserverOnReportUpdatedParams(&written, report);
      Keep(1, std::move(written));
    }
    void OnEndpointsUpdatedForOrigin(const std::vector<ReportingEndpointRecord>& endpoints) override {
      lumo::Message written(0, 0, 0);
      // The serializer's name lacks the ForOrigin of the method; row 2 is what pairs the two, here
      // and in WriteParams.
      SerializeReportingApiObserverOnEndpointsUpdatedParams(&written, endpoints);
      Keep(2, std::move(written));
    }
  };

  // A row outside 0 to 2 matches no case and makes no call. Nothing is ever put in replies.
  static void Call(int row, ReportingApiObserver& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto report = Sample<ReportingReportRecord>();
        callee.OnReportAdded(report);
        return;
      }
      case 1: {
        auto report = Sample<ReportingReportRecord>();
        callee.OnReportUpdated(report);
        return;
      }
      case 2: {
        // The sample list holds one default-built endpoint, so the message carries an element and
        // not just an empty list.
        auto endpoints = Sample<std::vector<ReportingEndpointRecord>>();
        callee.OnEndpointsUpdatedForOrigin(endpoints);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Writes into the caller's message; an unknown row leaves it as it was.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto report = Sample<ReportingReportRecord>();
        SerializeReportingApiObserverOnReportAddedParams(message, report);
        return;
      }
      case 1: {
        auto report = Sample<ReportingReportRecord>();
        SerializeReportingApiObserverOnReportUpdatedParams(message, report);
        return;
      }
      case 2: {
        auto endpoints = Sample<std::vector<ReportingEndpointRecord>>();
        SerializeReportingApiObserverOnEndpointsUpdatedParams(message, endpoints);
        return;
      }
    }
  }

  // The switch has no cases, so any row returns false and message is left alone.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_REPORTING_API_OBSERVER_ROWS_H_
