/*
 * Answers trust and issuer queries from the NSS databases while keeping the trust of the built-in
 * roots module out of the result. A lookup finds the certificate in NSS, lists the slots that hold
 * it and drops the built-in entries. If nothing had to be dropped, the merged SSL flags of NSS
 * decide; otherwise the trust objects of the remaining slots are read one by one. Listing uses the
 * same slot search and trust decision. The public queries initialize NSS first, and the private
 * helpers rely on that.
 */
#include "net/cert/internal/trust_store_nss.h"

#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <pkcs11n.h>
#include <secmod.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/check.h"
#include "base/logging.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/nss_util.h"
#include "net/cert/x509_certificate.h"

namespace net {
namespace {

// SSL trust bits of a certificate's trust record.
constexpr unsigned kTerminalRecord = 0x01;
constexpr unsigned kTrusted = 0x02;
constexpr unsigned kTrustedCA = 0x10;

// An anchor marked by the user is held to its own expiry date and its own constraints, unlike a
// bare ForTrustAnchor().
const pki::CertificateTrust kAnchorWithConstraints =
    pki::CertificateTrust::ForTrustAnchor()
        .WithEnforceAnchorExpiry()
        .WithEnforceAnchorConstraints();

struct SlotEntry {
  PK11SlotInfo* slot;  // referenced
  CK_OBJECT_HANDLE handle;
};

// Owns one reference for each slot listed and releases them together. It is filled through a
// pointer, because a copy would release the same references a second time.
struct SlotEntries {
  std::vector<SlotEntry> entries;
  ~SlotEntries() {
    for (const SlotEntry& entry : entries) PK11_FreeSlot(entry.slot);
  }
};

void SlotsHoldingCert(CERTCertificate* cert, SlotEntries* out) {
  // The module list may change while it is walked, so the read lock is held to the end of the
  // function. The slot references taken below keep the entries usable after the lock is gone.
  crypto::AutoNssModuleListReadLock lock;
  for (SECMODModuleList* item = SECMOD_GetDefaultModuleList(); item;
       item = item->next) {
    SECMODModule* module = item->module;
    for (int i = 0; module && i < module->slotCount; ++i) {
      PK11SlotInfo* slot = module->slots[i];
      // A slot without its token holds no certificates to search.
      if (!PK11_IsPresent(slot)) continue;
      const CK_OBJECT_HANDLE handle = PK11_FindCertInSlot(slot, cert, nullptr);
      if (handle != CK_INVALID_HANDLE)
        out->entries.push_back({PK11_ReferenceSlot(slot), handle});
    }
  }
}

// Judged per entry, not per certificate: the same certificate can be a built-in root in one slot
// and a user's import in another. The slot must belong to a roots module and the object must carry
// the CA policy attribute, so a certificate in such a slot without the attribute is not counted as
// built-in.
bool IsBuiltinRoot(const SlotEntry& entry) {
  return PK11_HasRootCerts(entry.slot) &&
         PK11_HasAttributeSet(entry.slot, entry.handle,
                              CKA_NSS_MOZILLA_CA_POLICY, PR_FALSE);
}

// The order of the tests matters, since the bits overlap. 0x01 alone is an explicit distrust; 0x13
// serves as anchor and leaf; 0x10 or 0x11 is an anchor; 0x03 is a trusted leaf; 0 or 0x02 decides
// nothing. Testing kTrustedCA before the full combination would lose the leaf trust of 0x13.
pki::CertificateTrust FromSslFlags(unsigned flags) {
  if ((flags & (kTerminalRecord | kTrusted | kTrustedCA)) == kTerminalRecord)
    return pki::CertificateTrust::ForDistrusted();
  if ((flags & (kTerminalRecord | kTrusted | kTrustedCA)) ==
      (kTerminalRecord | kTrusted | kTrustedCA)) {
    return pki::CertificateTrust::ForTrustAnchorOrLeaf()
        .WithEnforceAnchorExpiry()
        .WithEnforceAnchorConstraints();
  }
  if (flags & kTrustedCA) return kAnchorWithConstraints;
  if ((flags & (kTerminalRecord | kTrusted)) == (kTerminalRecord | kTrusted))
    return pki::CertificateTrust::ForTrustedLeaf();
  return pki::CertificateTrust::ForUnspecified();
}

// The server-authentication trust of the first trust object of the slot
// that names the certificate's SHA-1 with a value that decides.
std::optional<pki::CertificateTrust> TrustObjectOf(
    PK11SlotInfo* slot, const std::array<uint8_t, 20>& sha1) {
  PK11GenericObject* objects = PK11_FindGenericObjects(slot, CKO_NSS_TRUST);
  std::optional<pki::CertificateTrust> trust;
  // The loop ends as soon as a value decides. The head of the list stays in `objects`, because the
  // whole list is destroyed through it afterwards.
  for (PK11GenericObject* object = objects; object && !trust;
       object = PK11_GetNextGenericObject(object)) {
    SECItem hash = {siBuffer, nullptr, 0};
    SECItem server_auth = {siBuffer, nullptr, 0};
    const bool hash_ok =
        PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_CERT_SHA1_HASH,
                              &hash) == SECSuccess &&
        hash.len == sha1.size() &&
        std::equal(sha1.begin(), sha1.end(), hash.data);
    // The trust value is read only after the hash has matched, and its length must be exactly that
    // of a CK_ULONG, which the copy below depends on.
    const bool value_ok =
        hash_ok &&
        PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_TRUST_SERVER_AUTH,
                              &server_auth) == SECSuccess &&
        server_auth.len == sizeof(CK_ULONG);
    if (value_ok) {
      CK_ULONG value;
      // Copied byte by byte, as the attribute's buffer need not be aligned for a CK_ULONG.
      std::copy(server_auth.data, server_auth.data + sizeof(value),
                reinterpret_cast<unsigned char*>(&value));
      switch (value) {
        case CKT_NSS_TRUSTED:
          trust = pki::CertificateTrust::ForTrustedLeaf();
          break;
        case CKT_NSS_TRUSTED_DELEGATOR:
          trust = kAnchorWithConstraints;
          break;
        case CKT_NSS_MUST_VERIFY_TRUST:
        case CKT_NSS_VALID_DELEGATOR:
          // Unspecified is still a decision: it ends the search here and in the caller, whereas a
          // value in the default branch lets the search go on.
          trust = pki::CertificateTrust::ForUnspecified();
          break;
        case CKT_NSS_NOT_TRUSTED:
          trust = pki::CertificateTrust::ForDistrusted();
          break;
        default:
          break;
      }
    }
    // PR_FALSE frees the attribute's data but not the SECItem, which is on the stack. Both items
    // start with null data, so this also holds when a read failed or was skipped.
    SECITEM_FreeItem(&hash, PR_FALSE);
    SECITEM_FreeItem(&server_auth, PR_FALSE);
  }
  if (objects) PK11_DestroyGenericObjects(objects);
  return trust;
}

