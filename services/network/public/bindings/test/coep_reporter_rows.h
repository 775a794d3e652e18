#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_COEP_REPORTER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_COEP_REPORTER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/policy_reporters.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.CrossOriginEmbedderPolicyReporter" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct CrossOriginEmbedderPolicyReporterRows {
  using Interface = CrossOriginEmbedderPolicyReporter;
  using Remote = CrossOriginEmbedderPolicyReporterRemote;
  using Receiver = CrossOriginEmbedderPolicyReporterReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x3A1E6F52, "ReportCorpViolation", false},
      {1, 0x0F4C8D21, "Clone", false},
  };

  class Echoing : public CrossOriginEmbedderPolicyReporter, public EchoLog {
   public:
    void ReportCorpViolation(const URLRecord& blocked_url, int32_t destination, bool report_only) override {
      lumo::Message written(0, 0, 0);
      SerializeCrossOriginEmbedderPolicyReporterReportCorpViolationParams(&written, blocked_url, destination, report_only);
      Keep(0, std::move(written));
    }
    void Clone(lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeCrossOriginEmbedderPolicyReporterCloneParams(&written, std::move(receiver));
      Keep(1, std::move(written));
    }
  };

  static void Call(int row, CrossOriginEmbedderPolicyReporter& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto blocked_url = Sample<URLRecord>();
        auto destination = Sample<int32_t>();
        auto report_only = Sample<bool>();
        callee.ReportCorpViolation(blocked_url, destination, report_only);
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
        auto blocked_url = Sample<URLRecord>();
        auto destination = Sample<int32_t>();
        auto report_only = Sample<bool>();
        SerializeCrossOriginEmbedderPolicyReporterReportCorpViolationParams(message, blocked_url, destination, report_only);
        return;
      }
      case 1: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeCrossOriginEmbedderPolicyReporterCloneParams(message, std::move(receiver));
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_COEP_REPORTER_ROWS_H_
