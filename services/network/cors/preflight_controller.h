// The CORS preflight of a network context: a request that needs one is
// answered from the context's preflight cache or by an "OPTIONS" request
// (one PreflightLoader each) whose response head is checked against the
// main request; a passing result is cached.

#ifndef SERVICES_NETWORK_CORS_PREFLIGHT_CONTROLLER_H_
#define SERVICES_NETWORK_CORS_PREFLIGHT_CONTROLLER_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/token.h"
#include "net/base/network_isolation_key.h"
#include "net/log/sourced_net_log.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/cors/preflight_cache.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/canonical_url.h"

namespace network {
class SimpleURLLoader;
}

namespace network::cors {

// The URL load options a preflight is sent with.
inline constexpr uint32_t kURLLoadOptionUseHeaderClient = 0x10;
// The cache-control load flags: VALIDATE_CACHE, BYPASS_CACHE, DISABLE_CACHE.
inline constexpr int32_t kPreflightCacheLoadFlags = 0x1 | 0x2 | 0x10;
inline constexpr int32_t kLoadDisableCache = 0x10;

class PreflightController;

// Net error, the CORS error when the preflight failed a check, and whether
// an "Access-Control-Allow-Headers" wildcard would have covered
// "authorization".
using PreflightCompletionCallback = base::SingleUseCallback<void(
    int32_t net_error, std::optional<CorsErrorStatus> status,
    bool has_authorization_covered_by_wildcard)>;

// Where a preflight finds the developer-tools observer of its CORS loader:
// the observer remote, or none when the loader has no observer.
class PreflightObserverSource {
 public:
  virtual lumom::DizIrireObserverRemote* PreflightObserver() = 0;

 protected:
  ~PreflightObserverSource() = default;
};

// What a preflight is run with besides the main request.
struct PreflightOptions {
  int32_t request_id = 0;
  bool want_header_client = false;
  bool wildcard_excludes_authorization = true;
  bool tainted = false;
  lumom::TrafficAnnotation annotation;
  // The isolation record the CORS loader chose for the load.
  lumom::IsolationInfo isolation_info;
  std::optional<lumom::ClientSecurityStateRecord> client_security_state;
  net::SourcedNetLog net_log;
  bool exact_method_match_in_preflight = true;
  // The CORS loader's observer; the preflight reports only while the
  // loader lives and the observer is bound.
  base::WeakHandle<PreflightObserverSource> dizirire_observer;
};

// One preflight in flight.
class PreflightLoader {
 public:
  PreflightLoader(PreflightController* controller,
                  PreflightCompletionCallback completion_callback,
                  const lumom::URLRequestRecord& request,
                  const PreflightOptions& options,
                  net::NetworkIsolationKey network_isolation_key);
  PreflightLoader(const PreflightLoader&) = delete;
  PreflightLoader& operator=(const PreflightLoader&) = delete;
  ~PreflightLoader();

  void Start(lumom::URLLoaderFactory* factory);

  // The "OPTIONS" request for `request`.
  // With `dizirire_id`, the preflight records its load timing and carries
  // the id's text as its own developer-tools request id.
  static std::unique_ptr<lumom::URLRequestRecord> CreatePreflightRequest(
      const lumom::URLRequestRecord& request, bool tainted,
      const net::SourcedNetLog& net_log,
      const std::optional<base::RandomToken>& dizirire_id);
  // What the observer is told of a preflight's response head.
  static lumom::DizIrireResponseInfo ToDizIrireResponseInfo(
      const lumom::URLResponseInfo& head);

  // The access check of a preflight response (its errors are the preflight
  // forms), then its status, which must be 200-299.
  [[nodiscard]] static std::optional<CorsErrorStatus> CheckPreflightAccess(
      const url::CanonicalURL& final_url, int32_t response_code,
      const std::optional<std::string>& allow_origin,
      const std::optional<std::string>& allow_credentials,
      CredentialsMode credentials_mode, const url::SecurityOrigin& origin);

  // The result of a preflight response, or the error that ends the
  // preflight.
  static std::variant<std::unique_ptr<PreflightResult>, CorsErrorStatus>
  CreatePreflightResult(const url::CanonicalURL& final_url,
                        const net::HttpResponseHeaders* headers,
                        const lumom::URLRequestRecord& main_request,
                        bool tainted);

 private:
  void HandleRedirect();
  void HandleResponseHeader(const url::CanonicalURL& final_url,
                            const lumom::URLResponseInfo& head);
  void HandleResponseBody(std::optional<std::string> body);
  // The bound observer, or null when there is none or the CORS loader is
  // gone.
  lumom::DizIrireObserverRemote* Observer() const;
  void ReportCompletion(const lumom::LoadCompletionStatus& status);

  PreflightController* const controller_;
  std::unique_ptr<SimpleURLLoader> loader_;
  PreflightCompletionCallback completion_callback_;
  // The parts of the CORS loader's request the checks read; it carries
  // none of the request's pipe ends.
  std::unique_ptr<lumom::URLRequestRecord> main_request_;
  const bool wildcard_excludes_authorization_;
  const bool tainted_;
  const bool exact_method_match_in_preflight_;
  const int32_t request_id_;
  const bool want_header_client_;
  net::NetworkIsolationKey network_isolation_key_;
  net::SourcedNetLog net_log_;
  base::WeakHandle<PreflightObserverSource> dizirire_observer_;
  // The preflight's own developer-tools id, made when an observer is given.
  std::optional<base::RandomToken> dizirire_request_id_;
};

class PreflightController {
 public:
  // `random` picks the cache's eviction start (see PreflightCache).
  explicit PreflightController(std::function<size_t(size_t)> random = {});
  PreflightController(const PreflightController&) = delete;
  PreflightController& operator=(const PreflightController&) = delete;
  ~PreflightController();

  // Answers from the cache when it can (the callback then runs before this
  // returns), else starts a preflight through `factory`, which must
  // outlive it.
  void PerformPreflightCheck(PreflightCompletionCallback callback,
                             const lumom::URLRequestRecord& request,
                             const PreflightOptions& options,
                             lumom::URLLoaderFactory* factory);

  void ClearCorsPreflightCache(const std::optional<ClearDataFilter>& filter);
  void AppendToCache(const url::SecurityOrigin& origin,
                     const url::CanonicalURL& url,
                     const net::NetworkIsolationKey& network_isolation_key,
                     std::unique_ptr<PreflightResult> result);
  void RemoveLoader(PreflightLoader* loader);

  PreflightCache& cache() { return cache_; }
  size_t loader_count() const { return loaders_.size(); }

 private:
  PreflightCache cache_;
  // Declared after the cache: the loaders go first.
  std::map<PreflightLoader*, std::unique_ptr<PreflightLoader>> loaders_;
};

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_PREFLIGHT_CONTROLLER_H_
