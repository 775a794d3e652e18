/*
 * Serves cookie requests that arrive as records: each handler converts its arguments, hands the
 * work to the CookieJar and converts the result in a callback. The constructor builds the cookie
 * settings and installs a delegate in the store that consults them; the destructor removes it
 * again, so the store must outlive the manager. Receivers and change listeners sit in maps under
 * ids from one counter, and a posted task erases an entry once its pipe has closed. Content rules
 * are checked and converted as a whole before they replace the old ones.
 */
#include "services/network/cookies/cookie_manager.h"

#include <algorithm>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/cookies/cookie_rules.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/network_context/service_cookie_access_delegate.h"

namespace network {

namespace {

// The answer for a cookie that is turned down before it gets to the store, in the same form as the
// store's own outcomes.
lumom::CookieAccessResultRecord FailureToStore() {
  net::CookieInclusionVerdict verdict;
  verdict.AddExclusionReason(net::CookieInclusionVerdict::EXCLUDE_FAILURE_TO_STORE);
  return AccessOutcomeToRecord(net::CookieAccessOutcome(verdict));
}

// Whether a metadata record's expiry and lifetime are set together, with a
// lifetime that is not negative.
bool MetadataIsConsistent(const lumom::ContentSettingMetadataRecord& metadata) {
  // Comparing the two zero tests demands both or neither: 0 with 0 passes, while an expiry of 5
  // with a lifetime of 0, or the reverse, fails. SettingRuleMetadata treats an expiry without a
  // lifetime as fatal, so records are tested before they are converted.
  return metadata.lifetime.microseconds >= 0 &&
         (metadata.expiration.microseconds == 0) ==
             (metadata.lifetime.microseconds == 0);
}

}  // namespace

lumom::CookieChangeInfoRecord CookieChangeToRecord(const net::CookieChange& change) {
  return lumom::CookieChangeInfoRecord{StoredCookieToRecord(change.cookie),
                                       AccessOutcomeToRecord(change.outcome),
                                       static_cast<int32_t>(change.kind)};
}

CookieManager::CookieManager(net::CookieJar* cookie_store,
                             FirstPartySetsAccessDelegate* first_party_sets,
                             std::optional<CookieManagerParams> params,
                             CookieSettingsFeatures features,
                             base::WallClockSource* rule_clock,
                             std::shared_ptr<SessionCleanupCookieStore> session_cleanup_store)
    : cookie_store_(cookie_store),
      session_cleanup_store_(std::move(session_cleanup_store)),
      settings_(std::make_shared<CookieSettings>(features, rule_clock)) {
  // Stays in force when no params are given.
  auto mode = CookieAccessDelegateMode::UseContentSettings;
  if (params) {
    settings_->ApplyCookieManagerParams(*params);
    AllowFileSchemeCookies(params->allow_file_scheme_cookies, {});
    // The type arrives as a plain integer, so it is clamped to 0..2 before the cast: 7 becomes 2
    // and -1 becomes 0.
    mode = static_cast<CookieAccessDelegateMode>(
        std::clamp(params->access_delegate_type, 0, 2));
  }
  // The delegate gets a bare pointer to the settings, which this manager keeps alive until the
  // destructor has taken the delegate out.
  cookie_store_->SetCookieSemanticsDelegate(std::make_unique<CookieAccessDelegate>(
      mode, settings_.get(), first_party_sets));
}

CookieManager::~CookieManager() {
  if (session_cleanup_store_) {
    // The predicate is built from the shared settings_ pointer, not from the manager, and comes as
    // an optional that may be empty.
    session_cleanup_store_->DeleteSessionCookies(
        CookieSettings::MakeDeleteOnExitPredicate(settings_));
  }
  // The store lives on after this object, and its delegate points into settings_. Without this
  // reset it would be left with a dangling pointer once the members are destroyed.
  cookie_store_->SetCookieSemanticsDelegate(nullptr);
}

void CookieManager::AddReceiver(lumo::PendingReceiverHandle receiver) {
  if (!receiver.is_valid()) return;
  // Ids only count up and are shared with the listeners, so a late removal task can't hit an entry
  // added afterwards.
  const uint64_t id = next_id_++;
  auto bound = std::make_unique<lumom::CookieManagerReceiver>(
      this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // The weak handle covers two gaps: the manager may be gone when the pipe closes, or may go
  // between the posting and the running of the task.
  bound->client()->set_connection_error_handler(base::BindSingleUse(
      [](base::WeakHandle<CookieManager> manager, uint64_t id) {
        // The receiver is still inside its own handler: it goes later.
        base::GetCurrentSequencedTaskRunner()->PostTask(
            FROM_HERE,
            base::BindSingleUse(&CookieManager::RemoveReceiver, manager, id));
      },
      weak_factory_.GetWeakHandle(), id));
  receivers_.emplace(id, std::move(bound));
}

void CookieManager::RemoveReceiver(uint64_t id) { receivers_.erase(id); }

void CookieManager::GetAllCookies(GetAllCookiesCallback callback) {
  // The callback binds only the client's reply and nothing of the manager, so it doesn't depend on
  // this object still existing when the store answers. The other store requests here follow the
  // same pattern.
  cookie_store_->ListAllCookiesAsync(base::BindSingleUse(
      [](GetAllCookiesCallback callback, const net::StoredCookieList& cookies) {
        std::vector<lumom::StoredCookieRecord> records;
        for (const net::StoredCookie& cookie : cookies)
          records.push_back(StoredCookieToRecord(cookie));
        std::move(callback).Run(records);
      },
      std::move(callback)));
}

void CookieManager::GetAllCookiesWithAccessModes(
    GetAllCookiesWithAccessModesCallback callback) {
  cookie_store_->ListAllCookiesWithAccessAsync(base::BindSingleUse(
      [](GetAllCookiesWithAccessModesCallback callback,
         const net::StoredCookieList& cookies,
         const std::vector<net::SameSiteLegacyMode>& modes) {
        // Cookies and modes are converted without filtering or reordering, so position i in each
        // reply vector is position i in the store's.
        std::vector<lumom::StoredCookieRecord> records;
        for (const net::StoredCookie& cookie : cookies)
          records.push_back(StoredCookieToRecord(cookie));
        std::vector<int32_t> mode_values;
        for (net::SameSiteLegacyMode mode : modes)
          mode_values.push_back(static_cast<int32_t>(mode));
        std::move(callback).Run(records, mode_values);
      },
      std::move(callback)));
}

void CookieManager::GetCookiesForUrl(
    const lumom::URLRecord& url, const lumom::CookieAccessOptionsRecord& options,
    const lumom::CookiePartitionKeyCollectionRecord& partition_keys,
    GetCookiesForUrlCallback callback) {
  // The client's options go to the store as they are: it asks for the
  // excluded cookies with their bit, or gets none.
  cookie_store_->GetCookieListWithOptionsAsync(
      cors::ToCanonicalURL(url), AccessOptionsFromRecord(options),
      PartitionKeySetFromRecord(partition_keys),
      base::BindSingleUse(
          [](GetCookiesForUrlCallback callback, const net::CookieWithOutcomeList& included,
             const net::CookieWithOutcomeList& excluded) {
            std::move(callback).Run(CookiesWithOutcomeToRecords(included),
                                    CookiesWithOutcomeToRecords(excluded));
          },
          std::move(callback)));
}

void CookieManager::SetCookie(const lumom::StoredCookieRecord& record,
                              const lumom::URLRecord& source_url,
                              const lumom::CookieAccessOptionsRecord& options,
                              SetCookieCallback callback) {
  // A record that can't be converted to a cookie is answered at once with a failure to store; the
  // store never sees it.
  std::optional<net::StoredCookie> cookie = StoredCookieFromRecord(record);
  if (!cookie) {
    std::move(callback).Run(FailureToStore());
    return;
  }
  // The limit depends on the creation time and the source scheme, so both are passed along with
  // the expiry.
  const base::WallTime clamped =
      net::CapExpiry(cookie->expiry, cookie->creation, cookie->source_scheme);
  // A cookie is rebuilt when its expiry was capped or when it has no partition key. A partitioned
  // cookie within the limit goes to the store as it was converted.
  if (clamped != cookie->expiry || !cookie->partition_key) {
    net::StoredCookie rebuilt = *cookie;
    rebuilt.expiry = clamped;
    // Rebuilding can refuse the cookie, in which case the client gets the same failure as for a
    // bad record.
    cookie = net::StoredCookieFromStorage(std::move(rebuilt), "CookieManager");
    if (!cookie) {
      std::move(callback).Run(FailureToStore());
      return;
    }
  }
  cookie_store_->SetCookieAsync(
      std::make_unique<net::StoredCookie>(std::move(*cookie)),
      cors::ToCanonicalURL(source_url), AccessOptionsFromRecord(options),
      base::BindSingleUse(
          [](SetCookieCallback callback, net::CookieAccessOutcome outcome) {
            std::move(callback).Run(AccessOutcomeToRecord(outcome));
          },
          std::move(callback)));
}

void CookieManager::DeleteCookie(const lumom::StoredCookieRecord& record,
                                 DeleteCookieCallback callback) {
  // False covers two cases: a record that could not be converted, and a valid cookie for which the
  // store deleted nothing.
  const std::optional<net::StoredCookie> cookie = StoredCookieFromRecord(record);
  if (!cookie) {
    std::move(callback).Run(false);
    return;
  }
  cookie_store_->DeleteCookieAsync(
      *cookie, base::BindSingleUse(
                   [](DeleteCookieCallback callback, uint32_t count) {
                     std::move(callback).Run(count > 0);
                   },
                   std::move(callback)));
}

void CookieManager::DeleteMatchingCookies(const lumom::CookieDeletionFilterRecord& filter,
                                          DeleteMatchingCookiesCallback callback) {
  cookie_store_->DeleteMatchingInfoAsync(DeletionFilterFromRecord(filter),
                                         std::move(callback));
}

void CookieManager::DeleteCookiesBySettingsRule(
    DeleteCookiesBySettingsRuleCallback callback) {
  std::optional<CookieSettings::DeleteOnExitPredicate> predicate =
      CookieSettings::MakeDeleteOnExitPredicate(settings_);
  // With no predicate there is nothing to delete by, so the reply is 0 and the store is not asked.
  if (!predicate) {
    std::move(callback).Run(0);
    return;
  }
  cookie_store_->DeleteMatchingAsync(
      base::BindReusable(
          [](const CookieSettings::DeleteOnExitPredicate& predicate,
             const net::StoredCookie& cookie) {
            return predicate.Run(cookie.domain,
                                 static_cast<int32_t>(cookie.source_scheme));
          },
          std::move(*predicate)),
      std::move(callback));
}

void CookieManager::DeleteStaleSessionCookies(
    DeleteStaleSessionCookiesCallback callback) {
  // The cutoff is computed once, so every cookie is measured against the same instant, however
  // long the deletion takes.
  const base::WallTime stale_before = net::CookieClockNow() - kStaleSessionCookieAge;
  cookie_store_->DeleteMatchingAsync(
      base::BindReusable(
          [](base::WallTime stale_before, const net::StoredCookie& cookie) {
            if (cookie.IsPersistent()) return false;
            // The later of the two times counts as the last use. A session cookie read before the
            // cutoff but updated after it is kept, and so is one with neither time set.
            const base::WallTime used = std::max(cookie.last_access, cookie.last_update);
            return !used.IsNull() && used < stale_before;
          },
          stale_before),
      std::move(callback));
}

// The subscribe function runs before this returns, which is why callers can pass lambdas that
// capture their locals by reference.
void CookieManager::AddListener(
    lumo::PendingRemoteHandle listener,
    const std::function<std::unique_ptr<net::CookieChangeWatch>(
        net::CookieChangeCallback)>& subscribe) {
  if (!listener.is_valid()) return;
  const uint64_t id = next_id_++;
  Listener entry;
  entry.remote = std::make_unique<lumom::CookieChangeListenerRemote>(
      listener.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // Points at the heap object, not at entry, so the pointer held by the callback stays valid when
  // entry is moved into the map below.
  lumom::CookieChangeListenerRemote* remote = entry.remote.get();
  entry.watch = subscribe([remote](const net::CookieChange& change) {
    (*remote)->OnCookieChange(CookieChangeToRecord(change));
  });
  // A URL that no cookie can be judged against has nothing to watch.
  if (!entry.watch) return;
  // Removal is posted because this handler runs inside the remote that RemoveListener destroys.
  entry.remote->client()->set_connection_error_handler(base::BindSingleUse(
      [](base::WeakHandle<CookieManager> manager, uint64_t id) {
        base::GetCurrentSequencedTaskRunner()->PostTask(
            FROM_HERE, base::BindSingleUse(&CookieManager::RemoveListener, manager, id));
      },
      weak_factory_.GetWeakHandle(), id));
  listeners_.emplace(id, std::move(entry));
}

void CookieManager::RemoveListener(uint64_t id) { listeners_.erase(id); }

void CookieManager::AddCookieChangeListener(const lumom::URLRecord& url,
                                            const std::optional<std::string>& name,
                                            lumo::PendingRemoteHandle listener) {
  const url::CanonicalURL watched = cors::ToCanonicalURL(url);
  net::CookieChangeNotifier& notifier = cookie_store_->GetChangeNotifier();
  // With a name only changes to that cookie are watched, without one those to the URL's cookies in
  // general.
  AddListener(std::move(listener), [&](net::CookieChangeCallback callback) {
    return name ? notifier.AddCallbackForCookie(watched, *name, std::nullopt,
                                                std::move(callback))
                : notifier.AddCallbackForUrl(watched, std::nullopt, std::move(callback));
  });
}

void CookieManager::AddGlobalChangeListener(lumo::PendingRemoteHandle listener) {
  net::CookieChangeNotifier& notifier = cookie_store_->GetChangeNotifier();
  // Takes neither a URL nor a name. Changes are forwarded as the notifier delivers them, without
  // the settings check that CookieChangeWatcher makes.
  AddListener(std::move(listener), [&](net::CookieChangeCallback callback) {
    return notifier.AddCallbackForAllChanges(std::move(callback));
  });
}

void CookieManager::CloneManager(lumo::PendingReceiverHandle receiver) {
  // The new pipe is served by this same object, so both clients share its settings and cookie
  // store.
  AddReceiver(std::move(receiver));
}

void CookieManager::FlushCookieStore(FlushCookieStoreCallback callback) {
  cookie_store_->FlushStore(std::move(callback));
}

void CookieManager::AllowFileSchemeCookies(bool allow,
                                           AllowFileSchemeCookiesCallback callback) {
  // The complete list is sent each time, so turning the option off sends the four network schemes
  // without "file" instead of a removal.
  std::vector<std::string> schemes = {"http", "https", "ws", "wss"};
  if (allow) schemes.push_back("file");
  cookie_store_->SetCookieSchemes(schemes, std::move(callback));
}

void CookieManager::SetContentSettings(
    int32_t content_settings_type,
    const std::vector<lumom::ContentSettingEntryRecord>& settings,
    SetContentSettingsCallback callback) {
  // Entries are gathered first and applied together, so a bad one in the middle leaves the
  // existing rules as they were.
  std::vector<ContentRuleSource> sources;
  for (const lumom::ContentSettingEntryRecord& entry : settings) {
    if (!MetadataIsConsistent(entry.metadata)) {
      // The report applies to the message now being handled, so it has to be made synchronously,
      // inside this call. The handler then returns without running the callback.
      lumo::ReportBadMessageForCurrent("Invalid content setting rule metadata");
      return;
    }
    sources.push_back(RuleSourceFromRecord(entry));
  }
  // An unknown type is only logged, and the client still gets its reply; unlike inconsistent
  // metadata, it is not reported as a bad message.
  if (!settings_->ReplaceRules(content_settings_type, sources)) {
    LOG(ERROR) << "content settings of unknown type " << content_settings_type
               << " ignored";
  }
  std::move(callback).Run();
}

void CookieManager::ForwardToCookieStore() {
  // Session state can be dropped in two places, by the store at shutdown and by the cleanup store,
  // so both are told. The second has to hear it before the destructor calls DeleteSessionCookies
  // on it.
  cookie_store_->KeepSessionStateOnShutdown();
  if (session_cleanup_store_) session_cleanup_store_->SetForceKeepSessionState();
}

void CookieManager::SetSettingsFallbackFlag(bool flag) {
  settings_->set_block_third_party_cookies(flag);
}

void CookieManager::SetCookieStoreDelay(const lumom::TimeRecord&) {}

}  // namespace network
