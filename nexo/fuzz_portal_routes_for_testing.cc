// Routes whose ends move between three nodes: portals travel inside
// parcels, routes are merged, and the nodes' messages are delivered in an
// order the input chooses, so routers become proxies and bridges and are
// bypassed while parcels are in flight both ways. A plain model of the
// routes says what every get must answer.

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/test/fuzz_input.h"
#include "nexo/api.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/fuzz_entry_points_for_testing.h"
#include "nexo/node_connector.h"

namespace nexo::test {

namespace {

using base::test::FuzzInput;

// One end of a route as the model sees it. An end keeps its identity
// when its portal moves: the portal received for it is the same end.
struct End {
  enum class Where { kHeld, kInFlight, kGone };
  Where where = Where::kHeld;
  NexoHandle handle = 0;
  int peer = -1;
  // The node whose process holds it: 0 the broker, 1 and 2 the others.
  // One process's portals belong to its one node, so an end only moves
  // through, or merges with, ends of its own node.
  int node = 0;
  // Parcels this end put, and got.
  uint64_t sent = 0;
  uint64_t got = 0;
  // The next parcel expected from this end, wherever it arrives.
  uint64_t next_from = 0;
};

// Parcel text: "<sender>:<number>:<carried end or -1>|" and padding.
std::string ParcelText(int sender, uint64_t number, int carried,
                       size_t padding) {
  std::string text = std::to_string(sender) + ":" + std::to_string(number) +
                     ":" + std::to_string(carried) + "|";
  text.append(padding, '.');
  return text;
}

class RouteModel {
 public:
  RouteModel() {
    api_.size = sizeof(api_);
    CHECK_EQ(GetNexoAPI(&api_), NEXO_RESULT_OK);
    CHECK_EQ(api_.CreateNode(&FakeDriver(), 1, nullptr, &broker_), 0u);
    for (NexoHandle& node : normals_) {
      CHECK_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &node), 0u);
      auto [to_broker, to_normal] = hub_.CreatePair();
      links_[&node - normals_] = to_normal;
      NexoHandle at_broker[2], at_normal[2];
      CHECK_EQ(api_.ConnectNode(broker_, to_broker, 2, 0, nullptr, at_broker),
               0u);
      CHECK_EQ(api_.ConnectNode(node, to_normal, 2, kConnectToBroker, nullptr,
                                at_normal),
               0u);
      for (int i = 0; i < 2; ++i) {
        AddPair(at_broker[i], 0, at_normal[i], 1 + (&node - normals_));
      }
    }
    hub_.DeliverAll();
  }

  void Run(FuzzInput& input) {
    for (int step = 0; step < 96 && !input.empty(); ++step) {
      switch (input.Pick(10)) {
        case 0:
        case 1:
          PutData(input);
          break;
        case 2:
        case 3:
          Transfer(input);
          break;
        case 4:
          GetOne(input);
          break;
        case 5:
          Open(static_cast<int>(input.Pick(3)));
          break;
        case 6:
          Merge(input);
          break;
        case 7:
          for (size_t n = input.UpTo(8); n > 0; --n) {
            const size_t pending = hub_.num_transports_with_messages();
            if (pending) CHECK(hub_.DeliverOneTo(input.Pick(pending)));
          }
          break;
        case 8:
          hub_.DeliverAll();
          break;
        default:
          switch (input.Pick(8)) {
            case 0:
            case 4:
              CloseOne(input);
              break;
            case 1:
              BreakLink(input);
              break;
            default:
              GetOne(input);
              break;
          }
          break;
      }
      // The nodes are all honest: nothing either sends may be refused.
      CHECK_EQ(hub_.num_rejected(), 0u);
    }
    DrainAll();
    if (!lossy_) {
      // With nothing closed, every parcel put reached some end.
      for (const End& end : ends_) CHECK_EQ(end.next_from, end.sent);
    }
    CloseAll();
  }

 private:
  void AddPair(NexoHandle a, int a_node, NexoHandle b, int b_node) {
    const int first = static_cast<int>(ends_.size());
    ends_.push_back(End{End::Where::kHeld, a, first + 1, a_node});
    ends_.push_back(End{End::Where::kHeld, b, first, b_node});
  }

