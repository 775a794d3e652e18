#include "webdriver/browser/device_emulation_applier.h"

#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/user_agent_builder.h"

namespace webdriver {

namespace {

bool IsMainFrameNavigation(const std::string& method,
                           const base::DictValue& params) {
  return method == "Page.frameNavigated" &&
         !base::DictFindByPath(params, "frame.parentId");
}

base::ListValue BrandList(const std::vector<BrandVersion>& brands) {
  base::ListValue list;
  for (const BrandVersion& brand : brands) {
    list.AppendDict(base::DictValue()
                        .SetString("brand", brand.brand)
                        .SetString("version", brand.version));
  }
  return list;
}

base::DictValue UserAgentMetadata(const ClientHints& hints) {
  base::DictValue metadata;
  base::DictSetString(metadata, "architecture", hints.architecture);
  base::DictSetString(metadata, "bitness", hints.bitness);
  base::DictSetBool(metadata, "mobile", hints.mobile);
  base::DictSetString(metadata, "model", hints.model);
  base::DictSetString(metadata, "platform", hints.platform);
  base::DictSetString(metadata, "platformVersion", hints.platform_version);
  base::DictSetBool(metadata, "wow64", hints.wow64);
  if (hints.brands)
    base::DictSetList(metadata, "brands", BrandList(*hints.brands));
  if (hints.full_version_list) {
    base::DictSetList(metadata, "fullVersionList",
                      BrandList(*hints.full_version_list));
  }
  return metadata;
}

}  // namespace

DeviceEmulationApplier::DeviceEmulationApplier(
    DizIrireClient* client, const std::optional<MobileDevice>& device,
    int32_t major_version)
    : client_(client), device_(device), major_version_(major_version) {
  if (device_)
    client_->AddListener(this);
}

DeviceEmulationApplier::~DeviceEmulationApplier() = default;

bool DeviceEmulationApplier::WantsConnectNotice() const { return true; }
bool DeviceEmulationApplier::WantsBrowserEvents() const { return false; }

CommandStatus DeviceEmulationApplier::OnClientReady(DizIrireClient*) {
  return ApplyOverride();
}

CommandStatus DeviceEmulationApplier::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (IsMainFrameNavigation(method, params))
    return ApplyOverride();
  return CommandStatus();
}

CommandStatus DeviceEmulationApplier::OnCommandDone(DizIrireClient*,
                                                    const std::string&,
                                                    const base::DictValue*,
                                                    const Deadline&) {
  return CommandStatus();
}

bool DeviceEmulationApplier::EmulatesTouch() const {
  return device_ && device_->device_metrics && device_->device_metrics->touch;
}

const DeviceMetrics* DeviceEmulationApplier::DeviceMetricsOrNull() const {
  if (!device_ || !device_->device_metrics)
    return nullptr;
  return &*device_->device_metrics;
}

CommandStatus DeviceEmulationApplier::ApplyOverride() {
  if (!device_)
    return CommandStatus();
  if (const DeviceMetrics* metrics = DeviceMetricsOrNull()) {
    base::DictValue params;
    base::DictSetInt(params, "width", metrics->width);
    base::DictSetInt(params, "height", metrics->height);
    base::DictSetDouble(params, "deviceScaleFactor",
                        metrics->device_scale_factor);
    base::DictSetBool(params, "mobile", metrics->mobile);
    CommandStatus status =
        client_->IssueCommand("Emulation.setDeviceMetricsOverride", params);
    if (status.IsOk() && metrics->touch) {
      status = client_->IssueCommand(
          "Emulation.setTouchEmulationEnabled",
          base::DictValue().SetBool("enabled", true));
    }
    if (status.IsError())
      return status;
  }
  if (!device_->client_hints)
    return CommandStatus();

  std::string user_agent;
  if (device_->user_agent) {
    user_agent = *device_->user_agent;
    size_t placeholder = user_agent.find("%s");
    if (placeholder != std::string::npos) {
      user_agent.replace(placeholder, 2,
                         std::to_string(major_version_) + ".0.0.0");
    }
  } else {
    CommandStatus status = BuildUserAgent(
        *device_, std::to_string(major_version_), &user_agent);
    if (status.IsError())
      return status;
  }
  base::DictValue params;
  base::DictSetString(params, "userAgent", user_agent);
  base::DictSetDict(params, "userAgentMetadata",
                    UserAgentMetadata(*device_->client_hints));
  return client_->IssueCommand("Emulation.setUserAgentOverride", params);
}

}  // namespace webdriver
