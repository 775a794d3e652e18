/*
 * Keeps the table of roots and the policy identifiers each may use for extended validation. Dotted
 * identifiers are encoded to DER on the way in, so lookups compare bytes with what a certificate
 * carries. Two containers under one mutex hold the same entries: policies_ answers for a single
 * root, policy_set_ for all roots together. AddPolicy and RemovePolicy must therefore change both.
 */
#include "net/cert/ev_root_ca_metadata.h"

#include <openssl/bytestring.h>
#include <openssl/mem.h>

#include <algorithm>

#include "base/check.h"
#include "base/logging.h"

namespace net {
namespace {

struct EVRow {
  EVRootCAMetadata::Fingerprint fingerprint;
  const char* policy_1;
  const char* policy_2;
};

// The EV-enabled roots of the compiled root store. Empty: no root program
// data is shipped, and no test key may enter production trust.
constexpr EVRow kEVRows[] = {
    {{}, nullptr, nullptr},
};

// Gives the contents of the OBJECT IDENTIFIER without tag or length; an empty result means
// failure. "1.2.840" becomes 2a 86 48: 1 * 40 + 2 = 42 is 2a, and 840 = 6 * 128 + 72 takes two
// bytes.
std::string EncodeOid(std::string_view dotted) {
  bssl::ScopedCBB cbb;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!CBB_init(cbb.get(), 32) ||
      !CBB_add_asn1_oid_from_text(cbb.get(), dotted.data(), dotted.size()) ||
      !CBB_finish(cbb.get(), &data, &size)) {
    return std::string();
  }
  std::string der(reinterpret_cast<const char*>(data), size);
  // CBB_finish handed the buffer over to this function, so it is freed here once `der` holds a
  // copy.
  OPENSSL_free(data);
  return der;
}

}  // namespace

EVRootCAMetadata* EVRootCAMetadata::GetInstance() {
  // The instance is never deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static EVRootCAMetadata* const instance = new EVRootCAMetadata();
  return instance;
}

EVRootCAMetadata::EVRootCAMetadata() {
  for (const EVRow& row : kEVRows) {
    if (!row.policy_1) continue;  // the empty table's placeholder
    // A built-in row that does not encode is logged and left out; the other
    // rows still apply.
    (void)AddPolicy(row.fingerprint, row.policy_1);
    if (row.policy_2 && *row.policy_2)
      (void)AddPolicy(row.fingerprint, row.policy_2);
  }
}

bool EVRootCAMetadata::AddPolicy(const Fingerprint& fingerprint,
                                 std::string_view dotted) {
  std::string der = EncodeOid(dotted);
  if (der.empty()) {
    LOG(ERROR) << "Failed to decode OID: " << dotted;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied here and moved in the next line; the other order would store a moved-from string.
  // Adding the same pair twice keeps two entries.
  policies_[fingerprint].push_back(der);
  policy_set_.insert(std::move(der));
  return true;
}

void EVRootCAMetadata::RemovePolicy(const Fingerprint& fingerprint,
                                    std::string_view dotted) {
  const std::string der = EncodeOid(dotted);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = policies_.find(fingerprint);
  if (it != policies_.end()) {
    auto& list = it->second;
    auto found = std::find(list.begin(), list.end(), der);
    if (found != list.end()) list.erase(found);
    // `list` refers into the map entry and must not be used after this erase.
    if (list.empty()) policies_.erase(it);
  }
  auto in_set = policy_set_.find(der);
  // Erasing by iterator removes one entry. If two roots list the same policy, the set holds it
  // twice and the policy stays known until both are removed; erasing by value would drop both at
  // once.
  if (in_set != policy_set_.end()) policy_set_.erase(in_set);
}

bool EVRootCAMetadata::IsEVPolicyOID(pki::der::Input policy_oid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return policy_set_.find(policy_oid.AsStringView()) != policy_set_.end();
}

bool EVRootCAMetadata::HasEVPolicyOID(const Fingerprint& fingerprint,
                                      pki::der::Input policy_oid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = policies_.find(fingerprint);
  if (it == policies_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& der) {
                       return der == policy_oid.AsStringView();
                     });
}

ScopedTestEVPolicy::ScopedTestEVPolicy(
    const EVRootCAMetadata::Fingerprint& fingerprint, std::string dotted_oid)
    : fingerprint_(fingerprint), dotted_oid_(std::move(dotted_oid)) {
  // Uses the member, because the parameter `dotted_oid` has already been moved from.
  CHECK(EVRootCAMetadata::GetInstance()->AddPolicy(fingerprint_, dotted_oid_));
}

ScopedTestEVPolicy::~ScopedTestEVPolicy() {
  // Takes back one entry, so an overlapping scope with the same root and policy keeps its own.
  EVRootCAMetadata::GetInstance()->RemovePolicy(fingerprint_, dotted_oid_);
}

}  // namespace net
