/*
 * Builds one URL request context on first demand and keeps every use of it on the network thread,
 * so context_ needs no lock. ProvideContext must already be called there, while
 * CloseIdleConnections gets there by posting a task.
 */
#include "webdriver/net/request_context_getter.h"

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "net/http/network/http_network_session.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"

namespace webdriver {

base::TaskRunnerRef<RequestContextGetter> RequestContextGetter::Create(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner) {
  // The constructor is private, so a getter only ever exists under a counted reference.
  return base::TaskRunnerRef<RequestContextGetter>(
      new RequestContextGetter(std::move(network_task_runner)));
}

RequestContextGetter::RequestContextGetter(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner)
    : network_task_runner_(std::move(network_task_runner)) {}

// The base deletes the getter on the IO thread, where the context lives.
RequestContextGetter::~RequestContextGetter() = default;

net::URLRequestContextImpl* RequestContextGetter::ProvideContext() {
  // A call from another thread ends the process here instead of racing on context_.
  CHECK(network_task_runner_->IsOnBoundThread());
  // Callers share this raw pointer; the getter keeps ownership, so it must not outlive the getter.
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

void RequestContextGetter::CloseIdleConnections() {
  // The reference bound below keeps the getter alive until the task has run. The task reads
  // context_ directly, because ProvideContext would build a context merely to close nothing.
  network_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](const base::TaskRunnerRef<RequestContextGetter>& getter) {
            // A context never built has no connections.
            net::URLRequestContextImpl* context = getter->context_.get();
            if (!context || !context->http_network_session()) return;
            context->http_network_session()->CloseIdleConnections(
                "the server's fetch is done");
          },
          base::TaskRunnerRef<RequestContextGetter>(this)));
}

}  // namespace webdriver