  // An end held here (on `node` unless it is -1), or -1.
  int PickHeld(FuzzInput& input, int node = -1) {
    std::vector<int> held;
    for (int i = 0; i < static_cast<int>(ends_.size()); ++i) {
      if (ends_[i].where == End::Where::kHeld &&
          (node < 0 || ends_[i].node == node)) {
        held.push_back(i);
      }
    }
    if (held.empty()) return -1;
    return held[input.Pick(held.size())];
  }

  // Whether parcels sent toward `end` stay reachable: it is held, or it
  // is gone (its parcels are dropped). A parcel bound for an end that is
  // itself inside a parcel could close a loop nothing would ever read.
  bool Reachable(int end) const {
    return ends_[end].where != End::Where::kInFlight;
  }

  size_t Padding(FuzzInput& input) {
    switch (input.Pick(4)) {
      case 0:
        return 0;
      case 1:
        return input.UpTo(64);
      case 2:
        return input.UpTo(4096);
      default:
        return input.UpTo(8);
    }
  }

  void PutData(FuzzInput& input) {
    const int from = PickHeld(input);
    if (from < 0) return;
    End& end = ends_[from];
    const std::string text = ParcelText(from, end.sent, -1, Padding(input));
    const NexoResult result =
        api_.Put(end.handle, text.data(), text.size(), nullptr, 0, 0, nullptr);
    if (result == NEXO_RESULT_OK) {
      ++end.sent;
    } else {
      // Only a route whose far end closed refuses a put.
      CHECK(lossy_);
      CHECK_EQ(result, NEXO_RESULT_NOT_FOUND);
    }
  }

  void Transfer(FuzzInput& input) {
    const int carrier = PickHeld(input);
    if (carrier < 0) return;
    const int moved = PickHeld(input, ends_[carrier].node);
    End& via = ends_[carrier];
    if (moved < 0) return;
    if (carrier == moved) {
      // A portal cannot travel through itself.
      CHECK_EQ(api_.Put(via.handle, "", 0, &via.handle, 1, 0, nullptr),
               NEXO_RESULT_INVALID_ARGUMENT);
      return;
    }
    if (via.peer == moved || !Reachable(via.peer)) return;
    const std::string text =
        ParcelText(carrier, via.sent, moved, Padding(input));
    const NexoHandle handle = ends_[moved].handle;
    const NexoResult result =
        api_.Put(via.handle, text.data(), text.size(), &handle, 1, 0, nullptr);
    if (result == NEXO_RESULT_OK) {
      ++via.sent;
      ends_[moved].where = End::Where::kInFlight;
      ends_[moved].handle = 0;
    } else {
      CHECK(lossy_);
      CHECK_EQ(result, NEXO_RESULT_NOT_FOUND);
    }
  }

  // Takes one parcel of a held end and checks it against the model.
  // Answers whether there was one.
  bool GetFrom(int at) {
    char buffer[8192];
    size_t size = sizeof(buffer);
    NexoHandle handles[4] = {};
    size_t num_handles = 4;
    const NexoResult result = api_.Get(ends_[at].handle, 0, nullptr, buffer,
                                       &size, handles, &num_handles, nullptr);
    if (result == NEXO_RESULT_UNAVAILABLE) return false;
    if (result == NEXO_RESULT_NOT_FOUND) {
      // The far end closed and everything it sent was read.
      CHECK(lossy_) << "end " << at << " found its route closed";
      return false;
    }
    CHECK_EQ(result, NEXO_RESULT_OK);
    ++ends_[at].got;
    int sender = -1, carried = -2;
    unsigned long long number = 0;
    const std::string text(buffer, size);
    CHECK_EQ(std::sscanf(text.c_str(), "%d:%llu:%d|", &sender, &number,
                         &carried),
             3)
        << text;
    CHECK_GE(sender, 0);
    CHECK_LT(sender, static_cast<int>(ends_.size()));
    End& from = ends_[sender];
    // Each end's parcels arrive in the order put, each once; only a close
    // may lose some.
    if (lossy_) {
      CHECK_GE(number, from.next_from);
    } else {
      CHECK_EQ(number, from.next_from);
    }
    from.next_from = number + 1;
    if (carried < 0) {
      CHECK_EQ(num_handles, 0u);
      return true;
    }
    CHECK_EQ(num_handles, 1u);
    CHECK_LT(carried, static_cast<int>(ends_.size()));
    End& arrived = ends_[carried];
    CHECK(arrived.where == End::Where::kInFlight);
    arrived.where = End::Where::kHeld;
    arrived.handle = handles[0];
    arrived.node = ends_[at].node;
    return true;
  }

