// Conversions between the cookie records the cookie interfaces carry and
// the cookie store's own types. Readers give nothing for a record the store
// would refuse; writers never fail.

#ifndef SERVICES_NETWORK_COOKIES_COOKIE_RECORD_CONVERSIONS_H_
#define SERVICES_NETWORK_COOKIES_COOKIE_RECORD_CONVERSIONS_H_

#include <optional>
#include <vector>

#include "base/time/time.h"
#include "net/base/isolation_info.h"
#include "net/base/network_isolation_key.h"
#include "net/cookies/cookie_deletion_filter.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/site_for_cookies.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/cookies/host_indexed_rules.h"
#include "services/network/public/bindings/cookie_manager.lumom.h"
#include "services/network/public/bindings/cookie_records.lumom.h"
#include "services/network/public/bindings/isolation.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"

namespace network {

base::WallTime WallTimeFromRecord(const lumom::TimeRecord& record);
lumom::TimeRecord WallTimeToRecord(base::WallTime time);

// The null value for an empty site; nothing for a site record that is not
// in site form, which the caller refuses like any record it cannot read.
std::optional<net::SiteForCookies> SiteForCookiesFromRecord(
    const lumom::SiteForCookiesRecord& record);
lumom::SiteForCookiesRecord SiteForCookiesToRecord(const net::SiteForCookies& site);
// Nothing when the record does not describe a consistent isolation.
std::optional<net::IsolationInfo> IsolationInfoFromRecord(
    const lumom::IsolationInfo& record);

// The empty key, or the key of the two sites, the nonce and the partition.
net::NetworkIsolationKey NetworkIsolationKeyFromRecord(
    const lumom::NetworkIsolationKey& record);

net::CookiePartitionKey PartitionKeyFromRecord(const lumom::CookiePartitionKeyRecord& record);
lumom::CookiePartitionKeyRecord PartitionKeyToRecord(const net::CookiePartitionKey& key);
// Bit 0 of the flags: every partition.
net::PartitionKeySet PartitionKeySetFromRecord(
    const lumom::CookiePartitionKeyCollectionRecord& record);

// Nothing when the store would not take the record as a cookie.
[[nodiscard]] std::optional<net::StoredCookie> StoredCookieFromRecord(
    const lumom::StoredCookieRecord& record);
lumom::StoredCookieRecord StoredCookieToRecord(const net::StoredCookie& cookie);

// The HTTP-only flag and the same-site context; the access time is updated.
net::CookieAccessOptions AccessOptionsFromRecord(
    const lumom::CookieAccessOptionsRecord& record);
lumom::CookieAccessOptionsRecord AccessOptionsToRecord(
    const net::CookieAccessOptions& options);

lumom::CookieAccessResultRecord AccessOutcomeToRecord(
    const net::CookieAccessOutcome& outcome);
net::CookieAccessOutcome AccessOutcomeFromRecord(
    const lumom::CookieAccessResultRecord& record);
std::vector<lumom::CookieWithAccessResultRecord> CookiesWithOutcomeToRecords(
    const net::CookieWithOutcomeList& cookies);

// The deletion description of a client's filter: time bounds that are
// present and non-zero, names and hosts, the session control (only 0 to 2),
// the domain sets, the partitions (every partition when absent) and the
// partitioned-only flag (bit 0).
net::CookieDeletionFilter DeletionFilterFromRecord(
    const lumom::CookieDeletionFilterRecord& record);

// A content-setting rule as the settings keep it.
ContentRuleSource RuleSourceFromRecord(const lumom::ContentSettingEntryRecord& record);

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_COOKIE_RECORD_CONVERSIONS_H_
