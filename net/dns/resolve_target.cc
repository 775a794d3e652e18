#include "net/dns/resolve_target.h"

#include <utility>

#include "base/check.h"

namespace net {

ResolveTarget::ResolveTarget(url::SchemeHostPortTuple tuple)
    : value_(std::move(tuple)) {}
ResolveTarget::ResolveTarget(HostAndPort host_and_port)
    : value_(std::move(host_and_port)) {}
ResolveTarget::ResolveTarget(const ResolveTarget&) = default;
ResolveTarget& ResolveTarget::operator=(const ResolveTarget&) = default;
ResolveTarget::ResolveTarget(ResolveTarget&&) noexcept = default;
ResolveTarget& ResolveTarget::operator=(ResolveTarget&&) noexcept = default;
ResolveTarget::~ResolveTarget() = default;

bool ResolveTarget::HasScheme() const {
  return std::holds_alternative<url::SchemeHostPortTuple>(value_);
}

const std::string& ResolveTarget::GetScheme() const {
  return AsSchemeHostPort().scheme();
}

std::string ResolveTarget::GetHostname() const {
  if (HasScheme()) return AsSchemeHostPort().host();
  return AsHostAndPort().HostForUrl();
}

std::string ResolveTarget::GetHostnameWithoutBrackets() const {
  if (!HasScheme()) return AsHostAndPort().host();
  const std::string& host = AsSchemeHostPort().host();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

uint16_t ResolveTarget::GetPort() const {
  return HasScheme() ? AsSchemeHostPort().port() : AsHostAndPort().port();
}

std::string ResolveTarget::ToString() const {
  return HasScheme() ? AsSchemeHostPort().Serialize()
                     : AsHostAndPort().ToString();
}

const url::SchemeHostPortTuple& ResolveTarget::AsSchemeHostPort() const {
  const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&value_);
  CHECK(tuple) << "the target has no scheme";
  return *tuple;
}

const HostAndPort& ResolveTarget::AsHostAndPort() const {
  const auto* pair = std::get_if<HostAndPort>(&value_);
  CHECK(pair) << "the target has a scheme";
  return *pair;
}

}  // namespace net