  void GetOne(FuzzInput& input) {
    const int at = PickHeld(input);
    if (at >= 0) GetFrom(at);
  }

  void Open(int node) {
    NexoHandle a = 0, b = 0;
    CHECK_EQ(api_.OpenPortals(node ? normals_[node - 1] : broker_, 0, nullptr,
                              &a, &b),
             NEXO_RESULT_OK);
    AddPair(a, node, b, node);
  }

  void Merge(FuzzInput& input) {
    const int a = PickHeld(input);
    if (a < 0) return;
    const int b = PickHeld(input, ends_[a].node);
    if (b < 0 || a == b || ends_[a].peer == b) return;
    const int outer_a = ends_[a].peer;
    const int outer_b = ends_[b].peer;
    if (!Reachable(outer_a) || !Reachable(outer_b)) return;
    // Only ends that never carried a parcel either way may merge.
    const bool fresh = !ends_[a].sent && !ends_[a].got && !ends_[b].sent &&
                       !ends_[b].got;
    const NexoResult result =
        api_.MergePortals(ends_[a].handle, ends_[b].handle, 0, nullptr);
    if (!fresh) {
      CHECK_EQ(result, NEXO_RESULT_FAILED_PRECONDITION);
      return;
    }
    CHECK_EQ(result, NEXO_RESULT_OK);
    for (int spent : {a, b}) {
      ends_[spent].where = End::Where::kGone;
      ends_[spent].handle = 0;
    }
    ends_[outer_a].peer = outer_b;
    ends_[outer_b].peer = outer_a;
  }

  void CloseOne(FuzzInput& input) {
    const int at = PickHeld(input);
    if (at < 0) return;
    CHECK_EQ(api_.Close(ends_[at].handle, 0, nullptr), NEXO_RESULT_OK);
    ends_[at].where = End::Where::kGone;
    ends_[at].handle = 0;
    lossy_ = true;
  }

  // One of the two links to the broker fails, as a transport whose peer
  // died does: the routes across it close and what was in flight is lost.
  void BreakLink(FuzzInput& input) {
    const size_t link = input.Pick(2);
    if (broken_[link]) return;
    broken_[link] = true;
    hub_.Break(links_[link]);
    lossy_ = true;
  }

  // Delivers everything and reads every held end dry, the ends that
  // arrive included, until nothing moves.
  void DrainAll() {
    for (int round = 0; round < 256; ++round) {
      hub_.DeliverAll();
      bool moved = false;
      for (int i = 0; i < static_cast<int>(ends_.size()); ++i) {
        while (ends_[i].where == End::Where::kHeld && GetFrom(i)) moved = true;
      }
      if (!moved && !hub_.num_transports_with_messages()) return;
    }
    CHECK(false) << "the routes never settled";
  }

  void CloseAll() {
    for (End& end : ends_) {
      if (end.where == End::Where::kHeld) api_.Close(end.handle, 0, nullptr);
    }
    api_.Close(broker_, 0, nullptr);
    for (NexoHandle node : normals_) api_.Close(node, 0, nullptr);
    hub_.DeliverAll();
  }

  NexoAPI api_{};
  FakeTransportHub hub_;
  NexoHandle broker_ = 0;
  NexoHandle normals_[2] = {};
  NexoDriverHandle links_[2] = {};
  bool broken_[2] = {};
  std::vector<End> ends_;
  // Set once an end closed or a link failed: parcels bound for it, or in
  // flight across it, are dropped.
  bool lossy_ = false;
};

}  // namespace

void FuzzPortalRoutes(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  RouteModel model;
  model.Run(input);
}

}  // namespace nexo::test
