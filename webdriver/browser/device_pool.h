// DevicePool: hands out exclusive holds on the attached Pelorin devices,
// the first free one or one named by its serial, and takes them back when
// a handle goes. Used from several session threads at once.

#ifndef WEBDRIVER_BROWSER_DEVICE_POOL_H_
#define WEBDRIVER_BROWSER_DEVICE_POOL_H_

#include <memory>
#include <string>
#include <vector>

#include "base/synchronization/lock.h"
#include "webdriver/browser/device_handle.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class Pdk;

class DevicePool {
 public:
  // `pdk` must not be null and must outlive the pool, which must outlive
  // every handle it gives out.
  explicit DevicePool(Pdk* pdk);
  DevicePool(const DevicePool&) = delete;
  DevicePool& operator=(const DevicePool&) = delete;
  ~DevicePool();

  // The first attached device no handle holds ("PELORIN_SERIAL" first).
  CommandStatus TakeDevice(std::unique_ptr<DeviceHandle>* device);
  CommandStatus TakeDeviceBySerial(const std::string& serial,
                                   std::unique_ptr<DeviceHandle>* device);

 private:
  // Run by a handle's release closure.
  void ReturnDevice(const std::string& serial);
  bool IsInUseLocked(const std::string& serial) const;
  std::unique_ptr<DeviceHandle> MakeHandleLocked(const std::string& serial);

  base::Lock lock_;
  std::vector<std::string> devices_in_use_;
  Pdk* const pdk_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DEVICE_POOL_H_
