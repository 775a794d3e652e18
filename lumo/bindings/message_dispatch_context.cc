#include "lumo/bindings/message_dispatch_context.h"

#include "base/check.h"
#include "base/functional/bind.h"

namespace lumo {

namespace {

// A dispatch runs on one thread from start to end, whatever sequence it
// belongs to, so the innermost context is per thread.
thread_local MessageDispatchContext* g_current = nullptr;

}  // namespace

MessageDispatchContext::MessageDispatchContext(Message* message)
    : outer_(g_current), message_(message) {
  g_current = this;
}

MessageDispatchContext::~MessageDispatchContext() {
  CHECK_EQ(g_current, this);
  g_current = outer_;
}

MessageDispatchContext* MessageDispatchContext::Current() { return g_current; }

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
