/*
 * Turns the raw record updates of one mDNS listener into typed reports for a delegate. The
 * listener needs its inner listener or an initialization error before Start, and Start must set
 * the delegate before any update arrives. Each update is parsed by
 * HostResolverMdnsTask::ParseResult, the same code that shapes one-off query answers, and then
 * goes to the delegate method that fits the query type.
 */
#include "net/dns/host_resolver_mdns_listener.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/host_resolver_mdns_task.h"

namespace net {

namespace {

MdnsListener::UpdateType ConvertUpdateType(MdnsUpdateType update) {
  switch (update) {
    case MdnsUpdateType::Added:
      return MdnsListener::UpdateType::kAdded;
    case MdnsUpdateType::Changed:
      return MdnsListener::UpdateType::kChanged;
    case MdnsUpdateType::Removed:
    case MdnsUpdateType::NoChange:
      break;
  }
  // Removed is the only value that gets past this check; NoChange leaves the switch the same way
  // and stops here.
  CHECK(update == MdnsUpdateType::Removed)
      << "listeners never report repeats";
  return MdnsListener::UpdateType::kRemoved;
}

}  // namespace

HostResolverMdnsListener::HostResolverMdnsListener(HostAndPort query_host,
                                                   DnsQueryType query_type)
    : query_host_(std::move(query_host)), query_type_(query_type) {}

HostResolverMdnsListener::~HostResolverMdnsListener() = default;

int HostResolverMdnsListener::Start(Delegate* delegate) {
  // A stored error wins over everything else, so a listener that has one needs no inner listener.
  if (initialization_error_ != OK) return initialization_error_;
  CHECK(delegate);
  CHECK(inner_listener_) << "the resolver gives a listener or an error";
  // Set before the inner listener starts, since OnRecordUpdate checks it.
  delegate_ = delegate;
  return inner_listener_->Start() ? OK : ERR_FAILED;
}

void HostResolverMdnsListener::OnRecordUpdate(MdnsUpdateType update,
                                              const ParsedRecord* record) {
  CHECK(delegate_);
  const UpdateType update_type = ConvertUpdateType(update);
  std::unique_ptr<HostResolverInternalResult> result =
      HostResolverMdnsTask::ParseResult(OK, query_host_.host(), query_type_,
                                        record);
  // ParseResult is given OK, so an error here means a record with nothing in it, such as an SRV
  // record with an empty target.
  if (result->type() == HostResolverInternalResult::Type::ERROR) {
    delegate_->OnUnhandledUpdate(update_type, query_type_);
    return;
  }
  const HostResolverInternalDataResult& data = result->AsData();
  switch (query_type_) {
    case DnsQueryType::A:
    case DnsQueryType::AAAA: {
      CHECK_EQ(data.endpoints().size(), 1u);
      IPEndPoint endpoint = data.endpoints().front();
      if (endpoint.port() == 0) {
        endpoint = IPEndPoint(endpoint.address(), query_host_.port());
      }
      delegate_->OnAddressUpdate(update_type, query_type_, endpoint);
      return;
    }
    case DnsQueryType::TXT:
      delegate_->OnTextUpdate(update_type, query_type_, data.strings());
      return;
    case DnsQueryType::PTR:
    case DnsQueryType::SRV: {
      CHECK(!data.hosts().empty());
      HostAndPort host = data.hosts().front();
      // A PTR target has port 0 and takes the watched port; an SRV target does so only if its
      // record says 0.
      if (host.port() == 0) host.set_port(query_host_.port());
      delegate_->OnHostnameUpdate(update_type, query_type_, std::move(host));
      return;
    }
    case DnsQueryType::UNSPECIFIED:
    case DnsQueryType::HTTPS:
      break;
  }
  NOTREACHED() << "not a watchable query type";
}

}  // namespace net
