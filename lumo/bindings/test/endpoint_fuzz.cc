#include "lumo/bindings/test/endpoint_fuzz.h"

#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "lumo/bindings/interface_control_message.h"
#include "lumo/bindings/pipe_control_message.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/interface_fuzz.h"

namespace lumo::test {

namespace {

// How many remote/receiver pairs one input drives, and how many steps it
// takes at most (each step runs the loop until idle).
constexpr size_t kPairs = 3;
constexpr size_t kMaxSteps = 64;

// A request read raw from the far end of a remote's pipe.
struct SeenRequest {
  uint32_t name;
  uint64_t request_id;
};

// The fate of one call made through a proxy: pending until its callback
// runs or is dropped, once.
struct CallRecord {
  size_t pair;
  uint64_t epoch;
  enum class State { kPending, kRan, kDropped } state = State::kPending;
};

// Which endpoint a disconnect handler belongs to, and what it does.
enum class Side { kRemote, kReceiver };
enum class HandlerKind { kEmpty, kRecord, kDestroyOwnEndpoint };

// What the fuzzer knows of one side of a pair.
struct SideState {
  // Each binding is an epoch; a handler or a call of an older epoch
  // belongs to an endpoint that is gone.
  uint64_t epoch = 0;
  // The other end of the side's pipe was closed by the fuzzer: with the
  // loop run, the side must have failed, unless its router is paused.
  bool peer_closed = false;
  // A handler (plain, or with a reason) set while the side was healthy
  // and not yet run: once the side has failed, one of them must have run.
  bool plain_pending = false;
  bool reason_pending = false;
  // A side fails once: at most one of its handlers runs per binding.
  bool handler_ran = false;
  // The reason the peer closed with, when the side was healthy and must
  // hand it to its handler with a reason.
  std::optional<std::pair<uint32_t, std::string>> expected_reason;
  // The first call made since the side asked its peer to track idleness:
  // a call from then on keeps the peer busy until its reply.
  std::optional<uint64_t> idle_tracked_from;
};

class EndpointFuzzer;

// The responder of a synchronous request sent straight through an
// endpoint client: it notes that the reply reached it.
class SyncResponder final : public MessageResponder {
 public:
  explicit SyncResponder(bool* ran) : ran_(ran) {}
  bool Accept(Message*) override {
    *ran_ = true;
    return true;
  }
  bool IsConnected() override { return true; }

 private:
  bool* ran_;
};

// One remote/receiver pair over one pipe: both typed, or one of them
// replaced by a raw pipe end the fuzzer reads and writes by hand.
struct Pair final : public FuzzCallSink {
  Pair(EndpointFuzzer* fuzzer, size_t index) : fuzzer(fuzzer), index(index) {}
  void OnCall(size_t method, std::unique_ptr<FuzzReply> reply) override;

  EndpointFuzzer* fuzzer;
  size_t index;
  std::unique_ptr<FuzzEndpoints> endpoints;
  // The far end of the receiver's pipe when no typed remote holds it.
  ScopedHandle raw_caller;
  // The far end of the remote's pipe when no typed receiver holds it.
  ScopedHandle raw_callee;
  std::vector<SeenRequest> seen;
  // What the implementation still owes, oldest first.
  std::vector<std::unique_ptr<FuzzReply>> owed;
  // The version the receiver answers queries with, while the pipe joins a
  // typed remote and a typed receiver (the remote answers 0).
  std::optional<uint32_t> typed_version;
  SideState remote;
  SideState receiver;

  SideState& side(Side which) {
    return which == Side::kRemote ? remote : receiver;
  }
};

class EndpointFuzzer final : public FuzzReplyToken::Ledger {
 public:
  EndpointFuzzer(const FuzzInterfaceRow& row, FuzzInput& input)
      : row_(row), input_(input) {
    for (size_t i = 0; i < kPairs; ++i) {
      pairs_[i] = std::make_unique<Pair>(this, i);
      pairs_[i]->endpoints = row_.make_endpoints(pairs_[i].get());
    }
  }

