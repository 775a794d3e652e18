#include "net/base/proxy_chain.h"

#include <limits>

#include "base/check.h"
#include "base/check_op.h"

namespace net {

namespace {

using Scheme = ProxyEndpointScheme;

bool HopsAreValid(const std::vector<ProxyEndpoint>& hops, int32_t id) {
  const bool ip_protection = id != ProxyChain::kNotIpProtection;
  if (hops.empty()) return true;
  if (hops.size() == 1) {
    if (!hops[0].IsValid()) return false;
    return hops[0].scheme() != Scheme::Quic || ip_protection;
  }
  if (!ip_protection) return false;
  bool seen_https = false;
  for (const ProxyEndpoint& hop : hops) {
    if (hop.scheme() == Scheme::Https) {
      seen_https = true;
    } else if (hop.scheme() != Scheme::Quic || seen_https) {
      return false;
    }
  }
  return true;
}

}  // namespace

ProxyChain::ProxyChain() = default;

ProxyChain::ProxyChain(std::vector<ProxyEndpoint> hops)
    : ProxyChain(std::move(hops), kNotIpProtection) {}

ProxyChain::ProxyChain(std::vector<ProxyEndpoint> hops,
                       int32_t ip_protection_chain_id,
                       std::optional<int32_t> opaque_data) {
  if (!HopsAreValid(hops, ip_protection_chain_id)) return;
  hops_ = std::move(hops);
  ip_protection_chain_id_ = ip_protection_chain_id;
  opaque_data_ = opaque_data;
}

ProxyChain::ProxyChain(const ProxyChain&) = default;
ProxyChain& ProxyChain::operator=(const ProxyChain&) = default;
ProxyChain::ProxyChain(ProxyChain&&) noexcept = default;
ProxyChain& ProxyChain::operator=(ProxyChain&&) noexcept = default;
ProxyChain::~ProxyChain() = default;

ProxyChain ProxyChain::Direct() {
  return ProxyChain(std::vector<ProxyEndpoint>());
}

const std::vector<ProxyEndpoint>& ProxyChain::GetHopList() const {
  CHECK(IsValid()) << "invalid proxy chain";
  return *hops_;
}

const ProxyEndpoint& ProxyChain::GetHop(size_t index) const {
  CHECK_LT(index, GetHopList().size());
  return (*hops_)[index];
}

const ProxyEndpoint& ProxyChain::First() const {
  CHECK(!GetHopList().empty());
  return hops_->front();
}

const ProxyEndpoint& ProxyChain::Last() const {
  CHECK(!GetHopList().empty());
  return hops_->back();
}

ProxyChain ProxyChain::Prefix(size_t count) const {
  CHECK_LE(count, GetHopList().size());
  ProxyChain prefix(
      std::vector<ProxyEndpoint>(hops_->begin(), hops_->begin() + count),
      ip_protection_chain_id_, opaque_data_);
  CHECK(prefix.IsValid());
  return prefix;
}

std::pair<ProxyChain, ProxyEndpoint> ProxyChain::SplitLast() const {
  CHECK(!GetHopList().empty());
  return {Prefix(hops_->size() - 1), hops_->back()};
}

int ProxyChain::Compare(const ProxyChain& a, const ProxyChain& b) {
  if (a.IsValid() != b.IsValid()) return a.IsValid() ? 1 : -1;
  if (a.IsValid()) {
    const std::vector<ProxyEndpoint>& x = *a.hops_;
    const std::vector<ProxyEndpoint>& y = *b.hops_;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (x[i].scheme() != y[i].scheme())
        return x[i].scheme() < y[i].scheme() ? -1 : 1;
      if (x[i].host_and_port() < y[i].host_and_port()) return -1;
      if (y[i].host_and_port() < x[i].host_and_port()) return 1;
    }
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  }
  if (a.ip_protection_chain_id_ != b.ip_protection_chain_id_)
    return a.ip_protection_chain_id_ < b.ip_protection_chain_id_ ? -1 : 1;
  // Equal chains in operator== agree here too: the opaque data last.
  if (a.opaque_data_ != b.opaque_data_) return a.opaque_data_ < b.opaque_data_ ? -1 : 1;
  return 0;
}

std::string ProxyChain::ToDebugString() const {
  if (!IsValid()) return "INVALID PROXY CHAIN";
  std::string text = hops_->empty() ? "direct://" : "";
  for (const ProxyEndpoint& hop : *hops_) {
    if (!text.empty()) text += ", ";
    text += ProxyEndpointToPacText(hop);
  }
  text = "[" + text + "]";
  if (ip_protection_chain_id_ == 0) {
    text += " (IP Protection)";
  } else if (ip_protection_chain_id_ > 0) {
    text += " (IP Protection chain " + std::to_string(ip_protection_chain_id_) +
            ")";
  }
  if (opaque_data_) {
    text += " (Opaque data " + std::to_string(*opaque_data_) + ")";
  }
  return text;
}

void ProxyChain::Persist(base::SerialBuffer* buffer) const {
  CHECK(IsValid()) << "cannot persist an invalid proxy chain";
  buffer->WriteUInt32(static_cast<uint32_t>(ip_protection_chain_id_));
  if (hops_->size() >=
      static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    buffer->WriteUInt32(0);
    return;
  }
  buffer->WriteUInt32(static_cast<uint32_t>(hops_->size()));
  for (const ProxyEndpoint& hop : *hops_) hop.Persist(buffer);
}

std::optional<ProxyChain> ProxyChain::FromSerialBuffer(
    base::SerialBufferReader* reader) {
  int32_t id;
  size_t count;
  if (!reader->ReadInt32(&id) || !reader->ReadLength(&count)) {
    return std::nullopt;
  }
  std::vector<ProxyEndpoint> hops;
  for (size_t i = 0; i < count; ++i) {
    std::optional<ProxyEndpoint> hop = ProxyEndpoint::FromSerialBuffer(reader);
    if (!hop) return std::nullopt;
    hops.push_back(std::move(*hop));
  }
  ProxyChain chain(std::move(hops), id);
  if (!chain.IsValid()) return std::nullopt;
  return chain;
}

}  // namespace net
