#include "net/cookies/first_party_set_records.h"

#include <algorithm>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace net {

const char* FirstPartySiteTypeName(FirstPartySiteType type) {
  switch (type) {
    case FirstPartySiteType::kPrimary:
      return "kPrimary";
    case FirstPartySiteType::kAssociated:
      return "kAssociated";
    case FirstPartySiteType::kService:
      return "kService";
  }
  CHECK(false) << "first-party site type " << static_cast<int32_t>(type)
               << " is outside 0..2";
  return "";
}

FirstPartySetMember::FirstPartySetMember(SchemefulSite primary,
                                         FirstPartySiteType site_type)
    : primary_(std::move(primary)), site_type_(site_type) {}
FirstPartySetMember::FirstPartySetMember(const FirstPartySetMember&) = default;
FirstPartySetMember& FirstPartySetMember::operator=(
    const FirstPartySetMember&) = default;
FirstPartySetMember::FirstPartySetMember(FirstPartySetMember&&) noexcept =
    default;
FirstPartySetMember& FirstPartySetMember::operator=(
    FirstPartySetMember&&) noexcept = default;
FirstPartySetMember::~FirstPartySetMember() = default;

std::string FirstPartySetMember::ToDebugString() const {
  return base::ConcatStrings(
      {"{primary: ", primary_.origin().Serialize(),
       ", site_type: ", FirstPartySiteTypeName(site_type_), "}"});
}

bool operator==(const FirstPartySetMember& a, const FirstPartySetMember& b) {
  return a.primary_ == b.primary_ && a.site_type_ == b.site_type_;
}

FirstPartySetMetadata::FirstPartySetMetadata() = default;
FirstPartySetMetadata::FirstPartySetMetadata(
    std::optional<FirstPartySetMember> frame_member,
    std::optional<FirstPartySetMember> top_frame_member)
    : frame_member(std::move(frame_member)),
      top_frame_member(std::move(top_frame_member)) {}
FirstPartySetMetadata::FirstPartySetMetadata(const FirstPartySetMetadata&) =
    default;
FirstPartySetMetadata& FirstPartySetMetadata::operator=(
    const FirstPartySetMetadata&) = default;
FirstPartySetMetadata::FirstPartySetMetadata(FirstPartySetMetadata&&) noexcept =
    default;
FirstPartySetMetadata& FirstPartySetMetadata::operator=(
    FirstPartySetMetadata&&) noexcept = default;
FirstPartySetMetadata::~FirstPartySetMetadata() = default;

bool FirstPartySetMetadata::SitesShareFirstPartySet() const {
  return frame_member && top_frame_member &&
         frame_member->primary() == top_frame_member->primary();
}

bool operator==(const FirstPartySetMetadata& a,
                const FirstPartySetMetadata& b) {
  return a.frame_member == b.frame_member &&
         a.top_frame_member == b.top_frame_member;
}

FirstPartySetClearFilter::FirstPartySetClearFilter() = default;

FirstPartySetClearFilter::FirstPartySetClearFilter(
    std::vector<Entry> entries, std::optional<int64_t> browser_run_id)
    : entries_(std::move(entries)), browser_run_id_(browser_run_id) {
  CHECK(entries_.empty() || browser_run_id_)
      << "a first-party-set clear filter with entries needs a browser run "
         "number";
  std::stable_sort(
      entries_.begin(), entries_.end(),
      [](const Entry& a, const Entry& b) { return a.first < b.first; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) {
                               return a.first == b.first;
                             }),
                 entries_.end());
}

FirstPartySetClearFilter::FirstPartySetClearFilter(
    const FirstPartySetClearFilter&) = default;
FirstPartySetClearFilter& FirstPartySetClearFilter::operator=(
    const FirstPartySetClearFilter&) = default;
FirstPartySetClearFilter::FirstPartySetClearFilter(
    FirstPartySetClearFilter&&) noexcept = default;
FirstPartySetClearFilter& FirstPartySetClearFilter::operator=(
    FirstPartySetClearFilter&&) noexcept = default;
FirstPartySetClearFilter::~FirstPartySetClearFilter() = default;

ClearFilterMatch FirstPartySetClearFilter::MatchFor(
    const SchemefulSite& site) const {
  if (!browser_run_id_) return ClearFilterMatch();
  ClearFilterMatch match(std::nullopt, browser_run_id_);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), site,
                             [](const Entry& entry, const SchemefulSite& s) {
                               return entry.first < s;
                             });
  if (it != entries_.end() && it->first == site)
    match.clear_at_run_id = it->second;
  return match;
}

}  // namespace net
