/*
 * Converts the bundle parser's results between web_package values and wire records through
 * overloads of ToRecord and FromRecord, with no shared state. An integrity block carries a stack
 * of signatures, and both directions pass each entry through the signature overloads in the
 * unnamed namespace. Key and signature bytes coming back are checked by Create, so the integrity
 * block is the one public conversion that can come back empty. The others copy field by field,
 * with enums crossing as int32 numbers and URLs as their text.
 */
#include "services/network/web_bundle/bundle_record_conversions.h"

#include <utility>
#include <variant>

namespace network {

namespace wire = web_package::lumom;

namespace {

// Copies the viewed bytes into a vector the record owns, so the record does not depend on the
// lifetime of the key or signature.
std::vector<uint8_t> Bytes(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

wire::SignatureInfo ToRecord(const web_package::SignatureInfo& info) {
  if (const auto* ed25519 = std::get_if<web_package::SignatureInfoEd25519>(&info)) {
    return wire::Ed25519SignatureInfoRecord{
        {Bytes(ed25519->public_key.bytes())},
        {Bytes(ed25519->signature.bytes())}};
  }
  if (const auto* ecdsa =
          std::get_if<web_package::SignatureInfoEcdsaP256Sha256>(&info)) {
    return wire::EcdsaP256SignatureInfoRecord{
        {Bytes(ecdsa->public_key.bytes())}, {ecdsa->signature.bytes()}};
  }
  // Any other alternative becomes an unknown record without bytes. The entry still holds its place
  // in the stack, so the number and order of signatures survive the trip.
  return wire::UnknownSignatureRecord{};
}

std::optional<web_package::SignatureInfo> FromRecord(
    const wire::SignatureInfo& info) {
  if (const auto* ed25519 = std::get_if<wire::Ed25519SignatureInfoRecord>(&info)) {
    auto key = web_package::Ed25519PublicKey::Create(ed25519->public_key.bytes);
    auto signature =
        web_package::Ed25519Signature::Create(ed25519->signature.bytes);
    // One refused part gives nothing for the whole signature, which in turn ends the conversion of
    // the block that holds it.
    if (!key || !signature) return std::nullopt;
    return web_package::SignatureInfoEd25519{std::move(key).value(),
                                             std::move(signature).value()};
  }
  if (const auto* ecdsa =
          std::get_if<wire::EcdsaP256SignatureInfoRecord>(&info)) {
    auto key = web_package::EcdsaP256PublicKey::Create(ecdsa->public_key.bytes);
    auto signature =
        web_package::EcdsaP256Sha256Signature::Create(ecdsa->signature.bytes);
    if (!key || !signature) return std::nullopt;
    return web_package::SignatureInfoEcdsaP256Sha256{
        std::move(key).value(), std::move(signature).value()};
  }
  // Unknown is a result of its own, different from nullopt: a block with an unknown signature
  // still converts.
  return web_package::SignatureInfoUnknown{};
}

}  // namespace

wire::IntegrityBlockRecord ToRecord(
    const web_package::BundleIntegrityBlock& block) {
  wire::IntegrityBlockRecord record;
  record.size = block.size;
  for (const web_package::BundleSignatureStackEntry& entry :
       block.signature_stack) {
    record.signature_stack.push_back(
        {entry.attributes_cbor, ToRecord(entry.signature_info)});
  }
  record.attributes = {block.attributes.web_bundle_id, block.attributes.cbor};
  return record;
}

wire::BundleMetadataRecord ToRecord(const web_package::BundleMetadata& metadata) {
  wire::BundleMetadataRecord record;
  record.version = static_cast<int32_t>(metadata.version);
  if (metadata.primary_url) {
    record.primary_url = ::network::lumom::URLRecord{metadata.primary_url->spec()};
  }
  for (const auto& [url, location] : metadata.requests) {
    record.requests.emplace(::network::lumom::URLRecord{url.spec()},
                            wire::ResponseLocationRecord{location.offset,
                                                          location.length});
  }
  return record;
}

wire::BundleResponseRecord ToRecord(const web_package::BundleResponse& response) {
  // Filled by position, so the order here has to follow the order of the record's fields.
  return {response.response_code, response.response_headers,
          response.payload_offset, response.payload_length};
}

wire::BundleParseErrorRecord ToRecord(const web_package::BundleParseError& error) {
  return {static_cast<int32_t>(error.kind), error.message};
}

std::optional<web_package::BundleIntegrityBlock> FromRecord(
    const wire::IntegrityBlockRecord& record) {
  web_package::BundleIntegrityBlock block;
  block.size = record.size;
  for (const wire::SignatureStackEntryRecord& entry : record.signature_stack) {
    std::optional<web_package::SignatureInfo> info =
        FromRecord(entry.signature_info);
    // The partly filled block is dropped: callers get the whole signature stack or none of it.
    if (!info) return std::nullopt;
    block.signature_stack.push_back({entry.attributes_cbor, std::move(*info)});
  }
  block.attributes = {record.attributes.web_bundle_id, record.attributes.cbor};
  return block;
}

web_package::BundleMetadata FromRecord(const wire::BundleMetadataRecord& record) {
  web_package::BundleMetadata metadata;
  metadata.version = static_cast<web_package::BundleFormatVersion>(record.version);
  if (record.primary_url) {
    // The URL crosses as text and is parsed again here; a record without a primary URL leaves the
    // field empty.
    metadata.primary_url = url::CanonicalURL(record.primary_url->url);
  }
  for (const auto& [url, location] : record.requests) {
    metadata.requests.emplace(url::CanonicalURL(url.url),
                              web_package::BundleResponseLocation{
                                  location.offset, location.length});
  }
  return metadata;
}

web_package::BundleResponse FromRecord(const wire::BundleResponseRecord& record) {
  return {record.response_code, record.response_headers, record.payload_offset,
          record.payload_length};
}

web_package::BundleParseError FromRecord(
    const wire::BundleParseErrorRecord& record) {
  return {static_cast<web_package::BundleParseErrorKind>(record.type),
          record.error_message};
}

}  // namespace network
