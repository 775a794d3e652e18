#include "services/network/loader/ssl_private_key_proxy.h"

#include "services/network/loader/client_key_proxy.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"

namespace network {

namespace {

void PostNoKey(net::SSLPrivateKey::SignCallback callback) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("Sign",
                           "../../services/network/ssl_private_key_proxy.cc",
                           __LINE__),
      base::BindSingleUse(
          [](net::SSLPrivateKey::SignCallback callback) {
            std::move(callback).Run(net::ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY,
                                    {});
          },
          std::move(callback)));
}

}  // namespace

net::SSLPrivateKeyRef MakeClientKeyProxy(
    std::string provider_name, std::vector<uint16_t> algorithm_preferences,
    lumo::PendingRemoteHandle key) {
  return SSLPrivateKeyProxy::Create(std::move(provider_name),
                                    std::move(algorithm_preferences),
                                    std::move(key));
}

std::shared_ptr<SSLPrivateKeyProxy> SSLPrivateKeyProxy::Create(
    std::string provider_name, std::vector<uint16_t> algorithm_preferences,
    lumo::PendingRemoteHandle key) {
  auto proxy = std::make_shared<SSLPrivateKeyProxy>(
      std::move(provider_name), std::move(algorithm_preferences));
  proxy->Bind(std::move(key));
  return proxy;
}

SSLPrivateKeyProxy::SSLPrivateKeyProxy(std::string provider_name,
                                       std::vector<uint16_t> algorithm_preferences)
    : provider_name_(std::move(provider_name)),
      algorithm_preferences_(std::move(algorithm_preferences)) {}

SSLPrivateKeyProxy::~SSLPrivateKeyProxy() {
  // The TLS stack holds the proxy while it waits: nothing is pending here
  // unless the stack let go, and then nobody waits for these answers.
  pending_.clear();
}

void SSLPrivateKeyProxy::Bind(lumo::PendingRemoteHandle key) {
  if (!key.is_valid()) return;
  key_ = std::make_unique<lumom::SSLPrivateKeyRemote>(
      key.PassPipe(), base::GetCurrentSequencedTaskRunner());
  std::weak_ptr<SSLPrivateKeyProxy> weak = weak_from_this();
  key_->client()->set_connection_error_handler(base::BindSingleUse(
      [](std::weak_ptr<SSLPrivateKeyProxy> weak) {
        if (auto self = weak.lock()) self->OnDisconnect();
      },
      weak));
}

std::vector<uint16_t> SSLPrivateKeyProxy::GetAlgorithmPreferences() {
  return algorithm_preferences_;
}

std::string SSLPrivateKeyProxy::GetProviderName() { return provider_name_; }

void SSLPrivateKeyProxy::Sign(uint16_t algorithm, std::span<const uint8_t> input,
                              SignCallback callback) {
  std::vector<uint8_t> bytes(input.begin(), input.end());
  if (!key_) {
    PostNoKey(std::move(callback));
    return;
  }
  const uint64_t id = next_request_++;
  pending_.emplace(id, std::move(callback));
  (*key_)->Sign(
      algorithm, bytes,
      base::BindSingleUse(
          [](std::shared_ptr<SSLPrivateKeyProxy> self, uint64_t id,
             int32_t net_error, const std::vector<uint8_t>& signature) {
            auto it = self->pending_.find(id);
            if (it == self->pending_.end()) return;
            SignCallback callback = std::move(it->second);
            self->pending_.erase(it);
            std::move(callback).Run(net_error, signature);
          },
          shared_from_this(), id));
}

void SSLPrivateKeyProxy::OnDisconnect() {
  // The remote is inside its own error handler: it goes in a task of its
  // own, and with it the replies it still holds.
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(FROM_HERE, std::move(key_));
  // Every request still waiting hears that there is no key, later.
  std::map<uint64_t, SignCallback> pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, callback] : pending) PostNoKey(std::move(callback));
}

}  // namespace network
