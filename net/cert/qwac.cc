/*
 * Grades certificates and paths against the markers of qualified website certificates. Separate
 * functions look at the qualified statements, the policy set and the extended key usage, and each
 * answers with a QwacStatus without consulting the others. QwacPathDelegate applies one of the two
 * policy tests to a path's user-constrained policies and records an error when it is not fully
 * met.
 */
#include "net/cert/qwac.h"

#include <openssl/bytestring.h>

#include <algorithm>

namespace net {
namespace {

// 0.4.0.194112.1.4, .5 and .6: QCP-w, QNCP-w, QNCP-w-gen.
constexpr uint8_t kQcpW[] = {0x04, 0x00, 0x8b, 0xec, 0x40, 0x01, 0x04};
constexpr uint8_t kQncpW[] = {0x04, 0x00, 0x8b, 0xec, 0x40, 0x01, 0x05};
constexpr uint8_t kQncpWGen[] = {0x04, 0x00, 0x8b, 0xec, 0x40, 0x01, 0x06};
// 2.23.140.1.1, 2.23.140.1.2.2 and 2.23.140.1.2.3: EV, OV, IV.
constexpr uint8_t kEv[] = {0x67, 0x81, 0x0c, 0x01, 0x01};
constexpr uint8_t kOv[] = {0x67, 0x81, 0x0c, 0x01, 0x02, 0x02};
constexpr uint8_t kIv[] = {0x67, 0x81, 0x0c, 0x01, 0x02, 0x03};
// 0.4.0.194115.1.0: the TLS-binding key purpose.
constexpr uint8_t kTlsBinding[] = {0x04, 0x00, 0x8b, 0xec, 0x43, 0x01, 0x00};
// 1.3.6.1.5.5.7.1.3: qcStatements.
constexpr uint8_t kQcStatementsOid[] = {0x2b, 0x06, 0x01, 0x05,
                                        0x05, 0x07, 0x01, 0x03};
// 0.4.0.1862.1.1, 0.4.0.1862.1.6 and 0.4.0.1862.1.6.3.
constexpr uint8_t kQcCompliance[] = {0x04, 0x00, 0x8e, 0x46, 0x01, 0x01};
constexpr uint8_t kQcType[] = {0x04, 0x00, 0x8e, 0x46, 0x01, 0x06};
constexpr uint8_t kQcTypeWeb[] = {0x04, 0x00, 0x8e, 0x46, 0x01, 0x06, 0x03};

// The OID arrays hold only the contents, without tag and length, which is also what CBS_get_asn1
// yields for an OID.
bool Has(const std::set<pki::der::Input>& set, const uint8_t* oid, size_t size) {
  return set.count(pki::der::Input(oid, size)) != 0;
}
// `oid` must be an array: with a pointer, sizeof would give the pointer's size.
#define HAS(set, oid) Has(set, oid, sizeof(oid))

// One mark without the other is inconsistent, not absent.
QwacStatus FromMarks(bool a, bool b) {
  if (a && b) return QwacStatus::kHas;
  return a || b ? QwacStatus::kInconsistent : QwacStatus::kNotQwac;
}

}  // namespace

std::set<pki::der::Input> PoliciesOf(const pki::ParsedCertificate& cert) {
  std::set<pki::der::Input> policies;
  if (cert.policy_oids())
    policies.insert(cert.policy_oids()->begin(), cert.policy_oids()->end());
  return policies;
}

// Looks for the compliance statement and the web type in any order. The loop reads to the end even
// after both are found, so a malformed later statement still turns the result into kNotQwac.
QwacStatus GetQcStatementsStatus(const pki::ParsedCertificate& cert) {
  const pki::ParsedExtension* extension =
      cert.GetExtension(pki::der::Input(kQcStatementsOid));
  if (!extension) return QwacStatus::kNotQwac;
  CBS value, statements;
  CBS_init(&value, extension->value.data(), extension->value.size());
  // The extension value must be exactly one SEQUENCE, with nothing after it.
  if (!CBS_get_asn1(&value, &statements, CBS_ASN1_SEQUENCE) || CBS_len(&value))
    return QwacStatus::kNotQwac;
  bool compliance = false, web = false;
  while (CBS_len(&statements)) {
    CBS statement, oid;
    if (!CBS_get_asn1(&statements, &statement, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&statement, &oid, CBS_ASN1_OBJECT)) {
      return QwacStatus::kNotQwac;
    }
    CBS info;
    // A statement is an OID and at most one further element; a second one makes the extension
    // malformed.
    const bool has_info = CBS_len(&statement) != 0;
    if (has_info && (!CBS_get_any_asn1_element(&statement, &info, nullptr,
                                               nullptr) ||
                     CBS_len(&statement))) {
      return QwacStatus::kNotQwac;
    }
    const pki::der::Input id(oid);
    if (id == pki::der::Input(kQcCompliance)) {
      compliance = true;
    } else if (id == pki::der::Input(kQcType)) {
      CBS types;
      // The type statement is meaningless without its list, while the compliance statement is
      // accepted with or without info.
      if (!has_info || !CBS_get_asn1(&info, &types, CBS_ASN1_SEQUENCE))
        return QwacStatus::kNotQwac;
      while (CBS_len(&types)) {
        CBS type;
        if (!CBS_get_asn1(&types, &type, CBS_ASN1_OBJECT))
          return QwacStatus::kNotQwac;
        // Other types may stand beside the web type; they are skipped.
        if (pki::der::Input(type) == pki::der::Input(kQcTypeWeb)) web = true;
      }
    }
  }
  return FromMarks(compliance, web);
}

// Each qualified policy needs its own partner: kQcpW goes with kEv, kQncpW with kOv or kIv. A set
// of kQcpW and kOv therefore falls through to kInconsistent, and kEv alone gives kNotQwac.
QwacStatus Get1QwacPolicyStatus(const std::set<pki::der::Input>& policies) {
  if ((HAS(policies, kQcpW) && HAS(policies, kEv)) ||
      (HAS(policies, kQncpW) && (HAS(policies, kOv) || HAS(policies, kIv)))) {
    return QwacStatus::kHas;
  }
  if (HAS(policies, kQcpW) || HAS(policies, kQncpW))
    return QwacStatus::kInconsistent;
  return QwacStatus::kNotQwac;
}

// A single policy decides here, so there is no inconsistent outcome.
QwacStatus Get2QwacPolicyStatus(const std::set<pki::der::Input>& policies) {
  return HAS(policies, kQncpWGen) ? QwacStatus::kHas : QwacStatus::kNotQwac;
}

QwacStatus Get2QwacEkuStatus(const pki::ParsedCertificate& cert) {
  const auto& ekus = cert.extended_key_usage();
  if (!ekus) return QwacStatus::kNotQwac;
  const bool listed =
      std::find(ekus->begin(), ekus->end(), pki::der::Input(kTlsBinding)) !=
      ekus->end();
  if (!listed) return QwacStatus::kNotQwac;
  // The binding purpose must stand alone; next to any other purpose it is inconsistent.
  return ekus->size() == 1 ? QwacStatus::kHas : QwacStatus::kInconsistent;
}

void QwacPathDelegate::CheckPathAfterVerification(
    const pki::CertPathBuilder&, pki::CertPathBuilderResultPath* path) {
  const QwacStatus status =
      two_qwac_ ? Get2QwacPolicyStatus(path->user_constrained_policy_set)
                : Get1QwacPolicyStatus(path->user_constrained_policy_set);
  // kInconsistent is refused just like kNotQwac. The error is filed under the certificate at index
  // 0 of the path.
  if (status != QwacStatus::kHas) {
    path->errors.GetErrorsForCert(0)->AddError(
        cert_errors::kPathLacksQwacPolicies);
  }
}

}  // namespace net
