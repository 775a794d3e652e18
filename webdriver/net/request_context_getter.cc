#include "webdriver/net/request_context_getter.h"

#include "base/check.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"

namespace webdriver {

base::TaskRunnerRef<RequestContextGetter> RequestContextGetter::Create(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner) {
  return base::TaskRunnerRef<RequestContextGetter>(
      new RequestContextGetter(std::move(network_task_runner)));
}

RequestContextGetter::RequestContextGetter(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner)
    : network_task_runner_(std::move(network_task_runner)) {}

// The base deletes the getter on the IO thread, where the context lives.
RequestContextGetter::~RequestContextGetter() = default;

net::URLRequestContextImpl* RequestContextGetter::ProvideContext() {
  CHECK(network_task_runner_->IsOnBoundThread());
  if (context_) return context_.get();
  net::RequestContextBuilder builder;
  builder.BuilderSetUserAgent(kServerUserAgent);
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  context_ = builder.BuildRequestContext();
  return context_.get();
}

base::TaskRunnerRef<base::SingleThreadTaskRunner>
RequestContextGetter::NetworkTaskRunner() const {
  return network_task_runner_;
}

}  // namespace webdriver
