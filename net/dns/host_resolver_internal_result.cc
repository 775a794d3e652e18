/*
 * Builds, copies and serialises the immutable results of a name lookup. Each concrete constructor
 * passes a fixed type tag to the shared base, which normalises the name, and the As accessors
 * check that tag before they cast down. ToValue in each kind starts from ToValueBase and adds its
 * own keys; DnsTaskFailureParams joins such dictionaries into one for the event log. Clone goes
 * back through the public constructor, so a copy passes the same normalisation as the first
 * object.
 */
#include "net/dns/host_resolver_internal_result.h"

#include <utility>

#include "base/check.h"
#include "base/notreached.h"
#include "base/json/json_writer.h"
#include "net/base/url_util.h"
#include "url/canon_host.h"

namespace net {

namespace {

// Ordinary names are stored canonical (lower case); address literals and
// broken names keep their spelling.
std::string NormalizeName(std::string name) {
  url::CanonHostInfo info;
  std::string canonical;
  url::CanonicalizeHostVerbose(name, &canonical, &info);
  // NEUTRAL marks an ordinary host name: "Example.COM" comes back as "example.com", while "0x7f.1"
  // parses as an IPv4 address and is returned as given. Clone sends stored names through here
  // again, so whatever this returns has to map to itself.
  if (info.family != url::NEUTRAL) return name;
  return canonical;
}

std::string_view TypeName(HostResolverInternalResult::Type type) {
  // Without a default case, a compiler that warns about unhandled enumerators points here when a
  // kind is added. NOTREACHED covers a value outside the enum.
  switch (type) {
    case HostResolverInternalResult::Type::DATA:
      return "data";
    case HostResolverInternalResult::Type::METADATA:
      return "metadata";
    case HostResolverInternalResult::Type::ERROR:
      return "error";
    case HostResolverInternalResult::Type::ALIAS:
      return "alias";
  }
  NOTREACHED();
}

std::string_view SourceName(HostResolverInternalResult::Source source) {
  switch (source) {
    case HostResolverInternalResult::Source::DNS:
      return "dns";
    case HostResolverInternalResult::Source::HOSTS:
      return "hosts";
    case HostResolverInternalResult::Source::UNKNOWN:
      return "unknown";
  }
  NOTREACHED();
}

// Builds a list in the order of the items; to_value does the appending, because the element types
// need different Append calls. No items give an empty list, not a missing one.
template <typename T, typename F>
base::ListValue ListOf(const std::vector<T>& items, F to_value) {
  base::ListValue list;
  list.Reserve(items.size());
  for (const T& item : items) to_value(list, item);
  return list;
}

}  // namespace

// The name is moved through NormalizeName, so domain_name() returns the normalised form and not
// the caller's spelling. The two expiries are stored as given and are not compared with each other
// or with the clock.
HostResolverInternalResult::HostResolverInternalResult(
    std::string domain_name, DnsQueryType query_type,
    std::optional<base::MonotonicTime> expiration,
    std::optional<base::WallTime> timed_expiration, Type type, Source source)
    : domain_name_(NormalizeName(std::move(domain_name))),
      query_type_(query_type),
      type_(type),
      source_(source),
      expiration_(expiration),
      timed_expiration_(timed_expiration) {}

HostResolverInternalResult::~HostResolverInternalResult() = default;

const HostResolverInternalDataResult& HostResolverInternalResult::AsData()
    const {
  // The static_cast below checks nothing at run time, so the tag test is what stops an object of
  // another kind from being read as data. It relies on each subclass passing its own Type to the
  // base constructor.
  CHECK(type_ == Type::DATA);
  return static_cast<const HostResolverInternalDataResult&>(*this);
}

const HostResolverInternalMetadataResult&
HostResolverInternalResult::AsMetadata() const {
  CHECK(type_ == Type::METADATA);
  return static_cast<const HostResolverInternalMetadataResult&>(*this);
}

const HostResolverInternalErrorResult& HostResolverInternalResult::AsError()
    const {
  CHECK(type_ == Type::ERROR);
  return static_cast<const HostResolverInternalErrorResult&>(*this);
}

const HostResolverInternalAliasResult& HostResolverInternalResult::AsAlias()
    const {
  CHECK(type_ == Type::ALIAS);
  return static_cast<const HostResolverInternalAliasResult&>(*this);
}

// The monotonic expiration is left out of the dictionary; its ticks mean nothing outside the clock
// that produced them.
base::DictValue HostResolverInternalResult::ToValueBase() const {
  base::DictValue dict;
  dict.SetString("domain_name", domain_name_);
  dict.SetStringView("query_type", DnsQueryTypeName(query_type_));
  dict.SetStringView("type", TypeName(type_));
  dict.SetStringView("source", SourceName(source_));
  // Written as a decimal string because microsecond counts outgrow a 32-bit integer: 13000000123
  // becomes "13000000123". A result without a wall-clock expiry has no such key.
  if (timed_expiration_) {
    dict.Set("timed_expiration",
             base::Int64StringValue(timed_expiration_->ToMicroseconds()));
  }
  return dict;
}

HostResolverInternalDataResult::HostResolverInternalDataResult(
    std::string domain_name, DnsQueryType query_type,
    std::optional<base::MonotonicTime> expiration,
    base::WallTime timed_expiration, Source source,
    std::vector<IPEndPoint> endpoints, std::vector<std::string> strings,
    std::vector<HostAndPort> hosts)
    : HostResolverInternalResult(std::move(domain_name), query_type,
                                 expiration, timed_expiration, Type::DATA,
                                 source),
      endpoints_(std::move(endpoints)),
      strings_(std::move(strings)),
      hosts_(std::move(hosts)) {}

std::unique_ptr<HostResolverInternalResult>
HostResolverInternalDataResult::Clone() const {
  // The constructor takes a plain WallTime, so the optional has to be dereferenced here. The check
  // must come first, since dereferencing an empty optional is undefined behaviour.
  CHECK(timed_expiration());
  return std::make_unique<HostResolverInternalDataResult>(
      domain_name(), query_type(), expiration(), *timed_expiration(), source(),
      endpoints_, strings_, hosts_);
}

// All three lists are written even when empty, so a reader finds "endpoints", "strings" and
// "hosts" in each data result.
base::DictValue HostResolverInternalDataResult::ToValue() const {
  base::DictValue dict = ToValueBase();
  dict.SetList("endpoints",
               ListOf(endpoints_, [](base::ListValue& list,
                                     const IPEndPoint& endpoint) {
                 list.AppendDict(endpoint.ToDict());
               }));
  dict.SetList("strings", ListOf(strings_, [](base::ListValue& list,
                                              const std::string& text) {
                 list.AppendString(text);
               }));
  dict.SetList("hosts", ListOf(hosts_, [](base::ListValue& list,
                                          const HostAndPort& host) {
                 list.AppendDict(host.ToDict());
               }));
  return dict;
}

HostResolverInternalMetadataResult::HostResolverInternalMetadataResult(
    std::string domain_name, DnsQueryType query_type,
    std::optional<base::MonotonicTime> expiration,
    base::WallTime timed_expiration, Source source, Metadatas metadatas)
    : HostResolverInternalResult(std::move(domain_name), query_type,
                                 expiration, timed_expiration,
                                 Type::METADATA, source),
      metadatas_(std::move(metadatas)) {}

std::unique_ptr<HostResolverInternalResult>
HostResolverInternalMetadataResult::Clone() const {
  CHECK(timed_expiration());
  return std::make_unique<HostResolverInternalMetadataResult>(
      domain_name(), query_type(), expiration(), *timed_expiration(), source(),
      metadatas_);
}

base::DictValue HostResolverInternalMetadataResult::ToValue() const {
  base::DictValue dict = ToValueBase();
  base::ListValue list;
  list.Reserve(metadatas_.size());
  // The multimap iterates by ascending key, so the list comes out sorted by weight whatever the
  // order of insertion. The uint16_t key fits the int of SetInt without loss.
  for (const auto& [weight, metadata] : metadatas_) {
    list.AppendDict(base::DictValue()
                        .SetInt("metadata_weight", weight)
                        .SetDict("metadata_value", metadata.ToValue()));
  }
  dict.SetList("metadatas", std::move(list));
  return dict;
}

// Unlike the other kinds, an error may come without a wall-clock expiry, so both times are
// optional.
HostResolverInternalErrorResult::HostResolverInternalErrorResult(
    std::string domain_name, DnsQueryType query_type,
    std::optional<base::MonotonicTime> expiration,
    std::optional<base::WallTime> timed_expiration, Source source,
    NetError error)
    : HostResolverInternalResult(std::move(domain_name), query_type,
                                 expiration, timed_expiration, Type::ERROR,
                                 source),
      error_(error) {}

std::unique_ptr<HostResolverInternalResult>
HostResolverInternalErrorResult::Clone() const {
  // The optional expiry is handed on as it is, so an error without one can still be cloned and
  // needs no check here.
  return std::make_unique<HostResolverInternalErrorResult>(
      domain_name(), query_type(), expiration(), timed_expiration(), source(),
      error_);
}

base::DictValue HostResolverInternalErrorResult::ToValue() const {
  base::DictValue dict = ToValueBase();
  // Stored as the plain number of the net error, for example -105 for ERR_NAME_NOT_RESOLVED.
  dict.SetInt("error", error_);
  return dict;
}

// Both ends of the alias are normalised, so a target can be compared directly with the
// domain_name() of another result.
HostResolverInternalAliasResult::HostResolverInternalAliasResult(
    std::string domain_name, DnsQueryType query_type,
    std::optional<base::MonotonicTime> expiration,
    base::WallTime timed_expiration, Source source, std::string alias_target)
    : HostResolverInternalResult(std::move(domain_name), query_type,
                                 expiration, timed_expiration, Type::ALIAS,
                                 source),
      alias_target_(NormalizeName(std::move(alias_target))) {}

std::unique_ptr<HostResolverInternalResult>
HostResolverInternalAliasResult::Clone() const {
  CHECK(timed_expiration());
  return std::make_unique<HostResolverInternalAliasResult>(
      domain_name(), query_type(), expiration(), *timed_expiration(), source(),
      alias_target_);
}

base::DictValue HostResolverInternalAliasResult::ToValue() const {
  base::DictValue dict = ToValueBase();
  dict.SetString("alias_target", alias_target_);
  return dict;
}

// Uses the virtual ToValue for the failure and for each saved result, so a new kind of result
// needs no change here.
base::DictValue DnsTaskFailureParams(
    const HostResolverInternalResult& failure_result,
    const HostResolverInternalResultSet& saved_results) {
  base::DictValue dict;
  dict.SetDict("failure_result", failure_result.ToValue());
  // With nothing saved the key is absent rather than an empty list, so readers have to allow for
  // its absence.
  if (!saved_results.empty()) {
    base::ListValue list;
    list.Reserve(saved_results.size());
    // The set is ordered by pointer value, so the order of this list follows heap addresses and
    // can differ from run to run.
    for (const auto& result : saved_results) list.AppendDict(result->ToValue());
    dict.SetList("saved_results", std::move(list));
  }
  return dict;
}

}  // namespace net
