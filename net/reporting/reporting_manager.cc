/*
 * Accepts reports and endpoint configuration, checks them, and turns each store change into a task
 * that RunOrBacklog runs at once, holds or drops. When the core persists clients, the first task
 * starts their load, and tasks wait in order until OnClientsLoaded has merged the loaded data and
 * replays them. Queries read the store directly, so they don't show work that is still waiting.
 * After ShutDownService new tasks are dropped, while queries still answer.
 */
#include "net/reporting/reporting_manager.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/rand_util.h"
#include "net/base/network_anonymization_key.h"

#include "net/reporting/reporting_core.h"
#include "net/reporting/reporting_header_parser.h"
#include "url/url_replacements.h"

namespace net {

namespace {

url::CanonicalURL WithoutCredentialsAndFragment(const url::CanonicalURL& url) {
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  return url.WithReplacedComponents(replacements);
}

class ReportingService : public ReportingManager {
 public:
  // The initialisers read the member core_, since the parameter has been moved from; this relies
  // on core_ being declared before loaded_. Without persistence there is nothing to wait for, so
  // loaded_ starts true and tasks run at once.
  ReportingService(std::unique_ptr<ReportingCore> core,
                   bool honour_anonymization_key)
      : core_(std::move(core)),
        honour_anonymization_key_(honour_anonymization_key),
        loaded_(!core_->PersistsClients()) {}

  ~ReportingService() override {
    // Until the load completes no task has reached the store, so there is nothing to flush.
    if (loaded_) core_->store()->Flush();
  }

  void QueueReport(const url::CanonicalURL& url,
                   const std::optional<base::OpaqueToken>& source,
                   const NetworkAnonymizationKey& anonymization_key,
                   const std::string& user_agent, const std::string& group,
                   const std::string& type, base::DictValue body,
                   int32_t depth, ReportTarget target) override {
    if (shut_down_) return;
    if (!core_->permissions()->MayQueueReport(url::SecurityOrigin(url))) return;
    url::CanonicalURL reduced = WithoutCredentialsAndFragment(url);
    if (!reduced.is_valid() || !reduced.IsHttpFamily()) return;
    // Read here and not inside the task, so a report held back by the load keeps the time at which
    // it was queued.
    base::MonotonicTime queued = core_->tick_clock()->Now();
    RunOrBacklog(base::BindSingleUse(
        [](ReportStore* store, std::optional<base::OpaqueToken> source,
           NetworkAnonymizationKey key, url::CanonicalURL url,
           std::string user_agent, std::string group, std::string type,
           base::DictValue body, int32_t depth, base::MonotonicTime queued,
           ReportTarget target) {
          store->AddReport(source, key, url, user_agent, group, type,
                           std::move(body), depth, queued, target);
        },
        core_->store(), source, KeyToUse(anonymization_key), reduced,
        user_agent, group, type, std::move(body), depth, queued, target));
  }

  void HandleReportToHeader(const url::SecurityOrigin& origin,
                            const NetworkAnonymizationKey& anonymization_key,
                            std::string_view value) override {
    if (shut_down_) return;
    // Parsed before a task is made, so a value that fails to parse neither starts the load nor
    // takes a place in the backlog.
    std::optional<base::ListValue> list = ParseReportToHeaderValue(value);
    if (!list.has_value()) return;
    // The task holds a plain pointer to this service. That holds up because waiting tasks live in
    // backlog_, a member, and so can't outlive it.
    RunOrBacklog(base::BindSingleUse(
        &ReportingService::ApplyReportTo, this, KeyToUse(anonymization_key),
        origin, std::move(*list)));
  }

  // Runs as a task because a header may remove groups that only the load brings in. Listed
  // removals come first, then the client is either dropped whole or updated: "h" with max_age 0
  // next to "g" with max_age 60 removes h and stores g, while a lone "g" with max_age -1 removes
  // the client.
  void ApplyReportTo(NetworkAnonymizationKey key, url::SecurityOrigin origin,
                     base::ListValue list) {
    ReportToChanges changes =
        ParseReportToGroups(key, origin, list, *core_->permissions());
    ReportStore* store = core_->store();
    for (const EndpointGroupKey& removed : changes.removed_groups) {
      store->RemoveEndpointGroup(removed);
    }
    if (changes.remove_client) {
      store->RemoveClient(key, origin);
    } else {
      store->ApplyParsedHeader(key, origin, changes.groups);
    }
  }

