#ifndef LUMO_BINDINGS_RECEIVER_SET_H_
#define LUMO_BINDINGS_RECEIVER_SET_H_

// Many receivers on one implementation: the set numbers them, keeps them
// until their pipe disconnects or they are removed, runs its disconnect
// handler, and tells the implementation during a dispatch which receiver
// the message came through.

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/message_dispatcher.h"

namespace lumo {

using ReceiverId = uint64_t;

using DisconnectWithReasonCallback =
    base::ReusableCallback<void(uint32_t, const std::string&)>;

// The typed element of a set: owns one bound receiver and its context.
class ReceiverSetEntryState {
 public:
  virtual ~ReceiverSetEntryState() = default;
  virtual void* GetContext() = 0;
  // Installs `filter` on the receiver's dispatcher and `on_disconnect` as
  // its error-with-reason handler.
  virtual void InstallDispatchHooks(
      std::unique_ptr<MessageFilter> filter,
      DisconnectWithReasonCallback on_disconnect) = 0;
};

class ReceiverSetBase {
 public:
  ReceiverSetBase();
  ReceiverSetBase(const ReceiverSetBase&) = delete;
  ReceiverSetBase& operator=(const ReceiverSetBase&) = delete;
  ~ReceiverSetBase();

  // Ids run from 1 and are never reused.
  ReceiverId Add(std::unique_ptr<ReceiverSetEntryState> element,
                 std::unique_ptr<MessageFilter> filter = nullptr);
  // Runs no handler.
  [[nodiscard]] bool Remove(ReceiverId id);
  // Closes every receiver; runs no handler and keeps the handlers and the
  // id counter. Not from inside a dispatch of the set.
  void Clear();
  // Also clears the with-reason handler.
  void SetDisconnectHandler(base::ReusableClosure handler);
  void SetDisconnectWithReasonHandler(DisconnectWithReasonCallback handler);

  // The receiver whose message is being dispatched; null and 0 otherwise.
  void* current_context() const { return current_context_; }
  ReceiverId current_receiver() const { return current_receiver_; }
  size_t size() const { return entries_.size(); }

 private:
  class Entry;
  class EntryDispatchFilter;

  void OnDisconnect(ReceiverId id, uint32_t custom_reason,
                    const std::string& description);
  void SetCurrent(Entry* entry);

  base::ReusableClosure disconnect_handler_;
  DisconnectWithReasonCallback disconnect_with_reason_handler_;
  ReceiverId next_receiver_id_ = 0;
  std::unordered_map<ReceiverId, std::unique_ptr<Entry>> entries_;
  void* current_context_ = nullptr;
  ReceiverId current_receiver_ = 0;
  base::WeakHandleFactory<ReceiverSetBase> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_RECEIVER_SET_H_
