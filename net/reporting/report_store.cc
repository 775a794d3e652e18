/*
 * Keeps in memory the reports waiting for upload and the endpoints they may go to, mirroring
 * changes to client endpoints into an optional persistent store. Taking a report for delivery
 * moves it from queued to pending; it then returns to queued or ends as success or doomed, and
 * stays stored until ReleaseReports erases it. Endpoints belong to groups and groups to clients,
 * in separate maps joined by key, so a client's group names and endpoint count must change
 * together with those maps. ApplyParsedHeader merges new data, prunes what is gone, then enforces
 * limits. Document endpoints are filed by source and configured ones in a flat list;
 * CandidateEndpointsForDelivery chooses between the three kinds.
 */
#include "net/reporting/report_store.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "base/check.h"
#include "net/base/url_util.h"
#include "net/log/net_log_entry.h"

namespace net {

namespace {

// An opaque origin has no host, so all such origins share the empty key. Lookups therefore have to
// compare the full origin as well as the host.
std::string HostKey(const url::SecurityOrigin& origin) {
  return origin.opaque() ? std::string() : origin.tuple().host();
}

// Builds a key without a source, which is how groups owned by clients are filed. Document
// endpoints carry a source in their key and so do not match a key made here.
EndpointGroupKey SiteKey(const NetworkAnonymizationKey& anonymization_key,
                         const url::SecurityOrigin& origin,
                         const std::string& name,
                         ReportTarget target = ReportTarget::site) {
  return EndpointGroupKey{std::nullopt, anonymization_key, origin, name,
                          target};
}

bool SameOrigin(const std::optional<url::SecurityOrigin>& a,
                const url::SecurityOrigin& b) {
  return a.has_value() && a->SameAs(b);
}

// Gives whole milliseconds since the Unix epoch as decimal text, so one second after the epoch
// becomes "1000".
std::string WallTimeText(base::WallTime time) {
  return std::to_string((time - base::WallTime::UnixEpoch()).InMilliseconds());
}

}  // namespace

// Only the persistent store may be null; the other three pointers are used without a check and
// must stay valid while the store is in use. Limits are read from the settings at each call, not
// copied here.
ReportStore::ReportStore(const ReportingSettings* settings,
                         base::WallClockSource* clock,
                         ReportStoreObserver* notifier,
                         PersistentClientStore* persistent)
    : settings_(settings),
      clock_(clock),
      notifier_(notifier),
      persistent_(persistent) {}

void ReportStore::Flush() {
  if (persistent_ != nullptr) persistent_->Flush();
}

ReportStore::~ReportStore() = default;

// --- Reports ---------------------------------------------------------------

bool ReportStore::IsReportPending(const QueuedReport& report) {
  // True for doomed and success as well as pending: it means that the report has left the queue,
  // so a delivery may still hold its pointer.
  return report.status != ReportStatus::queued;
}

// A doomed or delivered report has its final outcome and is kept only until the delivery holding
// it calls ReleaseReports.
bool ReportStore::IsReportDoomed(const QueuedReport& report) {
  return report.status == ReportStatus::doomed ||
         report.status == ReportStatus::success;
}

// Callers hold const pointers, so changes go through this lookup. The pointer serves only as a map
// key until it is found, so one whose report was already erased normally stops at the CHECK
// instead of being dereferenced.
QueuedReport& ReportStore::Mutable(const QueuedReport* report) {
  auto it = reports_.find(report);
  CHECK(it != reports_.end()) << "report is not in the store";
  return *it->second;
}

void ReportStore::EraseReport(const QueuedReport* report) {
  reports_.erase(report);
}

// Stores a new queued report and, when that exceeds the limit, drops the queued report with the
// earliest queue time. One eviction per call is enough because each call adds one report.
void ReportStore::AddReport(const std::optional<base::OpaqueToken>& source,
                            const NetworkAnonymizationKey& anonymization_key,
                            const url::CanonicalURL& url,
                            const std::string& user_agent,
                            const std::string& group, const std::string& type,
                            base::DictValue body, int32_t depth,
                            base::MonotonicTime queued, ReportTarget target) {
  // An expired source takes no further reports. The drop is silent: neither observer call below is
  // made.
  if (source.has_value() && expired_sources_.count(*source) != 0) return;

  auto report = std::make_unique<QueuedReport>();
  report->source = source;
  report->anonymization_key = anonymization_key;
  report->url = url;
  report->user_agent = user_agent;
  report->group = group;
  report->type = type;
  report->body = std::move(body);
  report->depth = depth;
  report->queued = queued;
  report->target = target;
  // The raw address is taken before ownership moves into the map, since it is both the map key and
  // the handle given to observers and callers.
  const QueuedReport* added = report.get();
  reports_.emplace(added, std::move(report));

  if (reports_.size() > settings_->report_limit) {
    // The new report is queued, so there is always a candidate.
    const QueuedReport* oldest = nullptr;
    for (const auto& [pointer, owned] : reports_) {
      // Reports in delivery are skipped because their pointers are still held elsewhere. With a
      // limit of 2, one pending report queued at 5, one queued at 6 and a new one at 7, the report
      // from 6 is erased.
      if (IsReportPending(*owned)) continue;
      if (oldest == nullptr || owned->queued < oldest->queued) oldest = pointer;
    }
    CHECK(oldest != nullptr);
    // If the new report is itself the oldest, it is erased below without being announced, so
    // observers do not hear of a report that is already gone.
    if (oldest != added) notifier_->ReportQueued(added);
    EraseReport(oldest);
  } else {
    notifier_->ReportQueued(added);
  }
  notifier_->ReportsChanged();
}

// Leaves out doomed and delivered reports, which remain in the map only until they are released.
std::vector<const QueuedReport*> ReportStore::ListLiveReports() const {
  std::vector<const QueuedReport*> live;
  for (const auto& [pointer, owned] : reports_) {
    if (owned->status == ReportStatus::queued ||
        owned->status == ReportStatus::pending) {
      live.push_back(pointer);
    }
  }
  return live;
}

base::ListValue ReportStore::ReportsAsValue() const {
  std::vector<const QueuedReport*> sorted;
  for (const auto& entry : reports_) sorted.push_back(entry.first);
  // The map is keyed by address, which gives no meaningful order, so the output is sorted by queue
  // time and then by URL.
  std::sort(sorted.begin(), sorted.end(),
            [](const QueuedReport* a, const QueuedReport* b) {
              if (a->queued != b->queued) return a->queued < b->queued;
              return a->url.spec() < b->url.spec();
            });
  base::ListValue list;
  for (const QueuedReport* report : sorted) {
    base::DictValue dict;
    dict.Set("network_anonymization_key",
             base::ValueFromString(report->anonymization_key.ToDebugString()));
    dict.Set("url", base::ValueFromString(report->url.spec()));
    dict.Set("group", base::ValueFromString(report->group));
    dict.Set("type", base::ValueFromString(report->type));
    dict.Set("depth", base::ValueFromInt(report->depth));
    dict.Set("queued", base::ValueFromString(NetLogTimeText(report->queued)));
    dict.Set("attempts", base::ValueFromInt(report->attempts));
    dict.Set("body", base::ValueFromDict(base::DictClone(report->body)));
    dict.Set("status", base::ValueFromCString(ReportStatusName(report->status)));
    list.AppendDict(std::move(dict));
  }
  return list;
}

// Hands over every queued report and marks it pending, so a second call does not return it again.
// The caller must later pass the reports to ReleaseReports; until then AddReport will not evict
// them.
std::vector<const QueuedReport*> ReportStore::TakeReportsToDeliver() {
  std::vector<const QueuedReport*> taken;
  for (auto& [pointer, owned] : reports_) {
    if (owned->status != ReportStatus::queued) continue;
    owned->status = ReportStatus::pending;
    notifier_->ReportChanged(pointer);
    taken.push_back(pointer);
  }
  return taken;
}

std::vector<const QueuedReport*> ReportStore::TakeReportsToDeliverForSource(
    const base::OpaqueToken& source) {
  std::vector<const QueuedReport*> taken;
  for (auto& [pointer, owned] : reports_) {
    // The stored source is optional, and an empty one compares unequal to any token, so reports
    // without a source are skipped.
    if (owned->status != ReportStatus::queued || owned->source != source) {
      continue;
    }
    owned->status = ReportStatus::pending;
    notifier_->ReportChanged(pointer);
    taken.push_back(pointer);
  }
  return taken;
}

// Ends a delivery's hold on its reports. Those still pending return to the queue for another try;
// those given an outcome meanwhile are erased here, and their pointers must not be used
// afterwards.
void ReportStore::ReleaseReports(
    const std::vector<const QueuedReport*>& reports) {
  for (const QueuedReport* report : reports) {
    QueuedReport& stored = Mutable(report);
    if (IsReportDoomed(stored)) {
      EraseReport(report);
      continue;
    }
    stored.status = ReportStatus::queued;
    notifier_->ReportChanged(report);
  }
}

// Raises the attempt count without touching the status, so the reports stay pending until an
// outcome is set or they are released.
void ReportStore::CountDeliveryAttempt(
    const std::vector<const QueuedReport*>& reports) {
  for (const QueuedReport* report : reports) {
    ++Mutable(report).attempts;
    notifier_->ReportChanged(report);
  }
  notifier_->ReportsChanged();
}

// Blocks new reports only. Reports already stored and the source's endpoints are untouched, and
// the mark lasts until RemoveSourceAndEndpoints.
void ReportStore::MarkSourceExpired(const base::OpaqueToken& source) {
  expired_sources_.insert(source);
}

void ReportStore::RemoveReports(
    const std::vector<const QueuedReport*>& reports) {
  RemoveReportsWithOutcome(reports, /*delivered=*/false);
}

// Sets the final outcome. A pending report is only marked, because the delivery still holds its
// pointer, while a queued one is erased at once. Each pointer must be in the store, or Mutable
// fails its CHECK.
void ReportStore::RemoveReportsWithOutcome(
    const std::vector<const QueuedReport*>& reports, bool delivered) {
  ReportStatus outcome =
      delivered ? ReportStatus::success : ReportStatus::doomed;
  for (const QueuedReport* report : reports) {
    QueuedReport& stored = Mutable(report);
    switch (stored.status) {
      case ReportStatus::pending:
        stored.status = outcome;
        notifier_->ReportChanged(report);
        break;
      case ReportStatus::doomed:
        // Success overrides doomed: a report removed while its upload was running still counts as
        // delivered if that upload succeeds. The reverse does not happen, as success is left alone
        // below.
        if (delivered) {
          stored.status = ReportStatus::success;
          notifier_->ReportChanged(report);
        }
        break;
      case ReportStatus::queued:
        stored.status = outcome;
        // Observers are told before the erase, while the pointer is still valid. After the erase
        // neither the pointer nor the reference may be used.
        notifier_->ReportChanged(report);
        EraseReport(report);
        break;
      case ReportStatus::success:
        break;
    }
  }
  notifier_->ReportsChanged();
}

// Queued reports vanish at once, while pending ones become doomed and wait for ReleaseReports. The
// list is built first, so erasing does not disturb an iteration over the map.
void ReportStore::RemoveAllReports() { RemoveReports(ListLiveReports()); }

size_t ReportStore::ReportCountWithStatus(ReportStatus status) const {
  return static_cast<size_t>(
      std::count_if(reports_.begin(), reports_.end(), [&](const auto& entry) {
        return entry.second->status == status;
      }));
}

// --- Clients, groups and endpoints -----------------------------------------

void ReportStore::CheckGroupLimit() const {
  // Groups can be checked against the endpoint limit because a group that loses its last endpoint
  // is erased with it, so bounding the endpoints bounds the groups too.
  CHECK(groups_.size() <= settings_->endpoint_limit);
}

// Narrows by host first, then compares the key and full origin, since one host can have several
// clients, for example on different ports or under different anonymization keys.
ReportStore::ClientMap::iterator ReportStore::FindClient(
    const NetworkAnonymizationKey& key, const url::SecurityOrigin& origin) {
  auto [begin, end] = clients_.equal_range(HostKey(origin));
  for (auto it = begin; it != end; ++it) {
    if (it->second.anonymization_key == key && it->second.origin.SameAs(origin)) {
      return it;
    }
  }
  return clients_.end();
}

// Reuses the non-const search, which changes nothing, and returns its result as a const iterator.
ReportStore::ClientMap::const_iterator ReportStore::FindClient(
    const NetworkAnonymizationKey& key,
    const url::SecurityOrigin& origin) const {
  return const_cast<ReportStore*>(this)->FindClient(key, origin);
}

// Returns the end iterator when the client does not exist; a key without an origin is a caller
// error and fails the CHECK.
ReportStore::ClientMap::iterator ReportStore::ClientOfKey(
    const EndpointGroupKey& key) {
  CHECK(key.origin.has_value()) << "endpoint group key without origin";
  return FindClient(key.anonymization_key, *key.origin);
}

ReportStore::EndpointMap::iterator ReportStore::FindEndpointEntry(
    const EndpointGroupKey& key, const url::CanonicalURL& url) {
  auto [begin, end] = endpoints_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (it->second.url == url) return it;
  }
  return endpoints_.end();
}

