#include "lumo/bindings/receiver_set.h"

#include "base/check.h"
#include "base/functional/bind.h"

namespace lumo {

class ReceiverSetBase::Entry {
 public:
  Entry(ReceiverSetBase* set, ReceiverId id,
        std::unique_ptr<ReceiverSetEntryState> element)
      : set_(set), id_(id), element_(std::move(element)) {}

  ReceiverId id() const { return id_; }
  ReceiverSetEntryState* element() { return element_.get(); }
  ReceiverSetBase* set() { return set_; }

 private:
  ReceiverSetBase* set_;
  ReceiverId id_;
  std::unique_ptr<ReceiverSetEntryState> element_;
};

// Publishes the entry as the current receiver for one dispatch.
class ReceiverSetBase::EntryDispatchFilter : public MessageFilter {
 public:
  EntryDispatchFilter(Entry* entry, std::unique_ptr<MessageFilter> next)
      : entry_(entry), next_filter_(std::move(next)) {}

  bool WillDispatch(Message* message) override {
    entry_->set()->SetCurrent(entry_);
    // A refusal by the receiver's own filter stops the dispatch; the
    // dispatcher then reports nothing after it, so the current receiver is
    // cleared here.
    if (next_filter_ && !next_filter_->WillDispatch(message)) {
      entry_->set()->SetCurrent(nullptr);
      return false;
    }
    return true;
  }
  void DidDispatchOrReject(Message* message, bool accepted) override {
    entry_->set()->SetCurrent(nullptr);
    if (next_filter_) next_filter_->DidDispatchOrReject(message, accepted);
  }

 private:
  Entry* entry_;
  std::unique_ptr<MessageFilter> next_filter_;
};

ReceiverSetBase::ReceiverSetBase() = default;

ReceiverSetBase::~ReceiverSetBase() {
  weak_factory_.InvalidateAll();
  current_context_ = nullptr;
  entries_.clear();
}

void ReceiverSetBase::SetCurrent(Entry* entry) {
  current_context_ = entry ? entry->element()->GetContext() : nullptr;
  current_receiver_ = entry ? entry->id() : 0;
}

ReceiverId ReceiverSetBase::Add(std::unique_ptr<ReceiverSetEntryState> element,
                                std::unique_ptr<MessageFilter> filter) {
  CHECK_NE(next_receiver_id_, ~ReceiverId{0}) << "receiver ids exhausted";
  const ReceiverId id = ++next_receiver_id_;
  auto entry = std::make_unique<Entry>(this, id, std::move(element));
  entry->element()->InstallDispatchHooks(
      std::make_unique<EntryDispatchFilter>(entry.get(), std::move(filter)),
      base::BindReusable(&ReceiverSetBase::OnDisconnect,
                         weak_factory_.GetWeakHandle(), id));
  entries_.emplace(id, std::move(entry));
  return id;
}

bool ReceiverSetBase::Remove(ReceiverId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  std::unique_ptr<Entry> entry = std::move(it->second);
  entries_.erase(it);
  return true;
}

void ReceiverSetBase::Clear() {
  // Out of the map first, as in Remove: what an entry serves may touch the
  // set while it is destroyed.
  std::unordered_map<ReceiverId, std::unique_ptr<Entry>> entries =
      std::move(entries_);
  entries_.clear();
}

void ReceiverSetBase::SetDisconnectHandler(base::ReusableClosure handler) {
  disconnect_handler_ = std::move(handler);
  disconnect_with_reason_handler_.Reset();
}

void ReceiverSetBase::SetDisconnectWithReasonHandler(
    DisconnectWithReasonCallback handler) {
  disconnect_with_reason_handler_ = std::move(handler);
  disconnect_handler_.Reset();
}

void ReceiverSetBase::OnDisconnect(ReceiverId id, uint32_t custom_reason,
                                   const std::string& description) {
  auto it = entries_.find(id);
  CHECK(it != entries_.end()) << "disconnect of a receiver the set dropped";
  SetCurrent(it->second.get());
  // Out of the map first: the handler may add or remove others. The entry
  // (and the binding that runs this callback) dies only after it returns,
  // from a later point on this sequence's stack.
  std::unique_ptr<Entry> entry = std::move(it->second);
  entries_.erase(it);
  base::WeakHandle<ReceiverSetBase> self = weak_factory_.GetWeakHandle();
  if (disconnect_handler_) {
    disconnect_handler_.Run();
  } else if (disconnect_with_reason_handler_) {
    disconnect_with_reason_handler_.Run(custom_reason, description);
  }
  if (self.IsValid()) SetCurrent(nullptr);
}

}  // namespace lumo