  ~EndpointFuzzer() {
    // Close everything, let every posted task run, then every call must
    // have had its callback run or dropped.
    for (auto& pair : pairs_) {
      pair->owed.clear();
      CloseRemote(*pair);
      CloseReceiver(*pair);
      pair->raw_caller.reset();
      pair->raw_callee.reset();
    }
    RunUntilIdle();
    for (const auto& [call, record] : calls_) {
      CHECK(record.state != CallRecord::State::kPending)
          << "call " << call << " of " << row_.name
          << " neither ran nor was dropped after every endpoint closed";
    }
    for (auto& pair : pairs_) pair->endpoints.reset();
    RunUntilIdle();
  }

  void Run() {
    for (size_t step = 0; step < kMaxSteps && input_.remaining() > 0; ++step) {
      Step();
      RunUntilIdle();
      CheckPairs();
    }
  }

  // FuzzReplyToken::Ledger:
  void OnReplyRan(uint64_t call) override {
    CallRecord& record = Record(call);
    CHECK(record.state == CallRecord::State::kPending)
        << row_.name << ": the callback of call " << call
        << " ran after it had run or been dropped";
    record.state = CallRecord::State::kRan;
    // A caller may close its remote from the reply's callback.
    if (record.pair < kPairs &&
        record.epoch == pairs_[record.pair]->remote.epoch &&
        input_.Pick(4) == 0) {
      CloseRemote(*pairs_[record.pair]);
    }
  }
  void OnReplyDropped(uint64_t call) override {
    CallRecord& record = Record(call);
    CHECK(record.state == CallRecord::State::kPending)
        << row_.name << ": the callback of call " << call
        << " was dropped after it had run or been dropped";
    record.state = CallRecord::State::kDropped;
  }

  void OnCall(Pair& pair, size_t method, std::unique_ptr<FuzzReply> reply) {
    CHECK_LT(method, row_.methods.size());
    CHECK(pair.endpoints->ReceiverBound())
        << row_.name << "." << row_.methods[method].name
        << " dispatched to a receiver that was closed";
    InterfaceEndpointClient* client = pair.endpoints->ReceiverClient();
    CHECK(client && !client->encountered_error())
        << row_.name << "." << row_.methods[method].name
        << " dispatched after its receiver failed";
    CHECK_EQ(reply != nullptr, row_.methods[method].has_reply)
        << row_.name << "." << row_.methods[method].name;
    // Answer at once, drop the responder at once, or keep the reply for a
    // later step (which may also drop it unanswered); then, now and then,
    // close the receiver from inside its own call.
    if (reply) {
      switch (input_.Pick(3)) {
        case 0:
          reply->Answer(input_);
          break;
        case 1:
          reply.reset();
          break;
        default:
          pair.owed.push_back(std::move(reply));
          break;
      }
    }
    if (input_.Pick(4) == 0) CloseReceiver(pair);
  }

 private:
  enum Op {
    kConnect,
    kCall,
    kAnswer,
    kDropReply,
    kWriteRequest,
    kReadRaw,
    kWriteReply,
    kCloseRaw,
    kResetRemote,
    kResetReceiver,
    kSetHandler,
    kUnbindRemote,
    kPauseOrResume,
    kFlush,
    kQueryVersion,
    kCloseWithReason,
    kSyncCall,
    kIdleTracking,
    kPipeControl,
    kOpCount,
  };

  CallRecord& Record(uint64_t call) {
    auto it = calls_.find(call);
    CHECK(it != calls_.end()) << "a callback of a call never made";
    return it->second;
  }

  Pair& PickPair() { return *pairs_[input_.Pick(kPairs)]; }

  static void RunUntilIdle() { base::RunLoop().RunUntilIdle(); }