  void SetDocumentEndpoints(
      const base::OpaqueToken& source, const url::SecurityOrigin& origin,
      const IsolationInfo& isolation,
      const std::map<std::string, std::string>& endpoints) override {
    if (shut_down_) return;
    RunOrBacklog(base::BindSingleUse(
        [](ReportingCore* core, base::OpaqueToken source,
           url::SecurityOrigin origin, IsolationInfo isolation,
           NetworkAnonymizationKey key,
           std::map<std::string, std::string> endpoints) {
          std::vector<ReportEndpoint> built = BuildDocumentEndpoints(
              source, key, origin, endpoints, *core->permissions());
          // With no usable endpoint the store is left untouched, so the source gets no entry.
          if (built.empty()) return;
          core->store()->SetDocumentEndpoints(source, isolation,
                                              std::move(built));
        },
        core_.get(), source, origin, isolation,
        KeyToUse(isolation.network_anonymization_key()), endpoints));
  }

  void SetEnterpriseEndpoints(
      const std::map<std::string, std::string>& endpoints) override {
    if (shut_down_) return;
    RunOrBacklog(base::BindSingleUse(
        [](ReportingCore* core, std::map<std::string, std::string> endpoints) {
          // An empty result is passed on too, which is how an empty map clears the configured set.
          core->store()->SetConfiguredEndpoints(
              BuildConfiguredEndpoints(endpoints));
        },
        core_.get(), endpoints));
  }

  void DeliverAndRetireSource(const base::OpaqueToken& source) override {
    RunOrBacklog(base::BindSingleUse(
        [](ReportingCore* core, base::OpaqueToken source) {
          // Delivery comes before expiry, so the agent handles the source's reports while the
          // source is not yet marked.
          core->delivery_agent()->DeliverSourceReports(source);
          core->store()->MarkSourceExpired(source);
        },
        core_.get(), source));
  }

  void ClearDataMatching(int data_kinds, OriginFilter filter) override {
    RunOrBacklog(base::BindSingleUse(&ReportingService::ClearMatching, this,
                                     data_kinds, std::move(filter)));
  }

  // The two bits are tested separately: 3 clears both kinds, 0 only flushes. Reports match by the
  // origin of their own URL, clients by the client's origin.
  void ClearMatching(int data_kinds, OriginFilter filter) {
    ReportStore* store = core_->store();
    if (data_kinds & kReportingDataReports) {
      // Matches are collected first and removed in one call, so the store doesn't change during
      // the walk. The pointers belong to the store and must not be used after RemoveReports.
      std::vector<const QueuedReport*> matching;
      for (const QueuedReport* report : store->ListLiveReports()) {
        if (filter.Run(url::SecurityOrigin(report->url))) {
          matching.push_back(report);
        }
      }
      store->RemoveReports(matching);
    }
    if (data_kinds & kReportingDataClients) {
      for (const url::SecurityOrigin& origin : store->ClientOrigins()) {
        if (filter.Run(origin)) store->RemoveClientsForOrigin(origin);
      }
    }
    store->Flush();
  }

  void ClearAllData(int data_kinds) override {
    RunOrBacklog(base::BindSingleUse(
        [](ReportStore* store, int data_kinds) {
          if (data_kinds & kReportingDataReports) store->RemoveAllReports();
          if (data_kinds & kReportingDataClients) store->RemoveAllClients();
          store->Flush();
        },
        core_->store(), data_kinds));
  }

  void ShutDownService() override {
    // Set before the uploads are dropped, so a request made in the course of that call is already
    // refused.
    shut_down_ = true;
    core_->uploader()->DropAllUploads();
  }

  base::DictValue StatusAsValue() const override {
    base::DictValue status;
    status.Set("reportingEnabled", base::ValueFromBool(true));
    status.Set("clients", base::ValueFromList(core_->store()->ClientsAsValue()));
    status.Set("reports", base::ValueFromList(core_->store()->ReportsAsValue()));
    return status;
  }

