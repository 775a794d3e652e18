/*
 * Parses serialised messages with the protocol-buffer runtime and copies the fields the verifier
 * needs into plain structs, so that callers need not include the generated header. Both parsers
 * clear their output first and fill it only after a successful parse, so a failure leaves it
 * empty.
 */
#include "extension_package/vpk3_header.h"

#include <climits>

#include "vpk_file.pb.h"

namespace extension_package {
namespace {

void CopyProofs(
    const google::protobuf::RepeatedPtrField<vpk_file::AsymmetricKeyProof>& from,
    std::vector<AsymmetricKeyProof>* to) {
  for (const vpk_file::AsymmetricKeyProof& proof : from)
    to->push_back({proof.public_key(), proof.signature()});
}

bool FitsParser(std::string_view bytes) {
  // The runtime takes the length as an int.
  return bytes.size() <= static_cast<size_t>(INT_MAX);
}

}  // namespace

bool ParseVpkFileHeader(std::string_view bytes, VpkFileHeader* header) {
  *header = VpkFileHeader();
  vpk_file::VpkFileHeader parsed;
  if (!FitsParser(bytes) ||
      !parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return false;
  }
  // CopyProofs appends in message order, so it relies on the reset above when a caller reuses the
  // struct.
  CopyProofs(parsed.sha256_with_rsa(), &header->sha256_with_rsa);
  CopyProofs(parsed.sha256_with_ecdsa(), &header->sha256_with_ecdsa);
  // Presence is tested so that an absent record stays distinct from one that is present but empty.
  if (parsed.has_contents_record())
    header->contents_record.emplace(parsed.contents_record());
  header->signed_header = parsed.signed_header();
  return true;
}

bool ParseSignedData(std::string_view bytes, SignedData* data) {
  *data = SignedData();
  vpk_file::SignedData parsed;
  if (!FitsParser(bytes) ||
      !parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return false;
  }
  // The id's length is not checked here.
  data->package_id = parsed.package_id();
  return true;
}

}  // namespace extension_package