// Adds to the endpoint map and the URL index together. The index stores an iterator into the
// endpoint map, so the two must be changed in step. The client's count is left to the caller.
void ReportStore::InsertEndpoint(ReportEndpoint endpoint) {
  std::string spec = endpoint.url.spec();
  EndpointGroupKey key = endpoint.key;
  // The URL text and key were copied above because the endpoint is moved from here.
  auto it = endpoints_.emplace(std::move(key), std::move(endpoint));
  endpoints_by_url_.emplace(std::move(spec), it);
}

// Removes one endpoint from the persistent store, the URL index and the map, in that order: the
// first two steps still read the entry that the last one destroys. The client's count is not
// adjusted here.
void ReportStore::EraseEndpoint(EndpointMap::iterator it) {
  if (persistent_ != nullptr) persistent_->DeleteEndpoint(it->second);
  auto [begin, end] = endpoints_by_url_.equal_range(it->second.url.spec());
  for (auto index = begin; index != end; ++index) {
    // Several groups may list the same URL, so the index entry is identified by its iterator, not
    // by its text.
    if (index->second == it) {
      endpoints_by_url_.erase(index);
      break;
    }
  }
  endpoints_.erase(it);
}

// A group holds one entry per URL. A repeated URL only changes priority and weight, which keeps
// its delivery statistics and leaves the client's count as it was.
void ReportStore::AddOrUpdateEndpoint(ReportEndpoint endpoint) {
  auto existing = FindEndpointEntry(endpoint.key, endpoint.url);
  if (existing != endpoints_.end()) {
    existing->second.priority = endpoint.priority;
    existing->second.weight = endpoint.weight;
    if (persistent_ != nullptr) {
      persistent_->UpdateEndpointDetails(existing->second);
    }
    return;
  }
  if (persistent_ != nullptr) persistent_->AddEndpoint(endpoint);
  auto client = ClientOfKey(endpoint.key);
  // A client seen for the first time has no entry yet; ApplyParsedHeader counts its endpoints
  // itself and adds it afterwards.
  if (client != clients_.end()) ++client->second.endpoint_count;
  InsertEndpoint(std::move(endpoint));
}

