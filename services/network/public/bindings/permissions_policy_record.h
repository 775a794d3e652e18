// Conversion between a permissions policy and the record a URL request
// carries it in. The bindings check the record's layout; these readers
// check what the values mean and answer false for data that makes no
// policy, which rejects the message.
//
// Packing of the scalar fields:
// - allowed origin: bits 0-31 the port (-1 for none), bit 32 the host
//   wildcard, bit 33 the port wildcard; `pattern` holds the scheme;
// - declaration `flags`: bit 0 all origins, bit 1 opaque origins;
// - policy `scalars`: bit 0 `enable_for_none_defaults`; `text` holds the
//   inherited feature set's bytes.

#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_PERMISSIONS_POLICY_RECORD_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_PERMISSIONS_POLICY_RECORD_H_

#include "services/network/public/bindings/trusted_params.lumom.h"
#include "services/network/public/cpp/content_security_policy.h"
#include "services/network/public/cpp/permissions_policy.h"

namespace network {

// False for an empty scheme. The path stays empty.
[[nodiscard]] bool ReadAllowedOrigin(const lumom::AllowlistOrigin& record,
                                     CSPSource* out);
// False when an allowed origin or the self origin is refused. The reporting
// endpoint does not travel and stays absent.
[[nodiscard]] bool ReadPolicyDeclaration(const lumom::PolicyDeclaration& record,
                                         PermissionsPolicyDeclaration* out);
// False for an origin that the record's parts do not make, a refused
// declaration or more than 19 inherited bytes. The first declaration of a
// feature wins; the feature list follows from the origin.
[[nodiscard]] bool ReadPermissionsPolicy(
    const lumom::PermissionsPolicyRecord& record, PermissionsPolicy* out);

// The record of `policy`: its origin, flag, one declaration per allowlist
// in feature order and its inherited bytes.
lumom::PermissionsPolicyRecord WritePermissionsPolicy(
    const PermissionsPolicy& policy);

}  // namespace network

namespace network::lumom {

// The record makes a policy (see ReadPermissionsPolicy): the generated
// reader runs this, so a request carrying a policy that no reader would
// accept fails to read and is refused as a whole.
[[nodiscard]] bool HoldsPermissionsPolicy(const PermissionsPolicyRecord& record);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_PERMISSIONS_POLICY_RECORD_H_