  void Step() {
    Pair& pair = PickPair();
    switch (static_cast<Op>(input_.Pick(kOpCount))) {
      case kConnect:
        return Connect(pair);
      case kCall:
        return Call(pair);
      case kAnswer:
        if (pair.owed.empty()) return;
        {
          const size_t k = input_.Pick(pair.owed.size());
          std::unique_ptr<FuzzReply> reply = std::move(pair.owed[k]);
          pair.owed.erase(pair.owed.begin() + static_cast<ptrdiff_t>(k));
          reply->Answer(input_);
        }
        return;
      case kDropReply:
        if (pair.owed.empty()) return;
        pair.owed.erase(pair.owed.begin() +
                        static_cast<ptrdiff_t>(input_.Pick(pair.owed.size())));
        return;
      case kWriteRequest:
        return WriteRequest(pair);
      case kReadRaw:
        return ReadRaw(pair);
      case kWriteReply:
        return WriteReply(pair);
      case kCloseRaw:
        if (input_.Flag()) {
          if (pair.raw_caller.is_valid()) pair.receiver.peer_closed = true;
          pair.raw_caller.reset();
        } else {
          if (pair.raw_callee.is_valid()) pair.remote.peer_closed = true;
          pair.raw_callee.reset();
        }
        return;
      case kResetRemote:
        return CloseRemote(pair);
      case kResetReceiver:
        return CloseReceiver(pair);
      case kSetHandler:
        return SetHandler(pair);
      case kUnbindRemote:
        return UnbindRemote(pair);
      case kPauseOrResume:
        return PauseOrResume(pair,
                             input_.Flag() ? Side::kRemote : Side::kReceiver);
      case kFlush:
        return Flush(pair);
      case kQueryVersion:
        return QueryVersion(pair);
      case kCloseWithReason:
        return CloseWithReason(pair);
      case kSyncCall:
        return SyncCall(pair);
      case kIdleTracking:
        return IdleTracking(pair);
      case kPipeControl:
        return PipeControl(pair);
      case kOpCount:
        break;
    }
  }

  // A new pipe between the pair's ends: typed remote and receiver, a raw
  // caller and a receiver, or a remote and a raw callee. Ends held before
  // are replaced (the bindable ones rebound in place).
  void Connect(Pair& pair) {
    const size_t kind = input_.Pick(3);
    const bool remote_bindable = input_.Flag();
    const bool receiver_bindable = input_.Flag();
    const uint32_t version = FuzzInteger<uint32_t>(input_);
    ScopedHandle a, b;
    CHECK_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
    pair.raw_caller.reset();
    pair.raw_callee.reset();
    pair.seen.clear();
    if (kind == 0 || kind == 2) {
      NewRemoteEpoch(pair);
      pair.endpoints->BindRemote(std::move(a), remote_bindable);
    } else {
      CloseRemote(pair);
      pair.raw_caller = std::move(a);
    }
    if (kind == 0 || kind == 1) {
      NewReceiverEpoch(pair);
      pair.endpoints->BindReceiver(std::move(b), receiver_bindable, version);
    } else {
      CloseReceiver(pair);
      pair.raw_callee = std::move(b);
    }
    pair.remote.peer_closed = false;
    pair.receiver.peer_closed = false;
    pair.typed_version.reset();
    if (kind == 0) pair.typed_version = version;
  }

  static void NewEpoch(SideState& side) {
    const uint64_t epoch = side.epoch + 1;
    side = SideState();
    side.epoch = epoch;
  }
  void NewRemoteEpoch(Pair& pair) { NewEpoch(pair.remote); }
  void NewReceiverEpoch(Pair& pair) { NewEpoch(pair.receiver); }

  void CloseRemote(Pair& pair) {
    if (pair.endpoints->RemoteBound()) pair.receiver.peer_closed = true;
    NewRemoteEpoch(pair);
    pair.endpoints->ResetRemote();
  }
  void CloseReceiver(Pair& pair) {
    if (pair.endpoints->ReceiverBound()) pair.remote.peer_closed = true;
    NewReceiverEpoch(pair);
    pair.endpoints->ResetReceiver();
  }

  void Call(Pair& pair) {
    if (row_.methods.empty()) return;
    const size_t method = input_.Pick(row_.methods.size());
    std::unique_ptr<FuzzReplyToken> token;
    if (row_.methods[method].has_reply && pair.endpoints->RemoteBound()) {
      const uint64_t call = next_call_++;
      calls_.emplace(call, CallRecord{pair.index, pair.remote.epoch});
      token = std::make_unique<FuzzReplyToken>(this, call);
    }
    pair.endpoints->Call(method, input_, std::move(token));
  }

  // A request id: none, the first, the largest, or any.
  uint64_t PickRequestId() {
    switch (input_.Pick(4)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return std::numeric_limits<uint64_t>::max();
      default:
        return input_.U32();
    }
  }