// Erases only the group record. Its endpoints and the name held by the client must be removed by
// the caller.
void ReportStore::EraseGroup(const EndpointGroupKey& key) {
  auto it = groups_.find(key);
  if (it == groups_.end()) return;
  if (persistent_ != nullptr) persistent_->DeleteEndpointGroup(it->second);
  groups_.erase(it);
}

void ReportStore::AddOrUpdateGroup(const EndpointGroup& group) {
  auto it = groups_.find(group.key);
  if (it == groups_.end()) {
    if (persistent_ != nullptr) persistent_->AddEndpointGroup(group);
    groups_.emplace(group.key, group);
    return;
  }
  it->second.include_subdomains = group.include_subdomains;
  it->second.expires = group.expires;
  it->second.last_used = group.last_used;
  if (persistent_ != nullptr) persistent_->UpdateEndpointGroupDetails(it->second);
}

// Changes memory only. Clients are not written to the persistent store, as MergeLoadedClients can
// rebuild them from the groups and endpoints.
ReportStore::ClientMap::iterator ReportStore::AddOrUpdateClient(
    const ReportingClient& client) {
  auto it = FindClient(client.anonymization_key, client.origin);
  if (it == clients_.end()) {
    return clients_.emplace(HostKey(client.origin), client);
  }
  it->second.endpoint_count = client.endpoint_count;
  it->second.last_used = client.last_used;
  it->second.group_names = client.group_names;
  return it;
}

