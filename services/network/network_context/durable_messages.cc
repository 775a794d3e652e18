/*
 * Keeps body bytes per request id in collectors that are grouped by profile token.
 * GetDurableMessageAccumulator creates a message in each collector of a profile and wraps weak
 * handles to them in a fan-out, which passes bytes, decoding types and completion on to the
 * messages still alive. Collectors own the messages, so removing a collector during a load
 * destroys its messages and the fan-out skips them from then on.
 */
#include "services/network/network_context/durable_messages.h"

#include "base/check.h"

namespace network {

DurableMessage::DurableMessage(std::string request_id,
                               DurableMessageCollector* collector)
    : request_id_(std::move(request_id)), collector_(collector) {}

DurableMessage::~DurableMessage() = default;

void DurableMessage::AddBytes(std::span<const uint8_t> bytes) {
  // MarkComplete must come last: after it even an empty span fails this check and ends the
  // process.
  CHECK(!completed_) << "bytes for a completed message";
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void DurableMessage::MarkComplete() {
  completed_ = true;
  // No more bytes can follow, so spare capacity from the growing vector can be given back.
  bytes_.shrink_to_fit();
}

DurableMessageCollector::DurableMessageCollector(
    base::WeakHandle<DurableMessageCounter> counter)
    : counter_(std::move(counter)) {}

DurableMessageCollector::~DurableMessageCollector() = default;

base::WeakHandle<DurableMessage> DurableMessageCollector::CreateMessage(
    std::string_view request_id) {
  auto message = std::make_unique<DurableMessage>(std::string(request_id), this);
  // Taken while `message` still owns the object, because the pointer is null after the move below.
  base::WeakHandle<DurableMessage> handle = message->GetWeakHandle();
  // A repeated id replaces the earlier message and destroys it, so a fan-out that was feeding it
  // finds its handle dead.
  messages_[std::string(request_id)] = std::move(message);
  // Entries here may outlive their messages, so each handle must be tested before use.
  in_creation_order_.push_back(handle);
  // The counter may go before the collector does; messages are then created without being counted.
  if (DurableMessageCounter* counter = counter_.get()) counter->Increment();
  return handle;
}

const DurableMessage* DurableMessageCollector::Find(
    std::string_view request_id) const {
  auto it = messages_.find(std::string(request_id));
  return it == messages_.end() ? nullptr : it->second.get();
}

void DurableMessage::SetDecodingTypes(std::vector<int32_t> types) {
  decoding_types_ = std::move(types);
}

DurableMessageCollectorFanOut::DurableMessageCollectorFanOut(
    std::vector<base::WeakHandle<DurableMessage>> collectors)
    : collectors_(std::move(collectors)) {}

DurableMessageCollectorFanOut::~DurableMessageCollectorFanOut() = default;

void DurableMessageCollectorFanOut::OnBodyBytes(
    std::span<const uint8_t> bytes) {
  // Each live message appends its own copy, so `bytes` need only stay valid during the call, and
  // 1000 bytes sent to three collectors take up 3000.
  for (const base::WeakHandle<DurableMessage>& collector : collectors_)
    if (DurableMessage* alive = collector.get()) alive->AddBytes(bytes);
}

void DurableMessageCollectorFanOut::OnComplete() {
  for (const base::WeakHandle<DurableMessage>& collector : collectors_)
    if (DurableMessage* alive = collector.get()) alive->MarkComplete();
}

void DurableMessageCollectorFanOut::OnDecodingTypes(
    std::vector<int32_t> types) {
  // Copied for each message; moving the vector would leave nothing for the messages after the
  // first.
  for (const base::WeakHandle<DurableMessage>& collector : collectors_)
    if (DurableMessage* alive = collector.get()) alive->SetDecodingTypes(types);
}

DurableMessageCollectorManager::DurableMessageCollectorManager() = default;
DurableMessageCollectorManager::~DurableMessageCollectorManager() = default;

DurableMessageCollector* DurableMessageCollectorManager::AddCollector(
    const base::RandomToken& profile,
    base::WeakHandle<DurableMessageCounter> counter) {
  // A profile can have several collectors, so this adds one without replacing any. The manager
  // owns it, and the returned pointer is good until RemoveCollector.
  auto it = collectors_.emplace(
      Key{profile.high(), profile.low()},
      std::make_unique<DurableMessageCollector>(std::move(counter)));
  return it->second.get();
}

void DurableMessageCollectorManager::RemoveCollector(
    DurableMessageCollector* collector) {
  // The map is keyed by profile, which the pointer does not reveal, so all elements are searched;
  // an unknown pointer changes nothing.
  for (auto it = collectors_.begin(); it != collectors_.end(); ++it) {
    if (it->second.get() == collector) {
      collectors_.erase(it);
      return;
    }
  }
}

std::vector<DurableMessageCollector*>
DurableMessageCollectorManager::CollectorsFor(
    const base::RandomToken& profile) const {
  std::vector<DurableMessageCollector*> found;
  auto [begin, end] = collectors_.equal_range({profile.high(), profile.low()});
  for (auto it = begin; it != end; ++it) found.push_back(it->second.get());
  return found;
}

std::unique_ptr<DurableMessageCollectorFanOut> GetDurableMessageAccumulator(
    DurableMessageCollectorManager* manager, const base::RandomToken& profile,
    std::string_view request_id) {
  if (profile.IsZero() || request_id.empty() || !manager) return nullptr;
  std::vector<base::WeakHandle<DurableMessage>> messages;
  for (DurableMessageCollector* collector : manager->CollectorsFor(profile))
    messages.push_back(collector->CreateMessage(request_id));
  // A token without collectors leaves the loader without a fan-out.
  if (messages.empty()) return nullptr;
  // The caller owns only the fan-out: destroying it leaves the messages in their collectors,
  // complete or not.
  return std::make_unique<DurableMessageCollectorFanOut>(std::move(messages));
}

}  // namespace network