  // Up to eight patches of the message's bytes, header included: a byte,
  // or an aligned 32-bit value.
  void Patch(Message* message) {
    const size_t size = message->data_num_bytes();
    for (size_t patches = input_.Pick(9); patches > 0 && size > 0; --patches) {
      const size_t at = input_.U16() % size;
      if (input_.Flag()) {
        message->mutable_data()[at] = input_.Byte();
      } else if (at / 4 * 4 + 4 <= size) {
        const uint32_t value = input_.U32();
        std::memcpy(message->mutable_data() + at / 4 * 4, &value, 4);
      }
    }
  }

  void Write(const ScopedHandle& pipe, Message message) {
    message.AttachHandlesForSend();
    // A pipe whose peer is gone refuses the write; that is an outcome.
    (void)SystemThunks::WriteMessage(pipe.get(), message.TakeSystemMessage(),
                                     nullptr);
  }

  uint32_t PickFlags(uint32_t usual) {
    if (input_.Pick(4) != 0) return usual;
    static constexpr uint32_t kFlags[] = {
        0, kMessageExpectsResponse, kMessageIsResponse,
        kMessageExpectsResponse | kMessageIsSync,
        kMessageIsResponse | kMessageIsSync};
    return kFlags[input_.Pick(std::size(kFlags))];
  }

  // A request from the raw caller: what a method's writer writes, under
  // the method's name or another (an unknown one, a control name), with
  // its usual flags or others, then patched.
  void WriteRequest(Pair& pair) {
    if (!pair.raw_caller.is_valid() || row_.methods.empty()) return;
    const FuzzMethodRow& method =
        row_.methods[input_.Pick(row_.methods.size())];
    uint32_t name = method.id;
    switch (input_.Pick(8)) {
      case 0:
        name = input_.U32();
        break;
      case 1:
        name = kRunMessageId;
        break;
      case 2:
        name = kRunOrClosePipeMessageId;
        break;
      default:
        break;
    }
    const uint32_t flags =
        PickFlags(method.has_reply ? kMessageExpectsResponse : 0u);
    Message message(name, flags, 0);
    method.write_request(input_, &message);
    message.set_request_id(flags & kMessageExpectsResponse ? PickRequestId()
                                                           : 0);
    Patch(&message);
    Write(pair.raw_caller, std::move(message));
  }

  // Reads what waits at both raw ends: requests at the raw callee are
  // kept for replies, replies at the raw caller are dropped.
  void ReadRaw(Pair& pair) {
    for (ScopedHandle* end : {&pair.raw_callee, &pair.raw_caller}) {
      if (!end->is_valid()) continue;
      for (;;) {
        LumoMessageHandle raw = 0;
        if (SystemThunks::ReadMessage(end->get(), nullptr, &raw) !=
            LUMO_RESULT_OK) {
          break;
        }
        Message message(raw);
        if (end == &pair.raw_callee && !message.IsNull() &&
            message.data_num_bytes() >= sizeof(MessageHeader) &&
            message.has_flag(kMessageExpectsResponse)) {
          pair.seen.push_back({message.name(), message.request_id()});
        }
      }
    }
  }

  // A reply from the raw callee: for a request it read (the same one
  // again, or with another method's reply) or for an id nobody asked, with
  // the reply flag or without, then patched.
  void WriteReply(Pair& pair) {
    if (!pair.raw_callee.is_valid() || row_.methods.empty()) return;
    uint32_t name = 0;
    uint64_t request_id = 0;
    if (!pair.seen.empty() && input_.Pick(4) != 0) {
      const SeenRequest& seen = pair.seen[input_.Pick(pair.seen.size())];
      name = seen.name;
      request_id = seen.request_id;
    } else {
      name = row_.methods[input_.Pick(row_.methods.size())].id;
      request_id = PickRequestId();
    }
    const FuzzMethodRow* method = nullptr;
    for (const FuzzMethodRow& m : row_.methods) {
      if (m.id == name) method = &m;
    }
    // Another method's reply under this name, now and then.
    if (!method || input_.Pick(8) == 0)
      method = &row_.methods[input_.Pick(row_.methods.size())];
    const uint32_t flags = PickFlags(kMessageIsResponse);
    Message message(name, flags, 0);
    if (method->has_reply)
      method->write_response(input_, &message);
    else
      method->write_request(input_, &message);
    message.set_request_id(request_id);
    Patch(&message);
    Write(pair.raw_callee, std::move(message));
  }