// Makes the client match the parsed header exactly: what it lists is added or updated, what it
// omits is removed. New entries go in before old ones are pruned, so an existing client does not
// drop to zero endpoints and disappear when the header replaces all its groups with others that
// have endpoints.
void ReportStore::ApplyParsedHeader(
    const NetworkAnonymizationKey& anonymization_key,
    const url::SecurityOrigin& origin,
    const std::vector<ParsedEndpointGroup>& groups) {
  CheckGroupLimit();
  base::WallTime now = clock_->Now();
  ReportingClient client{anonymization_key, origin, 0, now, {}};
  std::map<EndpointGroupKey, std::set<std::string>> keep;
  for (const ParsedEndpointGroup& parsed : groups) {
    client.group_names.insert(parsed.key.group_name);
    EndpointGroup group(parsed, now);
    // Keyed by group, so a group that appears twice in the header collects the URLs of both
    // entries into one set.
    std::set<std::string>& urls = keep[parsed.key];
    for (const EndpointSpec& spec : parsed.endpoints) {
      urls.insert(spec.url.spec());
      AddOrUpdateEndpoint(ReportEndpoint(parsed.key, spec));
    }
    AddOrUpdateGroup(group);
  }
  for (const auto& [key, urls] : keep) {
    // Counts distinct URLs, matching AddOrUpdateEndpoint: a group listing URLs A, B and A again
    // adds 2, not 3.
    client.endpoint_count += urls.size();
    PruneGroupEndpoints(key, urls);
  }
  PruneClientGroups(anonymization_key, origin, client.group_names);
  // The limits come last because they need the client's final count and may evict some of the
  // endpoints just added, or even a whole client.
  EnforceEndpointLimits(AddOrUpdateClient(client));
  CheckGroupLimit();
  notifier_->ClientsChanged();
}

// Removes the group's endpoints whose URL is not in the set to keep. A client that is not stored
// yet has nothing old to prune.
void ReportStore::PruneGroupEndpoints(const EndpointGroupKey& key,
                                      const std::set<std::string>& keep) {
  if (groups_.count(key) == 0) return;
  auto client = ClientOfKey(key);
  if (client == clients_.end()) return;
  auto [begin, end] = endpoints_.equal_range(key);
  // Collected first, because removing entries while walking the range would invalidate the
  // iterator in use.
  std::vector<EndpointMap::iterator> doomed;
  for (auto it = begin; it != end; ++it) {
    if (keep.count(it->second.url.spec()) == 0) doomed.push_back(it);
  }
  for (EndpointMap::iterator it : doomed) {
    // Removing the last endpoint also erases the group and perhaps the client, after which the
    // client iterator must not be used.
    if (groups_.count(key) == 0) break;
    RemoveEndpointEntry(client, it);
  }
}

void ReportStore::PruneClientGroups(
    const NetworkAnonymizationKey& anonymization_key,
    const url::SecurityOrigin& origin, const std::set<std::string>& keep) {
  auto client = FindClient(anonymization_key, origin);
  if (client == clients_.end()) return;
  // A copy, since RemoveGroupEntry erases names from the client's own set during the loop.
  std::set<std::string> names = client->second.group_names;
  for (const std::string& name : names) {
    if (keep.count(name) != 0) continue;
    // False means that the client went with its last endpoint, so its iterator is dead and the
    // loop has to end.
    if (!RemoveGroupEntry(client, SiteKey(anonymization_key, origin, name),
                          nullptr)) {
      return;
    }
  }
}

// Removes one endpoint and keeps the client's count right. The client iterator may be invalid on
// return, because the last endpoint takes its group along, and the last group its client.
void ReportStore::RemoveEndpointEntry(ClientMap::iterator client,
                                      EndpointMap::iterator it) {
  if (endpoints_.count(it->first) == 1) {
    // Copied because the key inside the entry is destroyed while the group is being removed.
    EndpointGroupKey key = it->first;
    // Whether the client went with the group does not matter: the entry is
    // gone.
    (void)RemoveGroupEntry(client, key, nullptr);
    return;
  }
  --client->second.endpoint_count;
  EraseEndpoint(it);
}

// Removes a group with its endpoints and updates the client. Returns false if that left the client
// without endpoints and it was erased, in which case the iterator is dead. The optional counter is
// increased by the number of endpoints removed, not reset.
bool ReportStore::RemoveGroupEntry(ClientMap::iterator client,
                                   const EndpointGroupKey& key,
                                   size_t* counter) {
  auto [begin, end] = endpoints_.equal_range(key);
  size_t count = static_cast<size_t>(std::distance(begin, end));
  if (counter != nullptr) *counter += count;
  // The iterator advances before the erase; erasing from the map leaves the other iterators valid,
  // including the end of the range.
  for (auto it = begin; it != end;) EraseEndpoint(it++);
  client->second.endpoint_count -= count;
  client->second.group_names.erase(key.group_name);
  EraseGroup(key);
  if (client->second.endpoint_count == 0) {
    clients_.erase(client);
    return false;
  }
  return true;
}

// Removes a client with all its groups and endpoints. Counts and names are not updated on the way,
// because the client entry itself is erased last.
void ReportStore::RemoveClientEntry(ClientMap::iterator client) {
  for (const std::string& name : client->second.group_names) {
    EndpointGroupKey key = SiteKey(client->second.anonymization_key,
                                   client->second.origin, name);
    EraseGroup(key);
    auto [begin, end] = endpoints_.equal_range(key);
    for (auto it = begin; it != end;) EraseEndpoint(it++);
  }
  clients_.erase(client);
}

// Applies the limit per client first, then the overall limit. The given client may be erased by
// the first step, so it is not used again after that.
void ReportStore::EnforceEndpointLimits(ClientMap::iterator client) {
  if (client->second.endpoint_count > settings_->endpoints_per_client_limit) {
    EvictFromClient(client, client->second.endpoint_count -
                                settings_->endpoints_per_client_limit);
  }
  // Takes endpoints from the least recently used client until the total fits. With a limit of 100,
  // a total of 103 and an oldest client holding 2, that client is removed whole, then the next
  // oldest loses 1.
  while (EndpointCount() > settings_->endpoint_limit) {
    auto oldest = clients_.begin();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    }
    EvictFromClient(oldest,
                    std::min<size_t>(EndpointCount() - settings_->endpoint_limit,
                                     oldest->second.endpoint_count));
  }
}

