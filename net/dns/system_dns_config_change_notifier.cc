/*
 * Stores the latest DNS configuration and carries changes to observers as tasks posted to the
 * sequence each registered on. The notifier forwards to an optional Core, whose single lock guards
 * the stored value and the map of wrappers. Storing a value and posting its deliveries share one
 * locked step, so tasks are queued in the order the values were stored.
 */
#include "net/dns/system_dns_config_change_notifier.h"

#include <map>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"

namespace net {

namespace {

// One registration: the observer and the sequence it registered on. Tasks
// posted for it hold weak handles, so destroying the wrapper cancels them.
class WrappedObserver {
 public:
  // Captures the caller's sequence, so it has to be constructed where the observer wants its
  // calls.
  explicit WrappedObserver(SystemDnsConfigChangeNotifier::Observer* observer)
      : task_runner_(base::GetCurrentSequencedTaskRunner()),
        observer_(observer) {}
  WrappedObserver(const WrappedObserver&) = delete;
  WrappedObserver& operator=(const WrappedObserver&) = delete;

  // Any thread.
  void OnNotifyThreadsafe(std::optional<DnsConfig> config) {
    // Posts even when already on that sequence, so the observer runs without Core's lock held and
    // may call the notifier back.
    task_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(&WrappedObserver::OnNotify,
                                       weak_factory_.GetWeakHandle(),
                                       std::move(config)));
  }

 private:
  static void OnNotify(base::WeakHandle<WrappedObserver> self,
                       std::optional<DnsConfig> config) {
    if (!self) return;
    self->observer_->OnSystemDnsConfigChanged(std::move(config));
  }

  const base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  SystemDnsConfigChangeNotifier::Observer* const observer_;
  // Last member, so it is destroyed first and handles go null before the other fields die.
  base::WeakHandleFactory<WrappedObserver> weak_factory_{this};
};

}  // namespace

class SystemDnsConfigChangeNotifier::Core {
 public:
  void AddObserver(Observer* observer) {
    auto wrapped = std::make_unique<WrappedObserver>(observer);
    {
      base::AutoLock hold(lock_);
      // Under the lock, the stored value is queued ahead of any later change. A duplicate's task
      // cannot start before this call returns, as both use one sequence.
      if (config_) wrapped->OnNotifyThreadsafe(config_);
      auto [it, inserted] = wrapped_observers_.try_emplace(observer);
      if (inserted) it->second = std::move(wrapped);
    }
    // A duplicate's wrapper (and the delivery it posted) dies here, outside
    // the lock.
  }

  void RemoveObserver(Observer* observer) {
    // Declared outside the locked block so the wrapper is destroyed after the lock is released.
    std::unique_ptr<WrappedObserver> removed;
    {
      base::AutoLock hold(lock_);
      auto it = wrapped_observers_.find(observer);
      CHECK(it != wrapped_observers_.end())
          << "removing a DNS configuration observer that is not registered";
      removed = std::move(it->second);
      wrapped_observers_.erase(it);
    }
  }

  void SetSystemConfig(std::optional<DnsConfig> config) {
    if (config && !config->IsValid()) config.reset();
    base::AutoLock hold(lock_);
    // Absent equals absent, so an invalid configuration given to a fresh Core posts nothing.
    if (config == config_) return;
    config_ = std::move(config);
    for (auto& [observer, wrapped] : wrapped_observers_) {
      wrapped->OnNotifyThreadsafe(config_);
    }
  }

 private:
  base::Lock lock_;
  std::optional<DnsConfig> config_;  // Guarded by lock_.
  std::map<Observer*, std::unique_ptr<WrappedObserver>>
      wrapped_observers_;  // Guarded by lock_.
};

SystemDnsConfigChangeNotifier::SystemDnsConfigChangeNotifier() = default;

SystemDnsConfigChangeNotifier::SystemDnsConfigChangeNotifier(
    std::unique_ptr<Core> core)
    : core_(std::move(core)) {}

std::unique_ptr<SystemDnsConfigChangeNotifier>
SystemDnsConfigChangeNotifier::CreateWithCore() {
  return std::unique_ptr<SystemDnsConfigChangeNotifier>(
      new SystemDnsConfigChangeNotifier(std::make_unique<Core>()));
}

// Defined here because destroying core_ needs the complete Core type.
SystemDnsConfigChangeNotifier::~SystemDnsConfigChangeNotifier() = default;

void SystemDnsConfigChangeNotifier::AddObserver(Observer* observer) {
  if (core_) core_->AddObserver(observer);
}

void SystemDnsConfigChangeNotifier::RemoveObserver(Observer* observer) {
  if (core_) core_->RemoveObserver(observer);
}

void SystemDnsConfigChangeNotifier::SetSystemConfig(
    std::optional<DnsConfig> config) {
  if (core_) core_->SetSystemConfig(std::move(config));
}

}  // namespace net
