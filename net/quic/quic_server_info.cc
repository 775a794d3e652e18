#include "net/quic/quic_server_info.h"

#include <cstdint>
#include <limits>

#include "base/base64.h"
#include "base/metrics/histogram_functions.h"
#include "base/serial_buffer.h"
#include "net/http/server_properties/http_server_properties.h"

namespace net {

namespace {

constexpr uint32_t kQuicServerInfoVersion = 2;

void RecordFailure(QuicServerInfoFailureReason reason) {
  base::RecordHistogramExactLinear(
      "Net.QuicDiskCache.FailureReason.PropertiesBasedCache",
      static_cast<int32_t>(reason),
      static_cast<int32_t>(QuicServerInfoFailureReason::kMaxValue) + 1);
}

void WriteString(base::SerialBuffer& buffer, const std::string& text) {
  buffer.WriteBytesWithLength(text.data(), text.size());
}

}  // namespace

QuicServerInfo::State::State() = default;
QuicServerInfo::State::State(const State&) = default;
QuicServerInfo::State& QuicServerInfo::State::operator=(const State&) = default;
QuicServerInfo::State::~State() = default;

void QuicServerInfo::State::Clear() { *this = State(); }

bool QuicServerInfo::State::IsEmpty() const { return *this == State(); }

QuicServerInfo::QuicServerInfo(const QuicServerId& server_id)
    : server_id_(server_id) {}

QuicServerInfo::~QuicServerInfo() = default;

bool QuicServerInfo::Parse(const std::string& data) {
  state_.Clear();
  if (ParseInner(data)) return true;
  state_.Clear();
  return false;
}

bool QuicServerInfo::ParseInner(const std::string& data) {
  if (data.empty()) return false;
  base::SerialBufferReader reader(data.data(), data.size());
  uint32_t version = 0;
  if (!reader.ReadUInt32(&version) || version != kQuicServerInfoVersion)
    return false;
  if (!reader.ReadString(&state_.server_config) ||
      !reader.ReadString(&state_.source_address_token) ||
      !reader.ReadString(&state_.cert_sct) ||
      !reader.ReadString(&state_.chlo_hash) ||
      !reader.ReadString(&state_.server_config_sig)) {
    return false;
  }
  int32_t count = 0;
  if (!reader.ReadInt32(&count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    std::string cert;
    if (!reader.ReadString(&cert)) return false;
    state_.certs.push_back(std::move(cert));
  }
  return true;
}

std::string QuicServerInfo::Serialize() {
  std::string data = SerializeInner();
  state_.Clear();
  return data;
}

std::string QuicServerInfo::SerializeInner() const {
  if (state_.certs.size() > std::numeric_limits<uint32_t>::max()) return "";
  base::SerialBuffer buffer;
  buffer.WriteUInt32(kQuicServerInfoVersion);
  WriteString(buffer, state_.server_config);
  WriteString(buffer, state_.source_address_token);
  WriteString(buffer, state_.cert_sct);
  WriteString(buffer, state_.chlo_hash);
  WriteString(buffer, state_.server_config_sig);
  buffer.WriteUInt32(static_cast<uint32_t>(state_.certs.size()));
  for (const std::string& cert : state_.certs) WriteString(buffer, cert);
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     buffer.size());
}

PropertiesQuicServerInfo::PropertiesQuicServerInfo(
    const QuicServerId& server_id, PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& key,
    HttpServerProperties* http_server_properties)
    : QuicServerInfo(server_id),
      privacy_mode_(privacy_mode),
      network_anonymization_key_(key),
      http_server_properties_(http_server_properties) {
  CHECK(http_server_properties_);
}

PropertiesQuicServerInfo::~PropertiesQuicServerInfo() = default;

bool PropertiesQuicServerInfo::Load() {
  const std::string* stored = http_server_properties_->GetQuicServerInfo(
      server_id(), privacy_mode_, network_anonymization_key_);
  if (!stored) {
    mutable_state()->Clear();
    RecordFailure(QuicServerInfoFailureReason::kNoData);
    return false;
  }
  std::string decoded;
  if (!base::DecodeBase64(*stored, &decoded)) {
    mutable_state()->Clear();
    RecordFailure(QuicServerInfoFailureReason::kParseDataDecodeFailure);
    return false;
  }
  if (!Parse(decoded)) {
    RecordFailure(QuicServerInfoFailureReason::kParseFailure);
    return false;
  }
  return true;
}

void PropertiesQuicServerInfo::Persist() {
  if (state().IsEmpty()) return;
  const std::string encoded = base::EncodeBase64(Serialize());
  http_server_properties_->SetQuicServerInfo(
      server_id(), privacy_mode_, network_anonymization_key_, encoded);
}

}  // namespace net