// Frees at least the given number of endpoints, which must not exceed what the client holds.
// Expired and stale groups go first, whole, so more than the requested number may be removed.
void ReportStore::EvictFromClient(ClientMap::iterator client, size_t count) {
  if (count == client->second.endpoint_count) {
    RemoveClientEntry(client);
    return;
  }
  size_t evicted = 0;
  if (!DropExpiredOrStaleGroups(client, &evicted)) return;
  while (evicted < count) {
    const ReportingClient& c = client->second;
    std::optional<EndpointGroupKey> chosen;
    base::WallTime chosen_used;
    size_t chosen_size = 0;
    for (const std::string& name : c.group_names) {
      EndpointGroupKey key = SiteKey(c.anonymization_key, c.origin, name);
      const EndpointGroup& group = groups_.at(key);
      size_t size = endpoints_.count(key);
      // Picks the least recently used group and, on a tie, the larger one: of two groups last used
      // at the same moment with 1 and 3 endpoints, the second loses one. The choice is made afresh
      // each round, since sizes change.
      if (!chosen.has_value() || group.last_used < chosen_used ||
          (group.last_used == chosen_used && size > chosen_size)) {
        chosen = key;
        chosen_used = group.last_used;
        chosen_size = size;
      }
    }
    CHECK(chosen.has_value());
    // Read before the eviction, because removing a sole endpoint erases the client and leaves the
    // iterator unusable.
    bool last = client->second.endpoint_count == 1;
    EvictOneEndpoint(client, *chosen);
    ++evicted;
    if (last) return;
  }
}

// Removes groups that are past their expiry or have been unused for longer than the settings
// allow. Returns false if the client was erased along with its last endpoint.
bool ReportStore::DropExpiredOrStaleGroups(ClientMap::iterator client,
                                           size_t* counter) {
  base::WallTime now = clock_->Now();
  std::set<std::string> names = client->second.group_names;
  for (const std::string& name : names) {
    EndpointGroupKey key = SiteKey(client->second.anonymization_key,
                                   client->second.origin, name);
    const EndpointGroup& group = groups_.at(key);
    if (group.expires < now || now - group.last_used > settings_->group_stale_after) {
      if (!RemoveGroupEntry(client, key, counter)) return false;
    }
  }
  return true;
}

void ReportStore::EvictOneEndpoint(ClientMap::iterator client,
                                   const EndpointGroupKey& key) {
  auto [begin, end] = endpoints_.equal_range(key);
  CHECK(begin != end);
  auto chosen = begin;
  for (auto it = std::next(begin); it != end; ++it) {
    const ReportEndpoint& a = it->second;
    const ReportEndpoint& b = chosen->second;
    // A larger priority number goes first, and among equals the smaller weight. With priority and
    // weight pairs (1, 5), (2, 3) and (2, 1), the last is evicted.
    if (a.priority > b.priority ||
        (a.priority == b.priority && a.weight < b.weight)) {
      chosen = it;
    }
  }
  RemoveEndpointEntry(client, chosen);
}

std::set<url::SecurityOrigin, OriginLessThan> ReportStore::ClientOrigins()
    const {
  CheckGroupLimit();
  std::set<url::SecurityOrigin, OriginLessThan> origins;
  for (const auto& entry : clients_) origins.insert(entry.second.origin);
  return origins;
}

void ReportStore::RemoveClient(const NetworkAnonymizationKey& anonymization_key,
                               const url::SecurityOrigin& origin) {
  CheckGroupLimit();
  auto client = FindClient(anonymization_key, origin);
  if (client == clients_.end()) return;
  RemoveClientEntry(client);
  notifier_->ClientsChanged();
}

// Covers the origin under every anonymization key. Observers are notified even when nothing
// matched, unlike in RemoveClient.
void ReportStore::RemoveClientsForOrigin(const url::SecurityOrigin& origin) {
  CheckGroupLimit();
  auto [begin, end] = clients_.equal_range(HostKey(origin));
  std::vector<ClientMap::iterator> matching;
  for (auto it = begin; it != end; ++it) {
    if (it->second.origin.SameAs(origin)) matching.push_back(it);
  }
  for (ClientMap::iterator it : matching) RemoveClientEntry(it);
  notifier_->ClientsChanged();
}

void ReportStore::RemoveAllClients() {
  CheckGroupLimit();
  while (!clients_.empty()) RemoveClientEntry(clients_.begin());
  notifier_->ClientsChanged();
}

void ReportStore::RemoveEndpointGroup(const EndpointGroupKey& key) {
  CheckGroupLimit();
  if (groups_.count(key) == 0) return;
  auto client = ClientOfKey(key);
  CHECK(client != clients_.end()) << "endpoint group without client";
  // The clients changed either way; whether this one went too does not matter.
  (void)RemoveGroupEntry(client, key, nullptr);
  notifier_->ClientsChanged();
}

// Removes the URL from each group that lists it, across all clients, starting from the URL index.
void ReportStore::RemoveEndpointsForUrl(const url::CanonicalURL& url) {
  CheckGroupLimit();
  auto [begin, end] = endpoints_by_url_.equal_range(url.spec());
  if (begin == end) return;
  // Keys are copied out because each removal changes the index being read. Every endpoint is then
  // looked up again instead of keeping iterators that an earlier removal could have killed.
  std::vector<EndpointGroupKey> keys;
  for (auto it = begin; it != end; ++it) keys.push_back(it->second->first);
  for (const EndpointGroupKey& key : keys) {
    auto client = ClientOfKey(key);
    CHECK(client != clients_.end()) << "endpoint without client";
    auto endpoint = FindEndpointEntry(key, url);
    if (endpoint != endpoints_.end()) RemoveEndpointEntry(client, endpoint);
  }
  notifier_->ClientsChanged();
}

