// HostResolverInternalResult: what one resolver task learned about one name
// for one query type: data (addresses, texts, hosts), connection metadata
// from HTTPS records, an error, or an alias to another name. Immutable heap
// objects owned through unique_ptr; misuse (a downcast to the wrong kind, a
// Clone without a wall-clock expiry) is a fatal check.

#ifndef NET_DNS_HOST_RESOLVER_INTERNAL_RESULT_H_
#define NET_DNS_HOST_RESOLVER_INTERNAL_RESULT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query_type.h"

namespace net {

// Declared ahead because the As accessors of the base class return references to these types.
class HostResolverInternalDataResult;
class HostResolverInternalMetadataResult;
class HostResolverInternalErrorResult;
class HostResolverInternalAliasResult;

// Base of the four kinds. The fields are const and there are no setters, so a finished result can
// be read but not changed; a different outcome needs a new object. Copy construction and
// assignment are deleted, and Clone takes their place, because only the concrete class knows all
// the fields to copy.
class HostResolverInternalResult {
 public:
  // Tells the As accessors which subclass an object is. A new value also needs a case in TypeName,
  // which turns it into the text written by ToValue.
  enum class Type : uint32_t { DATA = 0, METADATA = 1, ERROR = 2, ALIAS = 3 };
  enum class Source : uint32_t { DNS = 0, HOSTS = 1, UNKNOWN = 2 };

  // Virtual because results are destroyed through unique_ptr to this base; the vectors, map and
  // strings of the subclasses would not be released properly otherwise.
  virtual ~HostResolverInternalResult();
  HostResolverInternalResult(const HostResolverInternalResult&) = delete;
  HostResolverInternalResult& operator=(const HostResolverInternalResult&) =
      delete;

  // Returns an independent object of the same concrete kind, with both expiries and the source
  // carried over.
  virtual std::unique_ptr<HostResolverInternalResult> Clone() const = 0;
  virtual base::DictValue ToValue() const = 0;

  const std::string& domain_name() const { return domain_name_; }
  DnsQueryType query_type() const { return query_type_; }
  Type type() const { return type_; }
  Source source() const { return source_; }
  // Expiry on the monotonic clock; empty when none was given. It is absent from the output of
  // ToValue, so it cannot be recovered from a logged result.
  const std::optional<base::MonotonicTime>& expiration() const {
    return expiration_;
  }
  // Expiry on the wall clock. The data, metadata and alias constructors require it; an error may
  // lack it.
  const std::optional<base::WallTime>& timed_expiration() const {
    return timed_expiration_;
  }

  // Each accessor is fatal unless type() matches, so test type() first when the kind is not known.
  // The reference points into this object and lives no longer than it does.
  const HostResolverInternalDataResult& AsData() const;
  const HostResolverInternalMetadataResult& AsMetadata() const;
  const HostResolverInternalErrorResult& AsError() const;
  const HostResolverInternalAliasResult& AsAlias() const;

 protected:
  // Protected, so that only subclasses choose the type. The tag has to name the class being built,
  // because the As accessors cast on the strength of it.
  HostResolverInternalResult(std::string domain_name, DnsQueryType query_type,
                             std::optional<base::MonotonicTime> expiration,
                             std::optional<base::WallTime> timed_expiration,
                             Type type, Source source);

  // The keys every kind writes.
  base::DictValue ToValueBase() const;

 private:
  // Holds the normalised name: lower case for ordinary names, the original spelling for address
  // literals and names that fail to parse.
  const std::string domain_name_;
  const DnsQueryType query_type_;
  const Type type_;
  const Source source_;
  const std::optional<base::MonotonicTime> expiration_;
  const std::optional<base::WallTime> timed_expiration_;
};

// The three vectors are independent of one another, and any of them may be empty, even all at
// once. No check ties them to the query type.
class HostResolverInternalDataResult final
    : public HostResolverInternalResult {
 public:
  HostResolverInternalDataResult(std::string domain_name,
                                 DnsQueryType query_type,
                                 std::optional<base::MonotonicTime> expiration,
                                 base::WallTime timed_expiration,
                                 Source source,
                                 std::vector<IPEndPoint> endpoints,
                                 std::vector<std::string> strings,
                                 std::vector<HostAndPort> hosts);

  std::unique_ptr<HostResolverInternalResult> Clone() const override;
  base::DictValue ToValue() const override;

  const std::vector<IPEndPoint>& endpoints() const { return endpoints_; }
  const std::vector<std::string>& strings() const { return strings_; }
  const std::vector<HostAndPort>& hosts() const { return hosts_; }

 private:
  const std::vector<IPEndPoint> endpoints_;
  const std::vector<std::string> strings_;
  const std::vector<HostAndPort> hosts_;
};

// Holds metadata by priority. Several entries may share one key, so a lookup by key has to expect
// a range and not a single value.
class HostResolverInternalMetadataResult final
    : public HostResolverInternalResult {
 public:
  // Keyed by HTTPS record priority; equal keys keep insertion order.
  using Metadatas = std::multimap<uint16_t, EndpointMetadata>;

  HostResolverInternalMetadataResult(
      std::string domain_name, DnsQueryType query_type,
      std::optional<base::MonotonicTime> expiration,
      base::WallTime timed_expiration, Source source, Metadatas metadatas);

  std::unique_ptr<HostResolverInternalResult> Clone() const override;
  base::DictValue ToValue() const override;

  const Metadatas& metadatas() const { return metadatas_; }

 private:
  const Metadatas metadatas_;
};

// The one kind that can exist with neither expiry, and therefore the one whose Clone makes no
// demand on timed_expiration().
class HostResolverInternalErrorResult final
    : public HostResolverInternalResult {
 public:
  HostResolverInternalErrorResult(
      std::string domain_name, DnsQueryType query_type,
      std::optional<base::MonotonicTime> expiration,
      std::optional<base::WallTime> timed_expiration, Source source,
      NetError error);

  std::unique_ptr<HostResolverInternalResult> Clone() const override;
  base::DictValue ToValue() const override;

  NetError error() const { return error_; }

 private:
  const NetError error_;
};

// Records one step from domain_name() to alias_target(). It does not follow the target further or
// check that the two names differ.
class HostResolverInternalAliasResult final
    : public HostResolverInternalResult {
 public:
  HostResolverInternalAliasResult(std::string domain_name,
                                  DnsQueryType query_type,
                                  std::optional<base::MonotonicTime> expiration,
                                  base::WallTime timed_expiration,
                                  Source source, std::string alias_target);

  std::unique_ptr<HostResolverInternalResult> Clone() const override;
  base::DictValue ToValue() const override;

  const std::string& alias_target() const { return alias_target_; }

 private:
  const std::string alias_target_;
};

// Results kept by identity.
using HostResolverInternalResultSet =
    std::set<std::unique_ptr<HostResolverInternalResult>>;

// The network event log parameters of a failed DNS task: the failure and
// the results saved before it.
base::DictValue DnsTaskFailureParams(
    const HostResolverInternalResult& failure_result,
    const HostResolverInternalResultSet& saved_results);

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_INTERNAL_RESULT_H_