  InterfaceEndpointClient* SideClient(Pair& pair, Side side) {
    return side == Side::kRemote ? pair.endpoints->RemoteClient()
                                 : pair.endpoints->ReceiverClient();
  }

  // A disconnect handler: empty, one that records its run, or one that
  // destroys the endpoint whose handler it is.
  void SetHandler(Pair& pair) {
    const Side side = input_.Flag() ? Side::kRemote : Side::kReceiver;
    const auto kind = static_cast<HandlerKind>(input_.Pick(3));
    const bool with_reason = input_.Flag();
    InterfaceEndpointClient* client = SideClient(pair, side);
    if (!client) return;
    SideState& state = pair.side(side);
    bool& pending = with_reason ? state.reason_pending : state.plain_pending;
    if (kind == HandlerKind::kEmpty) {
      pending = false;
      if (with_reason)
        client->set_connection_error_with_reason_handler({});
      else
        client->set_connection_error_handler({});
      return;
    }
    const bool destroy = kind == HandlerKind::kDestroyOwnEndpoint;
    pending = !client->encountered_error();
    const uint64_t epoch = state.epoch;
    if (with_reason) {
      client->set_connection_error_with_reason_handler(base::BindSingleUse(
          [](EndpointFuzzer* fuzzer, Pair* pair, Side side, uint64_t epoch,
             bool destroy, uint32_t reason, const std::string& description) {
            fuzzer->OnReasonHandler(*pair, side, epoch, reason, description);
            fuzzer->OnHandler(*pair, side, epoch, destroy);
          },
          this, &pair, side, epoch, destroy));
    } else {
      client->set_connection_error_handler(base::BindSingleUse(
          [](EndpointFuzzer* fuzzer, Pair* pair, Side side, uint64_t epoch,
             bool destroy) { fuzzer->OnHandler(*pair, side, epoch, destroy); },
          this, &pair, side, epoch, destroy));
    }
  }

  void OnReasonHandler(Pair& pair, Side side, uint64_t epoch, uint32_t reason,
                       const std::string& description) {
    const SideState& state = pair.side(side);
    if (epoch != state.epoch || !state.expected_reason) return;
    CHECK(state.expected_reason->first == reason &&
          state.expected_reason->second == description)
        << row_.name << ": the peer closed with reason "
        << state.expected_reason->first << " but the handler was given "
        << reason;
  }

  void OnHandler(Pair& pair, Side side, uint64_t epoch, bool destroy) {
    SideState& state = pair.side(side);
    CHECK_EQ(epoch, state.epoch) << row_.name
                                 << ": a disconnect handler ran for an "
                                    "endpoint that had been closed or "
                                    "replaced";
    CHECK(!state.handler_ran)
        << row_.name << ": a second disconnect handler ran for one failure";
    state.handler_ran = true;
    // One handler runs for the failure: the plain one, else the other.
    state.plain_pending = false;
    state.reason_pending = false;
    if (!destroy) return;
    if (side == Side::kRemote)
      CloseRemote(pair);
    else
      CloseReceiver(pair);
  }

  // The bindable remote's pipe back and bound again, to the bindable
  // remote or a plain one; only when it owes no reply.
  void UnbindRemote(Pair& pair) {
    const bool bindable = input_.Flag();
    if (!pair.endpoints->RemoteIsBindable()) return;
    InterfaceEndpointClient* client = pair.endpoints->RemoteClient();
    if (client && client->HasPendingResponses()) return;
    PendingRemoteHandle remote = pair.endpoints->UnbindRemote();
    NewRemoteEpoch(pair);
    if (remote.is_valid())
      pair.endpoints->BindRemote(remote.PassPipe(), bindable);
  }

  void PauseOrResume(Pair& pair, Side side) {
    MultiplexRouter* router = side == Side::kRemote
                                  ? pair.endpoints->RemoteRouter()
                                  : pair.endpoints->ReceiverRouter();
    if (!router) return;
    if (input_.Flag())
      router->PauseIncoming(input_.Flag());
    else
      router->ResumeIncoming();
  }