std::vector<ReportEndpoint> ReportStore::GroupEndpoints(
    const EndpointGroupKey& key) const {
  std::vector<ReportEndpoint> copies;
  auto [begin, end] = endpoints_.equal_range(key);
  for (auto it = begin; it != end; ++it) copies.push_back(it->second);
  return copies;
}

// Records the use on both group and client, which protects them from eviction, and then returns
// copies, so the caller holds no references into the store.
std::vector<ReportEndpoint> ReportStore::UseGroup(ClientMap::iterator client,
                                                  EndpointGroup& group) {
  base::WallTime now = clock_->Now();
  group.last_used = now;
  if (client != clients_.end()) client->second.last_used = now;
  if (persistent_ != nullptr) persistent_->UpdateEndpointGroupAccessTime(group);
  notifier_->ClientsChanged();
  return GroupEndpoints(group.key);
}

// Finds where a report for this key may be sent. Configured keys search only their own list;
// others try the source's document endpoints, then the group of the exact origin, then groups of
// the host and its parent domains that include subdomains. The first match wins, and an empty
// result means that there is nowhere to send.
std::vector<ReportEndpoint> ReportStore::CandidateEndpointsForDelivery(
    const EndpointGroupKey& key) {
  CheckGroupLimit();
  if (key.target == ReportTarget::configured) {
    std::vector<ReportEndpoint> configured;
    for (const ReportEndpoint& endpoint : configured_endpoints_) {
      if (endpoint.key == key) configured.push_back(endpoint);
    }
    return configured;
  }
  if (key.source.has_value()) {
    auto it = document_endpoints_.find(*key.source);
    if (it != document_endpoints_.end()) {
      for (const ReportEndpoint& endpoint : it->second) {
        // Only the first endpoint with this key is returned. If there is none, the search falls
        // through to the groups owned by clients.
        if (endpoint.key == key) return {endpoint};
      }
    }
  }
  CHECK(key.origin.has_value()) << "endpoint group key without origin";
  base::WallTime now = clock_->Now();
  auto exact = groups_.find(
      SiteKey(key.anonymization_key, *key.origin, key.group_name, key.target));
  if (exact != groups_.end() && now < exact->second.expires) {
    return UseGroup(ClientOfKey(exact->first), exact->second);
  }
  // An opaque origin has no host from which to climb to parent domains.
  if (key.origin->opaque()) return {};
  // Starts at the host itself, so another origin on the same host can match if its group includes
  // subdomains. Nearer domains are tried before their parents.
  for (std::string domain = key.origin->tuple().host(); !domain.empty();
       domain = ParentDomain(domain)) {
    auto [begin, end] = clients_.equal_range(domain);
    for (auto client = begin; client != end; ++client) {
      if (!(client->second.anonymization_key == key.anonymization_key)) {
        continue;
      }
      auto group = groups_.find(SiteKey(key.anonymization_key,
                                        client->second.origin, key.group_name,
                                        key.target));
      if (group != groups_.end() && group->second.include_subdomains == 1 &&
          now < group->second.expires) {
        return UseGroup(client, group->second);
      }
    }
  }
  return {};
}

// With a source, only that document's endpoints are searched, and the key alone decides; the URL
// is compared only for endpoints owned by clients. Returns null if nothing matches.
EndpointStats* ReportStore::FindEndpointStats(const EndpointGroupKey& key,
                                              const url::CanonicalURL& url) {
  if (key.source.has_value()) {
    auto it = document_endpoints_.find(*key.source);
    if (it == document_endpoints_.end()) return nullptr;
    for (ReportEndpoint& endpoint : it->second) {
      if (endpoint.key == key) return &endpoint.stats;
    }
    return nullptr;
  }
  auto it = FindEndpointEntry(key, url);
  return it == endpoints_.end() ? nullptr : &it->second.stats;
}

void ReportStore::CountEndpointDelivery(const EndpointGroupKey& key,
                                        const url::CanonicalURL& url,
                                        int32_t reports, bool successful) {
  EndpointStats* stats = FindEndpointStats(key, url);
  // The endpoint may have been removed while its upload was running; the result is then dropped.
  if (stats == nullptr) return;
  ++stats->uploads_tried;
  stats->reports_tried += reports;
  // Failures are not stored but derived as tried minus succeeded: three uploads with two successes
  // give one failure in ClientsAsValue.
  if (successful) {
    ++stats->uploads_succeeded;
    stats->reports_succeeded += reports;
  }
}

std::vector<ReportEndpoint> ReportStore::DocumentEndpointsForOrigin(
    const url::SecurityOrigin& origin) const {
  std::vector<ReportEndpoint> result;
  std::set<std::string> names;
  for (const auto& [source, list] : document_endpoints_) {
    for (const ReportEndpoint& endpoint : list) {
      // The set insert succeeds only for a name not seen before, so when several documents of the
      // origin define the same group, the first one found is returned.
      if (SameOrigin(endpoint.key.origin, origin) &&
          names.insert(endpoint.key.group_name).second) {
        result.push_back(endpoint);
      }
    }
  }
  return result;
}

// Files the endpoints under their source, with the isolation needed for uploads. A source that
// already has endpoints keeps its old ones, as emplace does not replace them.
void ReportStore::SetDocumentEndpoints(const base::OpaqueToken& source,
                                       const IsolationInfo& isolation,
                                       std::vector<ReportEndpoint> endpoints) {
  CHECK(!endpoints.empty() && endpoints.front().key.origin.has_value());
  // Copied before the list is moved into the map, because the notification below needs it.
  url::SecurityOrigin origin = *endpoints.front().key.origin;
  document_endpoints_.emplace(source, std::move(endpoints));
  source_isolation_.emplace(source, isolation);
  notifier_->OriginEndpointsChanged(DocumentEndpointsForOrigin(origin));
}

