/*
 * Keeps a stack of the messages being dispatched, linked through the contexts themselves: each
 * constructor saves the current head in `outer_` and puts itself there, and the destructor puts
 * the saved head back. The head sits in a thread-local or in a slot of the running sequence's map,
 * and every access goes through `Resolve`. The free functions at the end act on the innermost
 * context.
 */
#include "lumo/bindings/message_dispatch_context.h"

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/threading/sequence_local_storage_map.h"
#include "lumo/core/lumo_features.h"

namespace lumo {

namespace {

// Outside any sequence's task the innermost context is per thread.
thread_local MessageDispatchContext* g_thread_current = nullptr;

// The inline slot's value is itself the context pointer, which the slot doesn't own, so there is
// nothing to free.
void KeepInline(base::SequenceLocalSlotMap::ValueHolder&) {}

}  // namespace

MessageDispatchContext::Storage MessageDispatchContext::CurrentStorage() {
  if (!base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
    return Storage::kThread;
  }
  return IsLumoFeatureEnabled(kLumoBindingsInlineSLS) ? Storage::kInlineSlot
                                                      : Storage::kHeldSlot;
}

MessageDispatchContext** MessageDispatchContext::Resolve(Storage storage) {
  if (storage == Storage::kThread) return &g_thread_current;
  // One slot per storage form, so a switch between dispatches never reads
  // one form as the other.
  static const int32_t inline_slot = NextSequenceLocalSlot();
  static const int32_t held_slot = NextSequenceLocalSlot();
  base::SequenceLocalSlotMap& map = base::SequenceLocalSlotMap::Current();
  using ValueHolder = base::SequenceLocalSlotMap::ValueHolder;
  if (storage == Storage::kInlineSlot) {
    if (!map.Has(inline_slot)) {
      map.Set(inline_slot, ValueHolder(nullptr, &KeepInline));
    }
    // Reinterprets the slot's own address, whereas the held form below follows the stored pointer
    // to a separate cell.
    return reinterpret_cast<MessageDispatchContext**>(map.Get(inline_slot));
  }
  if (void** stored = map.Get(held_slot)) {
    return static_cast<MessageDispatchContext**>(*stored);
  }
  return static_cast<MessageDispatchContext**>(map.Set(
      held_slot, ValueHolder::Create<MessageDispatchContext*>(nullptr)));
}

// `storage_` is fixed here so that the destructor unwinds the same place even if the feature
// changes meanwhile.
MessageDispatchContext::MessageDispatchContext(Message* message)
    : storage_(CurrentStorage()), message_(message) {
  MessageDispatchContext** current = Resolve(storage_);
  outer_ = *current;
  *current = this;
}

MessageDispatchContext::~MessageDispatchContext() {
  MessageDispatchContext** current = Resolve(storage_);
  // Contexts must end in reverse order, with the same sequence map current as at construction.
  CHECK_EQ(*current, this);
  *current = outer_;
}

MessageDispatchContext* MessageDispatchContext::Current() {
  const Storage storage = CurrentStorage();
  if (storage == Storage::kThread) return g_thread_current;
  // The first lookup on a sequence creates its slot, holding null.
  return *Resolve(storage);
}

ReportBadMessageCallback MessageDispatchContext::GetBadMessageCallback() {
  return base::BindSingleUse(
      [](Message message, std::string_view error) {
        message.ReportBadMessage(error);
      },
      std::move(*message_));
}

ReportBadMessageCallback GetBadMessageCallback() {
  MessageDispatchContext* context = MessageDispatchContext::Current();
  CHECK(context) << "no message is being dispatched";
  return context->GetBadMessageCallback();
}

void ReportBadMessageForCurrent(std::string_view error) {
  GetBadMessageCallback().Run(error);
}

}  // namespace lumo
