/*
 * Describes a client interface of five methods to the checks in interface_rows.h; rows 0 to 3
 * reply and row 4 does not. Call hands samples to a proxy, Echoing writes down what arrives and
 * answers with samples, and the callback made in Call stores that answer in the replies map.
 * WriteParams and WriteReply write the same samples without a pipe, which gives the expected
 * payloads. A row number must therefore mean the same method in the table, in Call, in both
 * writers, in the number passed to Keep and in the key used for replies.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_NETWORK_CONTEXT_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_NETWORK_CONTEXT_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/network_context_client.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.NetworkContextClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct NetworkContextClientRows {
  using Interface = NetworkContextClient;
  using Remote = NetworkContextClientRemote;
  using Receiver = NetworkContextClientReceiver;

  // The last field has to be true exactly where WriteReply returns true, since
  // CheckRowsArriveAndAnswer tests the agreement in both directions. The position of a row has to
  // equal its first field.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x340816B4, "OpenFilesForUpload", true},
      {1, 0x6E6456D5, "QueryOriginList", true},
      {2, 0x7BE05006, "QueryOrigin", true},
      {3, 0x601B76C3, "QueryFlag", true},
      {4, 0x17F42626, "Notify", false},
  };

  // Received arguments go through the same serializers as in WriteParams, so a value lost or
  // changed on the way shows up as a payload difference.
  class Echoing : public NetworkContextClient, public EchoLog {
   public:
    void OpenFilesForUpload(const OriginatingProcessId& process_id, bool async, const std::vector<FilePathRecord>& file_paths, const URLRecord& url, OpenFilesForUploadCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeNetworkContextClientOpenFilesForUploadParams(&written, process_id, async, file_paths, url);
      Keep(0, std::move(written));
      // The request is logged before the answer goes out. The callback can run once, hence the
      // move before Run.
      std::move(callback).Run(Sample<int32_t>(), Sample<std::vector<FileRecord>>());
    }
    void QueryOriginList(const std::vector<OriginRecord>& origins, QueryOriginListCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeNetworkContextClientQueryOriginListParams(&written, origins);
      Keep(1, std::move(written));
      std::move(callback).Run(Sample<std::vector<OriginRecord>>());
    }
    void QueryOrigin(const OriginRecord& origin, QueryOriginCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeNetworkContextClientQueryOriginParams(&written, origin);
      Keep(2, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
    void QueryFlag(QueryFlagCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeNetworkContextClientQueryFlagParams(&written);
      Keep(3, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
    void Notify() override {
      lumo::Message written(0, 0, 0);
      SerializeNetworkContextClientNotifyParams(&written);
      // Notify has no callback, so logging the empty params is its whole effect; the row still has
      // to appear in the log.
      Keep(4, std::move(written));
    }
  };

  static void Call(int row, NetworkContextClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto process_id = Sample<OriginatingProcessId>();
        auto async = Sample<bool>();
        auto file_paths = Sample<std::vector<FilePathRecord>>();
        auto url = Sample<URLRecord>();
        // The callback holds a plain pointer to the map and, over a pipe, runs after Call has
        // returned, so the map must outlive the wait for replies. The files arrive by value and
        // are moved into the serializer.
        callee.OpenFilesForUpload(process_id, async, file_paths, url, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, std::vector<FileRecord> files) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClientOpenFilesForUploadResponseParams(&reply, net_error, std::move(files)); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto origins = Sample<std::vector<OriginRecord>>();
        // The origins inside the lambda are the ones in the reply, not the request's local of the
        // same name; nothing is captured.
        callee.QueryOriginList(origins, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<OriginRecord>& origins) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClientQueryOriginListResponseParams(&reply, origins); (*replies)[1] = std::move(reply); }, replies));
        return;
      }
      case 2: {
        auto origin = Sample<OriginRecord>();
        callee.QueryOrigin(origin, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClientQueryOriginResponseParams(&reply, result); (*replies)[2] = std::move(reply); }, replies));
        return;
      }
      case 3: {
        callee.QueryFlag(base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClientQueryFlagResponseParams(&reply, result); (*replies)[3] = std::move(reply); }, replies));
        return;
      }
      case 4: {
        callee.Notify();
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Writes params only and leaves the header alone, so CheckPatchedRows can pass a message that
  // already has its id and reply flag.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto process_id = Sample<OriginatingProcessId>();
        auto async = Sample<bool>();
        auto file_paths = Sample<std::vector<FilePathRecord>>();
        auto url = Sample<URLRecord>();
        SerializeNetworkContextClientOpenFilesForUploadParams(message, process_id, async, file_paths, url);
        return;
      }
      case 1: {
        auto origins = Sample<std::vector<OriginRecord>>();
        SerializeNetworkContextClientQueryOriginListParams(message, origins);
        return;
      }
      case 2: {
        auto origin = Sample<OriginRecord>();
        SerializeNetworkContextClientQueryOriginParams(message, origin);
        return;
      }
      case 3: {
        SerializeNetworkContextClientQueryFlagParams(message);
        return;
      }
      case 4: {
        SerializeNetworkContextClientNotifyParams(message);
        return;
      }
    }
  }

  // Row 4 has no case and reaches the final false, which tells the check to expect no reply. For
  // rows 0 to 3 the sample types match those Echoing passes to its callbacks.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto net_error = Sample<int32_t>();
        auto files = Sample<std::vector<FileRecord>>();
        SerializeNetworkContextClientOpenFilesForUploadResponseParams(message, net_error, std::move(files));
        return true;
      }
      case 1: {
        auto origins = Sample<std::vector<OriginRecord>>();
        SerializeNetworkContextClientQueryOriginListResponseParams(message, origins);
        return true;
      }
      case 2: {
        auto result = Sample<bool>();
        SerializeNetworkContextClientQueryOriginResponseParams(message, result);
        return true;
      }
      case 3: {
        auto result = Sample<bool>();
        SerializeNetworkContextClientQueryFlagResponseParams(message, result);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_NETWORK_CONTEXT_CLIENT_ROWS_H_