void ReportStore::RemoveSourceAndEndpoints(const base::OpaqueToken& source) {
  url::SecurityOrigin origin;
  auto it = document_endpoints_.find(source);
  if (it != document_endpoints_.end()) {
    // Copied before the erase destroys the list. Observers then receive the endpoints that other
    // sources still have for this origin.
    origin = *it->second.front().key.origin;
    document_endpoints_.erase(it);
  }
  source_isolation_.erase(source);
  expired_sources_.erase(source);
  notifier_->OriginEndpointsChanged(DocumentEndpointsForOrigin(origin));
}

// Groups document endpoints by origin, keeping the first one found for each group name within an
// origin.
std::map<url::SecurityOrigin, std::vector<ReportEndpoint>, OriginLessThan>
ReportStore::EndpointsByOrigin() const {
  std::map<url::SecurityOrigin, std::vector<ReportEndpoint>, OriginLessThan>
      result;
  for (const auto& [source, list] : document_endpoints_) {
    for (const ReportEndpoint& endpoint : list) {
      std::vector<ReportEndpoint>& filed = result[*endpoint.key.origin];
      bool seen = std::any_of(filed.begin(), filed.end(), [&](const auto& e) {
        return e.key.group_name == endpoint.key.group_name;
      });
      if (!seen) filed.push_back(endpoint);
    }
  }
  return result;
}

base::ListValue ReportStore::ClientsAsValue() const {
  CheckGroupLimit();
  base::ListValue list;
  for (const auto& [host, client] : clients_) {
    base::ListValue groups;
    for (const std::string& name : client.group_names) {
      EndpointGroupKey key =
          SiteKey(client.anonymization_key, client.origin, name);
      // Relies on each name held by a client having a group entry; at() throws if the two have
      // drifted apart.
      const EndpointGroup& group = groups_.at(key);
      base::ListValue endpoints;
      for (const ReportEndpoint& endpoint : GroupEndpoints(key)) {
        const EndpointStats& s = endpoint.stats;
        base::DictValue successful;
        successful.Set("uploads", base::ValueFromInt(s.uploads_succeeded));
        successful.Set("reports", base::ValueFromInt(s.reports_succeeded));
        base::DictValue failed;
        failed.Set("uploads",
                   base::ValueFromInt(s.uploads_tried - s.uploads_succeeded));
        failed.Set("reports",
                   base::ValueFromInt(s.reports_tried - s.reports_succeeded));
        base::DictValue dict;
        dict.Set("url", base::ValueFromString(endpoint.url.spec()));
        dict.Set("priority", base::ValueFromInt(endpoint.priority));
        dict.Set("weight", base::ValueFromInt(endpoint.weight));
        dict.Set("successful", base::ValueFromDict(std::move(successful)));
        dict.Set("failed", base::ValueFromDict(std::move(failed)));
        endpoints.AppendDict(std::move(dict));
      }
      base::DictValue group_dict;
      group_dict.Set("name", base::ValueFromString(name));
      group_dict.Set("expires", base::ValueFromString(WallTimeText(group.expires)));
      group_dict.Set("includeSubdomains",
                     base::ValueFromBool(group.include_subdomains == 1));
      group_dict.Set("endpoints", base::ValueFromList(std::move(endpoints)));
      groups.AppendDict(std::move(group_dict));
    }
    base::DictValue dict;
    dict.Set("network_anonymization_key",
             base::ValueFromString(client.anonymization_key.ToDebugString()));
    dict.Set("origin", base::ValueFromString(client.origin.Serialize()));
    dict.Set("groups", base::ValueFromList(std::move(groups)));
    list.AppendDict(std::move(dict));
  }
  return list;
}

// Returns a default-constructed endpoint when the source or the name is unknown, so callers have
// to recognise that value.
ReportEndpoint ReportStore::DocumentEndpointByName(
    const base::OpaqueToken& source, const std::string& name) const {
  auto it = document_endpoints_.find(source);
  if (it != document_endpoints_.end()) {
    for (const ReportEndpoint& endpoint : it->second) {
      if (endpoint.key.group_name == name) return endpoint;
    }
  }
  return ReportEndpoint();
}

ReportEndpoint ReportStore::FindEndpoint(const EndpointGroupKey& key,
                                         const url::CanonicalURL& url) const {
  CheckGroupLimit();
  auto [begin, end] = endpoints_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (it->second.url == url) return it->second;
  }
  return ReportEndpoint();
}

bool ReportStore::HasEndpointGroup(const EndpointGroupKey& key,
                                   int32_t include_subdomains,
                                   base::WallTime expires) const {
  CheckGroupLimit();
  auto it = groups_.find(key);
  if (it == groups_.end() || it->second.include_subdomains != include_subdomains) {
    return false;
  }
  // A default-constructed time means that the caller does not care about the expiry, so only the
  // group and its subdomain setting are compared.
  return expires == base::WallTime() || it->second.expires == expires;
}

bool ReportStore::HasClient(const NetworkAnonymizationKey& anonymization_key,
                            const url::SecurityOrigin& origin) const {
  CheckGroupLimit();
  return FindClient(anonymization_key, origin) != clients_.end();
}

const ReportingClient* ReportStore::FindClientForTesting(
    const NetworkAnonymizationKey& anonymization_key,
    const url::SecurityOrigin& origin) const {
  auto it = FindClient(anonymization_key, origin);
  return it == clients_.end() ? nullptr : &it->second;
}

