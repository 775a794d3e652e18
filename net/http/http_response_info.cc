/*
 * Stores the metadata of an HTTP response in a flat binary buffer and restores it, and answers two
 * questions about how the response was fetched. Two flags words at the front announce which
 * optional fields follow. The fields carry no tags or total length, so the writer and the reader
 * must handle them in exactly the same order, and a field that is announced must be consumed even
 * if its value is then ignored. The reader fills the object as it goes, so a failed read leaves it
 * partly filled.
 */
#include "net/http/http_response_info.h"

#include "base/check.h"
#include "base/serial_buffer.h"
#include "net/base/ip_address.h"
#include "net/cert/signed_certificate_timestamp.h"
#include "net/cert/x509_certificate.h"
#include "net/http/http_connection_info.h"
#include "net/ssl/openssl_ssl_util.h"

namespace net {

namespace {

// The stored form's flags word: the version in the low byte, then one bit
// per optional field or boolean. Bits 9 and 20 belong to fields older
// builds wrote; they are skipped when read and never written.
constexpr uint32_t kVersion = 3;
constexpr uint32_t kVersionMask = 0xFF;
// These positions are part of the stored form. Moving a bit would make existing entries read
// wrongly. Bits 15 and 28 have no name here.
constexpr uint32_t kHasCert = 1u << 8;
constexpr uint32_t kHasSecurityBits = 1u << 9;
constexpr uint32_t kHasCertStatus = 1u << 10;
constexpr uint32_t kHasVaryData = 1u << 11;
constexpr uint32_t kTruncated = 1u << 12;
constexpr uint32_t kWasSpdy = 1u << 13;
constexpr uint32_t kWasAlpn = 1u << 14;
constexpr uint32_t kHasConnectionStatus = 1u << 16;
constexpr uint32_t kHasAlpnProtocol = 1u << 17;
constexpr uint32_t kHasConnectionInfo = 1u << 18;
constexpr uint32_t kUsedHttpAuth = 1u << 19;
constexpr uint32_t kHasSignedCertificateTimestamps = 1u << 20;
constexpr uint32_t kUnusedSincePrefetch = 1u << 21;
constexpr uint32_t kHasKeyExchangeGroup = 1u << 22;
constexpr uint32_t kPkpBypassed = 1u << 23;
constexpr uint32_t kHasCacheTimeValue = 1u << 24;
constexpr uint32_t kHasPeerSignatureAlgorithm = 1u << 25;
constexpr uint32_t kRestrictedPrefetch = 1u << 26;
constexpr uint32_t kHasDnsAliases = 1u << 27;
constexpr uint32_t kEncryptedClientHello = 1u << 29;
constexpr uint32_t kHasFirstOptionalNumber = 1u << 30;
// Tells the reader that a second flags word follows directly after this one. Without this bit the
// second word is taken as zero and none of its fields are read.
constexpr uint32_t kHasExtraFlags = 1u << 31;

// The second flags word.
constexpr uint32_t kExtraHasProxyChain = 1u << 1;
constexpr uint32_t kExtraHasOriginalResponseTime = 1u << 2;
constexpr uint32_t kExtraHasSecondOptionalNumber = 1u << 3;
constexpr uint32_t kExtraHasThirdOptionalNumber = 1u << 4;
// The length a body stored compressed decompresses to.
constexpr uint32_t kExtraHasDecompressedLength = 1u << 5;

constexpr size_t kInitialRoom = 10900;
// The filters applied to the headers when the caller asks to leave out transient ones; otherwise
// the block is stored raw.
constexpr int32_t kAllTransientHeaders =
    kPersistDiscardCookies | kPersistDiscardChallenges |
    kPersistDiscardHopByHop | kPersistDiscardNoCacheListed |
    kPersistDiscardRanges | kPersistDiscardSecurityState;

// Version numbers as SSLConnectionStatusToVersion returns them. The first makes a stored entry
// unreadable; the other two let a key exchange group through whatever the cipher suite.
constexpr int kVersionSsl3 = 2;
constexpr int kVersionTls13 = 6;
constexpr int kVersionQuic = 7;
// The highest protocol number the reader accepts. It has to rise when a protocol is added, or
// stored entries that use the new number lose it on reading.
constexpr int32_t kLastConnectionProtocol = 42;

// The cast keeps the bit pattern, so a time before the epoch survives: -1 is written as 64 set
// bits, and ReadTime gets -1 back from its signed read.
void WriteTime(base::SerialBuffer* buffer, base::WallTime time) {
  buffer->WriteUInt64(static_cast<uint64_t>(time.ToMicroseconds()));
}

bool ReadTime(base::SerialBufferReader* reader, base::WallTime* time) {
  int64_t value = 0;
  // On a short buffer the caller's time is left unchanged.
  if (!reader->ReadInt64(&value)) return false;
  *time = base::WallTime::FromMicroseconds(value);
  return true;
}

// A key exchange group is only meaningful for a connection whose cipher
// suite does not fix the key exchange itself.
bool KeyExchangeGroupFits(uint32_t connection_status) {
  // TLS 1.3 and QUIC suites do not name a key exchange, so a group fits any of them. For earlier
  // versions the suite, held in the low 16 bits of the status, has to be an ECDHE one.
  const int version = SSLConnectionStatusToVersion(connection_status);
  return version == kVersionTls13 || version == kVersionQuic ||
         IsEcdheCipherSuite(static_cast<uint16_t>(connection_status & 0xFFFF));
}

// An older field: a list of signed certificate timestamps with statuses.
bool SkipSignedCertificateTimestamps(base::SerialBufferReader* reader) {
  uint32_t count = 0;
  if (!reader->ReadUInt32(&count)) return false;
  // The list has no byte length, so the entries must be parsed one by one to find where the next
  // field starts. An inflated count ends at the first read that fails.
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t status = 0;
    if (!SignedCertificateTimestamp::CreateFromSerialBuffer(reader) ||
        !reader->ReadUInt16(&status)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool HttpResponseInfo::WasFetchedViaQuic() const {
  return ConnectionProtocolFamily(connection_info) ==
         HttpConnectionFamily::kQuic;
}

bool HttpResponseInfo::WasFetchedViaProxy() const {
  // A chain that is not valid counts as no proxy, the same as a direct one.
  return proxy_chain.IsValid() && !proxy_chain.is_direct();
}

std::unique_ptr<base::SerialBuffer> HttpResponseInfo::WriteToSerialBuffer(
    bool skip_transient_headers, bool truncated) const {
  // The reader drops a negative value here without failing, so writing one would lose it silently.
  CHECK(!second_optional_number || *second_optional_number >= 0)
      << "a negative second optional number cannot be stored";
  // Any block would read back as a response, so there is no form for none.
  CHECK(headers) << "a response without headers cannot be stored";
  const bool has_cert = static_cast<bool>(ssl_info.cert);
  uint32_t flags = kVersion | kHasExtraFlags;
  // Connection status, key exchange group and signature algorithm are stored only along with a
  // certificate, and only when they are not zero. Otherwise the reader leaves those members as
  // they were.
  if (has_cert) {
    flags |= kHasCert | kHasCertStatus;
    if (ssl_info.connection_status != 0) flags |= kHasConnectionStatus;
    if (ssl_info.key_exchange_group != 0) flags |= kHasKeyExchangeGroup;
    if (ssl_info.peer_signature_algorithm != 0)
      flags |= kHasPeerSignatureAlgorithm;
  }
  if (vary_data.is_valid()) flags |= kHasVaryData;
  if (truncated) flags |= kTruncated;
  if (was_fetched_via_spdy) flags |= kWasSpdy;
  // One boolean sets two bits: the first restores the boolean, the second announces the protocol
  // string. The string is therefore written even when empty, and is left out when nothing was
  // negotiated.
  if (was_alpn_negotiated) flags |= kWasAlpn | kHasAlpnProtocol;
  if (connection_info != 0) flags |= kHasConnectionInfo;
  if (did_use_http_auth) flags |= kUsedHttpAuth;
  if (unused_since_prefetch) flags |= kUnusedSincePrefetch;
  if (ssl_info.pkp_bypassed) flags |= kPkpBypassed;
  // A default-constructed time stands for no timeout and takes no space.
  if (stale_revalidate_timeout != base::WallTime()) flags |= kHasCacheTimeValue;
  if (restricted_prefetch) flags |= kRestrictedPrefetch;
  if (!dns_aliases.empty()) flags |= kHasDnsAliases;
  if (ssl_info.encrypted_client_hello) flags |= kEncryptedClientHello;
  if (first_optional_number) flags |= kHasFirstOptionalNumber;

  // The original response time is written on every store, so its bit is set without a test.
  uint32_t extra_flags = kExtraHasOriginalResponseTime;
  if (proxy_chain.IsValid()) extra_flags |= kExtraHasProxyChain;
  if (second_optional_number) extra_flags |= kExtraHasSecondOptionalNumber;
  if (third_optional_number) extra_flags |= kExtraHasThirdOptionalNumber;
  if (decompressed_content_length)
    extra_flags |= kExtraHasDecompressedLength;

  auto buffer = std::make_unique<base::SerialBuffer>();
  buffer->Reserve(kInitialRoom);
  // From here on the order of the writes is the format. A new optional field needs a flag of its
  // own and the same place in ReadFromSerialBuffer.
  buffer->WriteUInt32(flags);
  buffer->WriteUInt32(extra_flags);
  WriteTime(buffer.get(), request_time);
  WriteTime(buffer.get(), response_time);
  WriteTime(buffer.get(), original_response_time);
  headers->Persist(buffer.get(),
                   skip_transient_headers ? kAllTransientHeaders : kPersistRaw);
  if (has_cert) {
    ssl_info.cert->WriteToSerialBuffer(buffer.get());
    buffer->WriteUInt32(ssl_info.cert_status);
    // Testing the flag, not the member again, ties what is written to what was announced.
    if (flags & kHasConnectionStatus)
      buffer->WriteUInt32(ssl_info.connection_status);
  }
  if (vary_data.is_valid()) vary_data.Serialize(buffer.get());
  // Address and port have no flag and are present in each entry, even for an empty endpoint.
  const std::string address = remote_endpoint.ToStringWithoutPort();
  buffer->WriteBytesWithLength(address.data(), address.size());
  buffer->WriteUInt16(remote_endpoint.port());
  if (flags & kHasAlpnProtocol) {
    buffer->WriteBytesWithLength(alpn_negotiated_protocol.data(),
                                 alpn_negotiated_protocol.size());
  }
  if (flags & kHasConnectionInfo)
    buffer->WriteUInt32(static_cast<uint32_t>(connection_info));
  if (flags & kHasKeyExchangeGroup)
    buffer->WriteUInt32(ssl_info.key_exchange_group);
  if (flags & kHasCacheTimeValue) WriteTime(buffer.get(), stale_revalidate_timeout);
  if (flags & kHasPeerSignatureAlgorithm)
    buffer->WriteUInt32(ssl_info.peer_signature_algorithm);
  if (flags & kHasDnsAliases) {
    // The count goes first, because the reader has no other way to tell where the aliases end.
    buffer->WriteUInt32(static_cast<uint32_t>(dns_aliases.size()));
    for (const std::string& alias : dns_aliases)
      buffer->WriteBytesWithLength(alias.data(), alias.size());
  }
  if (first_optional_number)
    buffer->WriteUInt64(static_cast<uint64_t>(*first_optional_number));
  // The remaining fields belong to the second flags word, and each condition repeats the one that
  // set its bit.
  if (proxy_chain.IsValid()) proxy_chain.Persist(buffer.get());
  if (second_optional_number)
    buffer->WriteUInt64(static_cast<uint64_t>(*second_optional_number));
  if (third_optional_number)
    buffer->WriteUInt64(static_cast<uint64_t>(*third_optional_number));
  if (decompressed_content_length)
    buffer->WriteUInt64(static_cast<uint64_t>(*decompressed_content_length));
  return buffer;
}

// Meant for a freshly made object: fields the buffer does not announce keep their current values,
// and aliases are added to those already there. The truncated result is set only after the fields
// up to the cache time have been read, so on an earlier failure it is untouched.
bool HttpResponseInfo::ReadFromSerialBuffer(base::SerialBufferReader* reader,
                                            bool* truncated) {
  uint32_t flags = 0;
  if (!reader->ReadUInt32(&flags)) return false;
  uint32_t extra_flags = 0;
  if ((flags & kHasExtraFlags) && !reader->ReadUInt32(&extra_flags))
    return false;
  // An entry with another version number is refused, not converted.
  if ((flags & kVersionMask) != kVersion) return false;

  if (!ReadTime(reader, &request_time) || !ReadTime(reader, &response_time))
    return false;
  // Whatever comes out of this form was stored before, so the mark is set here and not read from a
  // flag.
  was_cached = true;
  if ((extra_flags & kExtraHasOriginalResponseTime) &&
      !ReadTime(reader, &original_response_time)) {
    return false;
  }

  headers = HttpResponseHeaders::FromSerialBuffer(reader);
  // A response code of -1 is treated as a header block that could not be read.
  if (headers->response_code() == -1) return false;

  if (flags & kHasCert) {
    ssl_info.cert = X509Certificate::ReadFromSerialBuffer(reader);
    if (!ssl_info.cert) return false;
  }
  if ((flags & kHasCertStatus) && !reader->ReadUInt32(&ssl_info.cert_status))
    return false;
  // The value is read just to move past it; skipping the read would shift the fields that follow.
  uint32_t discarded = 0;
  if ((flags & kHasSecurityBits) && !reader->ReadUInt32(&discarded))
    return false;
  if (flags & kHasConnectionStatus) {
    // Held in a local first, so that a refused SSL 3 status does not reach ssl_info.
    uint32_t connection_status = 0;
    if (!reader->ReadUInt32(&connection_status) ||
        SSLConnectionStatusToVersion(connection_status) == kVersionSsl3) {
      return false;
    }
    ssl_info.connection_status = connection_status;
  }
  if ((flags & kHasSignedCertificateTimestamps) &&
      !SkipSignedCertificateTimestamps(reader)) {
    return false;
  }
  if ((flags & kHasVaryData) && !vary_data.InitFromSerialized(reader))
    return false;

  std::string address_text;
  uint16_t port = 0;
  if (!reader->ReadString(&address_text) || !reader->ReadUInt16(&port))
    return false;
  IPAddress address;
  // The text is tried as a plain literal and then in the form used for a URL host. If neither
  // fits, the entry is still accepted, but with an empty endpoint, and the stored port is dropped.
  if (ParseIPAddressLiteral(address_text, &address) ||
      ParseUrlHostAddress(address_text, &address)) {
    remote_endpoint = IPEndPoint(address, port);
  } else {
    remote_endpoint = IPEndPoint();
  }

  if ((flags & kHasAlpnProtocol) &&
      !reader->ReadString(&alpn_negotiated_protocol)) {
    return false;
  }
  if (flags & kHasConnectionInfo) {
    int32_t protocol = 0;
    if (!reader->ReadInt32(&protocol)) return false;
    // A protocol this build does not know stays "unknown".
    if (protocol >= 1 && protocol <= kLastConnectionProtocol)
      connection_info = protocol;
  }
  if (flags & kHasKeyExchangeGroup) {
    uint32_t group = 0;
    if (!reader->ReadUInt32(&group)) return false;
    // This relies on the connection status read further up. A group that does not fit is dropped
    // and the rest of the entry stays usable.
    if (KeyExchangeGroupFits(ssl_info.connection_status))
      ssl_info.key_exchange_group = static_cast<uint16_t>(group);
  }
  if ((flags & kHasCacheTimeValue) &&
      !ReadTime(reader, &stale_revalidate_timeout)) {
    return false;
  }

  *truncated = (flags & kTruncated) != 0;
  was_fetched_via_spdy = (flags & kWasSpdy) != 0;
  was_alpn_negotiated = (flags & kWasAlpn) != 0;
  did_use_http_auth = (flags & kUsedHttpAuth) != 0;
  unused_since_prefetch = (flags & kUnusedSincePrefetch) != 0;
  ssl_info.pkp_bypassed = (flags & kPkpBypassed) != 0;
  restricted_prefetch = (flags & kRestrictedPrefetch) != 0;

  if (flags & kHasPeerSignatureAlgorithm) {
    uint32_t algorithm = 0;
    // The field takes 32 bits in the buffer but the value must fit 16. 65536 fails the read, where
    // a bare cast would turn it into 0.
    if (!reader->ReadUInt32(&algorithm) || algorithm > 0xFFFF) return false;
    ssl_info.peer_signature_algorithm = static_cast<uint16_t>(algorithm);
  }
  if (flags & kHasDnsAliases) {
    uint32_t count = 0;
    if (!reader->ReadUInt32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::string alias;
      if (!reader->ReadString(&alias)) return false;
      dns_aliases.insert(std::move(alias));
    }
  }
  ssl_info.encrypted_client_hello = (flags & kEncryptedClientHello) != 0;
  if (flags & kHasFirstOptionalNumber) {
    int64_t value = 0;
    if (!reader->ReadInt64(&value)) return false;
    first_optional_number = value;
  }
  // The stored form has no bit for this, so reading clears it.
  two_flags[1] = false;

  if (extra_flags & kExtraHasProxyChain) {
    std::optional<ProxyChain> chain = ProxyChain::FromSerialBuffer(reader);
    // Unlike an unknown protocol or a group that does not fit, an unreadable proxy chain fails the
    // whole entry.
    if (!chain) return false;
    proxy_chain = std::move(*chain);
  }
  if (extra_flags & kExtraHasSecondOptionalNumber) {
    int64_t value = 0;
    if (!reader->ReadInt64(&value)) return false;
    // Older builds could store a negative value; it is dropped, not fatal.
    if (value >= 0) second_optional_number = value;
  }
  if (extra_flags & kExtraHasThirdOptionalNumber) {
    int64_t value = 0;
    // Stricter than the second number: a negative value here rejects the entry.
    if (!reader->ReadInt64(&value) || value < 0) return false;
    third_optional_number = value;
  }
  if (extra_flags & kExtraHasDecompressedLength) {
    int64_t value = 0;
    if (!reader->ReadInt64(&value) || value < 0) return false;
    decompressed_content_length = value;
  }
  // Bytes after the last announced field are not looked at; they stay in the reader.
  return true;
}

}  // namespace net
