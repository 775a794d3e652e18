#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_NETWORK_CONTEXT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_NETWORK_CONTEXT_ROWS_H_

#include <cstdint>
#include <map>

#include "lumo/bindings/message.h"
#include "services/network/public/bindings/network_context.lumom.h"

namespace network::lumom::test {

// One method of the network context as the network service's method table
// gives it: its row, message id, operation name and whether it replies.
struct NetworkContextRow {
  int index;
  uint32_t id;
  const char* name;
  bool has_reply;
};
inline constexpr int kNetworkContextRowCount = 91;
extern const NetworkContextRow kNetworkContextRows[kNetworkContextRowCount];

// Calls the row's operation on `callee` with sample arguments; a reply is
// written into a params struct again and kept in `replies` under the row.
void CallRow(int row, NetworkContext& callee,
             std::map<int, lumo::Message>* replies);
// The row's params struct as a caller writes it from the sample
// arguments, into `message`.
void WriteSampleParams(int row, lumo::Message* message);
// The row's reply struct from the sample reply values; false for a row
// without reply.
bool WriteSampleReply(int row, lumo::Message* message);

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_NETWORK_CONTEXT_ROWS_H_