// Adds or updates a single endpoint, creating its client and group when needed. Unlike
// ApplyParsedHeader, it leaves the other endpoints and groups alone.
void ReportStore::PutEndpoint(const EndpointGroupKey& key,
                              const url::CanonicalURL& url,
                              int32_t include_subdomains,
                              base::WallTime expires, int32_t priority,
                              int32_t weight) {
  auto client = ClientOfKey(key);
  if (client == clients_.end()) {
    // Starts with a count of 0 and no names; the steps below add the group name and count the
    // endpoint once each is really inserted.
    client = clients_.emplace(
        HostKey(*key.origin),
        ReportingClient{key.anonymization_key, *key.origin, 0, {}, {}});
  }
  base::WallTime now = clock_->Now();
  auto group = groups_.find(key);
  if (group == groups_.end()) {
    EndpointGroup added;
    added.key = key;
    added.include_subdomains = include_subdomains;
    added.expires = expires;
    group = groups_.emplace(key, added).first;
    client->second.group_names.insert(key.group_name);
  } else {
    group->second.include_subdomains = include_subdomains;
    group->second.expires = expires;
  }
  // Marked as used before the limits are enforced, so the new entry does not look like the oldest
  // one and get evicted first.
  group->second.last_used = now;
  client->second.last_used = now;
  if (persistent_ != nullptr) persistent_->UpdateEndpointGroupAccessTime(group->second);
  auto endpoint = FindEndpointEntry(key, url);
  if (endpoint == endpoints_.end()) {
    InsertEndpoint(ReportEndpoint(key, EndpointSpec{url, priority, weight}));
    ++client->second.endpoint_count;
  } else {
    endpoint->second.priority = priority;
    endpoint->second.weight = weight;
  }
  EnforceEndpointLimits(client);
  CheckGroupLimit();
  notifier_->ClientsChanged();
}

// Rebuilds clients from loaded endpoints and groups. Both lists are sorted by key and walked side
// by side, so each group meets its endpoints in one pass and the groups of one client follow each
// other. Nothing is written back as added, since the data comes from outside this class already
// formed.
void ReportStore::MergeLoadedClients(std::vector<ReportEndpoint> endpoints,
                                     std::vector<EndpointGroup> groups) {
  auto by_key = [](const auto& a, const auto& b) { return a.key < b.key; };
  std::stable_sort(endpoints.begin(), endpoints.end(), by_key);
  std::stable_sort(groups.begin(), groups.end(), by_key);

  std::optional<ReportingClient> building;
  // Stores the client under construction and applies the limits to it. It runs when the next group
  // belongs to another client and once more after the loop; with nothing under construction it
  // does nothing.
  auto finish_client = [this, &building] {
    if (!building.has_value()) return;
    auto it = clients_.emplace(HostKey(building->origin), std::move(*building));
    building.reset();
    EnforceEndpointLimits(it);
  };
  size_t next = 0;
  for (const EndpointGroup& group : groups) {
    while (next < endpoints.size() && endpoints[next].key < group.key) ++next;
    size_t inserted = 0;
    bool any = false;
    for (; next < endpoints.size() && endpoints[next].key == group.key; ++next) {
      any = true;
      // An endpoint already held for this group and URL is kept as it is and not counted again.
      if (FindEndpointEntry(group.key, endpoints[next].url) != endpoints_.end()) {
        continue;
      }
      InsertEndpoint(endpoints[next]);
      ++inserted;
    }
    // A group without loaded endpoints is dropped, since a group should not exist without any.
    if (!any) continue;
    CHECK(group.key.origin.has_value()) << "endpoint group key without origin";
    if (building.has_value() &&
        (!(building->anonymization_key == group.key.anonymization_key) ||
         !building->origin.SameAs(*group.key.origin))) {
      finish_client();
    }
    if (!building.has_value()) {
      building = ReportingClient{group.key.anonymization_key,
                                 *group.key.origin, 0, group.last_used, {}};
    }
    building->group_names.insert(group.key.group_name);
    building->endpoint_count += inserted;
    // The client takes the latest use of its groups: groups last used at 10 and 30 give 30, which
    // later decides its place in eviction.
    building->last_used = std::max(building->last_used, group.last_used);
    groups_.emplace(group.key, group);
  }
  finish_client();
  CheckGroupLimit();
}

void ReportStore::PutDocumentEndpoint(const EndpointGroupKey& key,
                                      const base::OpaqueToken& source,
                                      const IsolationInfo& isolation,
                                      const url::CanonicalURL& url) {
  CHECK(key.origin.has_value()) << "endpoint group key without origin";
  std::vector<ReportEndpoint> list;
  auto it = document_endpoints_.find(source);
  // Works on a copy of the source's list and puts it back below, so that earlier endpoints of the
  // source are kept and the new one is appended.
  if (it != document_endpoints_.end()) list = it->second;
  list.emplace_back(key, EndpointSpec{url, 1, 1});
  document_endpoints_[source] = std::move(list);
  // Has no effect if the source already has isolation data; the first value stays.
  source_isolation_.emplace(source, isolation);
  notifier_->OriginEndpointsChanged(DocumentEndpointsForOrigin(*key.origin));
}

void ReportStore::AddConfiguredEndpoint(const EndpointGroupKey& key,
                                        const url::CanonicalURL& url) {
  configured_endpoints_.emplace_back(key, EndpointSpec{url, 1, 1});
}

// Replaces the whole list, including entries added earlier through AddConfiguredEndpoint.
void ReportStore::SetConfiguredEndpoints(std::vector<ReportEndpoint> endpoints) {
  configured_endpoints_ = std::move(endpoints);
}

// Chooses the isolation for an upload: a fresh transient one for configured endpoints, one derived
// from the anonymization key for groups without a source, and otherwise the one saved with the
// document's endpoints.
IsolationInfo ReportStore::IsolationInfoForGroup(
    const EndpointGroupKey& key) const {
  if (key.target == ReportTarget::configured) {
    return IsolationInfo::CreateTransient();
  }
  if (!key.source.has_value()) {
    return IsolationInfo::CreateFromAnonymizationKey(key.anonymization_key);
  }
  auto it = source_isolation_.find(*key.source);
  // The isolation is erased together with the source, so this must not be called for a source
  // after RemoveSourceAndEndpoints.
  CHECK(it != source_isolation_.end()) << "reporting source without isolation";
  return it->second;
}

}  // namespace net
