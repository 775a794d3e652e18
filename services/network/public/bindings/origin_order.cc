#include "services/network/public/bindings/origin_order.h"

namespace network::lumom {

namespace {

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

int CompareKeyWithString(const OriginRecord& a, const OriginRecord& b) {
  if (int c = Compare(a.port, b.port)) return c;
  // std::string orders byte-wise with the shorter first on a common prefix.
  if (int c = a.scheme.compare(b.scheme)) return c;
  if (int c = a.host.compare(b.host)) return c;
  if (a.nonce.has_value() != b.nonce.has_value()) return a.nonce ? 1 : -1;
  if (!a.nonce) return 0;
  if (int c = Compare(a.nonce->high, b.nonce->high)) return c;
  return Compare(a.nonce->low, b.nonce->low);
}

}  // namespace network::lumom