// Borrows the bytes without copying, so the item must not outlive `bytes` and must not be passed
// to SECITEM_FreeItem. The cast is there because SECItem has no const form. The check keeps a
// longer size from being cut down to the item's unsigned int length.
SECItem ItemOf(pki::der::Input bytes) {
  CHECK_LE(bytes.size(), std::numeric_limits<unsigned int>::max());
  return {siDERCertBuffer, const_cast<unsigned char*>(bytes.data()),
          static_cast<unsigned int>(bytes.size())};
}

}  // namespace

TrustStoreNSS::TrustStoreNSS(PK11SlotInfo* user_slot) : user_slot_(user_slot) {
  CHECK(user_slot_) << "a one-slot NSS trust store needs a slot";
}

TrustStoreNSS::~TrustStoreNSS() {
  if (user_slot_) PK11_FreeSlot(user_slot_);
}

// Needs NSS to be initialized and leaves the caller's reference to `cert` alone. Certificates
// without a trust record, or held by no present slot, come out as unspecified.
pki::CertificateTrust TrustStoreNSS::TrustFromNssCert(CERTCertificate* cert) {
  CERTCertTrust nss_trust;
  if (CERT_GetCertTrust(cert, &nss_trust) != SECSuccess)
    return pki::CertificateTrust::ForUnspecified();
  SlotEntries slots;
  SlotsHoldingCert(cert, &slots);
  if (slots.entries.empty()) return pki::CertificateTrust::ForUnspecified();
  // Points into slots.entries, which must not change from here on.
  std::vector<const SlotEntry*> kept;
  for (const SlotEntry& entry : slots.entries) {
    const bool acceptable = !user_slot_ || entry.slot == user_slot_;
    if (acceptable && !IsBuiltinRoot(entry)) kept.push_back(&entry);
  }
  // Nothing was dropped, so the merged flags hold no trust from a built-in root or, in one-slot
  // mode, from another slot. For example, a certificate in two user slots has 2 of 2 entries kept
  // and ends here; one that is also a built-in root has 2 of 3 and goes on.
  if (kept.size() == slots.entries.size())
    return FromSslFlags(nss_trust.sslFlags);
  if (kept.empty()) return pki::CertificateTrust::ForUnspecified();

  // Held by the built-in module as well: the merged flags would mix its
  // trust in, so read the user databases' own trust objects.
  std::array<uint8_t, 20> sha1 =
      crypto::Sha1Digest({cert->derCert.data, cert->derCert.len});
  // The first trust object found wins, so slots are asked by their module's trust order, lowest
  // first. The slot address only breaks ties, to give std::sort a consistent order.
  std::sort(kept.begin(), kept.end(), [](const SlotEntry* a, const SlotEntry* b) {
    const int order_a = PK11_GetModule(a->slot)->trustOrder;
    const int order_b = PK11_GetModule(b->slot)->trustOrder;
    return order_a != order_b ? order_a < order_b : a->slot < b->slot;
  });
  for (const SlotEntry* entry : kept) {
    if (auto trust = TrustObjectOf(entry->slot, sha1)) return *trust;
  }
  return pki::CertificateTrust::ForUnspecified();
}