  // The control proxy's flush and version query; their callbacks run at
  // most once (a flush may drop the one before it unrun), and may close
  // the endpoint they were made through.
  void Flush(Pair& pair) {
    const Side side = input_.Flag() ? Side::kRemote : Side::kReceiver;
    InterfaceEndpointClient* client = SideClient(pair, side);
    if (!client) return;
    client->FlushAsyncForTesting(base::BindSingleUse(
        [](EndpointFuzzer* fuzzer, Pair* pair, Side side, uint64_t epoch,
           std::unique_ptr<FuzzReplyToken> token) {
          token->Ran();
          fuzzer->MaybeCloseFromCallback(*pair, side, epoch);
        },
        this, &pair, side, pair.side(side).epoch, ControlToken()));
  }

  // A callback of a live endpoint now and then closes it. One run while
  // the endpoint is being closed sees the next epoch and leaves it be.
  void MaybeCloseFromCallback(Pair& pair, Side side, uint64_t epoch) {
    if (epoch != pair.side(side).epoch || input_.Pick(4) != 0) return;
    if (side == Side::kRemote)
      CloseRemote(pair);
    else
      CloseReceiver(pair);
  }

  // A query between typed ends is answered with the version of the end
  // that reads it.
  void QueryVersion(Pair& pair) {
    const Side side = input_.Flag() ? Side::kRemote : Side::kReceiver;
    InterfaceEndpointClient* client = SideClient(pair, side);
    if (!client) return;
    std::optional<uint32_t> expected;
    if (pair.typed_version)
      expected = side == Side::kRemote ? *pair.typed_version : 0u;
    client->control_proxy()->SendRun(
        RunInput(RunInput::kVersionQuery),
        base::BindSingleUse(
            [](EndpointFuzzer* fuzzer, Pair* pair, Side side, uint64_t epoch,
               std::unique_ptr<FuzzReplyToken> token,
               std::optional<uint32_t> expected,
               const std::optional<RunOutput>& output) {
              if (expected) {
                CHECK(output && output->version == *expected)
                    << "a version query between typed ends was answered "
                    << (output ? output->version : 0) << ", not "
                    << *expected;
              }
              token->Ran();
              fuzzer->MaybeCloseFromCallback(*pair, side, epoch);
            },
            this, &pair, side, pair.side(side).epoch, ControlToken(),
            expected));
  }

  // What a receiver's binding state does to close with a reason: the
  // reason to the peer, then the binding closed.
  void CloseWithReason(Pair& pair) {
    const uint32_t reason = FuzzInteger<uint32_t>(input_);
    const std::string description = FuzzOf<std::string>(input_, 0);
    InterfaceEndpointClient* client = pair.endpoints->ReceiverClient();
    if (!client) return;
    // A healthy remote over a healthy, reading receiver reads the reason
    // before the closure.
    InterfaceEndpointClient* remote = pair.endpoints->RemoteClient();
    MultiplexRouter* router = pair.endpoints->ReceiverRouter();
    if (remote && !remote->encountered_error() &&
        !client->encountered_error() && !(router && router->paused())) {
      pair.remote.expected_reason.emplace(reason, description);
    }
    client->CloseWithReason(reason, description);
    CloseReceiver(pair);
  }

  // A synchronous call against the raw callee, whose reply (or closure)
  // is written before the call, since nothing on this thread can answer
  // while the call waits: the reply the call waits for, or one under
  // another name, flags or id, or patched; anything but the awaited reply
  // is followed by the closure of the pipe, so that the wait ends. The
  // call goes through the proxy or, for a wait that lets nothing else
  // through, straight through the remote's client. A healthy remote given the awaited reply returns it, even when the pipe
  // closes behind it.
  void SyncCall(Pair& pair) {
    std::vector<size_t> sync;
    for (size_t m = 0; m < row_.methods.size(); ++m)
      if (row_.methods[m].sync) sync.push_back(m);
    if (sync.empty() || !pair.raw_callee.is_valid() ||
        !pair.endpoints->RemoteBound()) {
      return;
    }
    MultiplexRouter* router = pair.endpoints->RemoteRouter();
    if (router && router->paused()) return;
    const FuzzMethodRow& method = row_.methods[sync[input_.Pick(sync.size())]];
    InterfaceEndpointClient* client = pair.endpoints->RemoteClient();
    uint64_t next_id = client ? client->next_request_id_for_testing() : 1;
    if (next_id == 0) next_id = 1;
    const bool exact = input_.Pick(4) != 0;
    const uint32_t awaited = kMessageIsResponse | kMessageIsSync;
    Message reply(exact ? method.id : input_.U32(),
                  exact ? awaited : PickFlags(awaited), 0);
    method.write_response(input_, &reply);
    reply.set_request_id(exact ? next_id : PickRequestId());
    if (!exact) Patch(&reply);
    const bool written = input_.Flag();
    if (written) Write(pair.raw_callee, std::move(reply));
    if (!exact || !written || input_.Flag()) {
      pair.raw_callee.reset();
      pair.remote.peer_closed = true;
    }
    const bool healthy = !client || !client->encountered_error();
    bool replied = false;
    if (client && input_.Flag()) {
      replied = ExclusiveCall(*client, method);
    } else {
      CHECK(pair.endpoints->CallSync(
          static_cast<size_t>(&method - row_.methods.data()), input_,
          &replied));
    }
    if (exact && written && healthy) {
      CHECK(replied) << row_.name << "." << method.name
                     << ": a synchronous call missed the reply it waited for";
    }
  }

