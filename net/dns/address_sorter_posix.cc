/*
 * Sorts destination addresses by connecting a UDP socket to each one, which makes the system
 * choose a route and a source address without sending a packet. Sort builds a request with one
 * candidate per endpoint and starts the probes; OnProbeConnected counts the results, and the last
 * one makes FinishIfComplete look up the sources, drop failed candidates, sort the rest and run
 * the callback. Facts about local addresses come from source_map_, which is rebuilt when the
 * machine's addresses change. A request lives in sort_requests_ from before its first probe until
 * just before its callback.
 */
#include "net/dns/address_sorter_posix.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/notreached.h"
#include "net/base/address_map_owner.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_source.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/socket_factory.h"

namespace net {

namespace {

using PolicyEntry = AddressSorterPosix::PolicyEntry;
using PolicyTable = AddressSorterPosix::PolicyTable;

// Port used to connect a probe to a destination that names none; nothing is
// ever sent.
constexpr uint16_t kProbePort = 80;

// The entry is zeroed first, so a short prefix is padded with zero bytes and an empty one is all
// zeros. The prefix must fit in entry.prefix, as the copy does not check.
PolicyEntry Entry(std::initializer_list<uint8_t> prefix, uint32_t length,
                  uint32_t value) {
  PolicyEntry entry = {};
  std::copy(prefix.begin(), prefix.end(), entry.prefix);
  entry.prefix_length = length;
  entry.value = value;
  return entry;
}

// Longest prefix first lets LookupPolicyValue stop at its first match. For ::1 the /128 row must
// come before ::/96 and ::/0, which match it as well.
PolicyTable SortedTable(PolicyTable table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const PolicyEntry& a, const PolicyEntry& b) {
                     return a.prefix_length > b.prefix_length;
                   });
  return table;
}

// The default policy table of RFC 6724 section 2.1, one column of it.
PolicyTable DefaultPolicyTable(bool labels) {
  // Both tables come from the same rows, so their prefixes cannot drift apart; the flag picks
  // which of the last two numbers is kept.
  auto row = [labels](std::initializer_list<uint8_t> prefix, uint32_t length,
                      uint32_t precedence, uint32_t label) {
    return Entry(prefix, length, labels ? label : precedence);
  };
  return SortedTable({
      row({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, 50, 0),
      row({}, 0, 40, 1),
      row({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, 35, 4),
      row({0x20, 0x02}, 16, 30, 2),
      row({0x20, 0x01, 0, 0}, 32, 5, 5),
      row({0xfc}, 7, 3, 13),
      row({}, 96, 1, 3),
      row({0xfe, 0xc0}, 10, 1, 11),
      row({0x3f, 0xfe}, 16, 1, 12),
  });
}

bool IsDeprecated(const InterfaceAddressRecord& record) {
  return record.flags & InterfaceAddressRecord::kDeprecated;
}

// IFA_F_HOMEADDRESS.
constexpr uint8_t kHomeAddressFlag = 0x10;

size_t CommonPrefixLength(const IPAddress& a, const IPAddress& b) {
  const auto x = a.bytes();
  const auto y = b.bytes();
  size_t bits = 0;
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const uint8_t diff = x[i] ^ y[i];
    if (diff) return bits + std::countl_zero(diff);
    bits += 8;
  }
  return bits;
}

}  // namespace

struct AddressSorterPosix::DestinationCandidate {
  IPEndPoint endpoint;
  AddressScope scope = kScopeUndefined;
  uint32_t precedence = 0;
  uint32_t label = 0;
  SourceAddressState source;
  std::unique_ptr<DatagramClientSocket> probe_socket;
  size_t common_prefix_length = 0;
  bool failed = false;
};

// Holds the state of one Sort call until its last probe has reported. The probes refer to it by
// raw pointer, so it must stay at one address, which the unique_ptr in sort_requests_ ensures.
class AddressSorterPosix::SortRequest {
 public:
  SortRequest(size_t endpoint_count, CallbackType callback)
      : endpoint_count(endpoint_count), callback(std::move(callback)) {}

  const size_t endpoint_count;
  // Counts failed probes as well as successful ones; otherwise one unreachable destination would
  // keep the request from finishing.
  size_t completed = 0;
  std::vector<DestinationCandidate> candidates;
  CallbackType callback;
};

AddressSorterPosix::AddressSorterPosix(SocketFactory* socket_factory,
                                       AddressMapOwner* address_map_owner)
    : socket_factory_(socket_factory), address_map_owner_(address_map_owner) {
  NetworkChangeNotifier::AddIPAddressChangeObserver(this);
  // The observer hears only of later changes, so the map is filled once by hand here.
  OnIPAddressChanged();
}

