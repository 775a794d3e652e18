/*
 * Keeps the configuration for later readers, derives the node settings from it and starts the
 * node, stopping the process for an unsupported mode or a failed start. The thunk table goes in
 * last, once the node is known to exist.
 */
#include "lumo/bindings/core_init.h"

#include "base/check.h"
#include "base/immediate_crash.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo::core {

namespace {

Configuration g_installed_configuration;

}  // namespace

bool ChannelLayerFlag() {
  // The channel layer's process-wide switch; nothing in the server sets it.
  static const bool flag = false;
  return flag;
}

const Configuration& InstalledConfiguration() {
  return g_installed_configuration;
}

NodeOptions CoreSettingsFor(const Configuration& config) {
  NodeOptions options;
  options.is_broker = config.is_broker;
  // Either flag is enough: broker false with secondary true gives true.
  options.use_local_shared_memory_allocation =
      config.is_broker || config.secondary_flag;
  options.enable_mem_v2 = ChannelLayerFlag();
  return options;
}

void Init(const Configuration& config) {
  g_installed_configuration = config;
  if (config.unsupported_mode) base::ImmediateCrash();
  if (!InitializeNode(CoreSettingsFor(config))) base::ImmediateCrash();
  SetSystemThunks(&GetSystemThunks());
}

}  // namespace lumo::core

namespace lumo {

void StartIpcCore() { core::Init(core::Configuration()); }

}  // namespace lumo
