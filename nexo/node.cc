#include "nexo/node.h"

#include <algorithm>
#include <cstring>

#include "base/check_op.h"

namespace nexo {

namespace {

bool Contains(const uint32_t* ids, uint64_t count, uint32_t id) {
  return ids && std::find(ids, ids + count, id) != ids + count;
}

uint64_t FeaturesFrom(const NexoCreateNodeOptions& options) {
  const bool enabled = Contains(options.enabled_features,
                                options.num_enabled_features, kMemV2FeatureId);
  const bool disabled =
      Contains(options.disabled_features, options.num_disabled_features,
               kMemV2FeatureId);
  return enabled && !disabled ? 1 : 0;
}

}  // namespace

Node::Node(Type type, const NexoDriver& driver,
           const NexoCreateNodeOptions* options)
    : APIObject(kNode), type_(type), driver_(driver) {
  if (options) {
    memcpy(&options_, options,
           std::min<uint64_t>(options->size, sizeof(options_)));
    options_.size = sizeof(options_);
    features_ = FeaturesFrom(options_);
  }
  if (type_ == Type::kBroker) assigned_name_ = GenerateRandomName();
}

NodeName Node::GetAssignedName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return assigned_name_;
}

NodeName Node::GenerateRandomName() const {
  NodeName name;
  NexoResult result =
      driver_.GenerateRandomBytes(sizeof(name), 0, nullptr, &name);
  CHECK_EQ(result, NEXO_RESULT_OK) << "the driver gave no random bytes";
  return name;
}

NexoResult Node::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  assigned_name_ = NodeName();
  return NEXO_RESULT_OK;
}

}  // namespace nexo
