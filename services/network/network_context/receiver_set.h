// ReceiverSet: the typed receiver sets of the network service, over the
// IPC layer's receiver set. Each entry binds one pipe to an `Impl` through
// its generated `Receiver` class. `ImplRef` says who keeps what the entries
// serve:
//  - std::unique_ptr<Impl> (the default): each entry owns an implementation
//    of its own, which lives exactly as long as its pipe;
//  - Impl*: every entry serves the one implementation given at
//    construction, which outlives the set.
// An entry goes when its pipe closes, when it is removed or when the set is
// cleared or destroyed; the set's disconnect handler runs after a pipe
// closed, and during a dispatch the set tells which receiver the message
// came on.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_RECEIVER_SET_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_RECEIVER_SET_H_

#include <stddef.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/receiver_set.h"

namespace network {

template <typename Impl, typename Receiver,
          typename ImplRef = std::unique_ptr<Impl>>
class ReceiverSet {
  static constexpr bool kShared = std::is_same_v<ImplRef, Impl*>;
  static_assert(kShared || std::is_same_v<ImplRef, std::unique_ptr<Impl>>,
                "a receiver set owns its implementations or borrows one");

 public:
  ReceiverSet() requires(!kShared) = default;
  // `impl` outlives the set.
  explicit ReceiverSet(Impl* impl) requires kShared : impl_(impl) {}
  ReceiverSet(const ReceiverSet&) = delete;
  ReceiverSet& operator=(const ReceiverSet&) = delete;

  // Binds `receiver` to `impl` on the current sequence. An invalid
  // receiver serves nothing: `impl` is destroyed at once and the id is 0.
  lumo::ReceiverId Add(
      std::unique_ptr<Impl> impl,
      lumo::PendingReceiverHandle receiver) requires(!kShared) {
    return AddEntry(std::move(impl), std::move(receiver));
  }
  // Binds `receiver` to the set's implementation on the current sequence;
  // an invalid one is dropped and gets id 0.
  lumo::ReceiverId Add(lumo::PendingReceiverHandle receiver) requires kShared {
    return AddEntry(impl_, std::move(receiver));
  }

  // Runs once the closed pipe's entry has left the set (an owned
  // implementation goes right after it returns); it may destroy the set's
  // owner. Clear keeps it.
  void set_disconnect_handler(base::ReusableClosure handler) {
    set_.SetDisconnectHandler(std::move(handler));
  }
  // Destroys the entry and an owned implementation; runs no handler. Never
  // for the receiver whose message is being dispatched: it would die inside
  // its own dispatch.
  bool Remove(lumo::ReceiverId id) { return set_.Remove(id); }
  // Closes every pipe and destroys every owned implementation; runs no
  // handler. Ids go on from where they were, so an id taken before is
  // never given to a later receiver. Not from inside a dispatch of the set.
  void Clear() { set_.Clear(); }

  // The receiver whose message is being dispatched; 0 outside a dispatch.
  lumo::ReceiverId current_receiver() const { return set_.current_receiver(); }
  size_t size() const { return set_.size(); }
  bool empty() const { return set_.size() == 0; }

 private:
  class Entry : public lumo::ReceiverSetEntryState {
   public:
    Entry(ImplRef impl, lumo::PendingReceiverHandle pipe)
        : impl_(std::move(impl)),
          receiver_(&*impl_, pipe.PassPipe(),
                    base::GetCurrentSequencedTaskRunner()) {}
    void* GetContext() override { return nullptr; }
    void InstallDispatchHooks(
        std::unique_ptr<lumo::MessageFilter> filter,
        lumo::DisconnectWithReasonCallback on_disconnect) override {
      if (filter)
        receiver_.client()->dispatcher()->SetFilter(std::move(filter));
      receiver_.client()->set_connection_error_with_reason_handler(
          std::move(on_disconnect));
    }

   private:
    // Declared first, so that the receiver goes before what it serves.
    ImplRef impl_;
    Receiver receiver_;
  };

  lumo::ReceiverId AddEntry(ImplRef impl,
                            lumo::PendingReceiverHandle receiver) {
    if (!receiver.is_valid()) return 0;
    return set_.Add(
        std::make_unique<Entry>(std::move(impl), std::move(receiver)));
  }

  // The implementation of a set whose entries share one; null otherwise.
  Impl* const impl_ = nullptr;
  lumo::ReceiverSetBase set_;
};

// A set whose entries each own their implementation.
template <typename Impl, typename Receiver>
using UniqueReceiverSet = ReceiverSet<Impl, Receiver>;

// A set whose entries all serve one implementation that outlives it.
template <typename Impl, typename Receiver>
using SharedReceiverSet = ReceiverSet<Impl, Receiver, Impl*>;

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_RECEIVER_SET_H_
