// The live endpoints the endpoint fuzzer drives: for every registered
// interface, the generated remotes (plain and bindable) with their proxy,
// the generated receivers (plain and bindable) with their stub, and an
// implementation that hands each call to the fuzzer, which answers it at
// once, later, or drops its responder. The generated fuzz tables define
// one FuzzEndpoints class per interface; the driver (endpoint_fuzz.cc)
// only sees these interfaces.

#ifndef LUMO_BINDINGS_TEST_ENDPOINT_FUZZ_H_
#define LUMO_BINDINGS_TEST_ENDPOINT_FUZZ_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "base/test/fuzz_input.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo::test {

using base::test::FuzzInput;

// The reply an implementation owes for one call of a method with a reply.
class FuzzReply {
 public:
  virtual ~FuzzReply() = default;
  // Runs the responder's callback once with a reply filled from `input`.
  // Destroying the reply unanswered drops the responder.
  virtual void Answer(FuzzInput& input) = 0;
};

// Where the fuzzed implementation hands each call it receives: the
// method's place in the interface's table and, for a method with a reply,
// what it owes (null otherwise).
class FuzzCallSink {
 public:
  virtual void OnCall(size_t method, std::unique_ptr<FuzzReply> reply) = 0;

 protected:
  ~FuzzCallSink() = default;
};

// What travels inside the callback of one call made through a proxy: the
// call's fate is told to the driver exactly once, run or dropped.
class FuzzReplyToken {
 public:
  class Ledger {
   public:
    virtual void OnReplyRan(uint64_t call) = 0;
    virtual void OnReplyDropped(uint64_t call) = 0;

   protected:
    ~Ledger() = default;
  };

  FuzzReplyToken(Ledger* ledger, uint64_t call)
      : ledger_(ledger), call_(call) {}
  FuzzReplyToken(const FuzzReplyToken&) = delete;
  FuzzReplyToken& operator=(const FuzzReplyToken&) = delete;
  ~FuzzReplyToken() {
    if (!ran_) ledger_->OnReplyDropped(call_);
  }
  void Ran() {
    CHECK(!ran_) << "the callback of call " << call_ << " ran twice";
    ran_ = true;
    ledger_->OnReplyRan(call_);
  }

 private:
  Ledger* ledger_;
  uint64_t call_;
  bool ran_ = false;
};

// One interface's generated endpoints around one implementation: at most
// one remote and one receiver at a time, each plain or bindable.
class FuzzEndpoints {
 public:
  virtual ~FuzzEndpoints() = default;

  // A plain remote over `pipe`, or the bindable remote bound to it; the
  // remote held before is replaced.
  virtual void BindRemote(ScopedHandle pipe, bool bindable) = 0;
  virtual void ResetRemote() = 0;
  virtual bool RemoteBound() = 0;
  // The bindable remote's pipe back; only while it is bound and owes no
  // reply (the caller checks). Invalid for a plain remote.
  virtual PendingRemoteHandle UnbindRemote() = 0;
  virtual bool RemoteIsBindable() = 0;
  // Null while unbound, and for a bindable remote before its first call.
  virtual InterfaceEndpointClient* RemoteClient() = 0;
  // The plain remote's router; null otherwise.
  virtual MultiplexRouter* RemoteRouter() = 0;
  // Calls method `method` through the remote's proxy with arguments filled
  // from `input`; a method with a reply takes `token` into its callback.
  // Does nothing (dropping the token) while no remote is bound.
  virtual void Call(size_t method, FuzzInput& input,
                    std::unique_ptr<FuzzReplyToken> token) = 0;

  // The synchronous form of method `method` through the remote's proxy,
  // with arguments filled from `input`, waiting for its reply; `replied`
  // tells whether the reply came. False when the method has no such form
  // or no remote is bound.
  virtual bool CallSync(size_t method, FuzzInput& input, bool* replied) = 0;

  // A plain receiver over `pipe`, or the bindable receiver bound to it
  // (which replaces its binding), answering version queries with
  // `version`.
  virtual void BindReceiver(ScopedHandle pipe, bool bindable,
                            uint32_t version) = 0;
  virtual void ResetReceiver() = 0;
  virtual bool ReceiverBound() = 0;
  // Null while unbound.
  virtual InterfaceEndpointClient* ReceiverClient() = 0;
  // The plain receiver's router; null otherwise.
  virtual MultiplexRouter* ReceiverRouter() = 0;
};

// Driver entry point: the first byte pair picks an interface of the
// registry, the rest is a sequence of operations over a few endpoint
// pairs of it (see endpoint_fuzz.cc).
void FuzzInterfaceEndpoints(const uint8_t* data, size_t size);

}  // namespace lumo::test

#endif  // LUMO_BINDINGS_TEST_ENDPOINT_FUZZ_H_