// Each returned certificate carries a reference that the caller must release. A failed listing is
// logged and gives an empty result.
std::vector<TrustStoreNSS::ListedCert> TrustStoreNSS::ListNonBuiltinCerts() {
  std::vector<ListedCert> out;
  CERTCertList* listed = nullptr;
  if (user_slot_) {
    listed = PK11_ListCertsInSlot(user_slot_);
    if (!listed) LOG(WARNING) << "PK11_ListCertsInSlot returned null";
  } else {
    listed = PK11_ListCerts(PK11CertListUnique, nullptr);
    if (!listed) LOG(WARNING) << "PK11_ListCerts returned null";
  }
  if (!listed) return out;
  for (CERTCertListNode* node = CERT_LIST_HEAD(listed);
       !CERT_LIST_END(node, listed); node = CERT_LIST_NEXT(node)) {
    SlotEntries slots;
    SlotsHoldingCert(node->cert, &slots);
    const bool only_builtin =
        std::all_of(slots.entries.begin(), slots.entries.end(), IsBuiltinRoot);
    // The slot search covers all modules even in one-slot mode. The test for no entries is
    // separate because all_of is also true for an empty range; both cases are skipped.
    if (slots.entries.empty() || only_builtin) continue;
    // The extra reference keeps the certificate alive after the list that owns the node is
    // destroyed.
    out.push_back(
        {CERT_DupCertificate(node->cert), TrustFromNssCert(node->cert)});
  }
  CERT_DestroyCertList(listed);
  return out;
}

std::vector<TrustStoreNSS::CertWithTrust>
TrustStoreNSS::ListLocallyAddedCerts() {
  crypto::EnsureNssInitialized();
  std::vector<CertWithTrust> out;
  for (const ListedCert& listed : ListNonBuiltinCerts()) {
    // A client certificate with an explicit trust or distrust setting is kept; only the mix of a
    // private key and no setting is dropped.
    const bool drop =
        listed.trust.HasUnspecifiedTrust() && CERT_IsUserCert(listed.cert);
    if (!drop) {
      out.push_back(
          {std::string(reinterpret_cast<const char*>(listed.cert->derCert.data),
                       listed.cert->derCert.len),
           listed.trust});
    }
    // Releases the lister's reference for dropped and kept certificates alike. It comes after the
    // DER has been copied into the string.
    CERT_DestroyCertificate(listed.cert);
  }
  return out;
}

void TrustStoreNSS::SyncGetIssuersOf(const pki::ParsedCertificate* cert,
                                     pki::ParsedCertificateList* issuers) {
  crypto::EnsureNssInitialized();
  // Issuers are looked up by name: the issuer field of `cert` is used as the subject to search
  // for. No signature is checked here, so the results are candidates. PR_FALSE keeps certificates
  // outside their validity period in the list.
  SECItem subject = ItemOf(cert->tbs().issuer_tlv);
  subject.type = siBuffer;
  CERTCertList* found = CERT_CreateSubjectCertList(
      nullptr, CERT_GetDefaultCertDB(), &subject, PR_Now(), PR_FALSE);
  if (!found) return;
  for (CERTCertListNode* node = CERT_LIST_HEAD(found);
       !CERT_LIST_END(node, found); node = CERT_LIST_NEXT(node)) {
    pki::CertErrors errors;
    auto parsed = pki::ParsedCertificate::Create(
        ShareCertBuffer({node->cert->derCert.data, node->cert->derCert.len}),
        {}, &errors);
    if (!parsed) {
      LOG(ERROR) << "Error parsing issuer certificate:\n"
                 << errors.ToDebugString();
      // One certificate that does not parse does not hide the other candidates.
      continue;
    }
    issuers->push_back(std::move(parsed));
  }
  CERT_DestroyCertList(found);
}

pki::CertificateTrust TrustStoreNSS::GetTrust(
    const pki::ParsedCertificate* cert) {
  crypto::EnsureNssInitialized();
  SECItem der = ItemOf(cert->der_cert());
  // The match is on the full DER, so another certificate with the same name or key does not lend
  // its trust to this one.
  CERTCertificate* nss_cert =
      CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &der);
  if (!nss_cert) return pki::CertificateTrust::ForUnspecified();
  const pki::CertificateTrust trust = TrustFromNssCert(nss_cert);
  CERT_DestroyCertificate(nss_cert);
  return trust;
}

}  // namespace net
