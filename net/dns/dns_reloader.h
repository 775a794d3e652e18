// DnsReloader: keeps each thread's C-library resolver state in step with
// the system DNS configuration. A long-lived worker thread initialises its
// resolver state once; without a reload after a DNS change it would keep
// asking the old name servers.
//
// Call DnsReloaderMaybeReload() on the thread that is about to call
// getaddrinfo.

#ifndef NET_DNS_DNS_RELOADER_H_
#define NET_DNS_DNS_RELOADER_H_

#include "base/synchronization/lock.h"
#include "base/threading/thread_local_storage.h"
#include "net/base/network_change_notifier.h"

namespace net {

class DnsReloader : public DnsChangeObserver {
 public:
  // What a reload does to the calling thread's resolver state. The real
  // ones run res_ninit and res_nclose; tests count calls instead.
  struct ResolverStateOps {
    void (*init)();
    void (*close)();
  };

  explicit DnsReloader(ResolverStateOps ops);
  DnsReloader(const DnsReloader&) = delete;
  DnsReloader& operator=(const DnsReloader&) = delete;
  // Threads that already reloaded keep their records; each is closed and
  // freed when its thread exits.
  ~DnsReloader() override;

  // The process-wide instance on the C library's resolver, created on
  // first use and never destroyed.
  static DnsReloader& Get();

  // Initialises this thread's resolver state on its first call, and again
  // (closing it first) when a DNS change came since then.
  void MaybeReload();

  // Any thread.
  void OnDnsChanged() override;

  // Registers for DNS changes when the calling thread runs a sequence and
  // no call registered before.
  void RegisterForDnsChanges();
  bool IsRegisteredForTesting();

 private:
  struct ThreadRecord;

  static void DestroyThreadRecord(void* value);
  void RegisterIfPossibleLocked();

  const ResolverStateOps ops_;
  base::ThreadLocalStorageSlot slot_;
  // Held while res_ninit runs, so that one reload happens at a time.
  base::Lock lock_;
  int resolver_generation_ = 0;  // Guarded by lock_.
  bool registered_ = false;      // Guarded by lock_.
};

// Creates the process-wide instance if it does not exist yet and registers
// it for DNS changes on the calling thread's sequence, when it has one and
// no earlier call registered.
void DnsReloaderInit();

// DnsReloader::Get().MaybeReload().
void DnsReloaderMaybeReload();

}  // namespace net

#endif  // NET_DNS_DNS_RELOADER_H_
