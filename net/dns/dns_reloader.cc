/*
 * Reinitializes the C library's resolver state on each thread that asks, after DNS settings
 * change. A change notification only raises a generation counter under lock_; a thread compares it
 * with the generation in its own record at its next MaybeReload and, if they differ, closes and
 * reopens its state there. The work cannot be done by the notifying thread, because resolver state
 * belongs to the thread that uses it.
 */
#include "net/dns/dns_reloader.h"

#include <resolv.h>

#include "base/task/sequenced_task_runner.h"

namespace net {

namespace {

void InitSystemResolverState() { res_ninit(__res_state()); }
void CloseSystemResolverState() { res_nclose(__res_state()); }

}  // namespace

// Carries its own copy of the ops, since DestroyThreadRecord is handed just the slot value and has
// no DnsReloader to ask.
struct DnsReloader::ThreadRecord {
  int resolver_generation;
  ResolverStateOps ops;
};

DnsReloader::DnsReloader(ResolverStateOps ops)
    : ops_(ops), slot_(&DestroyThreadRecord) {
  base::AutoLock hold(lock_);
  RegisterIfPossibleLocked();
}

DnsReloader::~DnsReloader() {
  NetworkChangeNotifier::RemoveDnsChangeObserver(this);
}

DnsReloader& DnsReloader::Get() {
  // A function-local static: created once even when threads race.
  static DnsReloader* const instance =
      new DnsReloader({&InitSystemResolverState, &CloseSystemResolverState});
  return *instance;
}

void DnsReloader::DestroyThreadRecord(void* value) {
  auto* record = static_cast<ThreadRecord*>(value);
  record->ops.close();
  delete record;
}

// The caller must hold lock_, which guards registered_.
void DnsReloader::RegisterIfPossibleLocked() {
  // Registration records the caller's sequence; a worker outside any
  // sequence registers on a later call made on one.
  if (registered_ || !base::HasCurrentSequencedTaskRunner()) return;
  NetworkChangeNotifier::AddDNSObserver(this);
  registered_ = true;
}

void DnsReloader::MaybeReload() {
  auto* record = static_cast<ThreadRecord*>(slot_.Get());
  base::AutoLock hold(lock_);
  RegisterIfPossibleLocked();
  if (!record) {
    slot_.Set(new ThreadRecord{resolver_generation_, ops_});
    ops_.init();
    return;
  }
  // Several changes between two calls cost one reload, as only inequality matters.
  if (record->resolver_generation == resolver_generation_) return;
  record->resolver_generation = resolver_generation_;
  ops_.close();
  ops_.init();
}

void DnsReloader::OnDnsChanged() {
  base::AutoLock hold(lock_);
  ++resolver_generation_;
}

void DnsReloader::RegisterForDnsChanges() {
  base::AutoLock hold(lock_);
  RegisterIfPossibleLocked();
}

bool DnsReloader::IsRegisteredForTesting() {
  base::AutoLock hold(lock_);
  return registered_;
}

void DnsReloaderInit() { DnsReloader::Get().RegisterForDnsChanges(); }

void DnsReloaderMaybeReload() { DnsReloader::Get().MaybeReload(); }

}  // namespace net
