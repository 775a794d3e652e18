#ifndef LUMO_BINDINGS_GENERATED_INTERFACE_H_
#define LUMO_BINDINGS_GENERATED_INTERFACE_H_

// What every generated interface shares: its validation table and the
// checks driven by it, the reply context a responder keeps, and the small
// functions handed to the runtime.

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/wire_fields.h"

namespace lumo::wire {

// One row per method in declaration order; a response validator marks a
// reply-bearing method.
struct ValidationTableRow {
  uint32_t message_id;
  Validator request;
  Validator response;
};

// Code 13 for an id without a row, 11 for flags the row does not allow,
// then the row's params validator.
[[nodiscard]] bool ValidateRequestByTable(Message* message,
                                          const char* interface_name,
                                          const ValidationTableRow* table,
                                          size_t rows);
[[nodiscard]] bool ValidateResponseByTable(Message* message,
                                           const char* interface_name,
                                           const ValidationTableRow* table,
                                           size_t rows);

// "Receive lumo reply" for a response, else "Receive lumo message".
const char* MessageTraceName(const Message& message);
// Passes `value` through an opaque call so that no two method-hash
// functions fold into one address.
uint32_t StableHash(uint32_t value);
// For interfaces without reply-bearing methods: drops the responder.
[[nodiscard]] bool NoReplyStubAcceptWithResponder(
    std::unique_ptr<MessageResponder> responder);

// What a reply needs from its request: id, trace nonce, the synchronous
// bit, and the runtime's responder that sends it.
class ReplyContext {
 public:
  ReplyContext(const Message& request,
               std::unique_ptr<MessageResponder> responder);
  ReplyContext(const ReplyContext&) = delete;
  ReplyContext& operator=(const ReplyContext&) = delete;

  // A reply message for `message_id` with flags 2, plus 4 when the request
  // was synchronous.
  Message StartReply(uint32_t message_id) const;
  // Copies the request id and nonce into `reply`, sends it and drops the
  // responder.
  void Send(Message* reply);

 private:
  uint64_t request_id_;
  uint32_t trace_nonce_;
  bool is_sync_;
  std::unique_ptr<MessageResponder> responder_;
};
// Request id, trace nonce, the synchronous bit and the responder: 24 bytes.
static_assert(sizeof(ReplyContext) == 24);

}  // namespace lumo::wire

#endif  // LUMO_BINDINGS_GENERATED_INTERFACE_H_
