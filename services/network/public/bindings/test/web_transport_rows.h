#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebTransport" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebTransportRows {
  using Interface = WebTransport;
  using Remote = WebTransportRemote;
  using Receiver = WebTransportReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x2E7F1C55, "TransmitDatagram", true},
      {1, 0x5B0D93A6, "OpenStream", true},
      {2, 0x13C48E7A, "TakeBidirectionalStream", true},
      {3, 0x6A2B5F04, "TakeUnidirectionalStream", true},
      {4, 0x0E91D7B3, "FinishStream", false},
      {5, 0x47B6A0E9, "ResetStream", false},
      {6, 0x3C58E21F, "StopStreamReading", false},
      {7, 0x71A0C4D8, "SetDatagramLifetime", false},
      {8, 0x29E6B173, "QueryStats", true},
      {9, 0x560F3B8C, "CloseSession", false},
  };

  class Echoing : public WebTransport, public EchoLog {
   public:
    void TransmitDatagram(const std::vector<uint8_t>& data, TransmitDatagramCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportTransmitDatagramParams(&written, data);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
    void OpenStream(lumo::ScopedHandle output_consumer, lumo::ScopedHandle input_producer, OpenStreamCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportOpenStreamParams(&written, std::move(output_consumer), std::move(input_producer));
      Keep(1, std::move(written));
      std::move(callback).Run(Sample<bool>(), Sample<uint32_t>());
    }
    void TakeBidirectionalStream(TakeBidirectionalStreamCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportTakeBidirectionalStreamParams(&written);
      Keep(2, std::move(written));
      std::move(callback).Run(Sample<uint32_t>(), Sample<lumo::ScopedHandle>(), Sample<lumo::ScopedHandle>());
    }
    void TakeUnidirectionalStream(TakeUnidirectionalStreamCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportTakeUnidirectionalStreamParams(&written);
      Keep(3, std::move(written));
      std::move(callback).Run(Sample<uint32_t>(), Sample<lumo::ScopedHandle>());
    }
    void FinishStream(uint32_t stream_id) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportFinishStreamParams(&written, stream_id);
      Keep(4, std::move(written));
    }
    void ResetStream(uint32_t stream_id, uint8_t code) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportResetStreamParams(&written, stream_id, code);
      Keep(5, std::move(written));
    }
    void StopStreamReading(uint32_t stream_id, uint8_t code) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportStopStreamReadingParams(&written, stream_id, code);
      Keep(6, std::move(written));
    }
    void SetDatagramLifetime(const TimeRecord& lifetime) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportSetDatagramLifetimeParams(&written, lifetime);
      Keep(7, std::move(written));
    }
    void QueryStats(QueryStatsCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportQueryStatsParams(&written);
      Keep(8, std::move(written));
      std::move(callback).Run(Sample<std::optional<WebTransportStats>>());
    }
    void CloseSession(const std::optional<WebTransportCloseInfo>& close_info) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportCloseSessionParams(&written, close_info);
      Keep(9, std::move(written));
    }
  };

  static void Call(int row, WebTransport& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto data = Sample<std::vector<uint8_t>>();
        callee.TransmitDatagram(data, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeWebTransportTransmitDatagramResponseParams(&reply, result); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto output_consumer = Sample<lumo::ScopedHandle>();
        auto input_producer = Sample<lumo::ScopedHandle>();
        callee.OpenStream(std::move(output_consumer), std::move(input_producer), base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result, uint32_t stream_id) { lumo::Message reply(0, 0, 0); SerializeWebTransportOpenStreamResponseParams(&reply, result, stream_id); (*replies)[1] = std::move(reply); }, replies));
        return;
      }
      case 2: {
        callee.TakeBidirectionalStream(base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint32_t stream_id, lumo::ScopedHandle readable, lumo::ScopedHandle writable) { lumo::Message reply(0, 0, 0); SerializeWebTransportTakeBidirectionalStreamResponseParams(&reply, stream_id, std::move(readable), std::move(writable)); (*replies)[2] = std::move(reply); }, replies));
        return;
      }
      case 3: {
        callee.TakeUnidirectionalStream(base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint32_t stream_id, lumo::ScopedHandle readable) { lumo::Message reply(0, 0, 0); SerializeWebTransportTakeUnidirectionalStreamResponseParams(&reply, stream_id, std::move(readable)); (*replies)[3] = std::move(reply); }, replies));
        return;
      }
      case 4: {
        auto stream_id = Sample<uint32_t>();
        callee.FinishStream(stream_id);
        return;
      }
      case 5: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint8_t>();
        callee.ResetStream(stream_id, code);
        return;
      }
      case 6: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint8_t>();
        callee.StopStreamReading(stream_id, code);
        return;
      }
      case 7: {
        auto lifetime = Sample<TimeRecord>();
        callee.SetDatagramLifetime(lifetime);
        return;
      }
      case 8: {
        callee.QueryStats(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::optional<WebTransportStats>& stats) { lumo::Message reply(0, 0, 0); SerializeWebTransportQueryStatsResponseParams(&reply, stats); (*replies)[8] = std::move(reply); }, replies));
        return;
      }
      case 9: {
        auto close_info = Sample<std::optional<WebTransportCloseInfo>>();
        callee.CloseSession(close_info);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto data = Sample<std::vector<uint8_t>>();
        SerializeWebTransportTransmitDatagramParams(message, data);
        return;
      }
      case 1: {
        auto output_consumer = Sample<lumo::ScopedHandle>();
        auto input_producer = Sample<lumo::ScopedHandle>();
        SerializeWebTransportOpenStreamParams(message, std::move(output_consumer), std::move(input_producer));
        return;
      }
      case 2: {
        SerializeWebTransportTakeBidirectionalStreamParams(message);
        return;
      }
      case 3: {
        SerializeWebTransportTakeUnidirectionalStreamParams(message);
        return;
      }
      case 4: {
        auto stream_id = Sample<uint32_t>();
        SerializeWebTransportFinishStreamParams(message, stream_id);
        return;
      }
      case 5: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint8_t>();
        SerializeWebTransportResetStreamParams(message, stream_id, code);
        return;
      }
      case 6: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint8_t>();
        SerializeWebTransportStopStreamReadingParams(message, stream_id, code);
        return;
      }
      case 7: {
        auto lifetime = Sample<TimeRecord>();
        SerializeWebTransportSetDatagramLifetimeParams(message, lifetime);
        return;
      }
      case 8: {
        SerializeWebTransportQueryStatsParams(message);
        return;
      }
      case 9: {
        auto close_info = Sample<std::optional<WebTransportCloseInfo>>();
        SerializeWebTransportCloseSessionParams(message, close_info);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto result = Sample<bool>();
        SerializeWebTransportTransmitDatagramResponseParams(message, result);
        return true;
      }
      case 1: {
        auto result = Sample<bool>();
        auto stream_id = Sample<uint32_t>();
        SerializeWebTransportOpenStreamResponseParams(message, result, stream_id);
        return true;
      }
      case 2: {
        auto stream_id = Sample<uint32_t>();
        auto readable = Sample<lumo::ScopedHandle>();
        auto writable = Sample<lumo::ScopedHandle>();
        SerializeWebTransportTakeBidirectionalStreamResponseParams(message, stream_id, std::move(readable), std::move(writable));
        return true;
      }
      case 3: {
        auto stream_id = Sample<uint32_t>();
        auto readable = Sample<lumo::ScopedHandle>();
        SerializeWebTransportTakeUnidirectionalStreamResponseParams(message, stream_id, std::move(readable));
        return true;
      }
      case 8: {
        auto stats = Sample<std::optional<WebTransportStats>>();
        SerializeWebTransportQueryStatsResponseParams(message, stats);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_ROWS_H_
