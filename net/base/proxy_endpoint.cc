#include "net/base/proxy_endpoint.h"

#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/notreached.h"

namespace net {

namespace {

struct SchemeTexts {
  std::string_view pac_word;
  std::string_view uri_prefix;
};

SchemeTexts TextsOf(ProxyEndpointScheme scheme) {
  switch (scheme) {
    case ProxyEndpointScheme::Http:
      return {"PROXY ", ""};
    case ProxyEndpointScheme::Socks4:
      return {"SOCKS ", "socks4://"};
    case ProxyEndpointScheme::Socks5:
      return {"SOCKS5 ", "socks5://"};
    case ProxyEndpointScheme::Https:
      return {"HTTPS ", "https://"};
    case ProxyEndpointScheme::Quic:
      return {"QUIC ", "quic://"};
    case ProxyEndpointScheme::Invalid:
      break;
  }
  NOTREACHED() << "no text for proxy scheme " << static_cast<int>(scheme);
}

std::string HostPortText(const ProxyEndpoint& endpoint) {
  return endpoint.host_and_port().HostForUrl() + ":" +
         std::to_string(endpoint.host_and_port().port());
}

}  // namespace

ProxyEndpoint::ProxyEndpoint(ProxyEndpointScheme scheme,
                             HostAndPort host_and_port)
    : scheme_(scheme),
      host_and_port_(scheme == ProxyEndpointScheme::Invalid
                         ? HostAndPort()
                         : std::move(host_and_port)) {}

void ProxyEndpoint::Persist(base::SerialBuffer* buffer) const {
  buffer->WriteUInt32(static_cast<uint32_t>(scheme_));
  const std::string text = host_and_port_.ToString();
  buffer->WriteBytesWithLength(text.data(), text.size());
}

std::optional<ProxyEndpoint> ProxyEndpoint::FromSerialBuffer(
    base::SerialBufferReader* reader) {
  int32_t value;
  if (!reader->ReadInt32(&value)) return std::nullopt;
  ProxyEndpointScheme scheme = ProxyEndpointScheme::Invalid;
  switch (value) {
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
      scheme = static_cast<ProxyEndpointScheme>(value);
      break;
    default:
      break;
  }
  std::string text;
  HostAndPort host_and_port;
  if (reader->ReadString(&text)) host_and_port = HostAndPort::FromString(text);
  return ProxyEndpoint(scheme, std::move(host_and_port));
}

std::string ProxyEndpointToPacText(const ProxyEndpoint& endpoint) {
  return std::string(TextsOf(endpoint.scheme()).pac_word) +
         HostPortText(endpoint);
}

std::string ProxyEndpointToUri(const ProxyEndpoint& endpoint) {
  return std::string(TextsOf(endpoint.scheme()).uri_prefix) +
         HostPortText(endpoint);
}

}  // namespace net
