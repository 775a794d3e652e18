/*
 * Builds the root store from supplied or compiled-in data and answers lookups on it. Create reads
 * the override switch, fills the anchors, the per-root info, the qualified list and the version,
 * and then loads the MTC anchors if metadata was given. Per-root info is found by DER, switch
 * overrides by the SHA-256 of the DER, and MTC info by log identifier. Spans and pointers handed
 * out refer to the store's own maps and live no longer than the store.
 */
#include "net/cert/internal/trust_store_vellum.h"

#include <utility>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "net/cert/crypto_hash.h"

#include "net/cert/internal/compiled_root_store.h"

namespace net {
namespace {

constexpr char kTestConstraintsSwitch[] = "test-vrs-constraints";

// Whole decimal seconds since the Unix epoch: "100" gives the epoch plus 100 seconds, while "1.5"
// or "soon" gives nothing.
std::optional<base::WallTime> UnixSecondsValue(std::string_view text) {
  int64_t seconds = 0;
  if (!base::ParseDecimalInt64(text, &seconds)) return std::nullopt;
  return base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
}

// One constraint list; every bad item is logged and skipped.
RootCertConstraints ParseConstraintList(std::string_view list) {
  // A bad item leaves its condition unset but does not discard the set. A list with nothing
  // usable, such as "bogus=1", therefore gives a set without conditions.
  RootCertConstraints set;
  base::StringViewPairs items;
  // Malformed items come through as pairs without a value, which the loop
  // logs and skips one by one.
  (void)base::SplitKeyValueViewPairs(list, '=', ',', &items);
  for (const auto& [raw_name, value] : items) {
    // Names match in any case; values are used as written. A repeated time or version replaces the
    // earlier one, while each "dns" item adds a name.
    const std::string name = base::LowercaseAscii(raw_name);
    if (name == "sctnotafter" || name == "sctallafter") {
      auto time = UnixSecondsValue(value);
      if (!time) {
        LOG(ERROR) << "invalid " << name << ": " << value;
        continue;
      }
      (name == "sctnotafter" ? set.sct_not_after : set.sct_all_after) = time;
    } else if (name == "minversion" || name == "maxversionexclusive") {
      base::DottedVersion version(value);
      if (!version.IsValid()) {
        LOG(ERROR) << "invalid " << name << ": " << value;
        continue;
      }
      (name == "minversion" ? set.min_version : set.max_version_exclusive) =
          version;
    } else if (name == "dns") {
      set.permitted_dns_names.emplace_back(value);
    } else {
      LOG(ERROR) << "unrecognized constraint " << name;
    }
  }
  return set;
}

}  // namespace

TrustStoreVellum::ConstraintOverrides TrustStoreVellum::ParseConstraintsSwitch(
    std::string_view value) {
  ConstraintOverrides overrides;
  base::StringViewPairs entries;
  // Malformed entries come through as pairs without a value and are judged
  // one by one below.
  (void)base::SplitKeyValueViewPairs(value, ':', '+', &entries);
  for (const auto& [hash_list, constraint_list] : entries) {
    std::vector<std::array<uint8_t, 32>> hashes;
    for (const std::string& piece :
         base::SplitText(hash_list, ",", base::WhitespaceHandling::kTrimWhitespace,
                         base::SplitResultMode::kDropEmpty)) {
      std::array<uint8_t, 32> hash;
      // The length is checked first: 64 hex digits are exactly the 32 bytes of the array. A bad
      // hash drops only itself, and the entry goes on with the others.
      if (piece.size() != 64 || !base::HexToBytes(piece, hash)) {
        LOG(ERROR) << "invalid root hash: " << piece;
        continue;
      }
      hashes.push_back(hash);
    }
    if (hashes.empty()) {
      LOG(ERROR) << "skipped constraintset with no valid root hashes";
      continue;
    }
    const RootCertConstraints set = ParseConstraintList(constraint_list);
    // Every hash of an entry gets the same set, and a hash named in several entries collects one
    // set from each. "A,B:dns=x+A:dns=y" gives A two sets and B one.
    for (const auto& hash : hashes) overrides[hash].push_back(set);
  }
  return overrides;
}

std::unique_ptr<TrustStoreVellum> TrustStoreVellum::Create(
    std::optional<RootStoreData> data, std::optional<MtcMetadata> mtc_metadata,
    bool verify_mtcs) {
  // Moving from *data empties the struct but leaves the optional engaged, so the test of `data`
  // below still tells supplied data from compiled-in data.
  RootStoreData loaded = data ? std::move(*data) : LoadCompiledRootStore();
  // The feature stands for the compiled-in MTC anchors only: a creator
  // that supplies its own data and metadata has chosen its anchors.
  if (!data && !verify_mtcs) loaded.mtc_anchors.clear();
  std::unique_ptr<TrustStoreVellum> store(new TrustStoreVellum());
  const base::CommandLine* command_line = base::CurrentProcessCommandLine();
  // The switch is read at the time of creation; changing the command line later does not affect an
  // existing store.
  if (command_line &&
      base::CommandLineHasSwitch(*command_line, kTestConstraintsSwitch)) {
    // Root-store constraints replaced from outside: never in normal use.
    LOG(WARNING) << "root-store constraints overridden by --"
                 << kTestConstraintsSwitch;
    store->overrides_ = ParseConstraintsSwitch(
        base::CommandLineGetSwitchValue(*command_line, kTestConstraintsSwitch));
  }
  for (RootStoreAnchor& anchor : loaded.anchors) {
    const std::string der(anchor.certificate->der_cert().AsStringView());
    // An entry is made when there is either an identifier or a constraint, so a root with an
    // identifier alone is still found by GetHistogramId. Roots with neither are left out, and the
    // lookups read a missing entry as none.
    if (anchor.histogram_id || !anchor.constraints.empty()) {
      store->constraints_[der] = {anchor.histogram_id,
                                  std::move(anchor.constraints)};
    }
    store->anchors_.AddCertificate(
        anchor.certificate,
        pki::CertificateTrust::ForTrustAnchor()
            .WithEnforceAnchorExpiry(anchor.enforce_anchor_expiry)
            .WithEnforceAnchorConstraints(anchor.enforce_anchor_constraints));
  }
  // The qualified list is what qualified certificates chain to, so its
  // certificates are anchors there (and only there: the store is never
  // part of the trust used for server authentication).
  for (auto& cert : loaded.additional_certs) {
    store->qwac_store_.AddTrustAnchor(cert);
  }
  store->version_ = loaded.version;
  // Without metadata no MTC anchor is loaded, whatever the data holds, and the update time stays
  // unset.
  if (mtc_metadata) store->LoadMtcAnchors(loaded, *mtc_metadata);
  return store;
}

void TrustStoreVellum::LoadMtcAnchors(const RootStoreData& data,
                                      const MtcMetadata& metadata) {
  for (const RootStoreMtcAnchor& anchor : data.mtc_anchors) {
    auto log = metadata.logs.find(anchor.log_id);
    if (log == metadata.logs.end()) continue;  // no metadata: ignored
    // The identifier is recorded even when there is no info to keep. HoldsMTCAnchor can thus be
    // true while FindMTCAnchorInfo returns null, and a null info does not mean an unknown anchor.
    mtc_log_ids_.insert(anchor.log_id);
    if (anchor.histogram_id || !anchor.constraints.empty() ||
        !log->second.revoked_ranges.empty()) {
      MtcAnchorInfo& info = mtc_map_[anchor.log_id];
      info.histogram_id = anchor.histogram_id;
      info.revoked_ranges = log->second.revoked_ranges;
      // Puts the ranges in the order MtcAnchorInfo promises, whatever order the metadata used:
      // upper bounds 50, 10, 30 become 10, 30, 50. The sort works on the copy, as the metadata is
      // const.
      std::sort(info.revoked_ranges.begin(), info.revoked_ranges.end(),
                [](const MtcRevokedRange& a, const MtcRevokedRange& b) {
                  return a.upper_exclusive < b.upper_exclusive;
                });
      info.constraints = anchor.constraints;
    }
  }
  // Set even if no anchor matched a log.
  mtc_metadata_update_time_ = metadata.update_time;
}

bool TrustStoreVellum::HoldsMTCAnchor(std::string_view log_id) const {
  return mtc_log_ids_.find(log_id) != mtc_log_ids_.end();
}

const MtcAnchorInfo* TrustStoreVellum::FindMTCAnchorInfo(
    std::string_view log_id) const {
  auto it = mtc_map_.find(log_id);
  return it == mtc_map_.end() ? nullptr : &it->second;
}

TrustStoreVellum::~TrustStoreVellum() = default;

void TrustStoreVellum::SyncGetIssuersOf(const pki::ParsedCertificate* cert,
                                        pki::ParsedCertificateList* issuers) {
  anchors_.SyncGetIssuersOf(cert, issuers);
}

pki::CertificateTrust TrustStoreVellum::GetTrust(
    const pki::ParsedCertificate* cert) {
  return anchors_.GetTrust(cert);
}

// Tells membership by the anchors alone; certificates of the qualified list do not count.
bool TrustStoreVellum::HoldsRoot(const pki::ParsedCertificate* cert) const {
  return anchors_.Contains(cert);
}

std::span<const RootCertConstraints> TrustStoreVellum::ConstraintsForRoot(
    const pki::ParsedCertificate* cert) const {
  // Hashing is skipped when there are no overrides. A root named in the switch gets the switch's
  // sets in place of its own, not added to them; a root it does not name falls through to the
  // data's constraints.
  if (!overrides_.empty()) {
    auto found = overrides_.find(crypto::Sha256Digest(cert->der_cert().span()));
    if (found != overrides_.end()) return found->second;
  }
  auto it = constraints_.find(cert->der_cert().AsStringView());
  if (it == constraints_.end()) return {};
  return it->second.constraints;
}

std::span<const RootCertConstraints> TrustStoreVellum::ConstraintsForChain(
    const pki::ParsedCertificateList& chain) const {
  // back() on an empty list would be undefined, so an empty chain is answered first, with no
  // constraints.
  if (chain.empty()) return {};
  return ConstraintsForRoot(chain.back().get());
}

std::optional<int32_t> TrustStoreVellum::GetHistogramId(
    const pki::ParsedCertificateList& chain) const {
  if (chain.empty()) return std::nullopt;
  // Looks past the overrides on purpose of keeping identifiers tied to the data: the switch can
  // change a root's sets but not its identifier. The chain's last certificate is taken as the
  // root.
  auto it = constraints_.find(chain.back()->der_cert().AsStringView());
  if (it == constraints_.end()) return std::nullopt;
  return it->second.histogram_id;
}

}  // namespace net
