// PacResolver and its factory: what runs a PAC script for URLs. The
// program carries no script engine, so the only ones are the null
// resolver, which fails every query, and the factory that makes it.

#ifndef NET_PROXY_RESOLUTION_PAC_RESOLVER_H_
#define NET_PROXY_RESOLUTION_PAC_RESOLVER_H_

#include <memory>

#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/pac_file_data.h"
#include "url/canonical_url.h"

namespace net {

class ProxyDecision;

class PacResolver {
 public:
  // A query in progress; destroying it cancels the query.
  class Job {
   public:
    virtual ~Job() = default;
  };

  virtual ~PacResolver() = default;
  // ERR_IO_PENDING: `callback` brings the result and `job` is set.
  [[nodiscard]] virtual int ResolveUrl(const url::CanonicalURL& url,
                                       const NetworkAnonymizationKey& key,
                                       ProxyDecision* decision,
                                       NetCompletionCallback callback,
                                       std::unique_ptr<Job>* job,
                                       const SourcedNetLog& net_log) = 0;
};

class PacResolverFactory {
 public:
  // A resolver creation in progress; destroying it cancels the creation.
  class Request {
   public:
    virtual ~Request() = default;
  };

  virtual ~PacResolverFactory() = default;
  // Whether the resolvers want the script text rather than its source.
  virtual bool expects_script_bytes() const = 0;
  // ERR_IO_PENDING: `callback` brings the result and `request` is set.
  [[nodiscard]] virtual int CreateResolver(
      const std::shared_ptr<const PacScriptData>& data,
      std::unique_ptr<PacResolver>* resolver, NetCompletionCallback callback,
      std::unique_ptr<Request>* request) = 0;
};

class NullPacResolver : public PacResolver {
 public:
  // ERR_NOT_IMPLEMENTED at once, without a job.
  [[nodiscard]] int ResolveUrl(const url::CanonicalURL& url,
                               const NetworkAnonymizationKey& key,
                               ProxyDecision* decision,
                               NetCompletionCallback callback,
                               std::unique_ptr<Job>* job,
                               const SourcedNetLog& net_log) override;
};

class NullResolverFactory : public PacResolverFactory {
 public:
  bool expects_script_bytes() const override { return false; }
  // Stores a new NullPacResolver in `resolver` and answers OK at once.
  [[nodiscard]] int CreateResolver(
      const std::shared_ptr<const PacScriptData>& data,
      std::unique_ptr<PacResolver>* resolver, NetCompletionCallback callback,
      std::unique_ptr<Request>* request) override;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PAC_RESOLVER_H_