  // The same request sent straight through the remote's client, asking
  // for a wait that lets nothing but its reply through; the call returns
  // true exactly when its responder ran.
  bool ExclusiveCall(InterfaceEndpointClient& client,
                     const FuzzMethodRow& method) {
    Message message(
        method.id,
        kMessageExpectsResponse | kMessageIsSync | kMessageNoInterrupt, 0);
    method.write_request(input_, &message);
    bool ran = false;
    const bool returned = client.SendMessageWithResponder(
        &message, std::make_unique<SyncResponder>(&ran));
    CHECK_EQ(returned, ran) << row_.name << "." << method.name
                            << ": a synchronous call's result and its "
                               "responder disagree";
    return returned;
  }

  // A pipe-control message from a raw end: the closure of an endpoint
  // (the primary one, or any id) with or without a reason, or a flush
  // whose pipe is closed already, now and then patched. A healthy side
  // told its primary endpoint's peer closed fails and hands its handler
  // the reason, or none as (0, "").
  void PipeControl(Pair& pair) {
    const bool to_receiver = input_.Flag();
    ScopedHandle& end = to_receiver ? pair.raw_caller : pair.raw_callee;
    if (!end.is_valid()) return;
    PipeControlRequest request;
    bool closes_primary = false;
    std::pair<uint32_t, std::string> reason;
    switch (input_.Pick(3)) {
      case 0: {
        PeerEndpointClosed closed;
        closed.id = input_.Pick(4) == 0 ? input_.U32() : kPrimaryInterfaceId;
        if (input_.Flag()) {
          reason = {FuzzInteger<uint32_t>(input_), FuzzOf<std::string>(input_, 0)};
          closed.reason = DisconnectReason{reason.first, reason.second};
        }
        closes_primary = closed.id == kPrimaryInterfaceId;
        request.input = std::move(closed);
        break;
      }
      case 1:
        request.input = PauseUntilFlush{NewFuzzPipeEnd()};
        break;
      default:
        request.input = AsyncFlush{NewFuzzPipeEnd()};
        break;
    }
    Message message = ConstructPipeControlMessage(std::move(request));
    const bool patched = input_.Pick(4) == 0;
    if (patched) Patch(&message);
    const Side side = to_receiver ? Side::kReceiver : Side::kRemote;
    InterfaceEndpointClient* client = SideClient(pair, side);
    MultiplexRouter* router = to_receiver ? pair.endpoints->ReceiverRouter()
                                          : pair.endpoints->RemoteRouter();
    if (closes_primary && !patched && client && !client->encountered_error() &&
        !(router && router->paused())) {
      pair.side(side).peer_closed = true;
      pair.side(side).expected_reason = reason;
    }
    // A pipe whose peer is gone refuses the write; that is an outcome.
    (void)SystemThunks::WriteMessage(end.get(), message.TakeSystemMessage(),
                                     nullptr);
  }

  // Asks the side's peer to track idleness, with a zero timeout so that
  // the peer's timer fires while the loop runs; the handler runs when the
  // peer reports itself idle with nothing unacknowledged.
  void IdleTracking(Pair& pair) {
    const Side side = input_.Flag() ? Side::kRemote : Side::kReceiver;
    InterfaceEndpointClient* client = SideClient(pair, side);
    if (!client) return;
    SideState& state = pair.side(side);
    state.idle_tracked_from = next_call_;
    client->EnableIdleTracking(
        base::TimeDelta(),
        base::BindReusable(
            [](EndpointFuzzer* fuzzer, Pair* pair, Side side, uint64_t epoch) {
              fuzzer->OnPeerIdle(*pair, side, epoch);
            },
            this, &pair, side, state.epoch));
  }