  std::vector<const QueuedReport*> ListReports() const override {
    return core_->store()->ListLiveReports();
  }

  std::map<url::SecurityOrigin, std::vector<ReportEndpoint>, OriginLessThan>
  EndpointsByOrigin() const override {
    return core_->store()->EndpointsByOrigin();
  }

  void AddStoreObserver(ReportStoreObserver* observer) override {
    core_->AddStoreObserver(observer);
  }
  void RemoveStoreObserver(ReportStoreObserver* observer) override {
    core_->RemoveStoreObserver(observer);
  }
  ReportingCore* Core() const override { return core_.get(); }
  bool load_started() const override { return load_started_; }
  const NetworkAnonymizationKey& empty_key() const { return empty_key_; }

 private:
  NetworkAnonymizationKey KeyToUse(const NetworkAnonymizationKey& key) const {
    return honour_anonymization_key_ ? key : empty_key();
  }

  // Runs the task now, or once the persisted clients have loaded; the first
  // task starts that load.
  void RunOrBacklog(StoreTask task) {
    if (shut_down_) return;
    if (core_->PersistsClients() && !load_started_) {
      // Set before LoadClients is called, so a nested request can't start a second load. If the
      // callback runs inside LoadClients, loaded_ is true by the check below and the task runs
      // straight away. The weak handle turns a callback that arrives after destruction into a
      // no-op.
      load_started_ = true;
      core_->persistent_store()->LoadClients(base::BindSingleUse(
          &ReportingService::OnClientsLoaded, weak_factory_.GetWeakHandle()));
    }
    if (!loaded_) {
      backlog_.push_back(std::move(task));
      return;
    }
    std::move(task).Run();
  }

  // The merge precedes the replay so that waiting tasks act on the loaded clients, for example to
  // remove a loaded group. After shutdown the merge still happens, but the backlog is discarded
  // unrun. The backlog is moved to a local first, so the loop doesn't walk a member that a task
  // could reach.
  void OnClientsLoaded(std::vector<ReportEndpoint> endpoints,
                       std::vector<EndpointGroup> groups) {
    loaded_ = true;
    core_->store()->MergeLoadedClients(std::move(endpoints), std::move(groups));
    std::vector<StoreTask> backlog = std::move(backlog_);
    backlog_.clear();
    if (shut_down_) return;
    for (StoreTask& task : backlog) std::move(task).Run();
  }

  // Declared first and so destroyed last: tasks left in backlog_ hold raw pointers to the core and
  // its store.
  std::unique_ptr<ReportingCore> core_;
  bool honour_anonymization_key_;
  bool shut_down_ = false;
  bool load_started_ = false;
  bool loaded_;
  std::vector<StoreTask> backlog_;
  // Reports and clients of every key go under it when keys are not honoured.
  const NetworkAnonymizationKey empty_key_;
  base::WeakHandleFactory<ReportingService> weak_factory_{this};
};

}  // namespace

std::unique_ptr<ReportingManager> ReportingManager::Create(
    const ReportingSettings& settings, URLRequestContext* context,
    NetworkDelegate* network_delegate, PersistentClientStore* store,
    base::ReusableCallback<void(URLRequest*)> on_upload_request) {
  auto core = std::make_unique<ReportingCore>(
      settings, /*clock=*/nullptr, /*tick_clock=*/nullptr,
      ReportUploader::Create(context, std::move(on_upload_request)),
      std::make_unique<ReportingPermissions>(network_delegate),
      base::BindReusable(&EndpointChooser::UniformRandInt), store);
  // The partitioning switch is read once here, so a later change doesn't affect a service that
  // already exists.
  return Create(std::move(core), IsNetworkPartitioningEnabled());
}

std::unique_ptr<ReportingManager> ReportingManager::Create(
    std::unique_ptr<ReportingCore> core, bool honour_anonymization_key) {
  return std::make_unique<ReportingService>(std::move(core),
                                            honour_anonymization_key);
}

}  // namespace net
