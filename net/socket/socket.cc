/*
 * Supplies the behaviour a socket has unless it overrides it: ready-style reads are refused
 * synchronously, and alias names are simply stored.
 */
#include "net/socket/socket.h"

#include <utility>

#include "net/base/net_errors.h"

namespace net {

ByteSocket::ByteSocket() = default;
ByteSocket::~ByteSocket() = default;

int ByteSocket::ReadWhenReady(NetBuffer* /*buf*/, int /*buf_len*/,
                              NetCompletionCallback /*callback*/) {
  return ERR_READ_IF_READY_NOT_IMPLEMENTED;
}

int ByteSocket::CancelReadWhenReady() {
  return ERR_READ_IF_READY_NOT_IMPLEMENTED;
}

void ByteSocket::SetAliasNames(std::set<std::string> aliases) {
  // A set of just "" leaves no aliases, whereas {"", "a"} has size 2 and is stored whole.
  if (aliases.size() == 1 && aliases.begin()->empty()) {
    alias_names_.clear();
    return;
  }
  alias_names_ = std::move(aliases);
}

const std::set<std::string>& ByteSocket::AliasNames() const {
  return alias_names_;
}

}  // namespace net
