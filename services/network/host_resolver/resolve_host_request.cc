/*
 * Carries one host resolution from the stack to a client's pipe. The constructor creates the stack
 * request, and Start() either answers at once or binds the pipes and waits. After a pending start,
 * the stack's completion, a Cancel message and the loss of the client's pipe all meet in
 * OnComplete(), which sends the outcome and then runs the owner's callback. `response_client_` is
 * set only while an answer is owed, and that is what limits the client to one outcome.
 */
#include "services/network/host_resolver/resolve_host_request.h"

#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/log/net_log_source_type.h"
#include "net/log/sourced_net_log.h"
#include "services/network/host_resolver/resolver_records.h"
#include "url/canon_host.h"

namespace network {

namespace {

// Puts the host text in canonical form and keeps the port: "MiXeD.Example" with port 80 becomes
// "mixed.example" with port 80. Text that cannot be canonicalised is returned untouched, which
// leaves the stack to judge it.
net::HostAndPort Canonical(const net::HostAndPort& host) {
  url::CanonHostInfo info;
  std::string canonical = net::CanonicalizeHost(host.host(), &info);
  if (info.family == url::BROKEN) return host;
  return net::HostAndPort(canonical, host.port());
}

}  // namespace

ResolveHostRequest::ResolveHostRequest(
    net::HostResolver* resolver, const Host& host,
    const net::NetworkAnonymizationKey& key,
    const std::optional<net::ResolveOptions>& options, net::NetLog* net_log) {
  const net::SourcedNetLog sourced = net::SourcedNetLog::Make(
      net_log, net::NetLogSourceType::NETWORK_SERVICE_HOST_RESOLVER);
  if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&host)) {
    internal_request_ = resolver->CreateRequest(*tuple, key, sourced, options);
  } else {
    internal_request_ = resolver->CreateRequest(
        Canonical(std::get<net::HostAndPort>(host)), key, sourced, options);
  }
}

// The control handle goes first, so no Cancel can arrive during teardown. A set `response_client_`
// means that the client has not had its answer yet.
ResolveHostRequest::~ResolveHostRequest() {
  control_handle_receiver_.reset();
  if (response_client_) {
    (*response_client_)
        ->OnResolveComplete(
            net::ERR_NAME_NOT_RESOLVED,
            ToRecord(net::ResolutionErrorInfo(net::ERR_FAILED, false)),
            lumom::AddressListRecord(), {});
  }
}

int ResolveHostRequest::Start(lumo::PendingReceiverHandle control_handle,
                              lumo::PendingRemoteHandle client,
                              CompletionCallback callback) {
  // The callback holds a plain `this`; the stack request is owned here and does not outlive the
  // object. The client and callback are stored only after this call returns, so the stack must not
  // complete from inside Start().
  const int rv = internal_request_->Start(base::BindSingleUse(
      &ResolveHostRequest::OnComplete, this));
  auto task_runner = base::GetCurrentSequencedTaskRunner();
  if (rv != net::ERR_IO_PENDING) {
    // Answered at once: the handle is dropped unbound, which closes it.
    lumom::ResolveHostClientRemote remote(client.PassPipe(), task_runner);
    remote->OnResolveComplete(rv, ToRecord(GetResolveErrorInfo()),
                              AddressResults(internal_request_.get(), false),
                              EndpointResults(internal_request_.get(), false));
    return rv;
  }
  // The control handle is optional. Without one, the client can still cancel by closing its own
  // pipe.
  if (control_handle.is_valid()) {
    control_handle_receiver_ =
        std::make_unique<lumom::ResolveHostHandleReceiver>(
            this, control_handle.PassPipe(), task_runner);
  }
  response_client_ = std::make_unique<lumom::ResolveHostClientRemote>(
      client.PassPipe(), task_runner);
  // A client that closes its pipe counts as a cancellation with ERR_FAILED, so the stack request
  // is dropped and the owner's callback still runs.
  response_client_->client()->set_connection_error_handler(base::BindSingleUse(
      &ResolveHostRequest::Cancel, this,
      static_cast<int32_t>(net::ERR_FAILED)));
  callback_ = std::move(callback);
  return net::ERR_IO_PENDING;
}

// The order matters: dropping the stack request first prevents a later completion from it, and the
// flag and error are set before OnComplete() reads them. Cancel(ERR_FAILED) thus reports
// ERR_FAILED in both the result and the error info, with no addresses. A second call does nothing.
void ResolveHostRequest::Cancel(int32_t error) {
  if (cancelled_) return;
  internal_request_.reset();
  cancelled_ = true;
  resolve_error_info_ = net::ResolutionErrorInfo(error, false);
  OnComplete(error);
}

void ResolveHostRequest::OnComplete(int result) {
  // The handle may be dispatching the Cancel that runs this: it is closed
  // from a task of its own.
  if (control_handle_receiver_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("ResolveHostRequest", __FILE__, __LINE__),
        base::BindSingleUse(
            [](std::unique_ptr<lumom::ResolveHostHandleReceiver>) {},
            std::move(control_handle_receiver_)));
  }
  SendComplete(result);
  CompletionCallback callback = std::move(callback_);
  // The callback and the error are both taken into locals first, so the callback may destroy this
  // object: no member is read after it has run.
  const int error = GetResolveErrorInfo().error;
  if (callback) std::move(callback).Run(error);
}

void ResolveHostRequest::SendComplete(int result) {
  // Null means that the client has been answered or was never bound. Moving the pointer out below
  // also keeps the destructor from sending a second outcome.
  if (!response_client_) return;
  // The remote may be the one whose disconnection runs this: it is closed
  // from a task of its own.
  std::unique_ptr<lumom::ResolveHostClientRemote> client =
      std::move(response_client_);
  // The text and hostname results (OnTextResults and OnHostnameResults of
  // the client, sent as OnTextRecordResults and OnHostPortResults) go
  // first, and only when there are any.
  if (!cancelled_) {
    const std::vector<std::string>& text = internal_request_->GetTextResults();
    if (!text.empty()) (*client)->OnTextRecordResults(text);
    const std::vector<net::HostAndPort>& hosts =
        internal_request_->GetHostnameResults();
    if (!hosts.empty()) (*client)->OnHostPortResults(ToRecords(hosts));
  }
  // A cancelled request has no stack request left, so null is passed and the record helpers return
  // empty results.
  const net::HostResolveRequest* request =
      cancelled_ ? nullptr : internal_request_.get();
  const std::vector<lumom::EndpointResultRecord> endpoint_groups =
      EndpointResults(request, cancelled_);
  (*client)->OnResolveComplete(result, ToRecord(GetResolveErrorInfo()),
                               AddressResults(request, cancelled_),
                               endpoint_groups);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("ResolveHostRequest", __FILE__, __LINE__),
      base::BindSingleUse(
          [](std::unique_ptr<lumom::ResolveHostClientRemote>) {},
          std::move(client)));
}

// After a cancellation the stored error is the only source, because the stack request is gone;
// otherwise the stack request supplies it.
net::ResolutionErrorInfo ResolveHostRequest::GetResolveErrorInfo() const {
  if (cancelled_ || !internal_request_) return resolve_error_info_;
  return internal_request_->GetResolveErrorInfo();
}

}  // namespace network
