/*
 * Defines the ordering of origins and endpoint group keys and fills the records from parsed input.
 * Both key operators go through CompareKeys, which decides on the first differing field, so
 * equality and order cannot disagree. A queued report names its endpoint group by building such a
 * key from its own fields.
 */
#include "net/reporting/reporting_records.h"

#include <tuple>
#include <utility>

namespace net {

const char* ReportStatusName(ReportStatus status) {
  switch (status) {
    case ReportStatus::queued:
      return "queued";
    case ReportStatus::pending:
      return "pending";
    case ReportStatus::doomed:
      return "doomed";
    case ReportStatus::success:
      return "success";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "queued";
}

bool SourceLess(const base::OpaqueToken& a, const base::OpaqueToken& b) {
  return std::pair(a.high(), a.low()) < std::pair(b.high(), b.low());
}

bool OriginLess(const url::SecurityOrigin& a, const url::SecurityOrigin& b) {
  // With exactly one opaque origin, the tuple origin comes first.
  if (a.opaque() != b.opaque()) return !a.opaque();
  const url::SchemeHostPortTuple& ta = a.tuple();
  const url::SchemeHostPortTuple& tb = b.tuple();
  auto tuple_a = std::tie(ta.scheme(), ta.host());
  auto tuple_b = std::tie(tb.scheme(), tb.host());
  if (tuple_a != tuple_b) return tuple_a < tuple_b;
  if (ta.port() != tb.port()) return ta.port() < tb.port();
  // Equal tuple origins must stop here, since the nonce read below belongs to opaque origins.
  // Opaque ones are thus ordered by tuple first and by nonce only on a tie.
  if (!a.opaque()) return false;
  base::RandomToken na = *a.NonceForSerialization();
  base::RandomToken nb = *b.NonceForSerialization();
  return std::pair(na.high(), na.low()) < std::pair(nb.high(), nb.low());
}

namespace {

// -1, 0 or 1 for two optional values, an absent one first.
template <typename T, typename Less>
int CompareOptional(const std::optional<T>& a, const std::optional<T>& b,
                    Less less) {
  if (!a.has_value() || !b.has_value()) {
    // Absent against present gives 0 - 1 = -1, present against absent gives 1, and two absent
    // values give 0 without calling `less`.
    return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
  }
  if (less(*a, *b)) return -1;
  if (less(*b, *a)) return 1;
  return 0;
}

int CompareKeys(const EndpointGroupKey& a, const EndpointGroupKey& b) {
  if (int c = CompareOptional(a.source, b.source, SourceLess); c != 0) {
    return c;
  }
  if (a.anonymization_key < b.anonymization_key) return -1;
  if (b.anonymization_key < a.anonymization_key) return 1;
  if (int c = CompareOptional(a.origin, b.origin, OriginLess); c != 0) {
    return c;
  }
  // string::compare may return any signed value, so it is folded to -1 or 1.
  if (int c = a.group_name.compare(b.group_name); c != 0) return c < 0 ? -1 : 1;
  if (a.target != b.target) return a.target < b.target ? -1 : 1;
  return 0;
}

}  // namespace

bool operator==(const EndpointGroupKey& a, const EndpointGroupKey& b) {
  return CompareKeys(a, b) == 0;
}

bool operator<(const EndpointGroupKey& a, const EndpointGroupKey& b) {
  return CompareKeys(a, b) < 0;
}

QueuedReport::QueuedReport() = default;
QueuedReport::~QueuedReport() = default;
QueuedReport::QueuedReport(QueuedReport&&) noexcept = default;
QueuedReport& QueuedReport::operator=(QueuedReport&&) noexcept = default;

EndpointGroupKey QueuedReport::GroupKeyOf() const {
  // Source and origin are left out, so reports from different origins with the same group and
  // anonymization key share one configured group.
  if (target == ReportTarget::configured) {
    return EndpointGroupKey{std::nullopt, anonymization_key, std::nullopt,
                            group, target};
  }
  return EndpointGroupKey{source, anonymization_key, url::SecurityOrigin(url),
                          group, target};
}

ReportEndpoint::ReportEndpoint(EndpointGroupKey group_key,
                               const EndpointSpec& spec)
    : key(std::move(group_key)),
      url(spec.url),
      priority(spec.priority),
      weight(spec.weight) {}

EndpointGroup::EndpointGroup(const ParsedEndpointGroup& parsed,
                             base::WallTime now)
    : key(parsed.key),
      include_subdomains(parsed.include_subdomains),
      expires(now + parsed.ttl),
      last_used(now) {}

}  // namespace net
