#include "webdriver/browser/device_pool.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "webdriver/browser/pdk.h"

namespace webdriver {

DevicePool::DevicePool(Pdk* pdk) : pdk_(pdk) { CHECK(pdk_); }

DevicePool::~DevicePool() = default;

CommandStatus DevicePool::TakeDevice(std::unique_ptr<DeviceHandle>* device) {
  std::vector<std::string> devices;
  CommandStatus status = pdk_->ListDevices(&devices);
  if (status.IsError()) return status;
  if (devices.empty())
    return CommandStatus::UnknownError("There are no devices online");
  base::AutoLock hold(lock_);
  for (const std::string& serial : devices) {
    if (IsInUseLocked(serial)) continue;
    *device = MakeHandleLocked(serial);
    return CommandStatus();
  }
  return CommandStatus::UnknownError(
      "All devices are in use (" + std::to_string(devices.size()) + " online)");
}

CommandStatus DevicePool::TakeDeviceBySerial(
    const std::string& serial, std::unique_ptr<DeviceHandle>* device) {
  std::vector<std::string> devices;
  CommandStatus status = pdk_->ListDevices(&devices);
  if (status.IsError()) return status;
  if (std::find(devices.begin(), devices.end(), serial) == devices.end())
    return CommandStatus::UnknownError("Device " + serial + " is not online");
  base::AutoLock hold(lock_);
  if (IsInUseLocked(serial)) {
    return CommandStatus::UnknownError("Device " + serial +
                                       " is already in use");
  }
  *device = MakeHandleLocked(serial);
  return CommandStatus();
}

void DevicePool::ReturnDevice(const std::string& serial) {
  base::AutoLock hold(lock_);
  std::erase(devices_in_use_, serial);
}

bool DevicePool::IsInUseLocked(const std::string& serial) const {
  return std::find(devices_in_use_.begin(), devices_in_use_.end(), serial) !=
         devices_in_use_.end();
}

std::unique_ptr<DeviceHandle> DevicePool::MakeHandleLocked(
    const std::string& serial) {
  devices_in_use_.push_back(serial);
  return std::make_unique<DeviceHandle>(
      serial, pdk_, base::BindSingleUse(&DevicePool::ReturnDevice, this, serial));
}

}  // namespace webdriver