AddressSorterPosix::~AddressSorterPosix() {
  NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
}

const PolicyTable& AddressSorterPosix::PrecedenceTable() {
  // Never freed, so the returned reference stays valid even during shutdown.
  static const PolicyTable* const table =
      new PolicyTable(DefaultPolicyTable(/*labels=*/false));
  return *table;
}

const PolicyTable& AddressSorterPosix::LabelTable() {
  static const PolicyTable* const table =
      new PolicyTable(DefaultPolicyTable(/*labels=*/true));
  return *table;
}

const PolicyTable& AddressSorterPosix::IPv4ScopeTable() {
  // IPv4 prefixes are written in mapped form, so 96 is added to their length: 127/8 becomes 104
  // and 169.254/16 becomes 112. Everything else, private ranges such as 10/8 included, falls to
  // the last row and is global.
  static const PolicyTable* const table = new PolicyTable(SortedTable({
      Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127}, 104,
            kScopeLinkLocal),
      Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 169, 254}, 112,
            kScopeLinkLocal),
      Entry({}, 0, kScopeGlobal),
  }));
  return *table;
}

AddressSorterPosix::AddressScope AddressSorterPosix::ComputeScope(
    const IPAddress& address) {
  if (address.IsIPv4()) return LookupPolicyValue(IPv4ScopeTable(), address);
  const auto bytes = address.bytes();
  // A multicast address carries its scope in the low four bits of the second byte, so ff02::1
  // gives 2.
  if (bytes[0] == 0xff) return bytes[1] & 0x0f;
  if (address == IPAddress::IPv6Localhost()) return kScopeLinkLocal;
  // The mask keeps the top two bits of the second byte, as these are /10 prefixes: fe80 to febf is
  // link-local, fec0 to feff site-local.
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return kScopeLinkLocal;
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0xc0) return kScopeSiteLocal;
  return kScopeGlobal;
}

uint32_t AddressSorterPosix::LookupPolicyValue(const PolicyTable& table,
                                               const IPAddress& address) {
  const IPAddress mapped =
      address.IsIPv4() ? ConvertIPv4ToMapped(address) : address;
  for (const PolicyEntry& entry : table) {
    if (AddressStartsWithPrefixBytes(mapped, entry.prefix,
                                     entry.prefix_length)) {
      return entry.value;
    }
  }
  NOTREACHED() << "every policy table ends with ::/0";
}

void AddressSorterPosix::OnIPAddressChanged() {
  source_map_.clear();
  AddressMapOwner* owner = address_map_owner_
                               ? address_map_owner_
                               : NetworkChangeNotifier::CurrentAddressMapOwner();
  // With no owner the map stays empty, and FinishIfComplete derives scope and label from the
  // source address alone.
  if (!owner) return;
  for (const auto& [address, record] : owner->GetAddressMap()) {
    SourceAddressState& state = source_map_[address];
    state.deprecated = IsDeprecated(record);
    state.home = record.flags & kHomeAddressFlag;
    state.prefix_length = record.prefix_length;
    state.native = false;
    state.scope = ComputeScope(address);
    state.label = LookupPolicyValue(LabelTable(), address);
  }
}

void AddressSorterPosix::Sort(const std::vector<IPEndPoint>& endpoints,
                              CallbackType callback) const {
  if (endpoints.empty()) {
    // Nothing to probe: the sort is done at once.
    std::move(callback).Run(true, {});
    return;
  }
  auto owned = std::make_unique<SortRequest>(endpoints.size(),
                                             std::move(callback));
  SortRequest* request = owned.get();
  // Registered before any probe starts, because a probe that finishes at once may already complete
  // the request and erase it.
  sort_requests_.emplace(request, std::move(owned));
  // Candidates are all in place before any probe starts, so a probe that
  // completes at once never sees a half-built request.
  request->candidates.reserve(endpoints.size());
  for (const IPEndPoint& endpoint : endpoints) {
    DestinationCandidate candidate;
    candidate.endpoint = endpoint;
    candidate.scope = ComputeScope(endpoint.address());
    candidate.precedence =
        LookupPolicyValue(PrecedenceTable(), endpoint.address());
    candidate.label = LookupPolicyValue(LabelTable(), endpoint.address());
    candidate.probe_socket = socket_factory_->CreateDatagramClientSocket(
        DatagramBindKind::DefaultBind, nullptr, NetLogSource());
    request->candidates.push_back(std::move(candidate));
  }
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const IPEndPoint destination(
        endpoints[i].address(),
        endpoints[i].port() ? endpoints[i].port() : kProbePort);
    const int rv = request->candidates[i].probe_socket->ConnectAsync(
        destination,
        base::BindSingleUse(&AddressSorterPosix::OnProbeConnected,
                            this, request, destination, i));
    // Only a pending connect reports through the bound callback. Any other result is passed on
    // here, so each probe is counted once. For the last probe this call may free the request, so
    // it must not be used afterwards.
    if (rv != ERR_IO_PENDING) OnProbeConnected(request, destination, i, rv);
  }
}