  // A typed receiver holds every call made since tracking began busy
  // until its reply is sent, and the reply arrives before the idle
  // report.
  void OnPeerIdle(Pair& pair, Side side, uint64_t epoch) {
    const SideState& state = pair.side(side);
    CHECK_EQ(epoch, state.epoch)
        << row_.name << ": an idle handler ran for a closed endpoint";
    if (side != Side::kRemote || !pair.typed_version) return;
    for (const auto& [call, record] : calls_) {
      if (record.pair != pair.index || record.epoch != epoch ||
          call < state.idle_tracked_from.value_or(next_call_)) {
        continue;
      }
      CHECK(record.state != CallRecord::State::kPending)
          << row_.name << ": the receiver reported itself idle while call "
          << call << " waited for its reply";
    }
  }

  std::unique_ptr<FuzzReplyToken> ControlToken() {
    const uint64_t call = next_call_++;
    // Control callbacks belong to no epoch: only their single run counts.
    calls_.emplace(call, CallRecord{kPairs, 0});
    return std::make_unique<FuzzReplyToken>(this, call);
  }

  // With the loop idle: every call of a closed remote, or of a remote that
  // failed, has had its callback run or dropped; a side whose peer was
  // closed has failed (unless paused) and run its recording handler.
  void CheckPairs() {
    for (const auto& [call, record] : calls_) {
      if (record.state != CallRecord::State::kPending) continue;
      if (record.pair >= kPairs) continue;
      Pair& pair = *pairs_[record.pair];
      InterfaceEndpointClient* client = pair.endpoints->RemoteClient();
      CHECK(record.epoch == pair.remote.epoch)
          << row_.name << ": call " << call
          << " still pending after its remote closed";
      CHECK(!(client && client->encountered_error()))
          << row_.name << ": call " << call
          << " still pending after its remote failed";
    }
    for (auto& pair : pairs_) {
      CheckSide(*pair, Side::kRemote);
      CheckSide(*pair, Side::kReceiver);
    }
  }

  void CheckSide(Pair& pair, Side side) {
    const char* what = side == Side::kRemote ? "remote" : "receiver";
    InterfaceEndpointClient* client = SideClient(pair, side);
    const SideState& state = pair.side(side);
    MultiplexRouter* router = side == Side::kRemote
                                  ? pair.endpoints->RemoteRouter()
                                  : pair.endpoints->ReceiverRouter();
    if (!client || !state.peer_closed || (router && router->paused())) return;
    CHECK(client->encountered_error())
        << row_.name << ": the " << what << " of pair " << pair.index
        << " did not see its peer close";
    CHECK(!state.plain_pending && !state.reason_pending)
        << row_.name << ": the disconnect handler of the " << what
        << " of pair " << pair.index << " did not run";
  }

  const FuzzInterfaceRow& row_;
  FuzzInput& input_;
  std::array<std::unique_ptr<Pair>, kPairs> pairs_;
  std::map<uint64_t, CallRecord> calls_;
  uint64_t next_call_ = 1;
};

void Pair::OnCall(size_t method, std::unique_ptr<FuzzReply> reply) {
  fuzzer->OnCall(*this, method, std::move(reply));
}

}  // namespace

void FuzzInterfaceEndpoints(const uint8_t* data, size_t size) {
  UseCoreThunks();
  FuzzInput input(data, size);
  const std::span<const FuzzInterfaceRow> interfaces = FuzzInterfaces();
  if (interfaces.empty()) return;
  const FuzzInterfaceRow& row = interfaces[input.U16() % interfaces.size()];
  // The thread's own runner when a test gave it one, else one for this
  // input.
  std::unique_ptr<base::ThreadTaskExecutor> executor;
  if (!base::HasCurrentSequencedTaskRunner())
    executor = std::make_unique<base::ThreadTaskExecutor>();
  FuzzDomainMissed() = false;
  EndpointFuzzer(row, input).Run();
}

}  // namespace lumo::test
