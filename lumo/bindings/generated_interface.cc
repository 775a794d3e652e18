/*
 * Checks incoming messages against a per-interface table and carries the data a reply needs from
 * its request. Both validators find the row by message id, and the row decides which flags are
 * allowed and which payload validator runs. On the reply side, a context built from the request
 * starts the reply message, then stamps it with the saved id and nonce and sends it once.
 */
#include "lumo/bindings/generated_interface.h"

#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/validation_context.h"
#include "lumo/bindings/validation_errors.h"
#include "lumo/bindings/validation_util.h"

namespace lumo::wire {

namespace {

// Linear scan where the first match wins; null means no row has this id.
const ValidationTableRow* FindRow(uint32_t message_id,
                                  const ValidationTableRow* table,
                                  size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    if (table[i].message_id == message_id) return &table[i];
  }
  return nullptr;
}

}  // namespace

bool ValidateRequestByTable(Message* message, const char* interface_name,
                            const ValidationTableRow* table, size_t rows) {
  // Unserialized and control messages pass before the lookup, so true does not prove that the id
  // is in the table.
  if (!message->serialized() || message->IsControlMessage()) return true;
  ValidationContext context(message, interface_name,
                            ValidationContext::kRequest);
  const ValidationTableRow* row = FindRow(message->name(), table, rows);
  if (!row || !row->request) {
    ReportValidationError(&context,
                          VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD);
    return false;
  }
  const bool flags_valid =
      row->response ? ValidateRequestExpectingResponse(message, &context)
                    : ValidateRequestWithoutResponse(message, &context);
  // The payload validator runs only once the flags have passed.
  return flags_valid && row->request(message->payload(), &context);
}

bool ValidateResponseByTable(Message* message, const char* interface_name,
                             const ValidationTableRow* table, size_t rows) {
  if (!message->serialized() || message->IsControlMessage()) return true;
  ValidationContext context(message, interface_name,
                            ValidationContext::kResponse);
  // Needs no row, so unlike the request path it runs before the lookup.
  if (!ValidateResponse(message, &context)) return false;
  const ValidationTableRow* row = FindRow(message->name(), table, rows);
  // A reply to a method that has none is reported just like an unknown id.
  if (!row || !row->response) {
    ReportValidationError(&context,
                          VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD);
    return false;
  }
  return row->response(message->payload(), &context);
}

const char* MessageTraceName(const Message& message) {
  return message.has_flag(kMessageIsResponse) ? "Receive lumo reply"
                                              : "Receive lumo message";
}

uint32_t StableHash(uint32_t value) {
  // Emits no instruction, but the compiler must assume `value` changed here.
  asm volatile("" : "+r"(value));
  return value;
}

bool NoReplyStubAcceptWithResponder(
    std::unique_ptr<MessageResponder> responder) {
  responder.reset();
  return false;
}

// Copies what it needs, so the request need not outlive this object.
ReplyContext::ReplyContext(const Message& request,
                           std::unique_ptr<MessageResponder> responder)
    : request_id_(request.request_id()),
      trace_nonce_(request.header()->trace_nonce),
      is_sync_(request.has_flag(kMessageIsSync)),
      responder_(std::move(responder)) {}

Message ReplyContext::StartReply(uint32_t message_id) const {
  // A synchronous request gives 2 | 4 = 6.
  return Message(
      message_id,
      uint32_t{kMessageIsResponse} | (is_sync_ ? uint32_t{kMessageIsSync} : 0u),
      0);
}

// Call at most once: the responder is null afterwards.
void ReplyContext::Send(Message* reply) {
  reply->set_request_id(request_id_);
  reply->mutable_header()->trace_nonce = trace_nonce_;
  // A reply that cannot be sent means the pipe is gone, which its own error
  // path reports; the implementation has nothing left to do with it.
  static_cast<void>(
      InterfaceEndpointClient::SendMessageThrough(responder_.get(), reply));
  responder_.reset();
}

}  // namespace lumo::wire
