#include "extension_package/vpk3_header.h"

#include "extension_package/proto_wire_reader.h"

namespace extension_package {
namespace {

bool IsBytes(const ProtoField& field) {
  return field.type == WireType::kLengthDelimited;
}

bool ParseKeyProof(std::string_view bytes, AsymmetricKeyProof* proof) {
  ProtoWireReader reader(bytes);
  ProtoField field;
  while (reader.Next(&field)) {
    if (!IsBytes(field)) continue;
    if (field.number == 1) proof->public_key.assign(field.bytes);
    if (field.number == 2) proof->signature.assign(field.bytes);
  }
  return !reader.failed();
}

}  // namespace

bool ParseVpkFileHeader(std::string_view bytes, VpkFileHeader* header) {
  *header = VpkFileHeader();
  ProtoWireReader reader(bytes);
  ProtoField field;
  while (reader.Next(&field)) {
    if (!IsBytes(field)) continue;
    switch (field.number) {
      case 2:
      case 3: {
        AsymmetricKeyProof proof;
        if (!ParseKeyProof(field.bytes, &proof)) return false;
        (field.number == 2 ? header->sha256_with_rsa
                           : header->sha256_with_ecdsa)
            .push_back(std::move(proof));
        break;
      }
      case 4:
        header->contents_record.emplace(field.bytes);
        break;
      case 10000:
        header->signed_header.assign(field.bytes);
        break;
      default:
        break;
    }
  }
  return !reader.failed();
}

bool ParseSignedData(std::string_view bytes, SignedData* data) {
  *data = SignedData();
  ProtoWireReader reader(bytes);
  ProtoField field;
  while (reader.Next(&field)) {
    if (IsBytes(field) && field.number == 1) {
      data->package_id.assign(field.bytes);
    }
  }
  return !reader.failed();
}

}  // namespace extension_package
