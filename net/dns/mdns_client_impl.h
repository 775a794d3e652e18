// The pieces behind MdnsClient: the client, its core (registry, cache,
// cleanup schedule and connection, alive while listening), the record
// listener and the transaction.

#ifndef NET_DNS_MDNS_CLIENT_IMPL_H_
#define NET_DNS_MDNS_CLIENT_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/dns/mdns_cache.h"
#include "net/dns/mdns_client.h"
#include "net/dns/mdns_connection.h"

namespace net {

class MdnsListenerImpl;

// Counts one query for `name`: kind 0 is a transaction's first query, 1 a
// listener's refresh.
void RecordMdnsQueryMetric(int kind, const std::string& name);

class MdnsClientCore : public MdnsConnectionDelegate {
 public:
  MdnsClientCore(base::WallClockSource* clock, base::OneShotTimer* timer);
  MdnsClientCore(const MdnsClientCore&) = delete;
  MdnsClientCore& operator=(const MdnsClientCore&) = delete;
  ~MdnsClientCore() override;

  [[nodiscard]] int Init(MdnsSocketFactory* socket_factory);

  // False when `name` has no DNS label form; nothing is sent then.
  [[nodiscard]] bool SendQuery(uint16_t rrtype, const std::string& name);
  void QueryCache(uint16_t rrtype, const std::string& name,
                  std::vector<const ParsedRecord*>* records) const;
  void AddListener(MdnsListenerImpl* listener);
  void RemoveListener(MdnsListenerImpl* listener);

  // MdnsConnectionDelegate:
  void HandlePacket(DnsResponse* response, int bytes_read) override;
  void OnConnectionError(int error) override;

  const MdnsCache& cache_for_testing() const { return cache_; }
  MdnsCache* mutable_cache_for_testing() { return &cache_; }
  size_t registry_size_for_testing() const { return listeners_.size(); }

 private:
  struct ListenerKey {
    std::string name;  // ASCII letters lowered.
    uint16_t type;
    friend auto operator<=>(const ListenerKey&, const ListenerKey&) = default;
  };
  // Tolerates removal while it is walked: removed entries become null and
  // are skipped, and go when no walk is under way.
  struct ListenerList {
    std::vector<MdnsListenerImpl*> listeners;
    int walks = 0;
    bool IsEmpty() const;
    void Compact();
  };

  void AlertListeners(MdnsUpdateType update, const ListenerKey& key,
                      const ParsedRecord* record);
  void NotifyNsec(const ParsedRecord* record);
  void OnRecordRemoved(const ParsedRecord* record);
  void ScheduleCleanup(base::WallTime cleanup);
  void DoCleanup();
  void CleanupObserverList(const ListenerKey& key);

  std::map<ListenerKey, std::unique_ptr<ListenerList>> listeners_;
  MdnsCache cache_;
  base::WallClockSource* clock_;
  base::OneShotTimer* cleanup_timer_;
  base::WallTime scheduled_cleanup_;
  std::unique_ptr<MdnsConnection> connection_;
  base::WeakHandleFactory<MdnsClientCore> weak_factory_{this};
};

class MdnsClientImpl : public MdnsClient {
 public:
  MdnsClientImpl();
  // Tests pass the mock clock and a timer on the mock tick clock.
  MdnsClientImpl(base::WallClockSource* clock,
                 std::unique_ptr<base::OneShotTimer> cleanup_timer);
  ~MdnsClientImpl() override;

  // MdnsClient:
  std::unique_ptr<MdnsRecordListener> CreateListener(
      uint16_t rrtype, const std::string& name,
      MdnsListenerDelegate* delegate) override;
  std::unique_ptr<MdnsTransaction> CreateTransaction(
      uint16_t rrtype, const std::string& name, int flags,
      const MdnsTransaction::ResultCallback& callback) override;
  [[nodiscard]] int StartListening(MdnsSocketFactory* socket_factory) override;
  void StopListening() override;
  bool IsListening() const override;

  // Present exactly while listening.
  MdnsClientCore* core() { return core_.get(); }
  base::WallClockSource* clock() { return clock_; }

 private:
  base::WallClockSource* clock_;
  std::unique_ptr<base::OneShotTimer> cleanup_timer_;
  std::unique_ptr<MdnsClientCore> core_;
};

class MdnsListenerImpl : public MdnsRecordListener {
 public:
  MdnsListenerImpl(uint16_t rrtype, std::string name,
                   base::WallClockSource* clock, MdnsClientImpl* client,
                   MdnsListenerDelegate* delegate);
  ~MdnsListenerImpl() override;

  // MdnsRecordListener:
  [[nodiscard]] bool Start() override;
  void SetActiveRefresh(bool active_refresh) override;
  const std::string& GetName() const override { return name_; }
  uint16_t GetType() const override { return type_; }

  // From the core.
  void HandleRecordUpdate(MdnsUpdateType update, const ParsedRecord* record);
  void AlertNsecRecord();

 private:
  void ScheduleNextRefresh();
  void CancelRefresh();
  void RefreshQuery();

  uint16_t type_;
  std::string name_;
  base::WallClockSource* clock_;
  MdnsClientImpl* client_;
  MdnsListenerDelegate* delegate_;
  base::WallTime last_update_;
  uint32_t ttl_ = 0;
  bool started_ = false;
  bool active_refresh_ = false;
  // Its handles are the pending refresh runs; invalidating cancels both.
  base::WeakHandleFactory<MdnsListenerImpl> refresh_factory_{this};
};

class MdnsTransactionImpl : public MdnsTransaction,
                            public MdnsListenerDelegate {
 public:
  MdnsTransactionImpl(uint16_t rrtype, std::string name, int flags,
                      const ResultCallback& callback, MdnsClientImpl* client);
  ~MdnsTransactionImpl() override;

  // MdnsTransaction:
  [[nodiscard]] bool Start() override;
  const std::string& GetName() const override { return name_; }
  uint16_t GetType() const override { return type_; }

  // MdnsListenerDelegate:
  void OnRecordUpdate(MdnsUpdateType update,
                      const ParsedRecord* record) override;
  void OnNsecRecord(const std::string& name, unsigned type) override;
  void OnCachePurged() override {}

 private:
  bool is_active() const { return !callback_.is_null(); }
  void ServeFromCache();
  [[nodiscard]] bool QueryAndListen();
  void Finish();
  void DeliverResult(MdnsTransactionResult result, const ParsedRecord* record);
  void Reset();

  uint16_t type_;
  std::string name_;
  ResultCallback callback_;
  std::unique_ptr<MdnsRecordListener> listener_;
  MdnsClientImpl* client_;
  bool started_ = false;
  int flags_;
  // Its handles are the pending timeout; invalidating cancels it.
  base::WeakHandleFactory<MdnsTransactionImpl> timeout_factory_{this};
  base::WeakHandleFactory<MdnsTransactionImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_MDNS_CLIENT_IMPL_H_
