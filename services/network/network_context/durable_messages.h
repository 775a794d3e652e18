// Durable message collection: per-request records of the response-body
// bytes that a debugging client asked the network service to keep. A
// collector belongs to one debugging client and holds one DurableMessage
// per request id; the collector manager finds the collectors of a profile
// token; a URL loader feeds a request's messages through one
// DurableMessageCollectorFanOut, which holds them weakly, so that a message
// that went meanwhile is skipped.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_DURABLE_MESSAGES_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_DURABLE_MESSAGES_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/token.h"

namespace network {

class DurableMessageCollector;

// Counts the messages the collectors it is given to create.
class DurableMessageCounter {
 public:
  uint64_t count() const { return count_; }
  void Increment() { ++count_; }
  base::WeakHandle<DurableMessageCounter> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  uint64_t count_ = 0;
  base::WeakHandleFactory<DurableMessageCounter> weak_factory_{this};
};

class DurableMessage {
 public:
  DurableMessage(std::string request_id, DurableMessageCollector* collector);
  DurableMessage(const DurableMessage&) = delete;
  DurableMessage& operator=(const DurableMessage&) = delete;
  ~DurableMessage();

  // Appends body bytes; a completed message takes no more (a programming
  // error).
  void AddBytes(std::span<const uint8_t> bytes);
  // No more bytes follow; the storage shrinks to what was kept.
  void MarkComplete();
  // The response's content-decoding types; replaces the earlier list whole.
  void SetDecodingTypes(std::vector<int32_t> types);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool completed() const { return completed_; }
  const std::vector<int32_t>& decoding_types() const {
    return decoding_types_;
  }
  const std::string& request_id() const { return request_id_; }
  DurableMessageCollector* collector() const { return collector_; }
  base::WeakHandle<DurableMessage> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  std::vector<uint8_t> bytes_;
  bool completed_ = false;
  const std::string request_id_;
  // Kept for the encoded form of the body; this program stores none.
  std::vector<uint8_t> encoded_bytes_;
  std::vector<int32_t> decoding_types_;
  DurableMessageCollector* const collector_;
  base::WeakHandleFactory<DurableMessage> weak_factory_{this};
};

class DurableMessageCollector {
 public:
  // `counter` may be null or go away first.
  explicit DurableMessageCollector(
      base::WeakHandle<DurableMessageCounter> counter = {});
  DurableMessageCollector(const DurableMessageCollector&) = delete;
  DurableMessageCollector& operator=(const DurableMessageCollector&) = delete;
  ~DurableMessageCollector();

  // A new, empty message for `request_id`, replacing (and destroying) one
  // stored under the same id.
  base::WeakHandle<DurableMessage> CreateMessage(std::string_view request_id);

  // The message stored for `request_id`, or null.
  const DurableMessage* Find(std::string_view request_id) const;
  size_t size() const { return messages_.size(); }
  // Handles to the messages in creation order; a replaced one is dead.
  const std::deque<base::WeakHandle<DurableMessage>>& in_creation_order() const {
    return in_creation_order_;
  }

 private:
  std::deque<base::WeakHandle<DurableMessage>> in_creation_order_;
  std::unordered_map<std::string, std::unique_ptr<DurableMessage>> messages_;
  base::WeakHandle<DurableMessageCounter> counter_;
};

// The body collector of one request for one debugging client, under the
// name the URL loader's side uses.
using DizirireDurableMessageCollector = DurableMessage;

// Feeds one request's body, completion and decoding types to every
// collector made for it that is still alive; gone ones are skipped.
class DurableMessageCollectorFanOut {
 public:
  explicit DurableMessageCollectorFanOut(
      std::vector<base::WeakHandle<DurableMessage>> collectors);
  DurableMessageCollectorFanOut(const DurableMessageCollectorFanOut&) = delete;
  DurableMessageCollectorFanOut& operator=(
      const DurableMessageCollectorFanOut&) = delete;
  virtual ~DurableMessageCollectorFanOut();

  // Bytes just read from the response body.
  virtual void OnBodyBytes(std::span<const uint8_t> bytes);
  // The body ended (zero bytes read or an error).
  virtual void OnComplete();
  // The final response head's content-decoding types.
  virtual void OnDecodingTypes(std::vector<int32_t> types);

  // The names the network service's side uses for the first two.
  void AddBytes(std::span<const uint8_t> bytes) { OnBodyBytes(bytes); }
  void MarkComplete() { OnComplete(); }

  size_t size() const { return collectors_.size(); }

 private:
  std::vector<base::WeakHandle<DurableMessage>> collectors_;
};
using DurableMessageAccumulator = DurableMessageCollectorFanOut;

// The collectors of the debugging clients, by profile token.
class DurableMessageCollectorManager {
 public:
  DurableMessageCollectorManager();
  DurableMessageCollectorManager(const DurableMessageCollectorManager&) =
      delete;
  DurableMessageCollectorManager& operator=(
      const DurableMessageCollectorManager&) = delete;
  ~DurableMessageCollectorManager();

  // A collector for `profile`, kept until removed or until the manager
  // goes.
  DurableMessageCollector* AddCollector(
      const base::RandomToken& profile,
      base::WeakHandle<DurableMessageCounter> counter = {});
  void RemoveCollector(DurableMessageCollector* collector);

  // The collectors registered under `profile`, in the order added.
  std::vector<DurableMessageCollector*> CollectorsFor(
      const base::RandomToken& profile) const;

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  std::multimap<Key, std::unique_ptr<DurableMessageCollector>> collectors_;
};
using DizirireDurableMessageCollectorManager = DurableMessageCollectorManager;

// A fan-out over a new message for `request_id` in every collector of
// `profile`; none when the token is all zero, the request id is empty,
// there is no manager or no collector is registered under `profile`.
std::unique_ptr<DurableMessageAccumulator> GetDurableMessageAccumulator(
    DurableMessageCollectorManager* manager, const base::RandomToken& profile,
    std::string_view request_id);

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_DURABLE_MESSAGES_H_
