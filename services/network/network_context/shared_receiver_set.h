// SharedReceiverSet: many pipes served by one implementation that outlives
// the set, over the IPC layer's receiver set. An entry goes when its pipe
// closes, when it is removed or when the set is cleared; the set's
// disconnect handler runs after a pipe closed, and during a dispatch the set
// tells which receiver the message came on.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_SHARED_RECEIVER_SET_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_SHARED_RECEIVER_SET_H_

#include <memory>
#include <utility>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/receiver_set.h"

namespace network {

template <typename Impl, typename Receiver>
class SharedReceiverSet {
 public:
  // `impl` outlives the set.
  explicit SharedReceiverSet(Impl* impl)
      : impl_(impl), set_(std::make_unique<lumo::ReceiverSetBase>()) {}
  SharedReceiverSet(const SharedReceiverSet&) = delete;
  SharedReceiverSet& operator=(const SharedReceiverSet&) = delete;

  // Binds `receiver` on the current sequence; an invalid one is dropped
  // and gets id 0.
  lumo::ReceiverId Add(lumo::PendingReceiverHandle receiver) {
    if (!receiver.is_valid()) return 0;
    return set_->Add(std::make_unique<Entry>(impl_, std::move(receiver)));
  }
  // Runs once the closed pipe's entry has left the set; it may destroy the
  // set's owner.
  void set_disconnect_handler(base::ReusableClosure handler) {
    disconnect_handler_ = handler;
    set_->SetDisconnectHandler(std::move(handler));
  }
  // Runs no handler. Never for the receiver whose message is being
  // dispatched: it would die inside its own dispatch.
  bool Remove(lumo::ReceiverId id) { return set_->Remove(id); }
  // Closes every pipe; runs no handler. Not from inside a dispatch of the
  // set.
  void Clear() {
    set_ = std::make_unique<lumo::ReceiverSetBase>();
    if (disconnect_handler_) set_->SetDisconnectHandler(disconnect_handler_);
  }
  // The receiver whose message is being dispatched; 0 outside a dispatch.
  lumo::ReceiverId current_receiver() const { return set_->current_receiver(); }
  size_t size() const { return set_->size(); }
  bool empty() const { return set_->size() == 0; }

 private:
  class Entry : public lumo::ReceiverSetEntryState {
   public:
    Entry(Impl* impl, lumo::PendingReceiverHandle pipe)
        : receiver_(impl, pipe.PassPipe(),
                    base::GetCurrentSequencedTaskRunner()) {}
    void* GetContext() override { return nullptr; }
    void InstallDispatchHooks(
        std::unique_ptr<lumo::MessageFilter> filter,
        lumo::DisconnectWithReasonCallback on_disconnect) override {
      if (filter) receiver_.client()->dispatcher()->SetFilter(std::move(filter));
      receiver_.client()->set_connection_error_with_reason_handler(
          std::move(on_disconnect));
    }

   private:
    Receiver receiver_;
  };

  Impl* const impl_;
  base::ReusableClosure disconnect_handler_;
  std::unique_ptr<lumo::ReceiverSetBase> set_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_SHARED_RECEIVER_SET_H_