void AddressSorterPosix::OnProbeConnected(SortRequest* request,
                                          const IPEndPoint& destination,
                                          size_t index, int result) const {
  ++request->completed;
  if (result != OK) {
    VLOG(1) << "Could not connect to " << destination.address().ToString()
            << " reason " << result;
    request->candidates[index].failed = true;
  }
  FinishIfComplete(request);
}

// RFC 6724 section 6, rules 2 to 9, in order; the first rule that tells the
// two apart decides. Rule 1 (unusable destinations) is the removal of failed
// candidates, rule 10 the stable sort.
bool AddressSorterPosix::CompareCandidates(const DestinationCandidate& a,
                                           const DestinationCandidate& b) {
  // The scope of a destination should equal that of the source address the system chose for it. A
  // global destination reached from a link-local source loses to one reached from a global source.
  const bool a_scope_matches = a.scope == a.source.scope;
  const bool b_scope_matches = b.scope == b.source.scope;
  if (a_scope_matches != b_scope_matches) return a_scope_matches;
  if (a.source.deprecated != b.source.deprecated) return !a.source.deprecated;
  if (a.source.home != b.source.home) return a.source.home;
  const bool a_label_matches = a.source.label == a.label;
  const bool b_label_matches = b.source.label == b.label;
  if (a_label_matches != b_label_matches) return a_label_matches;
  if (a.precedence != b.precedence) return a.precedence > b.precedence;
  if (a.source.native != b.source.native) return a.source.native;
  if (a.scope != b.scope) return a.scope < b.scope;
  // Prefix lengths compare only within one family. Returning false in both directions makes the
  // pair a tie.
  if (a.endpoint.address().size() != b.endpoint.address().size()) return false;
  return a.common_prefix_length > b.common_prefix_length;
}

void AddressSorterPosix::FinishIfComplete(SortRequest* request) const {
  if (request->completed < request->endpoint_count) return;
  for (DestinationCandidate& candidate : request->candidates) {
    if (candidate.failed) continue;
    IPEndPoint local;
    const int rv = candidate.probe_socket->GetLocalAddress(&local);
    if (rv != OK) {
      LOG(WARNING) << "Could not get local address for "
                   << candidate.endpoint.address().ToString() << " reason "
                   << rv;
      candidate.failed = true;
      continue;
    }
    const IPAddress& source = local.address();
    // Looked up now and not when the sort began, so an address change during the probes is taken
    // into account.
    auto it = source_map_.find(source);
    candidate.source = it == source_map_.end() ? SourceAddressState() : it->second;
    // A state without a scope has not been filled from the address map, so scope and label are
    // worked out here; the comparison needs both.
    if (candidate.source.scope == kScopeUndefined) {
      candidate.source.scope = ComputeScope(source);
      candidate.source.label = LookupPolicyValue(LabelTable(), source);
    }
    // Across families the length stays 0. Within one it is capped at the source's own prefix
    // length: 28 common bits with a /24 source count as 24, so matching host bits earn no
    // preference.
    if (candidate.endpoint.address().size() == source.size()) {
      candidate.common_prefix_length =
          std::min(CommonPrefixLength(candidate.endpoint.address(), source),
                   candidate.source.prefix_length);
    }
  }
  std::vector<DestinationCandidate>& candidates = request->candidates;
  std::erase_if(candidates,
                [](const DestinationCandidate& c) { return c.failed; });
  // Stable, so destinations that tie keep the order the caller gave them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   &AddressSorterPosix::CompareCandidates);
  std::vector<IPEndPoint> sorted;
  sorted.reserve(candidates.size());
  for (const DestinationCandidate& candidate : candidates) {
    sorted.push_back(candidate.endpoint);
  }
  // Moved out first, since the callback is a member of the request that the erase below frees.
  CallbackType callback = std::move(request->callback);
  // Finishing destroys the request (and its sockets) before the callback,
  // which may start a new sort.
  sort_requests_.erase(request);
  // Unreachable destinations are not an internal failure: success is true even when none is left
  // and the list is empty.
  std::move(callback).Run(true, std::move(sorted));
}

}  // namespace net

namespace net {

// Each call makes a separate sorter, which observes address changes for as long as it lives.
std::unique_ptr<AddressSorter> CreateDefaultAddressSorter() {
  return std::make_unique<AddressSorterPosix>(SocketFactory::GetDefault());
}

}  // namespace net
