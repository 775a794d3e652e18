#include "nexo/fuzz_entry_points_for_testing.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "nexo/api.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/parcel.h"
#include "nexo/parcel_queue.h"

namespace nexo::test {

void FuzzAcceptRawMessage(const uint8_t* data, size_t size) {
  if (!size) return;
  NexoAPI api{};
  api.size = sizeof(api);
  CHECK_EQ(GetNexoAPI(&api), NEXO_RESULT_OK);
  FakeTransportHub hub;
  NexoHandle broker = 0, normal = 0;
  CHECK_EQ(api.CreateNode(&FakeDriver(), 1, nullptr, &broker), 0u);
  CHECK_EQ(api.CreateNode(&FakeDriver(), 0, nullptr, &normal), 0u);
  auto [to_broker, to_normal] = hub.CreatePair();
  NexoHandle portals[4] = {};
  CHECK_EQ(api.ConnectNode(broker, to_broker, 2, 0, nullptr, portals), 0u);
  CHECK_EQ(api.ConnectNode(normal, to_normal, 2, kConnectToBroker, nullptr,
                           portals + 2),
           0u);
  hub.DeliverAll();
  std::vector<std::unique_ptr<FakeDriverObject>> strays;
  std::vector<NexoDriverHandle> handles;
  for (int i = 0; i < ((data[0] >> 1) & 3); ++i) {
    strays.push_back(std::make_unique<FakeDriverObject>());
    handles.push_back(strays.back()->handle());
  }
  // A refused injection is one of the outcomes the input may reach; only
  // what follows it matters here.
  (void)hub.InjectWithHandles(data[0] & 1 ? to_broker : to_normal,
                              std::span<const uint8_t>(data + 1, size - 1),
                              std::move(handles));
  hub.DeliverAll();
  // Whatever arrived is read out, so parcels and their objects go too.
  for (NexoHandle portal : portals) {
    for (int n = 0; n < 4; ++n) {
      NexoHandle parcel = 0;
      if (api.Get(portal, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                  &parcel) != NEXO_RESULT_OK) {
        break;
      }
      if (parcel) api.Close(parcel, 0, nullptr);
    }
    api.Close(portal, 0, nullptr);
  }
  api.Close(broker, 0, nullptr);
  api.Close(normal, 0, nullptr);
  hub.DeliverAll();
}

void FuzzParcelQueue(const uint8_t* data, size_t size) {
  ParcelQueue queue;
  // The model: the parcels present by sequence number, the next to pop
  // and the final length once fixed.
  std::map<uint64_t, size_t> present;
  uint64_t base = 0;
  std::optional<uint64_t> final_length;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i] % 4;
    const uint8_t arg = data[i + 1];
    switch (op) {
      case 0: {
        const uint64_t n = base + arg % 64;
        auto parcel = std::make_unique<Parcel>();
        parcel->AllocateData(arg % 7);
        parcel->SetDataSize(arg % 7);
        const bool expected =
            !present.count(n) && (!final_length || n < *final_length);
        CHECK_EQ(queue.Push(n, std::move(parcel)), expected);
        if (expected) present[n] = arg % 7;
        break;
      }
      case 1: {
        std::unique_ptr<Parcel> parcel;
        const bool expected = present.count(base) > 0;
        CHECK_EQ(queue.Pop(parcel), expected);
        if (expected) {
          CHECK_EQ(parcel->data_size(), present[base]);
          present.erase(base);
          ++base;
        }
        break;
      }
      case 2: {
        const uint64_t length = base + arg % 64;
        uint64_t highest = base;
        if (!present.empty()) highest = present.rbegin()->first + 1;
        const bool expected = !final_length && length >= highest;
        CHECK_EQ(queue.SetFinalSequenceLength(length), expected);
        if (expected) final_length = length;
        break;
      }
      case 3:
        if (arg % 8 == 0) {
          queue.ForceTerminateSequence();
          // The run ready at the head stays; the sequence ends after it.
          uint64_t end = base;
          while (present.count(end)) ++end;
          present.erase(present.lower_bound(end), present.end());
          final_length = end;
          CHECK(queue.final_sequence_length() == final_length);
        }
        break;
    }
    // Runs and bytes agree with the model after every step.
    uint64_t run = 0;
    size_t bytes = 0;
    for (auto it = present.find(base);
         it != present.end() && it->first == base + run; ++it) {
      ++run;
      bytes += it->second;
    }
    CHECK_EQ(queue.available_parcels(), run);
    CHECK_EQ(queue.available_bytes(), bytes);
    CHECK_EQ(queue.current_sequence_number(), base);
  }
}

}  // namespace nexo::test
