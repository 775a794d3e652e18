// UniqueReceiverSet: pipes each served by an implementation of its own,
// which the set owns. An implementation lives exactly as long as its pipe:
// it is destroyed when the pipe closes, when it is removed or when the set
// goes.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_UNIQUE_RECEIVER_SET_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_UNIQUE_RECEIVER_SET_H_

#include <memory>
#include <utility>

#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/receiver_set.h"

namespace network {

template <typename Impl, typename Receiver>
class UniqueReceiverSet {
 public:
  UniqueReceiverSet() : set_(std::make_unique<lumo::ReceiverSetBase>()) {}
  UniqueReceiverSet(const UniqueReceiverSet&) = delete;
  UniqueReceiverSet& operator=(const UniqueReceiverSet&) = delete;

  // Binds `receiver` to `impl` on the current sequence. An invalid
  // receiver serves nothing: `impl` is destroyed at once and the id is 0.
  lumo::ReceiverId Add(std::unique_ptr<Impl> impl,
                       lumo::PendingReceiverHandle receiver) {
    if (!receiver.is_valid()) return 0;
    return set_->Add(
        std::make_unique<Entry>(std::move(impl), std::move(receiver)));
  }
  // Destroys the implementation; runs no handler.
  bool Remove(lumo::ReceiverId id) { return set_->Remove(id); }
  // Closes every pipe and destroys every implementation. Not from inside a
  // dispatch of the set.
  void Clear() { set_ = std::make_unique<lumo::ReceiverSetBase>(); }
  size_t size() const { return set_->size(); }
  bool empty() const { return set_->size() == 0; }

 private:
  class Entry : public lumo::ReceiverSetEntryState {
   public:
    Entry(std::unique_ptr<Impl> impl, lumo::PendingReceiverHandle pipe)
        : impl_(std::move(impl)),
          receiver_(impl_.get(), pipe.PassPipe(),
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
    // Declared first, so that the receiver goes before what it serves.
    std::unique_ptr<Impl> impl_;
    Receiver receiver_;
  };

  std::unique_ptr<lumo::ReceiverSetBase> set_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_UNIQUE_RECEIVER_SET_H_
